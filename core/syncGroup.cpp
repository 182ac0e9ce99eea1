// Release decisions of one sync group: quorum by policy, key-frame holds and the pacing
// that keeps releases at the group's frame rate.
#include "syncGroup.h"

#include <cstdio>
#include <cstring>

syncGroup::syncGroup() { timer.reset(); }

// Texts still queued here were never handed out, so the group frees them; a text already taken
// with dequeSyncMsg belongs to its caller.
syncGroup::~syncGroup()
{
    for (char* text : msgQueue)
        delete[] text;
    msgQueue.clear();
}

int syncGroup::init(int startFrame, int groupPolicy, int id, int fps, int slaveCount)
{
    lastFrame = startFrame;
    policy = groupPolicy;
    groupID = id;
    slaveNum = slaveCount;
    setFrameRate(fps);
    timer.reset();
    return 0;
}

void syncGroup::setFrameRate(int fps)
{
    // The test keeps the division from meeting zero: 50 fps gives 20000 microseconds, while 0 or a
    // negative rate logs a line and takes the fallback below.
    if (fps > 0) {
        interval = 1000000.0 / fps;
        return;
    }
    vora::printLog("syncGroup::setFrameRate : can't set frame rate to zero");
    interval = 16666.6;
}

void syncGroup::blockSync()
{
    std::lock_guard<std::mutex> lock(holdMutex);
    held = true;
}

void syncGroup::unblockSync()
{
    std::lock_guard<std::mutex> lock(holdMutex);
    held = false;
    holdCond.notify_all();
}

void syncGroup::checkHold()
{
    std::unique_lock<std::mutex> lock(holdMutex);
    // The condition is tested again under holdMutex after each wake-up, so a spurious wake-up, or
    // a blockSync that follows unblockSync at once, keeps the thread waiting.
    holdCond.wait(lock, [this] { return !held; });
}

bool syncGroup::isHeld()
{
    std::lock_guard<std::mutex> lock(holdMutex);
    return held;
}

void syncGroup::enqueSyncMsg(const char* text)
{
    if (text == nullptr)
        return;
    size_t len = strlen(text);
    char* copy = new char[len + 1];
    memcpy(copy, text, len + 1);
    // The copy is finished before msgMutex is taken, so the lock covers only the push.
    std::lock_guard<std::mutex> lock(msgMutex);
    msgQueue.push_back(copy);
}

char* syncGroup::dequeSyncMsg()
{
    char* text = nullptr;
    std::lock_guard<std::mutex> lock(msgMutex);
    if (!msgQueue.empty()) {
        text = msgQueue.front();
        msgQueue.pop_front();
    }
    return text;
}

// The half is kept as a fraction: 3 slaves give 1.5, so the second update reaches it. Any policy
// other than SYNC_POLICY_HALF needs an update for every slave.
double syncGroup::quorum() const { return policy == SYNC_POLICY_HALF ? slaveNum * 0.5 : static_cast<double>(slaveNum); }

bool syncGroup::holdTestPasses(int frame) const
{
    // A slave that has not yet announced a hold at or beyond the next key frame keeps
    // releases of frames past it waiting.
    long nextKey = static_cast<long>(keyInterval) * holdCount;
    // With keyInterval 100 and holdCount 2, nextKey is 200: after a hold at 100, frame 150 passes,
    // but frame 200 waits for a hold at 200 or later. Before the first hold, holdFrame is -1 and
    // every frame passes.
    return holdFrame <= 0 || frame < nextKey || holdFrame >= nextKey;
}

int syncGroup::processUpdate(const char* text)
{
    if (text == nullptr)
        return -1;
    voraSyncUpdate update;
    if (!update.parse(text))
        return -1;
    int frame = update.frame, argument = update.argument, type = update.type;

    switch (type) {
    case SYNC_UPDATE_WITH_COUNT:
    case SYNC_UPDATE_FRAME_DONE:
        // Reports of a released frame must not count towards the next one. With 4 slaves under
        // SYNC_POLICY_HALF, two reports of frame 11 release it and the other two end here.
        if (frame <= lastFrame)
            return 0;
        pendingFrame = frame;
        if (type == SYNC_UPDATE_WITH_COUNT)
            slaveNum = argument;
        updateCount += 1;
        if (updateCount < quorum())
            return 0;
        if (!holdTestPasses(frame)) {
            // updateCount is not cleared here, so the SYNC_UPDATE_HOLD case can find the quorum
            // still met and release pendingFrame.
            holdPending = true;
            return 0;
        }
        updateCount = 0;
        if (type == SYNC_UPDATE_WITH_COUNT)
            lastFrame = frame;
        else
            lastFrame = maxFrame > frame ? maxFrame : frame;
        return 1;
    case SYNC_UPDATE_HIGHEST_FRAME:
        // Unlike the cases above, this one counts every report, old frames included, and a full
        // round returns 1 even when lastFrame does not move.
        updateCount += 1;
        if (frame > maxFrame)
            maxFrame = frame;
        if (updateCount < quorum())
            return 0;
        updateCount = 0;
        if (maxFrame > lastFrame)
            lastFrame = maxFrame;
        return 1;
    case SYNC_UPDATE_HOLD:
        holdCount += 1;
        holdFrame = frame;
        keyInterval = argument;
        if (!holdPending)
            return 0;
        holdPending = false;
        if ((policy == SYNC_POLICY_ALL && updateCount == slaveNum) ||
            (policy == SYNC_POLICY_HALF && updateCount >= slaveNum * 0.5)) {
            lastFrame = pendingFrame;
            updateCount = 0;
            return 1;
        }
        return 0;
    default:
        return 0;
    }
}

bool syncGroup::checkInterval()
{
    // Negative while the release is still ahead, positive once it is overdue.
    double early = timer.getTimeUS(false) - (interval - lag);
    if (early > -0.1 * interval) {
        // The deviation carries into the next wait so that the average rate holds: a release 1000
        // microseconds late makes the next one due 1000 sooner. If the lag carried in was already
        // above a tenth of the interval, the carry restarts at zero.
        lag = (lag > 0.1 * interval) ? 0.0 : early;
        timer.reset();
        intervalPending = false;
        return true;
    }
    intervalPending = true;
    return false;
}
