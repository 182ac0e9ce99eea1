// The bridge's application registry: registration of applications with the bridge and with
// their walls, delivery of the messages of their connections, node reports, sharing to
// further walls, stream connections, teardown and the performance walk.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "appInstance.h"
#include "keldrin.h"
#include "streamProtocol.h"
#include "syncGroup.h"
#include "voraAudioBridge.h"
#include "voraEvent.h"
#include "voraEventQueue.h"
#include "voraSyncServer.h"
#include "voraToken.h"
#include "voraUtil.h"

namespace
{

// Microseconds the performance thread sleeps between passes, and its passes per second.
const long PERF_REPORT_INTERVAL_US = 100000;
// Ten sleeps of 100000 microseconds make about one second, so the once-a-second check in
// perfReportThread holds only while this count and the interval above change together.
const int PERF_PASSES_PER_SECOND = 10;

}  // namespace

// Ids arrive in messages and stream texts, so the range is tested before the array is indexed, and
// an id of -1 simply finds nothing. It reads without instLock, which works because the list is
// changed on the main thread alone, through storeInstance; a caller on another thread would have
// to take the lock first.
appInstance* keldrin::instanceAt(int instID)
{
    if (instID < 0 || instID >= KELDRIN_MAX_INSTANCES)
        return nullptr;
    return appInstList[instID];
}

// Fills or, with null, empties one slot. It does not delete what was there: callers keep the old
// pointer and delete it after this returns, when the performance thread can no longer reach it
// through the list.
void keldrin::storeInstance(int instID, appInstance* inst)
{
    std::lock_guard<std::mutex> guard(instLock);
    appInstList[instID] = inst;
    // instNum is a walking bound, not a count: with slots 0 and 3 in use it is 4, after slot 3 is
    // emptied it is 1, and with no instance it is 0. Empty slots below the bound remain possible.
    int highest = -1;
    for (int i = 0; i < KELDRIN_MAX_INSTANCES; i++)
        if (appInstList[i] != nullptr)
            highest = i;
    instNum = highest + 1;
}

// Node numbers start at 1 while the array starts at 0, so slaveClients[0] belongs to node 1.
// Number 0 is left for the master, and the -1 for a connection that is no slave makes nodeReport
// refuse the report.
int keldrin::slaveNodeOf(int clientIndex) const
{
    for (int i = 0; i < slaveNum; i++)
        if (slaveClients[i] == clientIndex)
            return i + 1;
    return -1;
}

// Adds up the bandwidth of the instances whose first range lies on each node and picks the
// smallest sum. The strict comparison gives a tie to the lower node: loads of 5, 2 and 2 pick node
// 1. With no instances every load is 0 and the master, node 0, is chosen.
int keldrin::findMinLoadNode()
{
    int best = 0;
    float bestLoad = 0.0f;
    for (int node = 0; node < shared->nodeNum; node++) {
        float load = 0.0f;
        for (appInstance* inst : appInstList)
            if (inst != nullptr && !inst->nodeRanges.empty() && inst->nodeRanges[0].first == node)
                load += inst->curBandWidth;
        fprintf(stdout, "node %d load %f\n", node, load);
        if (node == 0 || load < bestLoad) {
            best = node;
            bestLoad = load;
        }
    }
    fflush(stdout);
    return best;
}

// Null means no sync server or a group that the server refused; callers then carry the group id -1
// and go on without synchronisation.
syncGroup* keldrin::addSyncGroup(appInstance* inst)
{
    fprintf(stdout, "add sync group : sync node num %d\n", shared->nodeNum);
    fflush(stdout);
    if (syncServer == nullptr) {
        vora::printLog("keldrin::addSyncGroup : syncServerObj is NULL");
        return nullptr;
    }
    syncGroup* group = new syncGroup();
    // Only the nodes that hold a range report frames for it.
    group->init(0, 2, syncGroupCount, 120, inst->rangeCount);
    // A refused group is deleted here. The counter moves on only after the server accepted the
    // group, so the number of a refused one is used for the next.
    if (syncServer->addSyncGroup(group) < 0) {
        delete group;
        return nullptr;
    }
    syncGroupCount++;
    return group;
}

// Runs on both kinds of node. The master chooses the id, allocates nodes and relays the text to
// its slaves; a slave builds its own instance under the id found in the message's destination and
// reports back. The application is told where to connect only after those reports, because a
// stream that reaches a node without the instance is closed by initStreams.
int keldrin::regApp(voraMessage* msg, int clientIndex)
{
    const char* text = msg->getData() != nullptr ? msg->getData() : "";
    if (!master) {
        int id = msg->getDest();
        fprintf(stdout, "register app on node %d\n", shared->nodeID);
        fflush(stdout);
        if (id < 0 || id >= KELDRIN_MAX_INSTANCES) {
            vora::printLog("keldrin::regApp : instance id %d is out of range", id);
            return -1;
        }
        // This text is the application's own with the range count and sync group id that the
        // master appended.
        appInstance* inst = new appInstance(text, id, shared);
        if (!inst->isValid()) {
            delete inst;
            return -1;
        }
        // An instance still held under this id is replaced. The new one goes into the slot before
        // the old one is deleted, so the performance thread cannot meet a deleted pointer.
        appInstance* old = instanceAt(id);
        storeInstance(id, inst);
        delete old;
        // The id travels as the destination; the master hands it to nodeReport together with the
        // node number it finds from the connection.
        msgInf->msgToServer(id, BRIDGE_INST_CREATED);
        return 0;
    }
    if (!slavesAllIn()) {
        // Relaying now would reach only the slaves that are in; the rest would never learn
        // of the instance.
        vora::printLog("keldrin::regApp : not every slave is in; the registration of client %d is held", clientIndex);
        // parseEvent destroys the message once the handler returns, so the whole buffer, header
        // included, is copied for the later replay. The copy is released by whoever takes it off
        // the queue: regSlave after replaying it or refuseExpiredRegistrations after refusing it.
        pendingRegistration held;
        held.msg.init(msg->totalLength);
        memcpy(held.msg.getBuffer(), msg->getBuffer(), msg->totalLength);
        held.clientIndex = clientIndex;
        // The steady clock keeps the waiting time right when the system time is changed.
        held.since = std::chrono::steady_clock::now();
        heldRegistrations.push_back(held);
        holding.store(true);
        return 0;
    }
    int id = -1;
    // Takes the lowest free slot, so an id is given out again after its instance is gone.
    for (int i = 0; i < KELDRIN_MAX_INSTANCES && id < 0; i++)
        if (appInstList[i] == nullptr)
            id = i;
    if (id < 0) {
        vora::printLog("keldrin::regApp : %d applications are registered already; client %d refused",
                       KELDRIN_MAX_INSTANCES, clientIndex);
        return -1;
    }
    appInstance* inst = new appInstance(text, id, shared);
    if (!inst->isValid()) {
        vora::printLog("keldrin::regApp : registration of client %d refused", clientIndex);
        delete inst;
        return -1;
    }
    // This connection is how clientIDtoAppInstance later recognises messages from the application,
    // and where replies to it are sent.
    inst->appClientID = clientIndex;
    // Single allocation puts the application on the least loaded node; otherwise allocateNodes
    // spreads it and may fail. The new instance is not in the list yet, so it does not count
    // towards the loads compared here.
    if (nodeAllocation == 1) {
        int node = findMinLoadNode();
        vora::printLog("keldrin::%s() : allocate app to node %d", "regApp", node);
        inst->allocateNodes(1, node);
    } else if (inst->allocateNodes(0, 0) < 0) {
        delete inst;
        return -1;
    }
    // One range has nothing to be kept in step with, so a group is made only from two ranges up.
    if (enableSync != 0 && inst->rangeCount > 1) {
        inst->syncGroupPtr = addSyncGroup(inst);
        inst->syncGroupID = inst->syncGroupPtr != nullptr ? inst->syncGroupPtr->getID() : -1;
    }
    // Stored only after ranges and sync group are set, so the performance thread never sees a
    // half-prepared instance and a failed allocation leaves no slot to clean up.
    storeInstance(id, inst);
    std::vector<int> slaves = liveSlaveClients();
    if (!slaves.empty()) {
        // Three ranges and sync group 2 turn a text "T" into "T 3 2"; without a group the last
        // number is the instance's unset id or -1.
        std::string relayed =
            std::string(text) + " " + std::to_string(inst->rangeCount) + " " + std::to_string(inst->syncGroupID);
        msgInf->distributeMessage(BRIDGE_REG_APP, id, relayed.c_str(), slaves.data(), (int)slaves.size());
    }
    char init[128];
    snprintf(init, sizeof(init), "%d %d %d %d", id, nwCfg.rcvBufSize, nwCfg.sendBufSize, nwCfg.mtu);
    msgInf->msgToClient(clientIndex, 0, VORA_INIT_MSG, init);
    inst->reportedNodes.clear();
    // The first wait is for one BRIDGE_INST_CREATED from every slave.
    inst->waitCount = slaveNum;
    // Without slaves no report would ever arrive to end that wait, so the step nodeReport would
    // take is taken here at once.
    if (inst->waitCount == 0) {
        sendReceivers(inst);
        inst->waitCount = inst->rangeCount;
        if (inst->audio && audioBridge != nullptr)
            audioBridge->startAudioStream(id, clientIndex);
    }
    return 0;
}

// Sends two texts built from the same ranges in the same order. With stream port 7000 and ranges
// {0, 4} and {1, 4}, the first is "7000 2 MASTER 0 SLAVE 1 ", with the addresses in place of the
// words, and the second is "2 4 0 4 1 ". The second puts the range's value before its node number.
int keldrin::sendReceivers(appInstance* inst)
{
    std::string receivers = std::to_string(streamPort) + " " + std::to_string(inst->rangeCount) + " ";
    std::string layoutText = std::to_string(inst->rangeCount) + " ";
    for (const std::pair<int, int>& range : inst->nodeRanges) {
        // Node 0 is the master itself; slave addresses are stored from index 0, so node 2 is found
        // at slaveIP[1].
        const char* address = range.first == 0 ? masterIP : slaveIP[range.first - 1].c_str();
        receivers += std::string(address) + " " + std::to_string(range.first) + " ";
        layoutText += std::to_string(range.second) + " " + std::to_string(range.first) + " ";
    }
    msgInf->msgToClient(inst->appClientID, 0, TESK_CONNECT_TO_RCV, receivers.c_str());
    msgInf->msgToClient(inst->appClientID, 0, TESK_STREAM_INFO, layoutText.c_str());
    return 0;
}

// Drives an instance through two waits. First each slave reports the instance created, which sends
// the application its receivers; then each node with a range reports its streams connected, which
// opens the wall. With 2 slaves and a single range, that is two reports, then one. The caller
// states the phase through the message code.
int keldrin::nodeReport(int instID, int node, bool streamsPhase)
{
    appInstance* inst = instanceAt(instID);
    if (inst == nullptr || node < 0) {
        vora::printLog("keldrin::parseMessage : invalid instance ID");
        return -1;
    }
    // A repeated report must not lower the count, or the next step would start while another node
    // is still not ready.
    if (std::find(inst->reportedNodes.begin(), inst->reportedNodes.end(), node) != inst->reportedNodes.end()) {
        vora::printLog("keldrin::parseMessage : node %d reported instance %d twice; counted once", node, instID);
        return 0;
    }
    inst->reportedNodes.push_back(node);
    inst->waitCount--;
    if (inst->waitCount > 0)
        return 0;
    // Emptied between the phases, because the same nodes report again in the next one and would
    // otherwise be taken for duplicates.
    inst->reportedNodes.clear();
    if (!streamsPhase) {
        sendReceivers(inst);
        inst->waitCount = inst->rangeCount;
        if (inst->audio && audioBridge != nullptr)
            audioBridge->startAudioStream(instID, inst->appClientID);
        return 0;
    }
    inst->waitCount = slaveNum;
    connectToOrvath(inst, inst->fsAddress.c_str(), inst->fsPort);
    return 0;
}

// Opens a connection to a wall, records it and brings the wall up to date. The wall index is
// returned even when connecting failed.
int keldrin::connectToOrvath(appInstance* inst, const char* address, int port)
{
    fprintf(stderr, "\nkeldrin::%s() connecting to ORV %s:%d for an appInstance %d\n", "connectToOrvath", address, port,
            inst->instID);
    int client = msgInf->connect(address, port);
    // A failed connection is recorded too, as -1, so it still takes a wall index. Code that walks
    // fsClientIDs therefore has to skip negative entries.
    int wall = inst->addWall(client);
    if (client < 0)
        return wall;
    // The application is registered first; then the objects that addObject collected earlier
    // follow in their original order, so a wall that joins late gets them as well.
    msgInf->msgToClient(client, 0, REG_APP, inst->fillAppInfo().c_str());
    for (const std::string& object : inst->objectTexts)
        msgInf->msgToClient(client, 0, ADD_OBJECT, object.c_str());
    return wall;
}

// Looks through each instance's walls and then its application connection. The application yields
// wall 0, the same as the first wall, so a caller that must tell them apart compares the index
// with appClientID. When nothing matches, wall keeps the caller's value.
appInstance* keldrin::clientIDtoAppInstance(int clientIndex, int& wall)
{
    for (appInstance* inst : appInstList) {
        if (inst == nullptr)
            continue;
        for (int j = 0; j < (int)inst->fsClientIDs.size(); j++) {
            if (inst->fsClientIDs[j] == clientIndex && clientIndex >= 0) {
                wall = j;
                return inst;
            }
        }
        if (inst->appClientID == clientIndex) {
            wall = 0;
            return inst;
        }
    }
    return nullptr;
}

// The master finds the instance by connection, while a slave, which sees only the master's
// connection, finds it by the destination stamped into the message. The master handles the message
// itself before relaying it.
appInstance* keldrin::delieverMessage(voraMessage* msg, int clientIndex)
{
    if (!master) {
        appInstance* inst = instanceAt(msg->getDest());
        if (inst != nullptr)
            inst->parseMessage(msg, msg->getAppCode());
        return inst;
    }
    int wall = 0;
    appInstance* inst = clientIDtoAppInstance(clientIndex, wall);
    if (inst == nullptr) {
        // A connection that belongs to no instance (a console, a slave) has nothing to relay.
        vora::printLog("keldrin::delieverMessage : message %d from client %d belongs to no application; dropped",
                       msg->getCode(), clientIndex);
        return nullptr;
    }
    inst->parseMessage(msg, wall);
    // Slaves read these two fields back as instance and wall, so they must be set before the
    // relay: a message from wall 1 of instance 4 leaves with destination 4 and application code 1.
    msg->setDest(inst->instID);
    msg->setAppCode(wall);
    std::vector<int> slaves = liveSlaveClients();
    if (!slaves.empty())
        msgInf->distributeMessage(*msg, slaves.data(), (int)slaves.size());
    return inst;
}

// Sends the received message on unchanged apart from its target: clientID, until now the sender,
// becomes the application's connection. On a slave it returns -1.
int keldrin::forwardToTesk(appInstance* inst, voraMessage* msg)
{
    if (!master || inst == nullptr)
        return -1;
    msg->clientID = inst->appClientID;
    return msgInf->msgToClient(*msg);
}

// On the master the text is "ADDRESS PORT" and the wall that asks is known from its connection; a
// slave receives the finished numbers from the master.
int keldrin::shareApp(voraMessage* msg, int clientIndex)
{
    const char* text = msg->getData() != nullptr ? msg->getData() : "";
    if (master) {
        voraToken tokens(text);
        char address[VORA_TOKEN_SIZE];
        char portText[VORA_TOKEN_SIZE];
        tokens.getToken(address, sizeof(address));
        tokens.getToken(portText, sizeof(portText));
        // Text that is no number becomes 0 and is refused by the port range below.
        int port = atoi(portText);
        int requesting = 0;
        appInstance* inst = clientIDtoAppInstance(clientIndex, requesting);
        if (inst == nullptr || address[0] == '\0' || strlen(address) > 127 || port < 1 || port > 65535) {
            vora::printLog("keldrin::shareApp : [%s] from client %d names no application and wall", text, clientIndex);
            return -1;
        }
        int wall = connectToOrvath(inst, address, port);
        vora::printLog("keldrin::%s() : instID %d, connected to orvath %s:%d", "shareApp", inst->instID, address, port);
        syncGroup* group = nullptr;
        if (enableSync != 0 && inst->rangeCount > 1)
            group = addSyncGroup(inst);
        int groupID = group != nullptr ? group->getID() : -1;
        inst->addStreamer(wall, requesting, group, groupID);
        vora::printLog("keldrin::%s() : instID %d, new streamer added for %s:%d", "shareApp", inst->instID, address,
                       port);
        char relay[128];
        // Instance 4 shared by wall 0 to new wall 1 in sync group 7 gives "4 0 1 7". A slave reads
        // it in this order but passes the new wall first, as addStreamer(1, 0, nullptr, 7).
        snprintf(relay, sizeof(relay), "%d %d %d %d", inst->instID, requesting, wall, groupID);
        std::vector<int> slaves = liveSlaveClients();
        if (!slaves.empty())
            msgInf->distributeMessage(VORA_APP_SHARE, 0, relay, slaves.data(), (int)slaves.size());
        return 0;
    }
    int values[4];
    if (vora::scanInts(text, values, 4) != 4)
        return -1;
    // A slave without this instance ignores the share and still returns 0.
    appInstance* inst = instanceAt(values[0]);
    if (inst != nullptr)
        inst->addStreamer(values[2], values[1], nullptr, values[3]);
    return 0;
}

// Works on the master only, since a slave looks up no instance here and returns -1.
int keldrin::addObject(voraMessage* msg, int clientIndex)
{
    int wall = 0;
    appInstance* inst = master ? clientIDtoAppInstance(clientIndex, wall) : nullptr;
    if (inst == nullptr) {
        fprintf(stdout, "\n\n============ NO APP INSTANCE FOR CLIENT ID: %d\n", clientIndex);
        fflush(stdout);
        return -1;
    }
    const char* text = msg->getData() != nullptr ? msg->getData() : "";
    // Kept so that connectToOrvath can repeat it to walls that join later.
    inst->objectTexts.push_back(text);
    for (int client : inst->fsClientIDs)
        if (client >= 0)
            msgInf->msgToClient(client, 0, ADD_OBJECT, text);
    return 0;
}

// Removes an instance from the master and its slaves, but only once isActive reports false; until
// then it returns 0 and changes nothing. A slave also returns 0 and waits for
// BRIDGE_CLEAR_APP_INST.
int keldrin::shutdownApp(int instID, bool tellApp)
{
    appInstance* inst = instanceAt(instID);
    if (inst == nullptr) {
        vora::printLog("keldrin::shutdownApp : invalid app instance ID");
        return -1;
    }
    if (!master || inst->isActive())
        return 0;
    if (tellApp)
        msgInf->msgToClient(inst->appClientID, 0, APP_QUIT);
    if (inst->audio && audioBridge != nullptr)
        audioBridge->shutdownDup(instID);
    fprintf(stdout, "send clear app inst message\n");
    fflush(stdout);
    // Slaves are told before the id becomes free. The clear then precedes any later registration
    // under the same id on each connection, so it cannot remove the newer instance.
    std::vector<int> slaves = liveSlaveClients();
    if (!slaves.empty())
        msgInf->distributeMessage(BRIDGE_CLEAR_APP_INST, instID, slaves.data(), (int)slaves.size());
    storeInstance(instID, nullptr);
    delete inst;
    return 0;
}

// Unlike shutdownApp this does not ask whether an instance is active: streams are stopped and the
// instance goes. Slaves are not sent clear messages, as shutdownBridge passes them the shutdown
// itself.
int keldrin::shutdownAllApps()
{
    for (int id = 0; id < KELDRIN_MAX_INSTANCES; id++) {
        appInstance* inst = instanceAt(id);
        if (inst == nullptr)
            continue;
        storeInstance(id, nullptr);
        if (master)
            msgInf->msgToClient(inst->appClientID, 0, APP_QUIT);
        inst->shutdownAllStreams();
        delete inst;
    }
    return 0;
}

// Takes a new stream connection to its instance; the first number of the text is the sender and
// the fourth the instance id.
int keldrin::initStreams(const char* text, streamProtocol* transport)
{
    // The id starts at -1, which instanceAt refuses.
    int values[4] = {0, 0, 0, -1};
    vora::scanInts(text, values, 4);
    fprintf(stderr, "keldrin::%s() : senderID %d connected to keldrin node %d. instID %d\n", "initStreams", values[0],
            shared->nodeID, values[3]);
    appInstance* inst = instanceAt(values[3]);
    if (inst == nullptr) {
        vora::printLog("keldrin::initStreams : appInstList[%d] is NULL. invalid instance ID %d", values[3], values[3]);
        // The sender has no instance to read it, so its connection is closed rather than left
        // open.
        if (transport != nullptr)
            transport->close(values[0], -1);
        return -1;
    }
    // The first stream sets up the instance from its text and transport; later streams of the same
    // instance only add themselves.
    if (!inst->initialized) {
        if (inst->init(text, transport) < 0) {
            fprintf(stderr, "keldrin::%s() : appInstance %d failed initialization\n", "initStreams", values[3]);
            if (transport != nullptr)
                transport->close(values[0], -1);
            return -1;
        }
        fprintf(stderr,
                "keldrin::%s() : appInstance %d initialized. (voraBlockBuf, voraPixelReceiver, bridgeStreamer have "
                "created)\n",
                "initStreams", values[3]);
    }
    int count = inst->addStream(values[0]);
    fprintf(stderr, "keldrin::%s() : stream from sender %d added. # of streamer for this app(instID %d) is %d.\n",
            "initStreams", values[0], values[3], count);
    return 0;
}

// Runs on the main thread, through EVENT_REFRESH, because the queue of held registrations has no
// lock. Entries stand in order of arrival, so the loop may stop at the first one that is young
// enough: of two held at seconds 0 and 15, a check at second 20 refuses the first and keeps the
// other until 35.
void keldrin::refuseExpiredRegistrations()
{
    auto now = std::chrono::steady_clock::now();
    while (!heldRegistrations.empty() &&
           now - heldRegistrations.front().since >= std::chrono::seconds(KELDRIN_HOLD_SECONDS)) {
        pendingRegistration held = heldRegistrations.front();
        heldRegistrations.pop_front();
        int missing = 0;
        for (int i = 0; i < slaveNum; i++)
            if (slaveClients[i] < 0)
                missing++;
        vora::printLog("keldrin::regApp : %d of %d slaves are still not in after %d seconds; the registration of "
                       "client %d is refused",
                       missing, slaveNum, KELDRIN_HOLD_SECONDS, held.clientIndex);
        msgInf->msgToClient(held.clientIndex, 0, APP_QUIT);
        held.msg.destroy();
    }
    // Lets the performance thread stop posting refresh events once nothing is held.
    holding.store(!heldRegistrations.empty());
}

void* keldrin::perfReportThread(void* self)
{
    keldrin* bridge = static_cast<keldrin*>(self);
    int ticks = 0;
    while (!bridge->shutdownFlag.load()) {
        // A held registration is looked at once a second even when nothing else happens.
        if (++ticks % PERF_PASSES_PER_SECOND == 0 && bridge->holding.load())
            bridge->shared->eventQueue->sendEvent(EVENT_REFRESH, "", nullptr);
        {
            // Held over the whole walk: storeInstance has to wait for it, so an instance cannot be
            // taken out and deleted between the null check and the call.
            std::lock_guard<std::mutex> guard(bridge->instLock);
            for (int i = 0; i < bridge->instNum; i++)
                if (bridge->appInstList[i] != nullptr)
                    bridge->appInstList[i]->sendPerformanceInfo();
        }
        // The sleep lies outside the lock, so the main thread can change the list between passes.
        vora::usleep(PERF_REPORT_INTERVAL_US);
    }
    vora::printLog("keldrin::perfReportThread : exit");
    return nullptr;
}
