// The one queue through which every worker thread of a display node or bridge hands work to
// the main thread: any number of posters, one taker that blocks while the queue is empty.
#ifndef VORA_EVENT_QUEUE_H
#define VORA_EVENT_QUEUE_H

#include <condition_variable>
#include <deque>
#include <mutex>

#include "voraEvent.h"

class voraEventQueue
{
  public:
    voraEventQueue();
    // Deletes the events nobody took.
    ~voraEventQueue();
    voraEventQueue(const voraEventQueue&) = delete;
    voraEventQueue& operator=(const voraEventQueue&) = delete;

    // Append at the back; the queue owns the event until it is taken. -1 for a null event.
    int sendEvent(voraEvent* event);
    // Ahead of all ordinary work, but behind events already sent to the front, so that two
    // waiting sync releases are taken oldest first. -1 for a null event.
    int sendEventToFront(voraEvent* event);
    // An event whose text is number in decimal.
    int sendEvent(int type, int number, void* param);
    // An event with a copy of text (null gives an empty text).
    int sendEvent(int type, const char* text, void* param);

    // The first event, waiting while the queue is empty; the caller deletes it. Null once
    // releaseLock was called and nothing is left.
    voraEvent* getEvent();
    // Wakes a waiting taker for shutdown; later takes on an empty queue return null at once.
    void releaseLock();
    int size();

  private:
    int post(voraEvent* event, bool toFront);

    std::deque<voraEvent*> events;
    // Guards events, active and frontCount (every posting thread against the main thread,
    // which waits on cond in getEvent).
    std::mutex mutex;
    std::condition_variable cond;
    bool active = true;
    // Events at the head that were sent to the front and are not yet taken.
    size_t frontCount = 0;
};

#endif
