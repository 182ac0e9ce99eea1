// Event queue of the receiving processes: one mutex over a deque, one condition for the taker,
// and a front section that keeps sync releases in the order they came.
#include "voraEventQueue.h"

#include <cstdio>

voraEventQueue::voraEventQueue()
{
    pthread_mutex_init(&mutex, nullptr);
    pthread_cond_init(&cond, nullptr);
}

voraEventQueue::~voraEventQueue()
{
    for (voraEvent* event : events)
        delete event;
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
}

int voraEventQueue::post(voraEvent* event, bool toFront)
{
    if (event == nullptr)
        return -1;
    pthread_mutex_lock(&mutex);
    if (toFront) {
        events.insert(events.begin() + (long)frontCount, event);
        frontCount++;
    } else {
        events.push_back(event);
    }
    pthread_mutex_unlock(&mutex);
    pthread_cond_signal(&cond);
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
    pthread_mutex_lock(&mutex);
    while (events.empty() && active)
        pthread_cond_wait(&cond, &mutex);
    voraEvent* event = nullptr;
    if (!events.empty()) {
        event = events.front();
        events.pop_front();
        if (frontCount > 0)
            frontCount--;
    }
    pthread_mutex_unlock(&mutex);
    return event;
}

void voraEventQueue::releaseLock()
{
    pthread_mutex_lock(&mutex);
    active = false;
    pthread_mutex_unlock(&mutex);
    pthread_cond_broadcast(&cond);
}

int voraEventQueue::size()
{
    pthread_mutex_lock(&mutex);
    int count = (int)events.size();
    pthread_mutex_unlock(&mutex);
    return count;
}
