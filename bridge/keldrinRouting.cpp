// The bridge's main-thread handlers: events from the worker threads and the control
// messages they carry (slave registration, slave settings, shutdown, delivery).
#include <cstdlib>
#include <cstring>

#include "appInstance.h"
#include "keldrin.h"
#include "voraAudioBridge.h"
#include "voraEvent.h"
#include "voraEventQueue.h"
#include "voraUtil.h"

// Takes over the event and deletes it at the end, after unknown types too. It runs on the main
// thread, which is what lets the handlers change instances and registrations without further
// locks.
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
            // The event's text is the client index of the sender. The message is released right
            // after the call, so a handler that needs it longer has to copy it, as regApp does
            // when it holds a registration.
            parseMessage(msg, atoi(event->eventMsg));
            msg->destroy();
            delete msg;
        }
        break;
    }
    case EVENT_STREAM_CONNECTION:
        initStreams(event->eventMsg, static_cast<streamProtocol*>(event->param));
        break;
    // This node's own streams are complete. The master counts itself as node 0, while a slave
    // reports by message; both end in nodeReport, where the wall is opened after the last one.
    case EVENT_STREAMS_CONNECTED: {
        int id = atoi(event->eventMsg);
        if (master)
            nodeReport(id, 0, true);
        else
            msgInf->msgToServer(id, BRIDGE_STREAMS_CONNECTED);
        break;
    }
    case EVENT_SLAVE_PERF:
    case EVENT_MASTER_PERF: {
        // The first number picks the instance (to the master) or the wall; the rest is sent.
        char* rest = nullptr;
        // strtol leaves rest behind the number: "3 12.5 30" gives 3 and, with the space skipped,
        // "12.5 30".
        long first = strtol(event->eventMsg, &rest, 10);
        while (*rest == ' ')
            rest++;
        if (event->eventType == EVENT_SLAVE_PERF)
            msgInf->msgToServer((int)first, BRIDGE_SLAVE_PERF_INFO, rest);
        else
            msgInf->msgToClient((int)first, 0, APP_PERF_INFO, rest);
        break;
    }
    case EVENT_APP_STREAM_END: {
        int values[2];
        // An incomplete text sends nothing; otherwise the first number is the client and the
        // second the value sent to it.
        if (vora::scanInts(event->eventMsg, values, 2) == 2)
            msgInf->msgToClient(values[0], 0, NOTIFY_APP_SHUTDOWN, values[1]);
        break;
    }
    case EVENT_AUDIO_CONNECTION:
        if (audioBridge != nullptr)
            audioBridge->initStreams(event->eventMsg, static_cast<streamProtocol*>(event->param));
        break;
    // Posted by the performance thread while registrations are held, so that their time limit
    // works even when no slave or application sends anything.
    case EVENT_REFRESH:
        if (master)
            refuseExpiredRegistrations();
        break;
    case EVENT_BRIDGE_SHUTDOWN:
        // The flag is set before the queue's lock is released, so that mainLoop finds it set when
        // it goes on.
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

// Handles one control message on either kind of node; several codes mean something only on the
// master or only on a slave and are refused or ignored on the other. The message still belongs to
// parseEvent.
int keldrin::parseMessage(voraMessage* msg, int clientIndex)
{
    int code = msg->getCode();
    const char* text = msg->getData() != nullptr ? msg->getData() : "";
    appInstance* inst = nullptr;
    switch (code) {
    // The application itself reports its end, so shutdownApp is told not to send it APP_QUIT.
    // Delivery comes first because it needs the instance that shutdownApp may delete.
    case NOTIFY_APP_SHUTDOWN:
        inst = delieverMessage(msg, clientIndex);
        if (inst != nullptr)
            shutdownApp(inst->instID, false);
        return 0;
    case VORA_APP_SHARE:
        return shareApp(msg, clientIndex);
    case ADD_OBJECT:
        return addObject(msg, clientIndex);
    // After delivery to this node and the slaves, the master alone passes the check on to the
    // application, since slaves hold no connection to it.
    case TESK_CHECK_LATENCY:
        inst = delieverMessage(msg, clientIndex);
        if (master && inst != nullptr)
            msgInf->msgToClient(inst->appClientID, 0, TESK_CHECK_LATENCY);
        return 0;
    case TESK_AUDIO_RCV_INFO: {
        int wall = 0;
        inst = master ? clientIDtoAppInstance(clientIndex, wall) : nullptr;
        if (inst != nullptr && audioBridge != nullptr)
            audioBridge->duplicate(inst->instID, text, wall);
        return 0;
    }
    case APP_QUIT: {
        int wall = 0;
        // True for the application's own connection as well as for a wall's, so the disconnect
        // below also compares with appClientID.
        bool fromWall = master && clientIDtoAppInstance(clientIndex, wall) != nullptr;
        // Delivered while the connection is still known, because the relay to the slaves needs the
        // wall index found from it.
        inst = delieverMessage(msg, clientIndex);
        if (inst == nullptr)
            return 0;
        if (fromWall && inst->audio && audioBridge != nullptr)
            audioBridge->shutdownStreams(inst->instID, wall);
        // The wall is cleared: the bridge leaves it as an application would.
        if (fromWall && clientIndex != inst->appClientID)
            msgInf->disconnect(clientIndex);
        // The instance goes only if it is no longer active, so the application keeps running while
        // other walls still show it.
        shutdownApp(inst->instID, true);
        return 0;
    }
    case BRIDGE_REG_SLAVE:
        return regSlave(msg, clientIndex);
    case BRIDGE_INIT_SLAVE:
        if (master)
            return -1;
        return initSlave(text);
    case BRIDGE_SHUTDOWN:
        return shutdownBridge(msg);
    case BRIDGE_SLAVE_PERF_INFO:
        // The slave put the instance id in the destination. The bandwidth gathered from these
        // reports belongs to the instance whose load findMinLoadNode compares.
        inst = master ? instanceAt(msg->getDest()) : nullptr;
        if (inst != nullptr)
            inst->accumulateBandWidth(text);
        return 0;
    case BRIDGE_REG_APP:
        return regApp(msg, clientIndex);
    case BRIDGE_STREAMS_CONNECTED:
    case BRIDGE_INST_CREATED:
        if (!master)
            return -1;
        // The reporting node is taken from the connection, not from the message, so a report from
        // a connection that is no slave gets node -1 and is refused.
        return nodeReport(msg->getDest(), slaveNodeOf(clientIndex), code == BRIDGE_STREAMS_CONNECTED);
    case BRIDGE_CLEAR_APP_INST:
        if (master)
            return -1;
        inst = instanceAt(msg->getDest());
        if (inst != nullptr) {
            // The slot is emptied before the delete, as the performance thread may be walking the
            // list.
            storeInstance(msg->getDest(), nullptr);
            delete inst;
        }
        fprintf(stdout, "app instance cleared at node %d\n", shared->nodeID);
        fflush(stdout);
        return 0;
    default:
        // Other codes are handled by the instance and relayed; inst stays null if the sender
        // belongs to none, which also stops the forwarding below.
        inst = delieverMessage(msg, clientIndex);
        break;
    }
    // Events for the application go on to it, but only from a connection of its instance.
    if (code >= APP_EVENT_MIN && code <= APP_EVENT_MAX && inst != nullptr)
        forwardToTesk(inst, msg);
    return 0;
}

// A negative entry is a slave that has not registered. With no slaves configured the loop does not
// run and the answer is true, so a lone master never holds a registration.
bool keldrin::slavesAllIn() const
{
    for (int i = 0; i < slaveNum; i++)
        if (slaveClients[i] < 0)
            return false;
    return true;
}

// Slaves that have not registered are left out, so the list may be shorter than slaveNum or empty;
// callers skip the relay when it is empty.
std::vector<int> keldrin::liveSlaveClients() const
{
    std::vector<int> list;
    for (int i = 0; i < slaveNum; i++)
        if (slaveClients[i] >= 0)
            list.push_back(slaveClients[i]);
    return list;
}

// Accepts a slave, sends it its settings and, when it was the last one awaited, registers the
// applications held until then.
int keldrin::regSlave(voraMessage* msg, int clientIndex)
{
    if (!master)
        return -1;
    // A message without a number gives 0, which the range check refuses, as slave nodes start at
    // 1.
    int node = msg->getData() ? atoi(msg->getData()) : 0;
    if (node < 1 || node > slaveNum) {
        vora::printLog("keldrin::parseMessage : slave node number %d is not from 1 to %d; ignored", node, slaveNum);
        return -1;
    }
    // A node's place is taken over only when its earlier connection is gone, which lets a
    // restarted slave register again. The same connection may also repeat its registration and
    // gets the settings once more.
    if (slaveClients[node - 1] >= 0 && slaveClients[node - 1] != clientIndex &&
        msgInf->isConnected(slaveClients[node - 1])) {
        vora::printLog("keldrin::parseMessage : slave node %d is already registered; ignored", node);
        return -1;
    }
    slaveClients[node - 1] = clientIndex;
    char text[256];
    // The ten numbers must keep the order in which initSlave reads them. A sync port of 0 stands
    // for synchronisation switched off.
    snprintf(text, sizeof(text), "%d %d %d %d %d %d %d %d %d %d", nwCfg.rcvBufSize, nwCfg.sendBufSize, nwCfg.mtu,
             (int)nwCfg.maxBandWidth, nwCfg.maxCheckInterval, nwCfg.flowWindow, enableSync != 0 ? syncPort : 0,
             streamPort, shared->nodeNum, shared->bufSize);
    // Sent before the held applications are replayed, so this slave receives its settings ahead of
    // the first BRIDGE_REG_APP on the same connection.
    msgInf->msgToClient(clientIndex, 0, BRIDGE_INIT_SLAVE, text);
    if (slavesAllIn()) {
        while (!heldRegistrations.empty()) {
            pendingRegistration held = heldRegistrations.front();
            // Taken off the queue before regApp runs, which itself may append to it. Replaying
            // from the front keeps the order in which the applications arrived.
            heldRegistrations.pop_front();
            vora::printLog("keldrin::regSlave : every slave is in; registering the held application of client %d",
                           held.clientIndex);
            regApp(&held.msg, held.clientIndex);
            held.msg.destroy();
        }
        holding.store(false);
    }
    return 0;
}

// The master passes the message on to its slaves while the connections still work, then each node
// drops its own instances. The networks are stopped by the event posted last, so this handler can
// return and its message be released first.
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
