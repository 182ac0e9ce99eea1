// The display node: start-up, registration, RCV_INIT, starting and stopping the worker
// threads (their bodies are in wendralThreads.cpp) and every event and message the main
// thread handles. All OpenGL work stays on the main thread.
#include "wendral.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "displayContext.h"
#include "pixelDownloader.h"
#include "syncGroup.h"
#include "voraDisplay.h"
#include "voraEventQueue.h"
#include "voraSyncBBServer.h"
#include "voraSyncClient.h"
#include "voraSyncServer.h"
#include "voraSyncTypes.h"
#include "voraTcpModule.h"
#include "voraUdpModule.h"
#include "voraUtil.h"

// Runs one display node around an event queue: mainLoop takes each event, parseEvent sorts it, and
// manager messages go on to parseMessage. Construction starts the master's sync server, opens the
// display and registers; the network, window and sync client follow only when RCV_INIT reaches
// init. Windows live in appList, with savedLayouts beside it under the same index for layouts that
// come before a window's first stream; nodeMutex guards both against the reporting code. A failed
// start sets startFailed, which makes mainLoop return at once. The destructor joins the worker
// threads before it frees what they use.
wendral::wendral(int argc, char** argv)
{
    nwCfg = voraNwConfig();
    if (launch.parse(argc, argv) < 0) {
        // This return comes before shared exists, which is why stopThreads and the destructor test
        // shared before using it.
        startFailed = true;
        return;
    }
    shared = new dispSharedData();
    shared->nodeID = launch.nodeIndex;
    syncPort = launch.syncPort;
    desktopID = launch.desktopID;
    syncBarrierPort = launch.barrierPort;
    refreshInterval = launch.refreshRate;
    syncMasterPollingInterval = launch.pollInterval;
    syncLevel = launch.syncLevel;
    // One node leads the synchronisation. Without global sync that is node 0 of each desktop; with
    // it, only node 0 of desktop 0, so node 0 of desktop 2 is then an ordinary client.
    syncMaster = launch.nodeIndex == 0 && (launch.globalSync == 0 || launch.desktopID == 0);
    int node = launch.nodeIndex;

    // The server listens before this node registers, so it is ready when init later connects the
    // sync clients, the master's own among them.
    if (syncMaster) {
        if (syncLevel >= SYNC_DATA_ONLY && syncLevel <= SYNC_NTP) {
            vora::printLog("YRX::YRX() : YRX %d creating the syncBBServer.", node);
            syncBBServer = new voraSyncBBServer(syncLevel);
            if (syncBBServer->init(syncPort) < 0) {
                vora::printLog("VORA receiver : Error init'ing the sync server object");
                startFailed = true;
                return;
            }
            // The swap barrier has a port of its own beside the sync port.
            if (syncLevel == SYNC_SWAP_BARRIER) {
                vora::printLog("YRX::YRX() : YRX %d initializing syncBarrierServer", node);
                if (syncBBServer->initBarrier(syncBarrierPort) < 0) {
                    vora::printLog("wendral::wendral() : Error in voraSyncServer::initBarrier(%d)", syncBarrierPort);
                    startFailed = true;
                    return;
                }
            }
        } else if (syncLevel == SYNC_APP_SERVER) {
            vora::printLog("YRX SyncMaster : start OLD Sync Server");
            syncServer = new voraSyncServer();
            if (syncServer->init(syncPort) < 0) {
                vora::printLog("VORA receiver : Error init'ing the sync server object");
                startFailed = true;
                return;
            }
        }
    }

    // The X display is opened before the node registers: a node that cannot show anything
    // never counts as part of the wall.
    sdlSingleContext* context = new sdlSingleContext();
    // Stored before the display is opened, so the destructor finds the context even when opening
    // fails.
    shared->context = context;
    if (context->openDisplay(VORA_DISPLAY_ATTEMPTS, VORA_DISPLAY_FIRST_PAUSE_MS) < 0) {
        const char* display = getenv("DISPLAY");
        vora::printLog("wendral::wendral : node %d cannot open the X display %s after %d attempts; it ends", node,
                       display ? display : "(unset)", VORA_DISPLAY_ATTEMPTS);
        startFailed = true;
        return;
    }

    fsClient::init(launch.managerPort);
    registerWithManager();
    // A layout of six zeros, which clearDisplay queues or saves for a window like any other
    // layout.
    snprintf(clearLayout, sizeof(clearLayout), "0 0 0 0 0 0");
    // Cleared before the two threads below start.
    shutdownFlag = false;
    if (!startThread(msgThread, msgStarted, msgCheckThread, this))
        vora::printLog("wendral: can't create message checking thread");
    if (!startThread(perfThread, perfStarted, perfReportThread, this))
        vora::printLog("wendral: can't create performance report thread");
}

int wendral::registerWithManager()
{
    // Held over both the connection and the registration, so no message from sendToManager can
    // slip in ahead of REG_GRCV.
    std::lock_guard<std::mutex> lock(sendMutex);
    int node = launch.nodeIndex;
    if (fsClient::connect(launch.managerHost.c_str()) < 0) {
        vora::printLog("YRX %d. ERROR !! Failed to connect to orvath (%s:%d)!!", node, launch.managerHost.c_str(),
                       launch.managerPort);
        return -1;
    }
    char text[64];
    // Node 3 of desktop 0 sends "3 0".
    snprintf(text, sizeof(text), "%d %d", node, desktopID);
    if (fsClient::sendMessage(REG_GRCV, text) < 0) {
        vora::printLog("YRX %d. ERROR !! Failed to send REG_GRCV msg to orvath (%s:%d)!!", node,
                       launch.managerHost.c_str(), launch.managerPort);
        return -1;
    }
    return 0;
}

bool wendral::startThread(pthread_t& thread, bool& started, void* (*body)(void*), void* arg)
{
    // pthread_create returns 0 on success. The flag records whether there is a thread to join, and
    // stopThreads relies on it.
    started = pthread_create(&thread, nullptr, body, arg) == 0;
    return started;
}

// First sets the flag and wakes whatever a thread may be blocked on, then joins. Joining before
// the wake-ups could wait for ever. It must not run on one of the threads it joins.
void wendral::stopThreads()
{
    shutdownFlag = true;
    if (shared && shared->eventQueue)
        shared->eventQueue->releaseLock();
    if (conn) {
        int fd = conn->getSocketId();
        // shutdown wakes a read blocked on the socket but keeps the descriptor open, so its number
        // cannot be reused while the message thread still holds it.
        if (fd >= 0)
            ::shutdown(fd, SHUT_RDWR);
    }
    if (tcpObj)
        tcpObj->close();
    if (udpObj)
        udpObj->close();
    if (shared && shared->syncClient)
        shared->syncClient->wake();
    if (syncBBServer)
        syncBBServer->killAllClients();
    struct {
        pthread_t* thread;
        bool* started;
    } threads[] = {{&msgThread, &msgStarted},          {&perfThread, &perfStarted},
                   {&tcpThread, &tcpStarted},          {&udpThread, &udpStarted},
                   {&syncThread, &syncStarted},        {&refreshTickThread, &refreshStarted},
                   {&syncStarter, &syncStarterStarted}};
    for (auto& entry : threads) {
        // Joining a pthread_t that was never created is undefined. Clearing the flag afterwards
        // makes a second call skip the thread.
        if (*entry.started) {
            pthread_join(*entry.thread, nullptr);
            *entry.started = false;
        }
    }
}

// Closing a context unloads the GL driver and leaves its allocations nameless to the leak
// checker, so the last context stays until the process ends.
static displayContext* processContext = nullptr;

wendral::~wendral()
{
    // The threads use the objects deleted below, so they must have ended first.
    stopThreads();
    // Windows were set up with shared and a stream protocol, so they go before the network objects
    // and the display.
    for (pixelDownloader* app : appList)
        delete app;
    appList.clear();
    savedLayouts.clear();
    delete tcpObj;
    delete udpObj;
    tcpObj = nullptr;
    udpObj = nullptr;
    delete syncBBServer;
    delete syncServer;
    if (shared) {
        delete shared->syncClient;
        shared->syncClient = nullptr;
        // The compositor goes while its context still holds its textures.
        delete shared->displayObj;
        shared->displayObj = nullptr;
        if (shared->context)
            processContext = shared->context;
        delete shared;
        shared = nullptr;
    }
}

// Only asks for the end and wakes the queue. It joins nothing, so the caller never waits for a
// thread; the joining is left to stopThreads.
void wendral::requestShutdown()
{
    shutdownFlag = true;
    if (shared && shared->eventQueue)
        shared->eventQueue->releaseLock();
}

int wendral::sendToManager(int code, const char* text)
{
    // One sender at a time, so messages from different threads cannot mix on the connection.
    std::lock_guard<std::mutex> lock(sendMutex);
    return fsClient::sendMessage(code, text);
}

// Sets the node up from the manager's RCV_INIT text: network first, then window and display, then
// synchronisation. A return of -1 makes parseMessage end the node; a repeated RCV_INIT clears the
// windows and returns 0 without setting anything up again.
int wendral::init(char* text)
{
    int node = launch.nodeIndex;
    if (initialised) {
        // A manager that answers a new registration numbers its windows from 0: those of
        // the manager before are gone, and a new window must not meet one of them.
        vora::printLog("[%d] YRX::init() : RCV_INIT again after the node was set up; the windows of the manager "
                       "before are cleared",
                       node);
        if (!appList.empty())
            shutdownApp(-1);
        return 0;
    }
    voraRcvInit rcv;
    if (!text || rcv.parse(text, node) < 0)
        return -1;
    nwCfg.rcvBufSize = rcv.rcvBufSize;
    nwCfg.sendBufSize = rcv.sendBufSize;
    nwCfg.mtu = rcv.mtu;
    streamPort = rcv.streamPort;
    nodeCount = rcv.nodeCount;
    syncHost = rcv.syncHost;
    // The upper limit keeps the product within a 32-bit int: 2047 MB is 2146435072 bytes, while
    // 2048 MB would be 2147483648 and overflow. Outside the range bufSize keeps its value.
    if (rcv.bufSizeMB > 0 && rcv.bufSizeMB <= 2047)
        shared->bufSize = rcv.bufSizeMB * 1048576;
    voraDisplayConfig cfg;
    rcv.toDisplayConfig(cfg, desktopID);

    // Listening first: from here on a stream connection waits in the backlog, and its event
    // in the queue, until the window below exists; none is refused.
    if (initNetworks() < 0)
        return -1;

    displayContext* context = shared->context;
    if (context->init(cfg) < 0) {
        vora::printLog("[%d] YRX::init() : Error creating display object ", node);
        return -1;
    }
    context->clearScreen();
    context->refreshScreen();
    // From here on displayObj is set, and parseEvent and parseMessage begin to act on streams and
    // window messages.
    shared->displayObj = new voraDisplay(context, cfg);
    // VORA_SCREENSHOT_ROOT wins over VORA_DIRECTORY, and an empty value counts as unset. With
    // neither, screenshotRoot stays as the display set it.
    const char* root = getenv("VORA_SCREENSHOT_ROOT");
    if (!root || !*root)
        root = getenv("VORA_DIRECTORY");
    if (root && *root)
        shared->displayObj->screenshotRoot = root;

    // This range test depends on the order of the sync levels, so a new level placed between the
    // two ends would be treated as one of them.
    if (syncLevel >= SYNC_DATA_ONLY && syncLevel <= SYNC_NTP) {
        voraSyncClient* client = new voraSyncClient(syncLevel);
        // Handed to shared before connecting, so the destructor frees the client when a step below
        // fails.
        shared->syncClient = client;
        if (client->connectToServer(syncHost.c_str(), syncPort, node) < 0) {
            vora::printLog("YRX::init() : YRX %d, Fail to connect to syncServer !", node);
            return -1;
        }
        vora::sleep(1);
        if (syncLevel == SYNC_SWAP_BARRIER &&
            client->connectToBarrierServer(syncHost.c_str(), syncBarrierPort, node) < 0) {
            vora::printLog("[%d] YRX::init() : Failed to connect to syncBarrierServer !", node);
            return -1;
        }
        if (!startThread(syncThread, syncStarted, syncCheckThread, this)) {
            vora::printLog("[%d] YRX::init() : Failed to create syncCheckThread !", node);
            return -1;
        }
        // The master waits for the other nodes on a thread of its own, so that its event
        // queue is served meanwhile.
        if (syncMaster && !startThread(syncStarter, syncStarterStarted, syncStartThread, this)) {
            vora::printLog("[%d] YRX::init() : Failed to start the sync server's release loop !", node);
            return -1;
        }
    } else if (syncLevel == SYNC_APP_SERVER) {
        voraSyncClient* client = new voraSyncClient(syncLevel);
        shared->syncClient = client;
        if (client->connectToServer(syncHost.c_str(), syncPort, -1) < 0) {
            vora::printLog("YRX::init() : YRX %d, Fail to connect to syncServer !", node);
            return -1;
        }
        if (!startThread(syncThread, syncStarted, syncCheckThread, this)) {
            vora::printLog("[%d] YRX::init() : Failed to create syncCheckThread !", node);
            return -1;
        }
    }
    // At these levels processSync does not draw: one returns before reaching the display and the
    // other has no sync client. Screen updates come from refresh events instead.
    if (syncLevel == SYNC_APP_SERVER || syncLevel == SYNC_NONE) {
        if (!startThread(refreshTickThread, refreshStarted, refreshThread, this)) {
            vora::printLog("[%d] YRX::init() : Failed to create refreshThread !", node);
            return -1;
        }
    }
    // Reached only when each step above succeeded; from now on another RCV_INIT takes the short
    // path at the top.
    initialised = true;
    return 0;
}

int wendral::initNetworks()
{
    int node = launch.nodeIndex;
    vora::printLog("YRX::initNetworks() : YRX %d is now initializing network objects.", node);
    // The TCP listener opens last: the manager counts the node in once that port answers.
    udpObj = new voraUdpModule();
    // UDP uses the port after the TCP one: with a stream port of 20002, TCP listens on 20002 and
    // UDP on 20003.
    udpObj->init(VORA_STREAM_RECEIVE, streamPort + 1, nwCfg);
    vora::printLog("YRX::initNetworks() : YRX %d is waiting TCP connections on port %d", node, streamPort + 1);
    tcpObj = new voraTcpModule();
    if (tcpObj->init(VORA_STREAM_RECEIVE, streamPort, nwCfg) != 0) {
        vora::printLog("YRX::initNetworkds() : tcpObj->init() failed. YRX %d is already running", node);
        return -1;
    }
    vora::printLog("YRX::initNetworks() : YRX %d is waiting TCP connections on port %d", node, streamPort);
    // The arguments are members because the threads read them after this function has returned;
    // locals would be gone by then.
    tcpArg = {this, tcpObj};
    udpArg = {this, udpObj};
    if (!startThread(tcpThread, tcpStarted, nwCheckThread, &tcpArg)) {
        vora::printLog("YRX::initNetwork() : YRX %d failed creating nwCheckThread (TCP)", node);
        return -1;
    }
    if (!startThread(udpThread, udpStarted, nwCheckThread, &udpArg)) {
        vora::printLog("YRX::initNetwork() : YRX %d failed creating nwCheckThread (UDP)", node);
        return -1;
    }
    return 0;
}

void wendral::mainLoop()
{
    if (startFailed)
        return;
    while (!shutdownFlag) {
        voraEvent* event = shared->eventQueue->getEvent();
        // No event means the queue was released for shutdown rather than that it is merely empty.
        if (!event)
            break;
        parseEvent(event);
        // The loop owns the event itself; a message carried in its param is freed by parseMessage.
        delete event;
        // Window system events are looked at once per handled event, so their handling depends on
        // the queue staying active.
        if (shared->context)
            shared->context->checkEvent();
    }
}

// The position also indexes savedLayouts. An unknown id gives null and position -1, and a position
// is valid only until a window is erased.
pixelDownloader* wendral::findApp(int instID, int* position)
{
    for (size_t i = 0; i < appList.size(); i++) {
        if (appList[i]->instID == instID) {
            if (position)
                *position = (int)i;
            return appList[i];
        }
    }
    if (position)
        *position = -1;
    return nullptr;
}

// Fetches only if the window is waiting for exactly this kind of event; otherwise the event is out
// of date and is dropped. A null window is accepted, so the result of findApp can be passed
// directly.
void wendral::fetchIfWaiting(pixelDownloader* app, int waitStatus)
{
    if (app && app->initialised && app->status == waitStatus) {
        std::lock_guard<std::mutex> lock(nodeMutex);
        app->fetchVoraBlocks();
    }
}

int wendral::parseEvent(voraEvent* event)
{
    if (!event)
        return -1;
    switch (event->eventType) {
    case EVENT_MESSAGE: {
        voraMessage* msg = static_cast<voraMessage*>(event->param);
        parseMessage(msg);
        break;
    }
    case EVENT_STREAM_CONNECTION:
        if (shared->displayObj)
            initStreams(event->eventMsg, static_cast<streamProtocol*>(event->param));
        break;
    case EVENT_FRAME_READY: {
        int id = (int)strtol(event->eventMsg, nullptr, 10);
        if (id >= 0)
            fetchIfWaiting(findApp(id), PDL_WAIT_DATA);
        break;
    }
    case EVENT_REFRESH:
        // Cleared before the drawing, so a tick that arrives meanwhile can be queued.
        refreshPending = false;
        if (shared->displayObj) {
            {
                // The lock covers only the walk over the windows; updating and drawing below run
                // without it.
                std::lock_guard<std::mutex> lock(nodeMutex);
                for (pixelDownloader* app : appList)
                    if (app->initialised)
                        app->refreshTick();
            }
            shared->displayObj->update();
            if (shared->displayObj->dirty)
                shared->displayObj->updateScreen(shared, false, true);
        }
        break;
    case EVENT_SYNC:
        // Counted down before processSync, whose test must see only the releases still waiting.
        // With two queued, the first leaves 1 and may skip its drawing, and the second leaves 0
        // and draws.
        syncEventsQueued--;
        processSync(event);
        break;
    case EVENT_STREAMS_CONNECTED: {
        int id = (int)strtol(event->eventMsg, nullptr, 10);
        // The window may have been shut down since the event was queued; then nothing is reported.
        if (id >= 0 && findApp(id)) {
            char text[32];
            snprintf(text, sizeof(text), "%d", id);
            sendToManager(RCV_STREAMS_CONNECTED, text);
        }
        break;
    }
    default:
        break;
    }
    return 0;
}

// Owns the message: each path after the null test ends in the destroy and delete at the bottom.
// The payload dies there, so a handler that keeps text must copy it.
int wendral::parseMessage(voraMessage* msg)
{
    if (!msg)
        return -1;
    char* payload = msg->getData();
    // Stands in for a missing payload, so the handlers below can parse the text without a null
    // test.
    static char empty[1] = {0};
    if (!payload)
        payload = empty;
    int code = msg->getCode();
    voraDisplay* display = shared->displayObj;
    switch (code) {
    case RCV_INIT:
        if (init(payload) < 0) {
            // With the shutdown flag set, mainLoop leaves after this event.
            startFailed = true;
            shutdownFlag = true;
        }
        break;
    case RCV_SHUTDOWN:
        shutdownApp(-1);
        shutdownFlag = true;
        break;
    default:
        // Past this test the inner cases can use the display without checking it, as changeBGColor
        // does. The break leaves only the outer switch, so the message is still freed.
        if (!display)
            break;  // nothing is shown before RCV_INIT
        switch (code) {
        case SAVE_SCREENSHOT:
            // Draws the scene first, so the saved picture shows the present state.
            display->updateScreen(shared, false, false);
            display->saveScreenshot(payload);
            break;
        case ADD_OBJECT:
            display->addDrawObjectInstance(payload);
            break;
        case REMOVE_OBJECT:
            display->removeDrawObject(payload);
            break;
        case OBJECT_MESSAGE:
            display->forwardObjectMessage(payload);
            break;
        case SHOW_OBJECT:
            display->showObject(payload);
            break;
        case RCV_UPDATE_DISPLAY:
            updateDisplay(payload);
            break;
        case RCV_CLEAR_DISPLAY:
            clearDisplay((int)strtol(payload, nullptr, 10));
            break;
        case RCV_CHANGE_BGCOLOR:
            changeBGColor(msg);
            break;
        case RCV_SHUTDOWN_APP:
            shutdownApp((int)strtol(payload, nullptr, 10));
            break;
        case RCV_CHANGE_DEPTH:
            changeDepth(msg);
            break;
        case RCV_PERF_INFO_REQ:
            startPerformanceReport(msg);
            break;
        case RCV_STOP_PERF_INFO:
            stopPerformanceReport(msg);
            break;
        case RCV_UPDATE_OBJECT_POSITION:
            display->updateObjectPosition(payload);
            break;
        case RCV_UPDATE_APP_BOUNDS:
            display->updateAppBounds(payload);
            break;
        default:
            break;
        }
    }
    msg->destroy();
    delete msg;
    return 0;
}

// Attaches one incoming stream to its window. The first stream creates or initialises the window
// and replays its saved layouts; later ones are only added to it. A stream that cannot be used is
// closed through refuseStream.
int wendral::initStreams(char* text, streamProtocol* protocol)
{
    // The transport writes the sender's index first, so even a registration that does not
    // parse names the connection to close.
    int connIdx = text ? (int)strtol(text, nullptr, 10) : -1;
    voraStreamRegistration reg;
    if (reg.parseConnection(text, connIdx) != 0) {
        vora::printLog("wendral::initStreams : malformed stream registration");
        refuseStream(protocol, connIdx);
        return -1;
    }
    int streamType = reg.streamType, instID = reg.winID;
    // Without synchronisation on this node, the type the sender asked for is overridden.
    if (syncLevel == SYNC_NONE)
        streamType = VORA_BLOCK_NO_SYNC;
    std::lock_guard<std::mutex> lock(nodeMutex);
    int position = -1;
    // The window may exist without being initialised, because updateDisplay and clearDisplay
    // create one to hold layouts that come early.
    pixelDownloader* app = findApp(instID, &position);
    bool created = false;
    if (!app) {
        app = new pixelDownloader(instID);
        appList.push_back(app);
        // Both lists grow and shrink together; otherwise a window would be given another window's
        // layouts.
        savedLayouts.emplace_back();
        position = (int)appList.size() - 1;
        created = true;
    } else if (app->initialised) {
        if (app->addStream(connIdx) < 0) {
            refuseStream(protocol, connIdx);
            return -1;
        }
        return 0;
    }
    if (streamType == VORA_BLOCK_NO_SYNC) {
        if (syncMaster)
            vora::printLog("YRX::initStreams() : Application %d is starting. NO_SYNC", instID);
        app->init(text, shared, protocol, false, syncLevel);
    } else if (streamType == VORA_BLOCK_HARD_SYNC) {
        if (syncMaster)
            vora::printLog("YRX::initStreams() : Application %d is starting. SYNC", instID);
        // With the application sync server, the master also creates a group under the window's id,
        // but only once init has succeeded. The server keeps the group if it accepts it; otherwise
        // it is deleted here.
        if (app->init(text, shared, protocol, true, syncLevel) == 0 && syncLevel == SYNC_APP_SERVER && syncMaster &&
            syncServer) {
            syncGroup* group = new syncGroup();
            group->init(0, 2, instID, 120, 1);
            if (syncServer->addSyncGroup(group) < 0)
                delete group;
        }
    }
    // Saved layouts are replayed in the order they came and then cleared, so none is applied
    // twice. If init failed they stay saved.
    if (app->initialised) {
        for (const std::string& layoutText : savedLayouts[position])
            app->enqueConfig(layoutText.c_str());
        savedLayouts[position].clear();
    }
    if (app->addStream(connIdx) < 0) {
        // A window that only this refused stream made is forgotten with it.
        if (created) {
            // Read before the delete, since the window cannot be asked afterwards.
            bool hadGroup = app->initialised && streamType == VORA_BLOCK_HARD_SYNC;
            delete app;
            appList.erase(appList.begin() + position);
            savedLayouts.erase(savedLayouts.begin() + position);
            if (hadGroup && syncLevel == SYNC_APP_SERVER && syncMaster && syncServer)
                syncServer->removeSyncGroup(instID);
        }
        refuseStream(protocol, connIdx);
        return -1;
    }
    return 0;
}

// A null protocol is accepted and does nothing. The log line appears only when release reports
// success with 0.
void wendral::refuseStream(streamProtocol* protocol, int connIdx)
{
    if (protocol != nullptr && protocol->release(connIdx) == 0)
        vora::printLog("wendral::initStreams : stream %d refused and closed", connIdx);
}

// Splits the text into a window id and a layout: "7  100 200" gives id 7 and the layout "100 200".
// An initialised window queues the layout at once; for another it is saved until initStreams
// replays it.
int wendral::updateDisplay(char* payload)
{
    char* end = nullptr;
    long id = strtol(payload, &end, 10);
    // strtol leaves end at the start when it finds no number, which tells a missing id from an id
    // of 0.
    if (end == payload) {
        vora::printLog("wendral::updateDisplay : no instance id");
        return -1;
    }
    while (*end == ' ' || *end == '\t')
        end++;
    std::lock_guard<std::mutex> lock(nodeMutex);
    pixelDownloader* app = findApp((int)id);
    if (app && app->initialised) {
        app->enqueConfig(end);
        // A window held up for lack of a layout can go on now, without waiting for another event.
        if (app->status == PDL_WAIT_CONFIG)
            app->fetchVoraBlocks();
        return 0;
    }
    int position = -1;
    if (!app) {
        appList.push_back(new pixelDownloader((int)id));
        savedLayouts.emplace_back();
        position = (int)appList.size() - 1;
    } else {
        findApp((int)id, &position);
    }
    // Stored as a string of its own, because parseMessage frees the payload when this returns.
    savedLayouts[position].emplace_back(end);
    return 0;
}

// Clearing goes through the same queue or saved list as a layout, so it takes effect in order with
// the layouts around it.
int wendral::clearDisplay(int instID)
{
    std::lock_guard<std::mutex> lock(nodeMutex);
    int position = -1;
    pixelDownloader* app = findApp(instID, &position);
    if (app && app->initialised)
        return app->enqueConfig(clearLayout);
    if (!app) {
        appList.push_back(new pixelDownloader(instID));
        savedLayouts.emplace_back();
        position = (int)appList.size() - 1;
    }
    savedLayouts[position].emplace_back(clearLayout);
    return 0;
}

// An id of -1 closes every window; other negative ids match none. The sync objects and the display
// are told to forget a closed window, so nothing of it carries over to a later one with the same
// id.
int wendral::shutdownApp(int instID)
{
    std::lock_guard<std::mutex> lock(nodeMutex);
    if (instID == -1) {
        vora::printLog("wendral::shutdownApp() : YRX %d is shutting down all applications", launch.nodeIndex);
        if (appList.empty()) {
            vora::printLog("wendral::shutdownApp() : no apps to be shutdown");
            return -1;
        }
        for (pixelDownloader* app : appList) {
            if (syncLevel == SYNC_APP_SERVER && syncMaster && syncServer)
                syncServer->removeSyncGroup(app->instID);
            if (syncBBServer)
                syncBBServer->forgetWindow(app->instID);
            if (shared->syncClient)
                shared->syncClient->forgetWindow(app->instID);
            if (shared->displayObj)
                shared->displayObj->onAppShutdown(app->instID);
            // Deleted last, because the calls above still read its id. The list holds dead
            // pointers until it is cleared after the loop.
            delete app;
        }
        appList.clear();
        savedLayouts.clear();
        // Forces a redraw, so the closed windows disappear from the screen.
        if (shared->displayObj)
            shared->displayObj->dirty = true;
        return 0;
    }
    int position = -1;
    pixelDownloader* app = instID < 0 ? nullptr : findApp(instID, &position);
    if (!app) {
        vora::printLog("wendral::shutdownApp() : no apps to be shutdown");
        return -1;
    }
    // The steps that follow use the instID argument and the position, not the deleted window.
    delete app;
    appList.erase(appList.begin() + position);
    savedLayouts.erase(savedLayouts.begin() + position);
    if (shared->displayObj) {
        shared->displayObj->onAppShutdown(instID);
        shared->displayObj->dirty = true;
    }
    if (syncLevel == SYNC_APP_SERVER && syncMaster && syncServer)
        syncServer->removeSyncGroup(instID);
    if (syncBBServer)
        syncBBServer->forgetWindow(instID);
    if (shared->syncClient)
        shared->syncClient->forgetWindow(instID);
    return 0;
}

// Skips the first number and reads the rest as pairs of window id and depth: "2 5 10 8 20" gives
// window 5 depth 10 and window 8 depth 20.
int wendral::changeDepth(voraMessage* msg)
{
    char* payload = msg->getData();
    if (!payload)
        return -1;
    // strtok_r writes into the text it splits, so it works on a copy and the payload stays whole.
    std::string text(payload);
    std::vector<long> tokens;
    char* saved = nullptr;
    for (char* token = strtok_r(&text[0], " ,\t\n", &saved); token; token = strtok_r(nullptr, " ,\t\n", &saved))
        tokens.push_back(strtol(token, nullptr, 10));
    bool matched = false;
    std::lock_guard<std::mutex> lock(nodeMutex);
    // Comparing i + 1 with the size drops a last id that has no depth, and also holds for an empty
    // list.
    for (size_t i = 1; i + 1 < tokens.size(); i += 2) {
        pixelDownloader* app = findApp((int)tokens[i]);
        if (!app)
            continue;
        app->setDepth((float)tokens[i + 1]);
        matched = true;
    }
    // Unknown ids are skipped, and if none matched there is nothing to redraw.
    if (matched && shared->displayObj)
        shared->displayObj->dirty = true;
    return 0;
}

int wendral::changeBGColor(voraMessage* msg)
{
    int red = 0, green = 0, blue = 0;
    // All three numbers must be present; otherwise the present colour is kept.
    if (!msg->getData() || sscanf(msg->getData(), "%d %d %d", &red, &green, &blue) != 3) {
        vora::printLog("wendral::changeBGColor : malformed colour");
        return -1;
    }
    return shared->displayObj->changeBGColor(red, green, blue);
}

// Reporting is not switched per window: perfReport covers each initialised one, so this only logs
// an unknown id.
int wendral::startPerformanceReport(voraMessage* msg)
{
    int id = msg->getData() ? (int)strtol(msg->getData(), nullptr, 10) : -1;
    std::lock_guard<std::mutex> lock(nodeMutex);
    if (!findApp(id))
        vora::printLog("wendral::startPerformanceReport : invalid app instance ID");
    return 0;
}

int wendral::stopPerformanceReport(voraMessage*) { return 0; }

// Passes released frames to their windows. With the application server one release names one
// window; otherwise a release lists pairs of window and frame, handled in three steps: hand over
// the frames, draw, then let waiting windows fetch.
int wendral::processSync(voraEvent* event)
{
    voraSyncEvent* syncEvent = dynamic_cast<voraSyncEvent*>(event);
    if (!syncEvent || !syncEvent->data)
        return -1;
    voraDisplay* display = shared->displayObj;
    if (syncLevel == SYNC_APP_SERVER) {
        voraSyncRelease release;
        if (!release.parse(syncEvent->data))
            return -1;
        std::lock_guard<std::mutex> lock(nodeMutex);
        pixelDownloader* app = findApp(release.group);
        if (app && app->initialised) {
            app->processSync(release.frame, release.kind);
            if (app->status == PDL_WAIT_SYNC)
                app->fetchVoraBlocks();
        }
        return 0;
    }
    std::vector<std::pair<int, int>> pairs;
    if (!voraSyncClient::parseRelease(syncEvent->data, syncEvent->length, pairs))
        return -1;
    bool released = false;
    {
        // Released again before the drawing, so a wait at the swap barrier does not hold up code
        // that needs the windows.
        std::lock_guard<std::mutex> lock(nodeMutex);
        for (auto& pair : pairs) {
            pixelDownloader* app = findApp(pair.first);
            if (app && app->initialised) {
                app->processSync(pair.second, 0);
                // Stays false when none of the named windows is ready here, and then decides how
                // the barrier is passed below.
                released = true;
            }
        }
    }
    if (display) {
        if (syncLevel == SYNC_DATA_ONLY) {
            display->update();
            // A newer release already waits: it redraws for both.
            if ((released || display->dirty) && syncEventsQueued.load() <= 0)
                display->updateScreen(shared, false, true);
        } else if (syncLevel == SYNC_SWAP_BARRIER) {
            display->update();
            if (released) {
                // The first flag ties this drawing to the swap barrier; the other drawing calls
                // pass false.
                display->updateScreen(shared, true, true);
            } else {
                // A node without a new frame must still go through the barrier, or the others
                // would wait for it. Any redraw it needs for itself then happens outside the
                // barrier.
                display->passBarrier(shared);
                if (display->dirty)
                    display->updateScreen(shared, false, true);
            }
        }
    }
    std::lock_guard<std::mutex> lock(nodeMutex);
    for (auto& pair : pairs) {
        pixelDownloader* app = findApp(pair.first);
        // Fetching comes after the drawing, so the next frame's blocks are not taken in before
        // this frame is drawn. The windows are looked up again because the lock was given up in
        // between.
        if (app && app->initialised && app->status == PDL_WAIT_SYNC)
            app->fetchVoraBlocks();
    }
    return 0;
}

// Gathers the figures of the initialised windows under the node lock, copies them into strings and
// sends them afterwards.
void wendral::perfReport()
{
    std::vector<std::pair<int, std::string>> texts;
    {
        std::lock_guard<std::mutex> lock(nodeMutex);
        for (pixelDownloader* app : appList) {
            if (!app->initialised)
                continue;
            // evalPerformance hands back arrays that this function must free. Either may stay null
            // when there is nothing to report, and delete[] accepts null.
            char* rate = nullptr;
            char* bandwidth = nullptr;
            app->evalPerformance(&rate, &bandwidth);
            if (rate)
                texts.emplace_back(RCV_FRAME_RATE, rate);
            if (bandwidth)
                texts.emplace_back(RCV_BANDWIDTH, bandwidth);
            delete[] rate;
            delete[] bandwidth;
        }
    }
    // Sent after the node lock is released, so a slow manager never stalls the main thread.
    for (auto& text : texts)
        sendToManager(text.first, text.second.c_str());
}
