// Hand-over of frames between the drawing thread and the network thread without copying.
#include "voraDoubleBuf.h"

#include "voraUtil.h"

// The hand-over turns on pending, the number of sends owed for the frame at 1 - frontIdx.
// swapBuffer waits until nothing is owed, flips frontIdx and sets pending to 1; getBackBuffer
// waits for that and returns with the mutex still locked. releaseBackBuffer counts one send off
// and unlocks, and the last one lets the next swap through. A negative count ends the waits on
// both sides.
voraDoubleBuf::voraDoubleBuf() {}

voraDoubleBuf::~voraDoubleBuf()
{
    // Both entries may point to the same frame, which must be deleted only once.
    if (frames[1] != frames[0])
        delete frames[1];
    delete frames[0];
}

int voraDoubleBuf::init(voraPixelData* const* given)
{
    if (given == nullptr || given[0] == nullptr || given[1] == nullptr) {
        vora::printLog("voraDoubleBuf::init : a frame is NULL");
        return -1;
    }
    std::lock_guard<std::mutex> lock(mutex);
    frames[0] = given[0];
    frames[1] = given[1];
    frontIdx = 0;
    pending = 0;
    return 0;
}

voraPixelData* voraDoubleBuf::getBuffer(int index)
{
    if (index != 0 && index != 1) {
        vora::printLog("voraDoubleBuf::getBuffer : invalid buffer access");
        return nullptr;
    }
    return frames[index];
}

voraPixelData* voraDoubleBuf::getFrontBuffer() { return frames[frontIdx.load()]; }

voraPixelData* voraDoubleBuf::getBackBuffer()
{
    std::unique_lock<std::mutex> lock(mutex);
    readyCond.wait(lock, [this] { return pending != 0; });
    if (pending < 0)
        return nullptr;
    // The lock stays held until releaseBackBuffer, so swapBuffer waits for the send.
    backLock = std::move(lock);
    backHolder = std::this_thread::get_id();
    backHeld = true;
    return frames[1 - frontIdx];
}

int voraDoubleBuf::releaseBackBuffer()
{
    // Only the thread that took the frame holds the lock; nobody else may unlock it.
    if (!backHeld || backHolder.load() != std::this_thread::get_id())
        return 0;
    // Cleared before the unlock; afterwards it could wipe out the mark of a thread that had just
    // taken the frame.
    backHeld = false;
    bool released = false;
    if (pending > 0) {
        pending -= 1;
        // After a swap and resendBuffer(2) pending is 3, so only the third release wakes the swap.
        released = pending == 0;
    }
    backLock.unlock();
    if (released)
        releasedCond.notify_all();
    return 0;
}

int voraDoubleBuf::swapBuffer()
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        releasedCond.wait(lock, [this] { return pending <= 0; });
        if (pending < 0)
            return -1;
        pending = 1;
        frontIdx.store(1 - frontIdx.load());
        swapped = true;
    }
    readyCond.notify_all();
    return 0;
}

int voraDoubleBuf::resendBuffer(int n)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The sign test keeps a shutdown in force, since adding 1 to -1 would give 0. The thread
        // that holds the back frame must not call this, because it already owns the mutex.
        if (pending >= 0 && n > 0)
            pending += n;
    }
    readyCond.notify_all();
    return 0;
}

void voraDoubleBuf::releaseLocks()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending = -1;
    }
    readyCond.notify_all();
    releasedCond.notify_all();
}

int voraDoubleBuf::bufSize()
{
    if (frames[0] == nullptr) {
        vora::printLog("voraDoubleBuf::bufSize : buffers are not initialized");
        return -1;
    }
    return 2 * frames[0]->bufSize;
}

bool voraDoubleBuf::isBusy()
{
    // A send in progress holds the lock: that alone makes a swap wait.
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return true;
    return pending > 0;
}

bool voraDoubleBuf::isShutDown()
{
    std::lock_guard<std::mutex> lock(mutex);
    return pending < 0;
}
