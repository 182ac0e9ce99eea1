// Event queue of the receiving processes: one mutex over a deque, one condition for the taker,
// and a front section that keeps sync releases in the order they came.
#include "voraEventQueue.h"

#include <cstdio>

voraEventQueue::voraEventQueue() {}

voraEventQueue::~voraEventQueue()
{
    // No lock is taken here, so every poster and the taker must be done with the queue before it
    // is destroyed.
    for (voraEvent* event : events)
        delete event;
}

int voraEventQueue::post(voraEvent* event, bool toFront)
{
    if (event == nullptr)
        return -1;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (toFront) {
            // With two front events waiting, the new one goes in at index 2, ahead of the first
            // ordinary event.
            events.insert(events.begin() + (long)frontCount, event);
            frontCount++;
        } else {
            events.push_back(event);
        }
    }
    cond.notify_one();
    return 0;
}

int voraEventQueue::sendEvent(voraEvent* event) { return post(event, false); }

int voraEventQueue::sendEventToFront(voraEvent* event) { return post(event, true); }

int voraEventQueue::sendEvent(int type, int number, void* param)
{
    char text[32];
    snprintf(text, sizeof(text), "%d", number);
    return post(new voraEvent(type, text, param), false);
}

int voraEventQueue::sendEvent(int type, const char* text, void* param)
{
    return post(new voraEvent(type, text, param), false);
}

voraEvent* voraEventQueue::getEvent()
{
    std::unique_lock<std::mutex> lock(mutex);
    // Events are tested before shutdown matters, so those still queued after releaseLock are
    // handed out before null.
    cond.wait(lock, [this] { return !events.empty() || !active; });
    voraEvent* event = nullptr;
    if (!events.empty()) {
        event = events.front();
        events.pop_front();
        // Front events fill the first frontCount places, so a nonzero count means the event just
        // popped was one of them.
        if (frontCount > 0)
            frontCount--;
    }
    return event;
}

void voraEventQueue::releaseLock()
{
    {
        // Changing active under the mutex keeps a taker from missing the wake-up between its test
        // and its sleep.
        std::lock_guard<std::mutex> lock(mutex);
        active = false;
    }
    cond.notify_all();
}

int voraEventQueue::size()
{
    std::lock_guard<std::mutex> lock(mutex);
    return (int)events.size();
}
