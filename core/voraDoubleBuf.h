// The two frame buffers between an application's drawing thread and its network thread:
// the application draws into the front frame and swaps; the network thread takes the
// back frame, sends it and releases it.
// Threads: the drawing thread calls getFrontBuffer, swapBuffer, isBusy; the network thread
// getBackBuffer and releaseBackBuffer; either may call resendBuffer and releaseLocks.
#ifndef VORA_DOUBLE_BUF_H
#define VORA_DOUBLE_BUF_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "voraBlock.h"

class voraDoubleBuf
{
  public:
    voraDoubleBuf();
    ~voraDoubleBuf();
    voraDoubleBuf(const voraDoubleBuf&) = delete;
    voraDoubleBuf& operator=(const voraDoubleBuf&) = delete;

    // Takes the two frames of the array (both may be the same frame); the frames are
    // owned from here on, the array stays the caller's. 0, or -1 when one is null.
    int init(voraPixelData* const* frames);

    // Frame 0 or 1; null for another index.
    voraPixelData* getBuffer(int index);
    voraPixelData* getFrontBuffer();
    // Waits until a swap has left a frame to send and returns it with the buffer locked;
    // the caller sends it and then calls releaseBackBuffer. Null, unlocked, once shut down.
    voraPixelData* getBackBuffer();
    // Ends one send of the back frame and unlocks; 0. A call without a frame taken by
    // this thread (after a null getBackBuffer) changes nothing.
    int releaseBackBuffer();
    // Waits until the previous frame has gone out, then flips; 0, or -1 once shut down.
    int swapBuffer();
    // The back frame goes out n more times.
    int resendBuffer(int n);
    // Wakes both sides for shutdown; afterwards no buffer is handed out.
    void releaseLocks();
    // 2 x the first frame's buffer bytes, or -1 without frames.
    int bufSize();

    // True while a swap would have to wait (a send is running or owed).
    bool isBusy();
    bool isShutDown();

    // At least one swap happened.
    std::atomic<bool> swapped{false};

  private:
    // Read without the lock: a send holds the lock, and drawing must not wait for it.
    std::atomic<int> frontIdx{0};
    voraPixelData* frames[2] = {nullptr, nullptr};
    // Guards pending and the frames' contents during a send (the drawing thread's swap
    // against the network thread's send); the swap waits on releasedCond for the send to
    // end, the network thread on readyCond for a swap.
    std::mutex mutex;
    std::condition_variable releasedCond;
    std::condition_variable readyCond;
    // Sends still owed for the back frame; -1 once shut down.
    int pending = 0;
    // The network thread holds mutex through backLock between getBackBuffer and
    // releaseBackBuffer; backHeld and backHolder say who, for the release's check.
    std::unique_lock<std::mutex> backLock;
    std::atomic<bool> backHeld{false};
    std::atomic<std::thread::id> backHolder{};
};

#endif
