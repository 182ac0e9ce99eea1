// One synchronised group at a voraSyncServer: the slaves' updates decide by the group's
// policy when a frame is released; texts queued here ride along with the releases.
// Threads: the owner blocks, unblocks and queues texts; the server's manager thread (or the
// group's fixed-rate thread) reads updates, waits in checkHold and takes the texts.
#ifndef SYNC_GROUP_H
#define SYNC_GROUP_H

#include <pthread.h>

#include <atomic>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "voraSyncTypes.h"
#include "voraTimer.h"
#include "voraUtil.h"

class voraSyncServer;

class syncGroup
{
  public:
    syncGroup();
    ~syncGroup();
    syncGroup(const syncGroup&) = delete;
    syncGroup& operator=(const syncGroup&) = delete;

    // Stores the settings (lastFrame = startFrame) and starts the pacing clock; 0.
    int init(int startFrame, int policy, int groupID, int fps, int slaveCount);
    // interval = 1000000 / fps; a frame rate below 1 falls back to 60 Hz.
    void setFrameRate(int fps);

    // Holding stalls the group's next release until unblockSync.
    void blockSync();
    void unblockSync();
    void checkHold();
    bool isHeld();

    // Queues a copy of text; null is ignored.
    void enqueSyncMsg(const char* text);
    // Oldest queued text (the caller frees it with delete[]), or null.
    char* dequeSyncMsg();

    // Applies one update text "group frame argument type ..."; 1 when the group is to be
    // released now (lastFrame updated), 0 otherwise, -1 for a text that does not parse.
    int processUpdate(const char* text);
    // True when the release interval has passed (the release may come up to 10% early);
    // otherwise marks the release pending.
    bool checkInterval();

    int getID() const { return groupID; }
    int getPolicy() const { return policy; }
    int getLastFrame() const { return lastFrame; }
    double getInterval() const { return interval; }

    int updateCount = 0;
    int slaveNum = 0;
    // Guards msgQueue (the owner queueing texts against the manager and fixed-rate thread
    // taking them with a release).
    std::mutex msgMutex;
    std::deque<char*> msgQueue;
    int groupID = 0;
    int policy = SYNC_POLICY_HALF;
    // Read by the fixed-rate thread while the manager updates it.
    std::atomic<int> lastFrame{0};
    int holdFrame = -1;
    int pendingFrame = 0;
    int keyInterval = 100;
    int maxFrame = 0;
    int holdCount = 0;
    double interval = 0.0;
    double lag = 0.0;
    std::atomic<bool> stopThread{false};
    voraSyncServer* server = nullptr;
    pthread_t thread{};
    bool threadStarted = false;
    voraTimer timer;
    // Guards held (the owner blocking and unblocking against the releasing thread, which
    // waits on holdCond in checkHold).
    std::mutex holdMutex;
    std::condition_variable holdCond;
    bool held = false;
    bool intervalPending = false;
    bool holdPending = false;

  private:
    double quorum() const;
    bool holdTestPasses(int frame) const;
};

#endif
