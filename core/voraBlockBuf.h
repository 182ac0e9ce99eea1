// Frame buffer of block groups between the network thread that receives a stream and
// its reader or readers: filled groups queue in the data buffer, free ones wait in the
// data pool, and control groups mark frame ends and layout changes.
// Threads: the network thread takes free groups and pushes filled ones; the readers take
// filled groups and return them (returnBG, returnBlocks); the queues lock themselves.
#ifndef VORA_BLOCK_BUF_H
#define VORA_BLOCK_BUF_H

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "voraBlockGroup.h"
#include "voraBuf.h"
#include "voraTimer.h"

struct streamerConfig;

class voraBlockBuf : public voraBlockPool
{
  public:
    // Constructor flags.
    static constexpr int OWN_BLOCKS = 1;    // groups make their own blocks
    static constexpr int MULTI_READER = 2;  // up to 100 readers
    static constexpr int BLOCKING = 4;      // a single reader waits in front
    static constexpr int CTRL_POOL = 8;     // control groups for frame ends and layouts

    // Sizes in bytes. Refused (no queues, isValid false) when a size is below 1, the
    // group is smaller than a block or larger than the buffer, or the group has more
    // blocks than one transfer can carry.
    voraBlockBuf(int bufferBytes, int groupBytes, int blockBytes, int flags);
    ~voraBlockBuf() override;
    voraBlockBuf(const voraBlockBuf&) = delete;
    voraBlockBuf& operator=(const voraBlockBuf&) = delete;

    bool isValid() const { return dataBuffer != nullptr; }
    int getGroupNum() const { return groupNum; }

    // The next free group, waiting while there is none; null after releaseLock.
    voraBlockGroup* getFreeBlocks();
    // True when getFreeBlocks would not wait (one taker: it stays true until it takes).
    bool hasFreeBlocks();
    // Queues a filled group for the reader(s); 1, or 0 when refused.
    int pushBack(voraBlockGroup* group);
    // The reader's next group; with several readers, groups of frames before frame are
    // skipped. Null when there is none (non-blocking) or after releaseLock.
    voraBlockGroup* front(int reader = 0, int frame = 0);
    // Releases the reader's front group; 1, or 0 for an inactive reader.
    int next(int reader = 0);
    // Passes the reader over the rest of its frame and its end; the frame of the group
    // that follows, 1 when none follows yet, -1 for an inactive reader.
    int findNextFrame(int reader);
    // Registers a reader and returns the frame it starts at, or -1.
    int addReader(int readerID, bool asyncUpdate, int frame);
    // The same with the settings' readerID and asyncUpdate.
    int addReader(const streamerConfig& settings, int frame);
    int removeReader(int readerID);
    // A control group of the given kind, waiting while none is free; null without pool.
    voraBlockGroup* getCtrlGroup(int type);
    // Queues an end-of-frame group; 1, or 0.
    int finishFrame();

    // A sender that passes a block on without copying it counts each send it queues, so the
    // block's group goes back to the pool only once every send is done; -1 for a block of
    // no group. dropBlockUses gives back uses that will not be sent after all.
    int addBlockUses(voraPixelBlock* block, int uses);
    int dropBlockUses(voraPixelBlock* block, int uses);

    int returnBG(voraBlockGroup* group) override;
    int returnBlocks(voraBlockGroup* group) override;
    int pushBack(voraPixelBlock*) override { return 0; }
    int isFull() override { return 0; }

    // Wakes every thread waiting on the buffer; used at shutdown.
    void releaseLock();
    // Fill levels of the four queues, in percent.
    int getBufInfo(char* text, int size);
    // True when the single reader last found the data buffer empty.
    bool isWaitingForData() const { return waitingForData.load(); }

    bool groupsOwnBlocks = false;
    double avgFrameInterval = 100000.0;

  private:
    int refuseParameters(int bufferBytes, int groupBytes, int blockBytes, const char* why);
    voraBlockGroup* readerFront(int reader);
    int percent(voraBuf* queue);

    std::unique_ptr<voraBuf> dataBuffer;
    std::unique_ptr<voraCircBufSingle> dataPool;
    std::unique_ptr<voraRAB> vacantPool;
    std::unique_ptr<voraCircBufSingle> ctrlPool;
    std::atomic<bool> waitingForData{false};
    bool multiReader = false;
    voraTimer frameTimer;
    int frameCount = 0;
    bool firstPush = true;
    int lastFrameID = 0;
    int groupNum = 0;
    // Every group made here; the buffer owns them wherever they are.
    std::vector<std::unique_ptr<voraBlockGroup>> allGroups;
    // Guards the groups' returned-block counts and the vacant pool walk (the readers
    // returning groups and blocks against each other and the network thread's returns).
    std::mutex recycleMutex;
};

#endif
