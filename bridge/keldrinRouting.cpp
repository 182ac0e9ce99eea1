// The bridge's main-thread handlers: events from the worker threads and the control
// messages they carry (slave registration, slave settings, shutdown, delivery).
#include <cstdlib>
#include <cstring>

#include "keldrin.h"
#include "voraEvent.h"
#include "voraEventQueue.h"
#include "voraUtil.h"

int keldrin::parseEvent(voraEvent* event)
{
    if (event == nullptr) {
        vora::printLog("keldrin::parseEvent : event object is Null");
        return -1;
    }
    switch (event->eventType) {
    case EVENT_MESSAGE: {
        voraMessage* msg = static_cast<voraMessage*>(event->param);
        if (msg != nullptr) {
            parseMessage(msg, atoi(event->eventMsg));
            msg->destroy();
            delete msg;
        }
        break;
    }
    case EVENT_STREAM_CONNECTION:
        initStreams(event->eventMsg, static_cast<streamProtocol*>(event->param));
        break;
    case EVENT_BRIDGE_SHUTDOWN:
        shutdownFlag.store(true);
        stopNetworks();
        shared->eventQueue->releaseLock();
        break;
    default:
        break;
    }
    delete event;
    return 0;
}

int keldrin::parseMessage(voraMessage* msg, int clientIndex)
{
    switch (msg->getCode()) {
    case BRIDGE_REG_SLAVE:
        return regSlave(msg, clientIndex);
    case BRIDGE_INIT_SLAVE:
        if (master)
            return -1;
        return initSlave(msg->getData() ? msg->getData() : "");
    case BRIDGE_SHUTDOWN:
        return shutdownBridge(msg);
    default:
        return delieverMessage(msg, clientIndex);
    }
}

bool keldrin::slavesAllIn() const
{
    for (int i = 0; i < slaveNum; i++)
        if (slaveClients[i] < 0)
            return false;
    return true;
}

std::vector<int> keldrin::liveSlaveClients() const
{
    std::vector<int> list;
    for (int i = 0; i < slaveNum; i++)
        if (slaveClients[i] >= 0)
            list.push_back(slaveClients[i]);
    return list;
}

int keldrin::regSlave(voraMessage* msg, int clientIndex)
{
    if (!master)
        return -1;
    int node = msg->getData() ? atoi(msg->getData()) : 0;
    if (node < 1 || node > slaveNum) {
        vora::printLog("keldrin::parseMessage : slave node number %d is not from 1 to %d; ignored", node, slaveNum);
        return -1;
    }
    if (slaveClients[node - 1] >= 0 && slaveClients[node - 1] != clientIndex &&
        msgInf->isConnected(slaveClients[node - 1])) {
        vora::printLog("keldrin::parseMessage : slave node %d is already registered; ignored", node);
        return -1;
    }
    slaveClients[node - 1] = clientIndex;
    char text[256];
    snprintf(text, sizeof(text), "%d %d %d %d %d %d %d %d %d %d", nwCfg.rcvBufSize, nwCfg.sendBufSize, nwCfg.mtu,
             (int)nwCfg.maxBandWidth, nwCfg.maxCheckInterval, nwCfg.flowWindow, enableSync != 0 ? syncPort : 0,
             streamPort, shared->nodeNum, shared->bufSize);
    msgInf->msgToClient(clientIndex, 0, BRIDGE_INIT_SLAVE, text);
    if (slavesAllIn()) {
        while (!heldRegistrations.empty()) {
            pendingRegistration held = heldRegistrations.front();
            heldRegistrations.pop_front();
            vora::printLog("keldrin::regSlave : every slave is in; registering the held application of client %d",
                           held.clientIndex);
            regApp(&held.msg, held.clientIndex);
            held.msg.destroy();
        }
    }
    return 0;
}

int keldrin::shutdownBridge(voraMessage* msg)
{
    fprintf(stdout, "shuting down vora bridge....\n");
    fflush(stdout);
    if (master) {
        std::vector<int> slaves = liveSlaveClients();
        if (!slaves.empty())
            msgInf->distributeMessage(*msg, slaves.data(), (int)slaves.size());
    }
    shutdownAllApps();
    shared->eventQueue->sendEvent(EVENT_BRIDGE_SHUTDOWN, "", nullptr);
    return 0;
}
