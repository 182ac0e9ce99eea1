// One application window at a display node: its receiver and block buffer, its montage on
// every tile, the layouts waiting for their configuration id, frame completion and sync,
// and the figures of the performance reports.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "voraBlockPartition.h"
#include "voraDisplayConfig.h"
#include "voraMontage.h"
#include "voraPixFmt.h"
#include "voraRect.h"
#include "voraStreamRegistration.h"
#include "voraTimer.h"

class dispSharedData;
class streamProtocol;
class voraBlockBuf;
class voraPixelReceiver;
class voraPixelBlock;

// Largest block buffer one window may have: a 16384 x 16384 frame of 4-byte pixels.
static const int64_t VORA_MAX_WINDOW_BUFFER = (int64_t)1 << 30;
// Most cells one window's block partition may have: a 16384 x 16384 image in 16 x 16 blocks.
// Every cell costs a table entry, and one per tile it falls on, whatever its size.
static const int64_t VORA_MAX_WINDOW_BLOCKS = (int64_t)1 << 20;
// Widest texture side a tile is given: what current drivers offer.
static const int VORA_MAX_TEXTURE_SIDE = 16384;

// The window's montage on one tile.
class montagePair
{
  public:
    std::unique_ptr<voraMontage> montage;
    bool renewPending = false;
    bool active = false;
    bool clearPending = false;

    void init(displayContext* context, voraPixFmt format, int tile, float depth, int windowID, int asyncUpdate);
    void swapMontage();
    void setDepth(float depth);
    float getDepth();
    void setLocalTileIdx(int tile);
    void deleteMontage();
};

enum { PDL_WAIT_CONFIG = 1, PDL_WAIT_DATA = 2, PDL_WAIT_SYNC = 3 };

class pixelDownloader
{
  public:
    int instID = -1;
    int tileNum = 0;
    int curFrame = 0;
    int updatedFrame = 0;
    int syncFrame = 0;
    // A release passed over the frames up to this one while this node was behind the wall
    // (it came back): they are dropped as they arrive, without an error line each.
    int passOverUntil = 0;
    int dispConfigID = 0;
    int appliedConfigs = 0;
    int groupSize = 0, blockSize = 0;
    dispSharedData* shared = nullptr;
    bool syncOn = false;
    int syncLevel = 0;
    bool displayActive = false;
    int status = PDL_WAIT_DATA;
    bool initialised = false;
    voraPixelReceiver* receiver = nullptr;
    voraBlockBuf* blockBuf = nullptr;
    std::vector<montagePair> montagePairs;
    int frameCount = 0;
    int reportInterval = 1;
    voraTimer perfTimer;
    uint64_t bytesReceived = 0;
    int64_t missingBytes = 0;
    int blocksInFrame = 0;
    int64_t expectedBytes = 0;
    // Distinct blocks of the window on this node's tiles under the layout in force.
    int visibleBlocks = 0;
    int regExtra = 0;
    voraBlockPartition* partition = nullptr;
    voraRect layout;
    int rcvNum = 0;
    int updateType = 2;
    std::deque<std::string> configQueue;
    // A complete frame waits in the textures for its release: curFrame, reported and not
    // yet swapped. Fetching stops behind it, so the textures hold that frame alone.
    bool frameWaiting = false;
    voraPixFmt pixelFormat = PF_RGB888;
    // No group has been taken yet: the first one tells whether the stream was already
    // running when this window came to the node.
    bool firstGroup = true;
    // Without frame sync at a node with refresh ticks, a whole frame reaches the texture
    // at most twice per tick: the first one completed after a tick at once, the newest at
    // the tick. hostWhole: the host image holds the last completed frame and nothing of a
    // later one; frameUnshown: that frame has not reached the texture.
    bool hostWhole = false;
    bool frameUnshown = false;
    bool uploadedSinceTick = false;

    explicit pixelDownloader(int instanceID = -1);
    ~pixelDownloader();
    pixelDownloader(const pixelDownloader&) = delete;
    pixelDownloader& operator=(const pixelDownloader&) = delete;

    // text: connection index and the 13-value stream registration. 0 or -1.
    int init(char* text, dispSharedData* sharedData, streamProtocol* protocol, bool sync, int level);
    int addStream(int connIdx);
    int enqueConfig(const char* layoutText);
    // Takes groups until it has to wait; the new status.
    int fetchVoraBlocks();
    bool reconfigDisplay(int configID);
    void processSync(int frame, int kind);
    // A refresh tick is about to redraw: the newest whole frame not yet shown goes to the
    // texture.
    void refreshTick();
    void swapMontages();
    void clearTile(int tile);
    void clearScreen();
    void setDepth(float depth);
    void downloadPixelBlock(voraPixelBlock* block, montagePair& pair);
    // Each text is set (new[], the caller frees it) once per report interval, else null.
    int evalPerformance(char** rateText, char** bandwidthText);

    // Bytes of one frame of a window in this format (whole 4x4 blocks for DXT), at least
    // one group; -1 when the size is not positive or larger than VORA_MAX_WINDOW_BUFFER.
    static int64_t bufferBytes(voraPixFmt format, int width, int height, int groupBytes);
    // What one registration may make this node allocate: image sides up to the largest
    // texture or the node's whole tile grid, one frame within VORA_MAX_WINDOW_BUFFER, the
    // partition within VORA_MAX_WINDOW_BLOCKS.
    static voraStreamLimits streamLimits(const voraDisplayConfig& config);
    // A new window's depth before its first depth message: in front of the far plane for
    // any id.
    static float initialDepth(int instanceID);

  private:
    void markDirty();
    // True when the frame went to the sync server and fetching waits for its release.
    bool frameComplete();
    bool singleSender() const;
    // Frames are shown at the node's refresh ticks rather than at sync releases.
    bool shownAtTicks() const;
};
