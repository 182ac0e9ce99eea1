// The pixel copies of one frame that the connection threads make just before they write
// the blocks: the network thread counts them in and waits until all are made before it
// hands the frame back to the application.
#ifndef VORA_COPY_BATCH_H
#define VORA_COPY_BATCH_H

#include <atomic>
#include <condition_variable>
#include <mutex>

class voraCopyBatch
{
  public:
    // One more copy to wait for (network thread).
    void add() { left.fetch_add(1, std::memory_order_relaxed); }
    // One copy made or dropped (any thread).
    void done();
    // Waits at most timeoutMs for every copy counted in; true when none is left.
    bool waitAll(int timeoutMs);
    int outstanding() const { return left.load(std::memory_order_acquire); }

  private:
    std::atomic<int> left{0};
    // Guards nothing but the wake-up: the copying threads against the waiting network thread.
    std::mutex mutex;
    std::condition_variable finished;
};

#endif
