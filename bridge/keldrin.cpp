// The bridge's start-up: the command lines, keldrin.conf, master and slave start, the
// receiving transports and the worker threads that feed the main loop.
#include "keldrin.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "data_path.h"
#include "voraAudioBridge.h"
#include "voraEvent.h"
#include "voraEventQueue.h"
#include "voraSyncClient.h"
#include "voraSyncServer.h"
#include "voraTcpModule.h"
#include "voraUdpModule.h"
#include "voraUtil.h"

namespace
{

// A whole decimal integer within [low, high]; false otherwise.
bool parseInt(const char* text, long low, long high, int& value)
{
    // strtol reads an empty string as 0 and leaves end on its terminator, so without this test ""
    // would pass as the number 0.
    if (text == nullptr || *text == '\0')
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success; a value left by an earlier
    // call would reject a good number.
    errno = 0;
    long number = strtol(text, &end, 10);
    // The whole text must be used up: "80x" stops at the x and fails. A failure leaves value as it
    // was, which readSettings relies on to keep its defaults.
    if (errno != 0 || *end != '\0' || number < low || number > high)
        return false;
    value = (int)number;
    return true;
}

// Microseconds the reader of the control channel waits per pass.
const int MSG_CHECK_TIME_OUT_US = 100000;

}  // namespace

// Starts as a lone master, node 0 of 1. readSettings or initSlave raises the node count later, and
// startSlave sets the node number.
keldrin::keldrin() : shared(new bridgeSharedData())
{
    shared->nodeID = 0;
    shared->nodeNum = 1;
    shared->frameDrop = true;
    // Client 0 is a valid index on the control channel, so -1 marks a slave with no connection
    // yet.
    for (int& client : slaveClients)
        client = -1;
}

// The order matters. The flag goes up first because the thread loops test it, then the threads are
// joined, and the objects they use (msgInf and shared with its event queue) are deleted after
// that. audioBridge holds pointers to both, so it goes before them.
keldrin::~keldrin()
{
    shutdownFlag.store(true);
    stopNetworks();
    if (msgInf != nullptr)
        msgInf->shutdown();
    // The thread may be inside readMsg, so msgInf is shut down before this join but deleted after
    // it.
    if (msgThreadStarted)
        pthread_join(msgThread, nullptr);
    if (perfThreadStarted)
        pthread_join(perfThread, nullptr);
    delete audioBridge;
    delete msgInf;
    for (pendingRegistration& held : heldRegistrations)
        held.msg.destroy();
    if (shared != nullptr)
        delete shared->syncClient;
    delete shared;
}

// argv[0] is the first argument here, not the program name. "slave" takes a master address, a port
// and a node number, the form launchSlaves builds; anything else names the master's settings file.
// Returns 1 when slave arguments are missing, otherwise the result of the start chosen.
int keldrin::start(int argc, char** argv)
{
    if (argc >= 1 && strcmp(argv[0], "slave") == 0) {
        if (argc < 4) {
            vora::printLog("keldrin::keldrin() : more arguments are needed for VORA bridge slaves");
            return 1;
        }
        return startSlave(argv[1], argv[2], argv[3]);
    }
    return initMaster(argc >= 1 ? argv[0] : "keldrin.conf");
}

// Reads the file as a run of words: a known key takes the words after it, an unknown word is
// skipped. Errors are counted instead of ending the read, so one start logs every bad setting
// before the -1.
int keldrin::readSettings(FILE* file)
{
    char token[VORA_TOKEN_SIZE];
    char value[VORA_TOKEN_SIZE];
    int errors = 0;
    // Fills the shared value buffer. The key stays intact because it sits in its own buffer,
    // token.
    auto next = [&](const char* key) {
        if (getToken(file, value, sizeof(value)) < 0) {
            vora::printLog("keldrin::readSettings : %s has no value", key);
            errors++;
            return false;
        }
        return true;
    };
    // A missing or rejected value leaves target unchanged, so callers pass in the current setting
    // or a default.
    auto readInt = [&](const char* key, long low, long high, int& target) {
        if (!next(key))
            return;
        if (!parseInt(value, low, high, target)) {
            vora::printLog("keldrin::readSettings : %s [%s] is not a whole number from %ld to %ld", key, value, low,
                           high);
            errors++;
        }
    };
    // The upper bound is INT_MAX because the sizes are stored as int; a larger number would not
    // survive the cast below.
    auto readSize = [&](const char* key, int& target) {
        if (!next(key))
            return;
        long number = getnumber(value);
        if (number <= 0 || number > INT_MAX) {
            vora::printLog("keldrin::readSettings : %s [%s] is not a size from 1 byte to 2 GB", key, value);
            errors++;
            return;
        }
        target = (int)number;
    };
    while (getToken(file, token, sizeof(token)) >= 0) {
        if (strcmp(token, "masterIP") == 0) {
            if (next(token))
                snprintf(masterIP, sizeof(masterIP), "%s", value);
        } else if (strcmp(token, "slaveList") == 0) {
            // The key is followed by a count and then that many addresses: "slaveList 2 a b" gives
            // two slaves and, with the master, three nodes. A rejected count stays 0, and the
            // addresses after it are then skipped as unknown words.
            int count = 0;
            readInt(token, 0, KELDRIN_MAX_SLAVES, count);
            slaveIP.clear();
            for (int i = 0; i < count && next("slaveList"); i++)
                slaveIP.push_back(value);
            // Taken from the list and not from count: if the file ends early, launchSlaves must
            // not index past the addresses that were read.
            slaveNum = (int)slaveIP.size();
        } else if (strcmp(token, "streamPort") == 0) {
            // The UDP transport listens one above.
            readInt(token, 1, 65534, streamPort);
        } else if (strcmp(token, "msgPort") == 0) {
            readInt(token, 1, 65535, msgPort);
        } else if (strcmp(token, "syncPort") == 0) {
            // 0 is accepted here as "no sync server"; the check after the loop refuses it when
            // enableSync is on.
            readInt(token, 0, 65535, syncPort);
        } else if (strcmp(token, "audioPort") == 0) {
            readInt(token, 1, 65534, audioPort);
        } else if (strcmp(token, "rcvNwBufSize") == 0) {
            readSize(token, nwCfg.rcvBufSize);
        } else if (strcmp(token, "sendNwBufSize") == 0) {
            readSize(token, nwCfg.sendBufSize);
        } else if (strcmp(token, "MTU") == 0) {
            readInt(token, 1, INT_MAX, nwCfg.mtu);
        } else if (strcmp(token, "maxBandWidth") == 0) {
            // Bytes per microsecond (Mbit/s times 0.125), the unit of the transports.
            int bandwidth = (int)nwCfg.maxBandWidth;
            // readInt works on an int, so the field goes through a local. A rejected number writes
            // the old bandwidth back.
            readInt(token, 1, INT_MAX, bandwidth);
            nwCfg.maxBandWidth = bandwidth;
        } else if (strcmp(token, "maxCheckInterval") == 0) {
            readInt(token, 1, INT_MAX, nwCfg.maxCheckInterval);
        } else if (strcmp(token, "flowWindowSize") == 0) {
            readInt(token, 1, INT_MAX, nwCfg.flowWindow);
        } else if (strcmp(token, "memSize") == 0) {
            // The buffer size is kept in bytes and set in megabytes: memSize 64 becomes 64 << 20 =
            // 67108864 bytes.
            int megabytes = shared->bufSize >> 20;
            readInt(token, 1, KELDRIN_MAX_MEM_MB, megabytes);
            shared->bufSize = megabytes << 20;
        } else if (strcmp(token, "nodeAllocation") == 0) {
            if (next(token)) {
                // Any other word leaves the allocation as it was and is not counted as an error.
                if (strcmp(value, "single") == 0)
                    nodeAllocation = 1;
                else if (strcmp(value, "balanced") == 0)
                    nodeAllocation = 0;
            }
        } else if (strcmp(token, "frameDrop") == 0) {
            // Only the exact word "true" keeps frame dropping on; any other value turns it off.
            if (next(token))
                shared->frameDrop = strcmp(value, "true") == 0;
        } else if (strcmp(token, "enableSync") == 0) {
            readInt(token, INT_MIN, INT_MAX, enableSync);
            fprintf(stderr, "keldrin::%s() : enableSync has set to %d\n", "initMaster", enableSync);
        }
    }
    // The master is node 0 and counts as a node, hence one more than the slaves.
    shared->nodeNum = slaveNum + 1;
    // The accepted range for both ports starts at 1, so a negative port has not been set by the
    // file.
    const char* missing[2] = {streamPort < 0 ? "streamPort" : nullptr, msgPort < 0 ? "msgPort" : nullptr};
    for (const char* key : missing) {
        if (key != nullptr) {
            vora::printLog("keldrin::readSettings : %s is missing from the settings", key);
            errors++;
        }
    }
    if (enableSync != 0 && syncPort <= 0) {
        vora::printLog("keldrin::readSettings : enableSync needs a syncPort");
        errors++;
    }
    return errors == 0 ? 0 : -1;
}

// msgInf must be set before this call, since the message thread uses it at once. The two flags
// tell the destructor which threads exist to be joined.
int keldrin::startWorkerThreads(const char* who)
{
    if (pthread_create(&msgThread, nullptr, msgCheckThread, this) != 0)
        vora::printLog("%s : can't create message checking thread", who);
    else
        msgThreadStarted = true;
    if (pthread_create(&perfThread, nullptr, perfReportThread, this) != 0)
        vora::printLog("%s : can't create performance report thread", who);
    else
        perfThreadStarted = true;
    return 0;
}

// The steps depend on each other: the message port opens before the slaves start, because they
// connect to it, and the sync server listens before this node's own client connects. On a failure
// the objects made so far stay in their members for the destructor to release.
int keldrin::initMaster(const char* settingsFile)
{
    master = true;
    // Tested before anything is opened, because launchSlaves builds the slaves' command from this
    // directory.
    if (getenv("VORA_DIRECTORY") == nullptr) {
        vora::printLog("keldrin: cannot find the environment variable VORA_DIRECTORY");
        return -1;
    }
    data_path search("");
    std::string found = search.get_file(settingsFile);
    if (found.empty()) {
        vora::printLog("keldrin: cannot find the file [%s]", settingsFile);
        return -1;
    }
    vora::printLog("keldrin::%s() : using [%s] configuration file", "initMaster", found.c_str());
    FILE* file = fopen(found.c_str(), "re");
    if (file == nullptr) {
        vora::printLog("keldrin: fail to open VORA Bridge config file [%s]\n", found.c_str());
        return -1;
    }
    // The result is kept until the file is closed, so a refused configuration does not leak the
    // handle.
    int settings = readSettings(file);
    fclose(file);
    if (settings < 0) {
        vora::printLog("keldrin::initMaster : refusing to start with these settings");
        return -1;
    }

    msgInf = new messageInterface();
    msgInfConfig cfg;
    cfg.master = true;
    cfg.serverPort = msgPort;
    if (msgInf->init(cfg) < 0) {
        vora::printLog("keldrin::initMaster : cannot open the message port %d", msgPort);
        return -1;
    }
    shared->msgInf = msgInf;

    if (enableSync != 0) {
        syncServer = new voraSyncServer();
        if (syncServer->init(syncPort) < 0) {
            vora::printLog("VORA Bridge : Error init'ing the sync server object");
            shutdownFlag.store(true);
            return -1;
        }
    }
    startWorkerThreads("keldrin::initMaster");
    if (enableSync != 0) {
        // The master is also a client of its own sync server, reached over the loopback address.
        shared->syncClient = new voraSyncClient(-1);
        if (shared->syncClient->connectToServer("127.0.0.1", syncPort, -1) < 0) {
            vora::printLog("VORA Bridge : Fail to connect to sync master");
            return -1;
        }
    }
    // A slave that cannot be started is logged there and does not stop the master.
    launchSlaves();
    if (initNetworks() < 0)
        return -1;
    audioBridge = new voraAudioBridge(masterIP, audioPort, msgInf, shared);
    return 0;
}

int keldrin::launchSlaves()
{
    const char* dir = getenv("VORA_DIRECTORY");
    if (dir == nullptr) {
        vora::printLog("keldrin : cannot find the environment variable VORA_DIRECTORY");
        return -1;
    }
    int failures = 0;
    // Slaves are numbered from 1 because 0 is the master, so slave i takes address i - 1. With
    // msgPort 5000 the second slave's command ends in "5000 2", which start() hands to startSlave.
    for (int i = 1; i <= slaveNum; i++) {
        char command[1024];
        snprintf(command, sizeof(command), "%s/bin/keldrin slave %s %d %d", dir, masterIP, msgPort, i);
        if (execRemBin(slaveIP[i - 1].c_str(), command, nullptr) < 0) {
            vora::printLog("keldrin::launchSlaves : cannot start slave node %d on [%s]", i, slaveIP[i - 1].c_str());
            failures++;
        }
    }
    return failures == 0 ? 0 : -1;
}

// Only joins the control channel and registers. The transports wait for initSlave, since the ports
// and buffer sizes come with the settings text it receives.
int keldrin::startSlave(const char* masterAddress, const char* port, const char* nodeNumber)
{
    master = false;
    int node = 0;
    if (!parseInt(nodeNumber, 1, KELDRIN_MAX_SLAVES, node) || !parseInt(port, 1, 65535, msgPort)) {
        vora::printLog("keldrin::keldrin() : slave node number [%s] or master port [%s] out of range", nodeNumber,
                       port);
        return -1;
    }
    snprintf(masterIP, sizeof(masterIP), "%s", masterAddress);
    msgInf = new messageInterface();
    msgInfConfig cfg;
    cfg.master = false;
    snprintf(cfg.masterIP, sizeof(cfg.masterIP), "%s", masterIP);
    cfg.serverPort = msgPort;
    if (msgInf->init(cfg) < 0)
        return -1;
    msgInf->msgToServer(0, BRIDGE_REG_SLAVE, nodeNumber);
    // Set before the worker threads start, so they do not see the constructor's 0.
    shared->nodeID = node;
    vora::printLog("keldrin::%s() : start slave node %d", "keldrin", node);
    startWorkerThreads("keldrin::keldrin()");
    return 0;
}

// The text holds ten numbers in a fixed order: receive and send buffer sizes, MTU, bandwidth,
// check interval, flow window, sync port, stream port, node count and block-buffer size. The
// ranges are checked before the first one is stored, so a bad text changes no setting.
int keldrin::initSlave(const char* text)
{
    vora::printLog("keldrin : initialize slave %d", shared->nodeID);
    int values[10];
    if (text == nullptr || vora::scanInts(text, values, 10) != 10) {
        vora::printLog("keldrin::initSlave : the slave settings [%s] are not ten numbers", text ? text : "");
        return -1;
    }
    // Keeps the first fault found. The stream port ends at 65534 because UDP uses the port above
    // it. The node count includes the master, so it is at least 2, and node numbers stay below it:
    // with 3 nodes the slaves are 1 and 2.
    const char* fault = nullptr;
    if (values[0] <= 0 || values[1] <= 0 || values[2] <= 0 || values[3] <= 0 || values[4] <= 0 || values[5] <= 0)
        fault = "a network setting is not above 0";
    else if (values[6] < 0 || values[6] > 65535 || values[7] < 1 || values[7] > 65534)
        fault = "a port is out of range";
    else if (values[8] < 2 || values[8] > KELDRIN_MAX_SLAVES + 1 || shared->nodeID >= values[8])
        fault = "the node count does not hold this node";
    else if (values[9] <= 0)
        fault = "the block-buffer size is not above 0";
    if (fault != nullptr) {
        vora::printLog("keldrin::initSlave : %s in [%s]", fault, text);
        startFailed = true;
        shutdownFlag.store(true);
        return -1;
    }
    nwCfg.rcvBufSize = values[0];
    nwCfg.sendBufSize = values[1];
    nwCfg.mtu = values[2];
    nwCfg.maxBandWidth = values[3];
    nwCfg.maxCheckInterval = values[4];
    nwCfg.flowWindow = values[5];
    syncPort = values[6];
    streamPort = values[7];
    shared->nodeNum = values[8];
    shared->bufSize = values[9];
    fprintf(stdout, "slave init info %s\n", text);
    fflush(stdout);
    // initNetworks raises shutdownFlag on each of its failures, so only startFailed is left to set
    // here.
    if (initNetworks() < 0) {
        startFailed = true;
        return -1;
    }
    syncServer = nullptr;
    shared->syncClient = nullptr;
    // A master without sync sends port 0: there is no server to connect to.
    if (enableSync != 0 && syncPort > 0) {
        shared->syncClient = new voraSyncClient(-1);
        if (shared->syncClient->connectToServer(masterIP, syncPort, -1) < 0) {
            vora::printLog("VORA Bridge : Fail to connect to sync master");
            startFailed = true;
            shutdownFlag.store(true);
            return -1;
        }
    }
    return 0;
}

// Opens the sending transport, then the TCP and UDP receivers, and starts one connection thread
// for each receiver. nwCfg must be final by now, as each init takes it. Receivers that fail stay
// in their members for stopNetworks to close and delete.
int keldrin::initNetworks()
{
    // Blocks and groups of this size make the sending UDP transport pace its sends.
    nwCfg.blockSize = 9000;
    nwCfg.groupSize = 65536;
    voraUdpModule* sender = new voraUdpModule();
    // No port is given here; a re-streamer sets the transport's port from its receiver list before
    // it connects.
    if (sender->init(VORA_STREAM_SEND, 0, nwCfg) != 0) {
        vora::printLog("keldrin : error in initializing the sending UDP object");
        delete sender;
        shutdownFlag.store(true);
        return -1;
    }
    // Published only after a successful init, because re-streamers take this pointer when they are
    // built. Until then the object belongs to this method, which deletes it on failure.
    shared->sendNwObj = sender;
    tcpObj = new voraTcpModule();
    if (tcpObj->init(VORA_STREAM_RECEIVE, streamPort, nwCfg) != 0) {
        vora::printLog("keldrin : error in initializing TCP object");
        shutdownFlag.store(true);
        return -1;
    }
    vora::printLog("VORA Bridge : tcp network object was initialized successfully ");
    udpObj = new voraUdpModule();
    // TCP and UDP use neighbouring ports: with streamPort 5000, TCP listens on 5000 and UDP on
    // 5001.
    if (udpObj->init(VORA_STREAM_RECEIVE, streamPort + 1, nwCfg) != 0) {
        vora::printLog("keldrin : error in initializing UDP object");
        shutdownFlag.store(true);
        return -1;
    }
    vora::printLog("VORA Bridge : udp network object was initialized successfully");
    for (streamProtocol* transport : {(streamProtocol*)tcpObj, (streamProtocol*)udpObj}) {
        // On the heap because the thread reads it after this loop pass has ended. nwThreadArgs
        // owns it once the thread runs, and stopNetworks frees it after the join.
        checkThreadArgs* args = new checkThreadArgs{this, transport};
        pthread_t thread;
        if (pthread_create(&thread, nullptr, nwCheckThread, args) != 0) {
            vora::printLog("keldrin::initNetwork : can't create network checking thread");
            delete args;
            shutdownFlag.store(true);
            return -1;
        }
        nwThreads.push_back(thread);
        nwThreadArgs.push_back(args);
    }
    return 0;
}

// shutdownFlag must be set before this call: nwCheckThread treats a failed check as a reason to
// try again, so on a closed transport it would loop on and the join would not return. Pointers and
// lists are cleared, so a second call finds nothing to do.
void keldrin::stopNetworks()
{
    if (tcpObj != nullptr)
        tcpObj->close();
    if (udpObj != nullptr)
        udpObj->close();
    for (pthread_t thread : nwThreads)
        pthread_join(thread, nullptr);
    nwThreads.clear();
    for (checkThreadArgs* args : nwThreadArgs)
        delete args;
    nwThreadArgs.clear();
    // Deleted after the joins, since the threads call checkConnections on these objects.
    delete tcpObj;
    tcpObj = nullptr;
    delete udpObj;
    udpObj = nullptr;
    delete syncServer;
    syncServer = nullptr;
}

// Moves messages from the control channel to the event queue, so that they are handled on the main
// loop's thread. The read times out regularly, which lets the loop notice shutdownFlag.
void* keldrin::msgCheckThread(void* self)
{
    keldrin* bridge = static_cast<keldrin*>(self);
    while (!bridge->shutdownFlag.load()) {
        // A new message for each pass: one that is queued goes with its event and is not touched
        // here again.
        voraMessage* msg = new voraMessage();
        int result = bridge->msgInf->readMsg(msg, MSG_CHECK_TIME_OUT_US);
        if (result >= 1 && !bridge->shutdownFlag.load()) {
            // readMsg returns the client's index plus one, so 1 means client 0, and 0 or less
            // means that no message came.
            bridge->shared->eventQueue->sendEvent(EVENT_MESSAGE, result - 1, msg);
            continue;
        }
        // Nothing was queued, so the message still belongs to this thread.
        msg->destroy();
        delete msg;
        // A slave without its master can serve nothing: it ends as on a shutdown.
        if (result < 0 && !bridge->master && !bridge->msgInf->isConnected(0)) {
            vora::printLog("keldrin::msgCheckThread : the connection to the master is gone; shutting down");
            // Sent as an event instead of setting the flag here, so the shutdown takes its turn
            // behind the events already queued.
            bridge->shared->eventQueue->sendEvent(EVENT_BRIDGE_SHUTDOWN, "", nullptr);
            break;
        }
    }
    vora::printLog("keldrin::msgCheckThread : exit");
    return nullptr;
}

// Runs once per receiving transport and turns each accepted connection into an event. The
// transport travels with it, because TCP and UDP connections share one event type.
void* keldrin::nwCheckThread(void* arg)
{
    checkThreadArgs* args = static_cast<checkThreadArgs*>(arg);
    keldrin* bridge = args->owner;
    char text[KELDRIN_CONN_TEXT_SIZE];
    while (!bridge->shutdownFlag.load()) {
        int index = args->transport->checkConnections(text, 0, sizeof(text));
        // The check may have returned because stopNetworks closed the transport, so its result is
        // dropped once a shutdown has begun.
        if (bridge->shutdownFlag.load())
            break;
        if (index < 0) {
            // One sender that fails its handshake must not stop the intake of the others. A
            // peer that closes before it registers (a streamer checking the port before it
            // connects again) is no fault, and the transport logs one that stays silent.
            vora::usleep(10000);
            continue;
        }
        bridge->shared->eventQueue->sendEvent(EVENT_STREAM_CONNECTION, text, args->transport);
    }
    vora::printLog("keldrin::nwCheckThread : exit");
    return nullptr;
}

// Handles events one at a time on the calling thread, while the worker threads only queue them. It
// ends when the flag is seen between two events or when the queue returns null.
int keldrin::mainLoop()
{
    while (!shutdownFlag.load()) {
        voraEvent* event = shared->eventQueue->getEvent();
        if (event == nullptr)
            break;
        parseEvent(event);
        vora::usleep(100);
    }
    return 0;
}
