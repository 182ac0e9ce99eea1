// Per-window pixel stream receiver: reads block groups from every sender of an application
// instance into the instance's block buffer in frame order, adds layout updates and ends
// each frame once every sender has finished it.
// Threads: the display node's main thread constructs, adds streams and destroys; the
// receiver thread runs readData, which reads a single sender itself and gives each of
// several senders a stream thread of its own; the downloader takes the groups from the
// block buffer.
#ifndef VORA_PIXEL_RECEIVER_H
#define VORA_PIXEL_RECEIVER_H

#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "rcvSharedData.h"
#include "voraReceiver.h"
#include "voraStreamRegistration.h"

class voraBlockBuf;
class voraBlockGroup;
class streamProtocol;

class voraPixelReceiver final : public voraReceiver
{
  public:
    // connText is the stream-connection text (sender index, then the registration); the
    // instance id, group size, block bytes and sender count are taken from it. A text that
    // does not parse or fails voraStreamRegistration::transferValid leaves the receiver
    // invalid: no thread, every stream refused.
    voraPixelReceiver(const char* connText, rcvSharedData* shared, streamProtocol* nwObj, voraBlockBuf* blockBuf);
    // Stops the thread, also while it still waits for missing senders, and closes the streams.
    ~voraPixelReceiver() override;
    voraPixelReceiver(const voraPixelReceiver&) = delete;
    voraPixelReceiver& operator=(const voraPixelReceiver&) = delete;

    int readData() override;
    // Main thread: the new stream count, or -1 for a stream beyond the expected senders.
    int addStream(int connIdx) override;
    // Waits until a stream being read is readable and marks it; 1, 0 when woken to stop, -1.
    // A single stream being read is marked at once: its read does the waiting.
    int checkStreams();

    bool isValid() const { return valid; }
    int getInstID() const { return instID; }
    int getStreamNum() const { return streamNum; }
    int getCurFrame() const { return curFrame.load(); }
    int getConfigID() const { return configID.load(); }
    // True once the reader thread has left its loop.
    bool hasEnded() const { return ended.load(); }

  private:
    struct streamRecord {
        int connIdx = -1;
        int sockFd = -1;
        int nextFrame = 0;  // first frame this sender has not yet finished
        bool readable = false;
        bool inReadSet = true;
        voraBlockGroup* parkedGroup = nullptr;  // a group of a later frame held back
    };

    bool checkRegistration(const char* connText);
    // One sender: the receiver thread reads and assembles in turn.
    int readInTurn();
    // Several senders: a stream thread each, so their groups are copied in at once; the
    // receiver thread waits for the end.
    int readInParallel();
    // Body of a stream thread.
    void readStream(streamRecord& record);
    // Places a group just read from the stream: 1 when the buffer or the stream's parked slot
    // keeps it, 0 when it may be read into again, -1 when the control pool is empty.
    int acceptGroup(streamRecord& record, voraBlockGroup* group);
    // The smallest next frame over the streams but the one given (null for none).
    int lowestNextFrame(const streamRecord* except) const;
    // Stream threads, with frameMutex held: ends the reading with result after the frame test
    // without the failed stream, and wakes every stream thread.
    void finishReading(int result, const streamRecord* failed);
    // Stream threads: waits until the stream holds bytes; 1, 0 when woken to end, -1.
    int waitReadable(const streamRecord& record);
    // Polls fds, whose first entry is the wake-up pipe, without a time-out: 1 when one of
    // the others has news, 0 when woken to end, -1 (logged) on an error.
    int pollWithWake(pollfd* fds, size_t count);
    // Stream threads: a free group, telling the reader first when the pool is empty.
    voraBlockGroup* takeFreeGroup();
    // Whether the frame-ready event is due now or, while a stream being read already holds
    // its next group, up to deferLimit groups later.
    bool notifyDue(bool nextQueued, int deferLimit);
    // Queues a group for the consumer; a refused group goes back to its pool.
    bool queueGroup(voraBlockGroup* group);
    // A layout-update control group stamped with frame and the newest layout id.
    voraBlockGroup* makeConfigUpdate(int frame);
    void notifyReader();
    // True when a stream being read already holds the start of its next group.
    bool nextGroupQueued();
    static bool groupQueuedOn(int sockFd);
    bool advanceFrame(int minNext);
    void returnHeldGroups();

    int instID = -1;
    int groupSize = 0;
    int blockSize = 0;
    int streamNum = 0;
    streamProtocol* nwObj;
    rcvSharedData* shared;
    voraBlockBuf* blockBuf;

    std::vector<streamRecord> streams;
    int addedStreams = 0;
    std::atomic<int> configID{0};
    std::atomic<int> curFrame{1};
    bool framePixels = false;
    // A group read but not kept, reused by the next read of a single sender; stream threads
    // keep their own.
    voraBlockGroup* spareGroup = nullptr;
    // Passes that queued groups without telling a waiting reader (with stream threads, groups,
    // up to this many per sender); bounded so that the reader hears of new groups within a few
    // hundred kilobytes per sender.
    static constexpr int kMaxDeferredPasses = 4;
    int deferredPasses = 0;

    bool waitingForStreams = true;
    // Guards waitingForStreams, addedStreams and the stream records while streams are
    // added (the main thread's addStream against the reading thread, which waits on cond
    // until the last expected sender is there).
    std::mutex mutex;
    std::condition_variable cond;
    // Guards the frame state (curFrame, configID, framePixels, deferredPasses, the stream
    // records and the buffer's queue side) and finished/finishResult while stream threads
    // run: each one against the others and the receiver thread. Stream threads wait on
    // readmitCond to be read again, the receiver thread on finishCond.
    std::mutex frameMutex;
    std::condition_variable readmitCond;
    std::condition_variable finishCond;
    bool finished = false;
    int finishResult = 0;
    // Keeps the stream threads' takes of free groups apart (the pool's look and take are
    // two steps).
    std::mutex poolMutex;
    std::vector<std::thread> streamThreads;
    pthread_t thread;
    bool threadStarted = false;
    bool valid = false;
    std::atomic<bool> stopFlag{false};
    std::atomic<bool> ended{false};
    // Written by the destructor, or when the reading ends, so that a wait over the senders'
    // sockets returns.
    int wakePipe[2] = {-1, -1};
};

#endif
