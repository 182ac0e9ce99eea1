// The display node's worker threads: control messages, stream connections, sync releases,
// refresh ticks, performance reports and the sync master's start. Each only posts events to
// the main thread's queue (the performance thread also reads the windows under nodeMutex).
#include "wendral.h"

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pixelDownloader.h"
#include "voraDisplay.h"
#include "voraEventQueue.h"
#include "voraSyncBBServer.h"
#include "voraSyncClient.h"
#include "voraSyncTypes.h"
#include "voraTcpModule.h"
#include "voraUdpModule.h"
#include "voraUtil.h"

// Largest level-1-to-3 release the node takes: the length word and 4096 pairs.
static const int VORA_MAX_RELEASE_BYTES = 4 + 8 * 4096;

void* wendral::syncStartThread(void* arg)
{
    wendral* self = static_cast<wendral*>(arg);
    double deadline = vora::getTime() + VORA_SYNC_START_TIMEOUT_US;
    int connected = 0;
    while (!self->shutdownFlag) {
        connected = self->syncBBServer->connectedNodes();
        if (connected >= self->nodeCount || vora::getTime() > deadline)
            break;
        vora::usleep(100000);
    }
    if (self->shutdownFlag)
        return nullptr;
    if (connected < self->nodeCount)
        vora::printLog("wendral::syncStartThread : only %d of %d sync clients connected; releasing to them", connected,
                       self->nodeCount);
    if (connected > 0)
        self->syncBBServer->startManagerThread(connected, self->refreshInterval, self->syncMasterPollingInterval);
    return nullptr;
}

void* wendral::msgCheckThread(void* arg)
{
    wendral* self = static_cast<wendral*>(arg);
    while (!self->shutdownFlag) {
        voraMessage* msg = new voraMessage();
        int result = self->rcvMessageBlk(*msg);
        if (self->shutdownFlag) {
            msg->destroy();
            delete msg;
            break;
        }
        if (result < 0) {
            msg->destroy();
            delete msg;
            // The manager went away: connect and register again once it is back.
            if (!self->shutdownFlag && self->registerWithManager() == 0)
                vora::printLog("wendral::msgCheckThread : registered again with orvath");
            continue;
        }
        if (result == 0) {
            msg->destroy();
            delete msg;
            continue;
        }
        self->shared->eventQueue->sendEvent(new voraEvent(EVENT_MESSAGE, nullptr, msg));
    }
    vora::printLog("wendral::msgCheckThread : exit");
    return nullptr;
}

void* wendral::nwCheckThread(void* arg)
{
    nwThreadArg* info = static_cast<nwThreadArg*>(arg);
    wendral* self = info->node;
    char text[VORA_CONN_INFO_SIZE];
    while (!self->shutdownFlag) {
        int result = info->protocol->checkConnections(text, 0, sizeof(text));
        if (self->shutdownFlag)
            break;
        if (result >= 0)
            self->shared->eventQueue->sendEvent(EVENT_STREAM_CONNECTION, text, info->protocol);
        else
            vora::usleep(10000);
    }
    vora::printLog("YRX::nwCheckThread() : exit");
    return nullptr;
}

void* wendral::syncCheckThread(void* arg)
{
    wendral* self = static_cast<wendral*>(arg);
    voraSyncClient* client = self->shared->syncClient;
    vora::printLog("wendral::syncCheckThread() has started at YRX %d", self->launch.nodeIndex);
    std::vector<char> buffer(VORA_MAX_RELEASE_BYTES > VORA_SYNC_MSG_SIZE ? VORA_MAX_RELEASE_BYTES : VORA_SYNC_MSG_SIZE);
    bool loggedBadLength = false;
    while (!self->shutdownFlag) {
        voraSyncEvent* event = nullptr;
        if (self->syncLevel == SYNC_APP_SERVER) {
            if (client->waitForSync(buffer.data(), VORA_SYNC_MSG_SIZE) < 0) {
                // A lost master that comes back is joined again.
                if (!self->shutdownFlag)
                    client->reconnect();
                continue;
            }
            buffer[VORA_SYNC_MSG_SIZE - 1] = 0;
            event = new voraSyncEvent(EVENT_SYNC, VORA_SYNC_MSG_SIZE, nullptr);
            if (event->setMsg(buffer.data()) < 0) {
                delete event;
                continue;
            }
        } else {
            int length = client->waitForRelease(buffer.data(), (int)buffer.size());
            if (length <= 0) {
                if (self->shutdownFlag)
                    break;
                if (!loggedBadLength)
                    vora::printLog("[%d] YRX::syncCheckThread() : syncMsgLen %d", self->launch.nodeIndex, length);
                loggedBadLength = true;
                // The master is gone (or its stream broke): wait for it to come back.
                if (client->reconnect() < 0)
                    vora::sleep(1);
                continue;
            }
            loggedBadLength = false;
            event = new voraSyncEvent(EVENT_SYNC, length, nullptr);
            event->setData(buffer.data(), length);
        }
        if (self->shutdownFlag) {
            delete event;
            break;
        }
        self->syncEventsQueued++;
        self->shared->eventQueue->sendEventToFront(event);
    }
    vora::printLog("wendral::syncCheckThread : exit");
    return nullptr;
}

void* wendral::refreshThread(void* arg)
{
    wendral* self = static_cast<wendral*>(arg);
    vora::printLog("refreshThread started");
    // Ticks keep to a fixed schedule, so the time each wake-up takes does not slow the rate.
    timespec tick{};
    clock_gettime(CLOCK_MONOTONIC, &tick);
    while (!self->shutdownFlag) {
        tick.tv_nsec += VORA_REFRESH_TICK_US * 1000L;
        while (tick.tv_nsec >= 1000000000L) {
            tick.tv_nsec -= 1000000000L;
            tick.tv_sec++;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > tick.tv_sec + 1)
            tick = now;  // far behind (a stopped process): start the schedule again
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &tick, nullptr) == EINTR) {
        }
        // One tick at a time: a slow redraw takes the next tick, not a backlog of them.
        bool expected = false;
        if (self->refreshPending.compare_exchange_strong(expected, true))
            self->shared->eventQueue->sendEvent(EVENT_REFRESH, "", nullptr);
    }
    return nullptr;
}

void* wendral::perfReportThread(void* arg)
{
    wendral* self = static_cast<wendral*>(arg);
    while (!self->shutdownFlag) {
        vora::usleep(100000);
        if (self->shutdownFlag)
            break;
        self->perfReport();
    }
    vora::printLog("wendral::perfReportThread : exit");
    return nullptr;
}
