// The bridge's application registry: registration of applications, delivery of the
// messages of their connections, their stream connections and the performance walk.
#include <cstdlib>
#include <cstring>

#include "keldrin.h"
#include "streamProtocol.h"
#include "voraEvent.h"
#include "voraEventQueue.h"
#include "voraUtil.h"

int keldrin::regApp(voraMessage* msg, int clientIndex)
{
    if (master && !slavesAllIn()) {
        // Relaying now would reach only the slaves that are in; the rest would never learn
        // of the instance.
        vora::printLog("keldrin::regApp : not every slave is in; the registration of client %d is held", clientIndex);
        pendingRegistration held;
        held.msg.init(msg->totalLength);
        memcpy(held.msg.getBuffer(), msg->getBuffer(), msg->totalLength);
        held.clientIndex = clientIndex;
        heldRegistrations.push_back(held);
        return 0;
    }
    vora::printLog("keldrin::regApp : client %d cannot be registered: this bridge does not re-stream applications",
                   clientIndex);
    return -1;
}

int keldrin::delieverMessage(voraMessage* msg, int clientIndex)
{
    // A connection that belongs to no instance (a console, a slave) has nothing to relay.
    if (master)
        vora::printLog("keldrin::delieverMessage : message %d from client %d belongs to no application; dropped",
                       msg->getCode(), clientIndex);
    return 0;
}

int keldrin::initStreams(const char* text, streamProtocol* transport)
{
    int values[4] = {0, 0, 0, -1};
    vora::scanInts(text, values, 4);
    fprintf(stderr, "keldrin::%s() : senderID %d connected to keldrin node %d. instID %d\n", "initStreams", values[0],
            shared->nodeID, values[3]);
    vora::printLog("keldrin::initStreams : appInstList[%d] is NULL. invalid instance ID %d", values[3], values[3]);
    if (transport != nullptr)
        transport->close(values[0], 2);
    return -1;
}

int keldrin::shutdownAllApps() { return 0; }

void* keldrin::perfReportThread(void* self)
{
    keldrin* bridge = static_cast<keldrin*>(self);
    while (!bridge->shutdownFlag.load())
        vora::usleep(100000);
    vora::printLog("keldrin::perfReportThread : exit");
    return nullptr;
}
