// The bridge's record of one registered application on one bridge node: its split over the
// bridge nodes, and on a receiving node its block buffer, pixel receiver and one
// re-streamer per wall. Writes the registration the bridge sends to each wall.
#ifndef APP_INSTANCE_H
#define APP_INSTANCE_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bridgeStreamer.h"
#include "rcvSharedData.h"
#include "streamerConfig.h"
#include "voraMessage.h"
#include "voraRect.h"
#include "voraTimer.h"

class syncGroup;
class streamProtocol;
class voraBlockBuf;
class voraPixelReceiver;

// Walls one instance may be shown on (wall indexes 0 to 99).
#define APP_INST_MAX_WALLS 100
// Nodes of a bridge: the master and at most 100 slaves.
#define APP_INST_MAX_NODES 101
// Blocks a registration may announce for one frame.
#define APP_INST_MAX_BLOCKS (1 << 20)

// Threads: everything runs on the main thread except sendPerformanceInfo, which the
// performance thread calls; the two meet only at the re-streamer table (streamerLock).
class appInstance
{
  public:
    // Reads the BRIDGE_REG_APP text (on a slave with the range count and sync group id after
    // it); isValid tells whether it held every field within range.
    appInstance(const char* regText, int instID, bridgeSharedData* shared);
    // Ends the re-streamers, then deletes the receiver and the block buffer.
    ~appInstance();
    appInstance(const appInstance&) = delete;
    appInstance& operator=(const appInstance&) = delete;

    bool isValid() const { return valid; }
    // Policy 0 balanced over every node, 1 single (all blocks to node); 0, or -1.
    int allocateNodes(int policy, int node);
    // At the first stream connection: block buffer, the first re-streamer and the receiver
    // from the stream-connection text; 0, or -1 for a text that cannot be served.
    int init(const char* connText, streamProtocol* transport);
    // The receiver's stream count with this sender, or -1.
    int addStream(int senderID);
    // The re-streamer of wall index wall; 0, or -1 when not initialised or out of range.
    int addStreamer(int wall, int requestingWall, syncGroup* group, int groupID);
    // A wall manager's or the application's message, for wall index wall. 0.
    int parseMessage(voraMessage* msg, int wall);
    // The REG_APP text for a wall.
    std::string fillAppInfo();
    bool isActive();
    int shutdownAllStreams();
    int sendPerformanceInfo();
    int startPerformanceReport(voraMessage* msg);
    int accumulateBandWidth(const char* text);
    // Master: appends a wall's client index (-1 for a wall that could not be connected);
    // the new wall index. clearWall marks a wall cleared.
    int addWall(int clientIndex);
    void clearWall(int wall);
    // Walls known so far (entries of fsClientIDs on the master).
    int wallCount() const;

    voraRect window;
    int appClientID = -1;
    std::string name;
    std::string fsAddress;
    int fsPort = 0;
    int imageWidth = 0, imageHeight = 0;
    bool audio = false;
    bridgeSharedData* shared;
    voraPixelReceiver* receiver = nullptr;
    float wallFps[APP_INST_MAX_WALLS] = {};
    int streamerNum = 0;
    streamerConfig streamCfg;
    std::atomic<bool> initialized{false};
    // Nodes that have reported in the current wait (node numbers), so a repeated report
    // counts once.
    std::vector<int> reportedNodes;
    int instID;
    int blockSize = 0, groupSize = 0;
    voraBlockBuf* blockBuf = nullptr;
    int blockNum = 0;
    int rangeCount = 0;
    std::vector<std::pair<int, int>> nodeRanges;  // (node number, last block id)
    syncGroup* syncGroupPtr = nullptr;            // master: owned by the sync server
    int syncGroupID = -1;                         // -1: no sync group
    std::vector<int> fsClientIDs;                 // written through addWall and clearWall
    std::vector<int> winIDs;
    std::vector<std::string> objectTexts;
    int waitCount = 0;
    float curBandWidth = 0.0f;
    int senderCount = 1;

  private:
    // Guards streamers, fsClientIDs and the report figures (main thread against the
    // performance thread).
    std::mutex streamerLock;
    std::unique_ptr<bridgeStreamer> streamers[APP_INST_MAX_WALLS];
    bridgeStreamer* streamerAt(int wall);
    void removeStreamer(int wall);
    bool valid = false;
    voraTimer reportTimer;
    std::atomic<int> reportPeriod{1};
    float slaveBandWidth = 0.0f, slaveSecond = 0.0f;
    float bandwidthSum = 0.0f, secondSum = 0.0f;
    int slaveReports = 0;
};

#endif
