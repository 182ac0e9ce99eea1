// The application object's node and report cycle: the control-message thread and its
// routing, the other nodes, the frame hand-over with pacing, performance reports and
// shutdown. Start-up and registration are in teskSetup.cpp.
#include "tesk.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "appUI.h"
#include "envInterface.h"
#include "syncGroup.h"
#include "voraBlockStreamer.h"
#include "voraDoubleBuf.h"
#include "voraMessage.h"
#include "voraSyncClient.h"
#include "voraSyncServer.h"

// Runs one node of a streaming application from first frame to shutdown. The message thread reads
// the control channel, acts on control codes itself and queues widget events and application
// messages, which the application's thread collects in checkMsg; on a master it also polls the
// other nodes. Frames go the other way, through swapBuffer into the double buffer, unless pacing
// drops them. Separate mutexes guard the queues, the pacing state, the node connections and
// sending. Shutdown may start on either thread and clears the atomic running flag; the destructor
// joins the message thread before it frees anything.
extern "C" int findvora() { return 1; }

tesk::tesk()
{
    perfTimer.reset();
    ui = new appUI(this);
}

tesk::~tesk()
{
    if (running)
        shutdown();
    if (msgThreadID != 0) {
        // Needed even when the tesk had already stopped: the message thread uses the ui, the
        // streamer and the channel, so none of them may be deleted until it has ended.
        pthread_join(msgThreadID, nullptr);
        msgThreadID = 0;
    }
    delete ui;
    ui = nullptr;
    delete streamer;
    streamer = nullptr;
    doubleBuf = nullptr;
    delete channel;
    channel = nullptr;
    delete syncServer;
    syncServer = nullptr;
    // The sync server owns the group once added; a group never added is ours.
    appSyncGroup = nullptr;
    delete config.syncClient;
    config.syncClient = nullptr;
    for (voraMessage& msg : appMsgQueue)
        msg.destroy();
    appMsgQueue.clear();
    widgetEventQueue.clear();
}

void* tesk::getBuffer()
{
    if (doubleBuf == nullptr)
        return nullptr;
    voraPixelData* frame = doubleBuf->getFrontBuffer();
    return frame ? frame->pixels : nullptr;
}

void tesk::getBufferResolution(int& w, int& h)
{
    w = config.renderBufX;
    h = config.renderBufY;
}

bool tesk::streamFailed() const
{
    return streamer != nullptr && static_cast<voraBlockStreamer*>(streamer)->hasFailed();
}

int tesk::swapBuffer(int mode)
{
    if (!config.rendering || doubleBuf == nullptr) {
        vora::printLog("tesk::swapBuffer() : this node is not configured to stream pixels\n");
        return -1;
    }
    if (streamFailed()) {
        vora::printLog("tesk::swapBuffer : the stream has stopped on a failure");
        return -1;
    }
    // Comes before the pacing, so a refused frame uses up no credit and the caller can offer it
    // again.
    if (mode == 2 && (doubleBuf->isBusy() || doubleBuf->isShutDown()))
        return 1;
    bool handOn = true;
    {
        std::lock_guard<std::mutex> lock(skipMutex);
        // The wall manager's target rate is met by handing on target/frameRate of the frames.
        if (frameSkip > 0 && config.frameRate > 0 && frameSkip < config.frameRate) {
            // With a target of 20 and a frameRate of 30, each frame adds 2/3: the first reaches
            // 0.67 and is dropped, the second reaches 1.33 and goes on, leaving 0.33, and the
            // third reaches 1.0 and goes on, so two frames in three pass.
            skipCredit += (double)frameSkip / (double)config.frameRate;
            // Rounding can leave a sum just short of 1: ten additions of 0.1 do, and without the
            // tolerance the tenth frame would be held back.
            if (skipCredit >= 1.0 - 1e-9) {
                skipCredit -= 1.0;
                skipCounter = 0;
            } else {
                handOn = false;
                skipCounter++;
            }
        } else {
            skipCounter = 0;
        }
    }
    if (!handOn)
        return 0;
    // The pacing lock is released by now, since this call can wait for the previous frame and
    // frameRateOrder needs the same mutex on the message thread.
    doubleBuf->swapBuffer();
    return 0;
}

// Takes the widget events out under the lock, runs them unlocked, then locks again to fetch one
// message. A blocking call also wakes for a widget event, and returns 0 with msg untouched if no
// message has arrived by then.
int tesk::checkMsg(voraMessage& msg, bool blocking)
{
    std::deque<std::string> events;
    {
        std::unique_lock<std::mutex> lock(queueMutex);
        if (blocking) {
            while ((running || quitPending) && appMsgQueue.empty() && widgetEventQueue.empty())
                queueCond.wait(lock);
        }
        events.swap(widgetEventQueue);
    }

    // Callbacks run without the queue lock, so they may fetch messages themselves.
    for (std::string& event : events)
        ui->processWidgetEvent(event.c_str());

    std::lock_guard<std::mutex> lock(queueMutex);
    int handedOut = 0;
    if (!appMsgQueue.empty()) {
        msg = appMsgQueue.front();
        appMsgQueue.pop_front();
        handedOut = 1;
    }
    return handedOut;
}

int tesk::addWidget(appWidget* widget)
{
    ui->addWidget(widget);
    return 0;
}

void tesk::removeWidget(appWidget* widget) { ui->removeWidget(widget); }

// Both the application thread and the message thread send: one message at a time.
int tesk::sendMessage(voraMessage& msg)
{
    if (!channel)
        return -1;
    std::lock_guard<std::mutex> lock(sendMutex);
    int result = channel->sendMessage(msg);
    return result;
}

int tesk::sendMessage(int code)
{
    if (!channel)
        return -1;
    std::lock_guard<std::mutex> lock(sendMutex);
    int result = channel->sendMessage(code);
    return result;
}

int tesk::sendMessage(int code, int value)
{
    if (!channel)
        return -1;
    std::lock_guard<std::mutex> lock(sendMutex);
    int result = channel->sendMessage(code, value);
    return result;
}

int tesk::sendMessage(int code, const char* text)
{
    if (!channel)
        return -1;
    std::lock_guard<std::mutex> lock(sendMutex);
    int result = channel->sendMessage(code, text);
    return result;
}

// Sorts one message by code range: the lowest codes are handled here, the next are also forwarded
// to the nodes, the next are dropped, and the rest go to the application's queues. 0 means nothing
// was read; a negative result makes msgThread shut the tesk down.
int tesk::readMessage()
{
    voraMessage msg;
    int result = channel->rcvMessage(msg);
    if (result == 0)
        return 0;
    if (result < 0)
        return result;
    int code = msg.getCode();
    if (code <= TESK_CODE_MAX) {
        int handled = parseMessage(msg);
        msg.destroy();
        return handled < 0 ? -1 : result;
    }
    if (code <= TESK_SHARED_MAX) {
        if (config.master && config.nodeNum > 1) {
            std::lock_guard<std::mutex> lock(nodeMutex);
            channel->distributeMessage(msg);
        }
        int handled = parseMessage(msg);
        msg.destroy();
        return handled < 0 ? -1 : result;
    }
    if (code <= TESK_IGNORED_MAX) {
        msg.destroy();
        return result;
    }
    if (code == APP_WIDGET_EVENT) {
        const char* text = (const char*)msg.getData();
        std::string event = text ? std::string(text, strnlen(text, msg.getSize())) : std::string();
        msg.destroy();
        std::lock_guard<std::mutex> lock(queueMutex);
        widgetEventQueue.push_back(event);
        queueCond.notify_all();
        return result;
    }
    if (code == APP_QUIT) {
        // A blocking checkMsg keeps waiting through the shutdown for the 33000 itself.
        quitPending = true;
        // shutdown locks queueMutex for its own wake-up, so it has to run before the lock below is
        // taken; one thread cannot lock a std::mutex twice.
        shutdown();
    }
    std::lock_guard<std::mutex> lock(queueMutex);
    // The message is not destroyed here: whoever takes it from checkMsg must do that, and the
    // destructor does it for messages left in the queue.
    appMsgQueue.push_back(msg);
    quitPending = false;
    queueCond.notify_all();
    return result;
}

void tesk::resendFrame()
{
    if (doubleBuf && config.asyncUpdate && doubleBuf->swapped)
        doubleBuf->resendBuffer(1);
}

void tesk::sendPerfReport(double aggregate, double framesPerSecond)
{
    char text[128];
    snprintf(text, sizeof(text), "%7.2f %7.2f %7.2f", aggregate, framesPerSecond, 0.0);
    sendMessage(APP_PERF_INFO, text);
}

void tesk::noteReport(int node, double nodeBandwidth)
{
    aggBandwidth += nodeBandwidth;
    reportedNodes.insert(node);
    closeReportCycle();
}

// A cycle closes when every reporter that is still there has reported: this node when it
// renders, and every node whose connection is up.
void tesk::closeReportCycle()
{
    int missing = 0;
    if (config.rendering && reportedNodes.count(-1) == 0)
        missing++;
    if (config.master && config.nodeNum > 1 && channel) {
        std::lock_guard<std::mutex> lock(nodeMutex);
        // A closed connection is a null entry and is not waited for. With a rendering master and
        // nodes 0 and 1, reports from -1 and 0 leave missing at 1; the cycle closes when node 1
        // reports or its connection goes.
        for (int node = 0; node < (int)channel->slaves.size(); node++)
            if (channel->slaves[node] && reportedNodes.count(node) == 0)
                missing++;
    }
    reportCountdown = missing;
    // The empty test keeps a cycle in which nobody has reported from sending a report, as when the
    // last node drops out.
    if (missing > 0 || reportedNodes.empty())
        return;
    sendPerfReport(aggBandwidth, fps);
    aggBandwidth = 0;
    reportedNodes.clear();
    reportCountdown = config.nodeNum;
}

// A failed registration, receiver or init handler returns -1, on which the message thread shuts
// the tesk down; an unknown code is logged and passes as 0.
int tesk::parseMessage(voraMessage& msg)
{
    int code = msg.getCode();
    const char* text = msg.getSize() > 0 ? (const char*)msg.getData() : nullptr;
    // Payloads are read as text: never past the message's own bytes.
    std::string payload;
    if (text) {
        payload.assign(text, strnlen(text, msg.getSize()));
        // From here text points into the local payload, so a handler must copy whatever it wants
        // to keep. It stays null when the message has no data.
        text = payload.c_str();
    }
    switch (code) {
    case TESK_REG_SLAVE:
        return nodeRegistered(msg.clientID, text);
    case TESK_SHUTDOWN:
        shutdownOrder();
        break;
    case TESK_CONNECTION_DONE:
        nodeConnected();
        break;
    case TESK_SLAVE_PERF_INFO:
        nodeReport(msg.clientID, text);
        break;
    case TESK_CHECK_LATENCY:
        checkLatency();
        break;
    case TESK_STREAM_INFO:
        streamInfo(text);
        break;
    case TESK_CONNECT_TO_RCV:
    case TESK_CONNECT_TO_RCV_PORT:
        return connectToReceivers(code, text);
    case VORA_INIT_MSG:
        return initMessage(text);
    case TESK_PERF_INFO_REQ:
        perfInfoRequest(text);
        break;
    case TESK_STOP_PERF_INFO:
        stopPerfInfo();
        break;
    case TESK_FRAME_RATE:
        frameRateOrder(text);
        break;
    case TESK_FLIP_WINDOW:
        flipWindow();
        break;
    case TESK_AUDIO_RCV_INFO:
        break;
    case TESK_RESEND_FRAME:
        resendOrder();
        break;
    default:
        vora::printLog("tesk::parseMessage() : tesk received an invalid message \n");
        break;
    }
    return 0;
}

// Counts the nodes in and, once the last has registered, sets up the sync group and sends the
// application's registration. With slavesToWait at 2, the first node leaves 1 and returns, the
// second leaves 0 and goes on.
int tesk::nodeRegistered(int node, const char* text)
{
    if (!config.master)
        return 0;
    if (registered || registeredNodes.count(node) != 0) {
        vora::printLog("tesk::parseMessage : repeated node registration ignored");
        return 0;
    }
    registeredNodes.insert(node);
    slavesToWait -= 1;
    if (text && (config.imageWidth == 0 || config.imageHeight == 0))
        sscanf(text, "%d %d", &config.imageWidth, &config.imageHeight);
    if (slavesToWait >= 1)
        return 0;
    if (config.nodeNum > 1 && syncServer && appSyncGroup == nullptr) {
        appSyncGroup = new syncGroup();
        appSyncGroup->init(0, 2, 0, config.frameRate, config.nodeNum);
        // Blocked before it is added, so the group starts out held until streamInfo unblocks it on
        // a stream layout.
        appSyncGroup->blockSync();
        if (syncServer->addSyncGroup(appSyncGroup) != 0) {
            delete appSyncGroup;
            appSyncGroup = nullptr;
            vora::printLog("tesk::parseMessage : cannot add the sync group");
            return -1;
        }
    }
    vora::printLog("send TESK register message to orvath\n");
    sendRegistration(false);
    return 0;
}

void tesk::shutdownOrder()
{
    vora::printLog("tesk::%s() : TESK_SHUTDOWN\n", "parseMessage");
    shutdown();
}

void tesk::nodeConnected()
{
    connDoneCount += 1;
    if (connDoneCount == config.nodeNum) {
        networkDone = true;
        vora::printLog("TESK: Network connection Done\n");
    }
}

void tesk::nodeReport(int node, const char* text)
{
    if (text)
        noteReport(node, atof(text));
}

void tesk::checkLatency()
{
    if (config.rendering)
        return;
    if (config.master) {
        std::lock_guard<std::mutex> lock(nodeMutex);
        channel->msgToClient(0, TESK_CHECK_LATENCY);
    } else {
        vora::printLog("tesk::parseMessage : invalid tesk slave configuration\n");
    }
}

void tesk::streamInfo(const char* text)
{
    if (!text)
        return;
    // With several nodes the layout goes through the sync group, and the other nodes are asked to
    // resend when updates are asynchronous; a single node hands it straight to its own streamer.
    if (config.nodeNum > 1) {
        if (!appSyncGroup) {
            vora::printLog("tesk::parseMessage : stream layout before the nodes have registered; ignored");
            return;
        }
        appSyncGroup->enqueSyncMsg(const_cast<char*>(text));
        appSyncGroup->unblockSync();
        if (config.asyncUpdate) {
            std::lock_guard<std::mutex> lock(nodeMutex);
            channel->distributeMessage(TESK_RESEND_FRAME);
        }
    } else if (config.rendering && streamer) {
        streamer->enqueMsg(const_cast<char*>(text));
        resendFrame();
    }
}

// Opens the stream's connections. A plain node reports completion to its master, while a rendering
// master counts itself: with nodeNum 3, two nodes and the master bring connDoneCount to 3. Either
// side may finish last, so nodeConnected makes the same test.
int tesk::connectToReceivers(int code, const char* text)
{
    if (!text)
        return 0;
    if (config.rendering) {
        if (!streamer) {
            vora::printLog("tesk::parseMessage : No pixelStreamer object\n");
            return 0;
        }
        if (code == TESK_CONNECT_TO_RCV)
            vora::printLog("tesk::%s() : received TESK_CONNECT_TO_RCV : establishing streaming channel\n",
                           "parseMessage");
        else
            vora::printLog("TESK is initializing network connections for streaming\n");
        std::vector<char> list(text, text + strlen(text) + 1);
        if (streamer->initNetworks(list.data(), code == TESK_CONNECT_TO_RCV_PORT) < 0)
            return -1;
        if (!config.master) {
            sendMessage(TESK_CONNECTION_DONE);
            return 0;
        }
        connDoneCount += 1;
    }
    if (config.master && connDoneCount == config.nodeNum) {
        networkDone = true;
        vora::printLog("TESK: Network connection Done\n");
    }
    return 0;
}

int tesk::initMessage(const char* text)
{
    if (!text) {
        vora::printLog("tesk::parseMessage : VORA_INIT_MSG is NULL\n");
        return -1;
    }
    voraNwConfig nwCfg;
    // sscanf cannot write into the atomic winID, so it fills a plain int; starting from the
    // present value keeps that ID if the text holds no number.
    int givenID = winID;
    sscanf(text, "%d %d %d %d", &givenID, &nwCfg.rcvBufSize, &nwCfg.sendBufSize, &nwCfg.mtu);
    winID = givenID;
    if (config.rendering && streamer) {
        streamer->winID = winID;
        if (static_cast<voraBlockStreamer*>(streamer)->setNwConfig(nwCfg) != 0)
            return -1;
    }
    ui->sendInitialWidgetInfo();
    return 0;
}

void tesk::perfInfoRequest(const char* text)
{
    if (!text)
        return;
    perfTimer.reset();
    perfInterval = atoi(text);
}

void tesk::stopPerfInfo() { perfInterval = 0; }

void tesk::frameRateOrder(const char* text)
{
    if (!text)
        return;
    std::lock_guard<std::mutex> lock(skipMutex);
    // A target of 0 or less, or one at or above frameRate, lets every frame through. Clearing the
    // credit keeps a share earned at the old rate from counting at the new one.
    frameSkip = atoi(text);
    skipCredit = 0;
    skipCounter = 0;
}

void tesk::flipWindow()
{
    if (config.rendering && streamer) {
        // The streamer's setting and the tesk's own are kept equal, and the pixel blocks are
        // rebuilt before the resend, so that it follows the new order.
        streamer->config.rowOrder = streamer->config.rowOrder == 1 ? 0 : 1;
        config.rowOrder = streamer->config.rowOrder;
        streamer->regeneratePixelBlocks();
        resendFrame();
    }
}

void tesk::resendOrder()
{
    if (config.rendering)
        resendFrame();
}

int tesk::sendPerformanceInfo()
{
    if (perfInterval <= 0)
        return 0;
    double elapsed = perfTimer.getTimeUS(false);
    if (elapsed <= perfInterval * 1000000.0)
        return 0;
    if (config.rendering && streamer) {
        // Bits per microsecond equal megabits per second: 25,000,000 bytes in 2,000,000
        // microseconds give 200,000,000 / 2,000,000 = 100. The exchange reads and clears the
        // counter in one step, so bytes added meanwhile count towards the next report.
        bandwidth = (double)streamer->bytesSent.exchange(0) * 8.0 / elapsed;
        if (config.master) {
            fps = (float)(streamer->framesStreamed.exchange(0) * 1000000.0 / elapsed);
            noteReport(-1, bandwidth);
        } else {
            char text[64];
            snprintf(text, sizeof(text), "%7.2f", bandwidth);
            sendMessage(TESK_SLAVE_PERF_INFO, text);
        }
    }
    perfTimer.reset();
    return 0;
}

// Holds nodeMutex for each access to the channel but not while a message is handled: checkLatency,
// streamInfo, closeReportCycle and shutdown lock it too, and the thread would block on itself.
void tesk::pollNodes()
{
    int nodes;
    {
        std::lock_guard<std::mutex> lock(nodeMutex);
        channel->checkClients();
        nodes = channel->slaveCount;
    }
    for (int node = 0; node < nodes && running; node++) {
        voraMessage msg;
        int result;
        {
            std::lock_guard<std::mutex> lock(nodeMutex);
            result = channel->readClientMsg(msg, node);
        }
        if (result < 0) {
            // The node no longer reports: the open cycle may now be complete.
            closeReportCycle();
            continue;
        }
        if (result == 0)
            continue;
        msg.clientID = node;
        int handled = parseMessage(msg);
        msg.destroy();
        if (handled < 0) {
            shutdown();
            return;
        }
    }
}

void* tesk::msgThread(void* arg)
{
    tesk* self = static_cast<tesk*>(arg);
    while (self->running) {
        if (self->readMessage() < 0) {
            self->shutdown();
            break;
        }
        self->sendPerformanceInfo();
        if (self->config.master && self->config.nodeNum > 1)
            self->pollNodes();
        vora::usleep(1000);
    }
    vora::printLog("tesk::msgThread : exit the message thread\n");
    pthread_exit(nullptr);
    return nullptr;
}

int tesk::shutdown()
{
    bool wasRunning = true;
    // The caller that turns running from true to false does the work; a later one returns 0 at
    // once, perhaps before that work is done. The message thread is not joined here, because it
    // may itself be the caller.
    if (!running.compare_exchange_strong(wasRunning, false))
        return 0;
    if (config.master && channel) {
        if (config.nodeNum > 1) {
            std::lock_guard<std::mutex> lock(nodeMutex);
            channel->distributeMessage(TESK_SHUTDOWN);
        }
        fprintf(stderr, "tesk::%s() : sendMsg NOTIFY_APP_SHUTDOWN %d\n", "shutdown", winID.load());
        sendMessage(NOTIFY_APP_SHUTDOWN, winID);
        vora::sleep(1);
    }
    // Network threads of the nodes (this one's included) may wait for a release that
    // will never come: closing the sync connections wakes them.
    if (syncServer)
        syncServer->killAllClients();
    if (streamer)
        streamer->shutdown();
    // A blocking checkMsg returns once the tesk is down.
    std::lock_guard<std::mutex> lock(queueMutex);
    // Holding the lock matters: running changed without it, so a checkMsg that had just read it as
    // true could otherwise miss this notify and sleep on.
    queueCond.notify_all();
    return 0;
}
