// Count of a frame's deferred pixel copies, with the wait for the last one.
#include "voraCopyBatch.h"

#include <chrono>

void voraCopyBatch::done()
{
    if (left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // Taken so that the wake-up cannot fall between the waiter's test and its wait.
        std::lock_guard<std::mutex> lock(mutex);
        finished.notify_all();
    }
}

bool voraCopyBatch::waitAll(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    return finished.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return left.load(std::memory_order_acquire) <= 0; });
}
