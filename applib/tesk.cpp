// The application object: start-up and registration, the control-message thread and its
// routing, the frame hand-over with pacing, performance reports and shutdown.
#include "tesk.h"

#include <GL/gl.h>
#include <GL/glext.h>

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

namespace
{
const int REG_TEXT_BYTES = 2048;

int greatestCommonDivisor(int a, int b)
{
    while (b != 0) {
        int rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

// A registration field that is empty or holds a separator would shift the fields after it.
bool isSingleWord(const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return false;
    for (const char* c = text; *c; c++)
        if (isspace((unsigned char)*c) || *c == ',')
            return false;
    return true;
}
}  // namespace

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

// TCP with uncompressed pixels: blocks from the buffer's shape instead of the settings.
int tesk::chooseBlockSize()
{
    if (config.nwProtocol == 1) {
        config.autoBlockSize = true;
    } else if (isCompressedFormat(config.pixFmt)) {
        if (config.blockWidth <= 0 || config.blockHeight <= 0) {
            vora::printLog("tesk::init : block size %d x %d is not usable", config.blockWidth, config.blockHeight);
            return -1;
        }
    } else if (config.renderBufX > 0 && config.renderBufY > 0) {
        vora::printLog("BLOCK> Block sizes specified: %d x %d", config.blockWidth, config.blockHeight);
        int g = greatestCommonDivisor(config.renderBufX, config.renderBufY);
        int n = (config.renderBufX / g) * (config.renderBufY / g);
        if (n >= 2 && n <= 99) {
            vora::printLog("BLOCK> using GCD approach: gcd[%d, %d]  = %d -- %d blocks", config.renderBufX,
                           config.renderBufY, g, n);
            config.blockWidth = g;
            config.blockHeight = g;
        } else {
            vora::printLog("BLOCK> using 50 blocks approach");
            config.blockWidth = config.renderBufX / 10;
            config.blockHeight = config.renderBufY / 5;
        }
        vora::printLog("BLOCK> New block sizes: %d x %d", config.blockWidth, config.blockHeight);
        if (config.blockWidth <= 0 || config.blockHeight <= 0) {
            vora::printLog("tesk::init : buffer %d x %d gives a block side of 0", config.renderBufX, config.renderBufY);
            return -1;
        }
        long needed = (long)config.blockWidth * config.blockHeight * getPixelSize(config.pixFmt) + 128;
        if (config.groupSize < needed) {
            vora::printLog("Adjusting groupSize from %d to %d\n", config.groupSize, (int)needed);
            config.groupSize = (int)needed;
        }
    } else if (config.rendering) {
        vora::printLog("tesk::init : buffer size %d x %d is not usable", config.renderBufX, config.renderBufY);
        return -1;
    }
    if (config.winWidth == -1 || config.winHeight == -1) {
        config.winWidth = 500;
        config.winHeight = 500;
    }
    return 0;
}

void tesk::chooseGLFormat()
{
    // The format, internal format and type an application reads its frame with; formats
    // without their own entry read as RGB.
    switch (config.pixFmt) {
    case PF_RGB5551:
        glFormat = GL_RGB;
        glInternalFormat = GL_RGBA;
        glType = GL_UNSIGNED_SHORT_5_5_5_1;
        break;
    case PF_BGR5551:
        glFormat = GL_BGR;
        glInternalFormat = GL_RGBA;
        glType = GL_UNSIGNED_SHORT_5_5_5_1;
        break;
    case PF_RGB565:
        glFormat = GL_RGB;
        glInternalFormat = GL_RGBA;
        glType = GL_UNSIGNED_SHORT_5_6_5;
        break;
    case PF_BGR565:
        glFormat = GL_BGR;
        glInternalFormat = GL_RGBA;
        glType = GL_UNSIGNED_SHORT_5_6_5;
        break;
    case PF_RGB888:
    case PF_STEREO_RGB:
        glFormat = GL_RGB;
        glInternalFormat = GL_RGB8;
        glType = GL_UNSIGNED_BYTE;
        break;
    case PF_BGR888:
        glFormat = GL_BGR;
        glInternalFormat = GL_RGB8;
        glType = GL_UNSIGNED_BYTE;
        break;
    case PF_RGBA8888:
        glFormat = GL_RGBA;
        glInternalFormat = GL_RGBA8;
        glType = GL_UNSIGNED_BYTE;
        break;
    case PF_BGRA8888:
        glFormat = GL_BGRA;
        glInternalFormat = GL_RGBA8;
        glType = GL_UNSIGNED_BYTE;
        break;
    case PF_DXT1:
        glFormat = GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
        glInternalFormat = GL_RGBA;
        glType = GL_UNSIGNED_BYTE;
        break;
    case PF_YUV422:
        glFormat = GL_LUMINANCE_ALPHA;
        glInternalFormat = 2;  // two components per pixel
        glType = GL_UNSIGNED_BYTE;
        break;
    case PF_DXT5:
    case PF_DXT5_YCOCG:
        glFormat = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
        glInternalFormat = GL_RGBA;
        glType = GL_UNSIGNED_BYTE;
        break;
    default:
        glFormat = GL_RGB;
        glInternalFormat = GL_RGBA;
        glType = GL_UNSIGNED_BYTE;
        break;
    }
    bytesPerPixel = getPixelSize(config.pixFmt);
}

int tesk::settleImageGeometry()
{
    voraRect& map = config.imageMap;
    float spanX = map.right - map.left;
    float spanY = map.top - map.bottom;
    if (!(spanX > 0.0f) || !(spanY > 0.0f)) {
        vora::printLog("tesk::init : image map boundaries %g %g %g %g give an empty part", map.left, map.right,
                       map.bottom, map.top);
        return -1;
    }
    if (config.imageWidth > 0 && config.imageHeight > 0) {
        config.renderBufX = (int)floor(config.imageWidth * spanX + 0.5);
        config.renderBufY = (int)floor(config.imageHeight * spanY + 0.5);
    } else {
        config.imageWidth = (int)floor(config.renderBufX / spanX + 0.5);
        config.imageHeight = (int)floor(config.renderBufY / spanY + 0.5);
    }
    if (config.renderBufX <= 0 || config.renderBufY <= 0) {
        vora::printLog("tesk::init : buffer size %d x %d is not usable", config.renderBufX, config.renderBufY);
        return -1;
    }
    map.width = config.renderBufX;
    map.height = config.renderBufY;
    map.locate();
    frameBytes = config.renderBufX * config.renderBufY * bytesPerPixel;
    return 0;
}

int tesk::checkRegistrationFields()
{
    const char* fields[] = {config.appName, config.streamIP, config.launcherID};
    const char* names[] = {"application name", "stream address", "launcher id"};
    for (int i = 0; i < 3; i++) {
        if (!isSingleWord(fields[i])) {
            vora::printLog("tesk::init : %s [%s] must be one word without blanks", names[i], fields[i]);
            return -1;
        }
    }
    if (config.bridgeOn && config.fsIP[0] != '\0' && !isSingleWord(config.fsIP)) {
        vora::printLog("tesk::init : wall manager address [%s] must be one word without blanks", config.fsIP);
        return -1;
    }
    return 0;
}

int tesk::init(teskConfig& cfg)
{
    if (initDone || running) {
        vora::printLog("tesk::init : already initialised");
        return -1;
    }
    config = cfg;
    if (checkRegistrationFields() != 0)
        return -1;
    if (chooseBlockSize() != 0)
        return -1;
    chooseGLFormat();
    if (!config.rendering && !config.master) {
        vora::printLog("tesk::init() : incorrect configuration in rendering/master option\n");
        return -1;
    }
    if (config.rendering && settleImageGeometry() != 0)
        return -1;

    connDoneCount = 0;
    networkDone = false;
    fps = 0;
    bandwidth = 0;
    aggBandwidth = 0;
    perfInterval = 0;
    reportCountdown = config.nodeNum;
    reportedNodes.clear();
    registeredNodes.clear();
    registered = false;
    running = true;

    if (config.master && config.nodeNum >= 2) {
        syncServer = new voraSyncServer();
        if (syncServer->init(config.syncPort + config.appID) != 0) {
            vora::printLog("TESK : Error init'ing the sync server object\n");
            running = false;
            return -1;
        }
        vora::printLog("TESK sync server created\n");
    }

    channel = new envInterface();
    int channelResult;
    if (config.bridgeOn)
        channelResult = channel->init(config, config.bridgeIP, config.bridgePort);
    else if (config.fsIP[0] != '\0' && config.fsPort >= 1)
        channelResult = channel->init(config, config.fsIP, config.fsPort);
    else
        channelResult = channel->init(config);
    if (channelResult == -1) {
        running = false;
        return -1;
    }

    config.syncClient = nullptr;
    if (config.master) {
        slavesToWait = config.nodeNum;
        if (config.rendering) {
            slavesToWait = config.nodeNum - 1;
            if (config.nodeNum > 1) {
                config.syncClient = new voraSyncClient(-1);
                if (config.syncClient->connectToServer("127.0.0.1", config.syncPort + config.appID, -1) != 0) {
                    vora::printLog("Tesk::init() : fail to connect to sync master\n");
                    running = false;
                    return -1;
                }
                vora::printLog("Connected to TESK sync master\n");
            }
        }
        if (slavesToWait < 1)
            sendRegistration(true);
    } else {
        if (config.nodeNum > 1) {
            config.syncClient = new voraSyncClient(-1);
            if (config.syncClient->connectToServer(config.masterIP, config.syncPort + config.appID, -1) != 0) {
                vora::printLog("Tesk::init() : fail to connect to sync master\n");
                running = false;
                return -1;
            }
            vora::printLog("Connected to TESK sync master\n");
        }
        char text[64];
        snprintf(text, sizeof(text), "%d %d", config.imageWidth, config.imageHeight);
        sendMessage(TESK_REG_SLAVE, text);
    }

    {
        std::lock_guard<std::mutex> lock(queueMutex);
        for (voraMessage& msg : appMsgQueue)
            msg.destroy();
        appMsgQueue.clear();
    }

    if (config.rendering) {
        voraBlockStreamer* blockStreamer = new voraBlockStreamer(config, bytesPerPixel);
        streamer = blockStreamer;
        doubleBuf = blockStreamer->getDoubleBuffer();
        if (doubleBuf == nullptr) {
            vora::printLog("tesk::init : the streamer has no frame buffer");
            running = false;
            return -1;
        }
    } else {
        config.imageMap.left = config.imageMap.right = 0;
        config.imageMap.bottom = config.imageMap.top = 0;
        streamer = nullptr;
    }

    if (pthread_create(&msgThreadID, nullptr, msgThread, this) != 0) {
        msgThreadID = 0;
        vora::printLog("TESK : can't create msgThread\n");
        running = false;
        return -1;
    }
    initDone = true;
    return 0;
}

int tesk::registrationBandwidth()
{
    const voraRect& map = config.imageMap;
    float spanX = map.right - map.left;
    float spanY = map.top - map.bottom;
    double pixels;
    if (spanX > 0.0f && spanY > 0.0f) {
        float across = (float)config.renderBufX / spanX;
        float down = (float)config.renderBufY / spanY;
        pixels = (double)across * (double)down;
    } else {
        // A master that does not render streams nothing itself: count the whole image.
        pixels = (double)config.imageWidth * config.imageHeight;
    }
    return (int)floor(config.frameRate * pixels * bytesPerPixel * 8.0 / 1000000.0 + 0.5);
}

int tesk::sendRegistration(bool fromInit)
{
    if (registered) {
        vora::printLog("tesk : already registered, registration not repeated");
        return 0;
    }
    registered = true;
    char text[REG_TEXT_BYTES];
    if (config.bridgeOn) {
        if (fromInit)
            vora::printLog("send TESK register message to vora bridge\n");
        int across = config.blockWidth > 0 ? (int)ceilf((float)config.imageWidth / (float)config.blockWidth) : 0;
        int down = config.blockHeight > 0 ? (int)ceilf((float)config.imageHeight / (float)config.blockHeight) : 0;
        snprintf(text, sizeof(text), "%s %d %d %d %d %d %s %d %d %d %d %d", config.appName, config.winX, config.winY,
                 config.winWidth, config.winHeight, config.nwProtocol, config.fsIP[0] ? config.fsIP : "0.0.0.0",
                 config.fsPort, config.imageWidth, config.imageHeight, across * down, config.audioOn ? 1 : 0);
        return sendMessage(BRIDGE_REG_APP, text);
    }
    int length = snprintf(text, sizeof(text), "%s %d %d %d %d %d %s %d %d %d %d %d %d %s", config.appName, config.winX,
                          config.winY, config.winWidth, config.winHeight, registrationBandwidth(), config.streamIP,
                          config.imageWidth, config.imageHeight, config.audioOn ? 1 : 0, config.nwProtocol,
                          config.frameRate, config.appID, config.launcherID);
    if (fromInit && length >= 0 && length < (int)sizeof(text))
        snprintf(text + length, sizeof(text) - length, " %s", config.extraRegText);
    return sendMessage(REG_APP, text);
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
    if (mode == 2 && (doubleBuf->isBusy() || doubleBuf->isShutDown()))
        return 1;
    bool handOn = true;
    {
        std::lock_guard<std::mutex> lock(skipMutex);
        // The wall manager's target rate is met by handing on target/frameRate of the frames.
        if (frameSkip > 0 && config.frameRate > 0 && frameSkip < config.frameRate) {
            skipCredit += (double)frameSkip / (double)config.frameRate;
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
    doubleBuf->swapBuffer();
    return 0;
}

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
        shutdown();
    }
    std::lock_guard<std::mutex> lock(queueMutex);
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
        for (int node = 0; node < (int)channel->slaves.size(); node++)
            if (channel->slaves[node] && reportedNodes.count(node) == 0)
                missing++;
    }
    reportCountdown = missing;
    if (missing > 0 || reportedNodes.empty())
        return;
    sendPerfReport(aggBandwidth, fps);
    aggBandwidth = 0;
    reportedNodes.clear();
    reportCountdown = config.nodeNum;
}

int tesk::parseMessage(voraMessage& msg)
{
    int code = msg.getCode();
    const char* text = msg.getSize() > 0 ? (const char*)msg.getData() : nullptr;
    // Payloads are read as text: never past the message's own bytes.
    std::string payload;
    if (text) {
        payload.assign(text, strnlen(text, msg.getSize()));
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
    frameSkip = atoi(text);
    skipCredit = 0;
    skipCounter = 0;
}

void tesk::flipWindow()
{
    if (config.rendering && streamer) {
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
    queueCond.notify_all();
    return 0;
}
