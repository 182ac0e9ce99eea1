// Dispatcher of the wall manager: one handler per code up to 9999, the registration of
// applications, display nodes and user interfaces, relays to applications and shutdown.
// Window commands, status texts and draw objects live in fsCoreWindows.cpp,
// fsCoreStatus.cpp and fsCoreObjects.cpp.
#include "fsCore.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "appInExec.h"
#include "displayInstance.h"
#include "fsCoreText.h"
#include "fsServer.h"
#include "orvath.h"
#include "streamPortProbe.h"
#include "voraDisplayConfig.h"
#include "voraMessage.h"
#include "voraUtil.h"
#include "voraVirtualDesktop.h"

using namespace fsCoreText;

namespace
{

// Copies the text up to its first zero byte or the payload's end, so the handlers work on a string
// that outlives changes to the message.
std::string payloadOf(voraMessage* msg)
{
    if (msg->getData() == nullptr || msg->getSize() <= 0)
        return std::string();
    return std::string(msg->getData(), strnlen(msg->getData(), msg->getSize()));
}

// Longest the manager waits for an answered node's stream port before it counts the
// node in all the same.
const int kStreamProbeGiveUpMs = 3000;

}  // namespace

fsCore::fsCore() : winSteps(5), rcvRegCount(0), mgr(nullptr), uiOpened(false) {}

fsCore::~fsCore() {}

void fsCore::init(orvath* manager)
{
    mgr = manager;
    // One step stands for 20 units of winTime, rounded up: 90 gives 4.5 and so 5 steps.
    winSteps = (int)ceil(mgr->winTime / 20.0);
    // A move always takes at least one step, or it would never arrive.
    if (winSteps < 1)
        winSteps = 1;
}

// Returns null for an unknown id. Ids come from messages, so handlers test the result before use.
appInExec* fsCore::findApp(int instID) { return mgr->windows.findApp(instID); }

displayInstance* fsCore::findInstance(int instID) { return mgr->windows.findInstance(instID); }

// Sends to every interface still marked as connected. One whose write fails is set to -1 and
// skipped from then on, which keeps the list's indices stable during the loop.
void fsCore::sendToUIs(int code, const char* text)
{
    for (size_t i = 0; i < mgr->uiList.size(); i++) {
        if (mgr->uiList[i] < 0)
            continue;
        if (mgr->sendMessage(mgr->uiList[i], code, text) < 0) {
            vora::printLog("fsCore : uiClient(%d) is stuck or shutdown", (int)i);
            mgr->uiList[i] = -1;
        }
    }
}

// Sends to an application and clears its whole instance when the write fails. The window list owns
// the record, so after -1 the caller must not touch app again.
int fsCore::sendToApp(appInExec* app, int code, const char* text)
{
    // A null text selects the overload without a payload.
    int result = text == nullptr ? mgr->sendMessage(app->clientID, code) : mgr->sendMessage(app->clientID, code, text);
    if (result < 0) {
        vora::printLog("fsCore : %s(%d) is stuck or shutdown", app->name.c_str(), app->instID);
        clearAppInstance(app->instID);
        return -1;
    }
    return 0;
}

// Dispatches in two stages: first the codes that work without a payload, then, once an empty
// payload has been turned away, those that need one. Unknown codes are ignored, and the result is
// 0 in every case. sender is the client index that replies and registrations use.
int fsCore::parseMessage(voraMessage* msg, int sender)
{
    int code = msg->getCode();
    bool hasPayload = msg->getData() != nullptr && msg->getSize() > 0;
    std::string payload = payloadOf(msg);
    // Codes that act without a payload.
    switch (code) {
    case TIME_BLOCK:
        timeBlock();
        return 0;
    case REG_UI:
        regUI(payload, hasPayload, sender);
        return 0;
    case ADMIN_INFO_REQ:
        sendAdminInfo(sender);
        return 0;
    case VORA_SHUTDOWN:
        shutdownWall();
        return 0;
    case MOVE_OBJECT:
        return 0;
    default:
        break;
    }
    if (!hasPayload)
        return 0;
    // Most window commands begin with the instance id, so it is read once here; handlers that need
    // more parse the payload themselves.
    int first = leadingInt(payload);
    switch (code) {
    case REG_APP:
        regApp(payload, sender);
        break;
    case REG_GRCV:
        regRcv(payload, sender);
        break;
    case REG_AUDIO_RCV:
        regAudioRcv(payload, sender);
        break;
    case NOTIFY_APP_SHUTDOWN:
        notifyAppShutdown(first);
        break;
    case SHUTDOWN_APP:
        shutdownApp(first);
        break;
    case MOVE_WINDOW:
        moveCommand(payload);
        break;
    case RESIZE_WINDOW:
        resizeCommand(payload);
        break;
    case PERF_INFO_REQ:
    case STOP_PERF_INFO:
        perfInfoRequest(code, payload);
        break;
    case CHANGE_BG_COLOR:
        changeBGColor(payload);
        break;
    case CHANGE_DEPTH:
        changeDepth(payload);
        break;
    case BRING_TO_FRONT:
        bringToFront(first);
        break;
    case UPDATE_WIN_PROP:
        // The flag tells the handler whether the request came from the interface that regUI
        // recorded as objectUI.
        updateWinProp(first, sender == mgr->objectUI);
        break;
    case APP_FRAME_RATE:
    case VORA_APP_SHARE:
    case VORA_FLIP_WINDOW:
    case VORA_CHECK_LATENCY:
        relayToApp(code, payload);
        break;
    case ROTATE_WINDOW:
        rotateCommand(payload);
        break;
    case PUSH_TO_BACK:
        pushToBack(first);
        break;
    case SAVE_SCREENSHOT:
        mgr->sendToAllRcvs(SAVE_SCREENSHOT, payload.c_str());
        break;
    case NRM_REPLY:
        nrmReply(payload);
        break;
    case ADD_OBJECT:
    case REMOVE_OBJECT:
    case OBJECT_MESSAGE:
    case SHOW_OBJECT:
        drawObject(code, payload, sender);
        break;
    case APP_STATUS_REQ:
        sendAppStatus(payload, sender);
        break;
    default:
        break;
    }
    return 0;
}

void fsCore::timeBlock()
{
    // Keeps the milliseconds within the current second: a time of 12345678 gives 12345 after the
    // division and prints 345.
    long ms = ((long)(vora::getTime() / 1000.0)) % 1000;
    printf("Time Block received at %ldms\n", ms);
    fflush(stdout);
}

// The application itself reports that it is leaving, so unlike shutdownApp this sends it no
// APP_QUIT.
void fsCore::notifyAppShutdown(int instID)
{
    if (findApp(instID) == nullptr)
        vora::printLog("fsCore/NOTIFY_APP_SHUTDOWN : app %d  doesn't exist", instID);
    else
        clearAppInstance(instID);
}

void fsCore::shutdownApp(int instID)
{
    appInExec* app = findApp(instID);
    if (app == nullptr) {
        vora::printLog("fsCore/SHUTDOWN_APP : app %d doesn't exist", instID);
        return;
    }
    // The quit order has to precede the clearing, which drops the record that holds the client
    // index. A failed write is only logged, because the instance is cleared in either case.
    if (mgr->sendMessage(app->clientID, APP_QUIT) < 0)
        vora::printLog("fsCore : %s(%d) is stuck or shutdown", app->name.c_str(), app->instID);
    clearAppInstance(instID);
}

void fsCore::perfInfoRequest(int code, const std::string& payload)
{
    std::vector<std::string> w = words(payload);
    int id = leadingInt(payload);
    displayInstance* inst = findInstance(id);
    if (inst == nullptr) {
        printf("FsCore/%s : app %d doesn't exist\n", code == PERF_INFO_REQ ? "PERF_INFO_REQ" : "STOP_PERF_INFO", id);
        fflush(stdout);
        return;
    }
    // A request without a second word asks for an interval of 0.
    int result = code == PERF_INFO_REQ ? inst->requestPerformanceInfo(w.size() > 1 ? toInt(w[1]) : 0)
                                       : inst->stopPerformanceInfo();
    // Both calls return -1 when the application cannot be reached; the instance is cleared here
    // because displayInstance does not remove itself.
    if (result < 0)
        clearAppInstance(id);
}

void fsCore::changeBGColor(const std::string& payload)
{
    int r = 0, g = 0, b = 0;
    // All three components must be present, so a partial colour leaves the desktops unchanged.
    if (sscanf(payload.c_str(), "%d %d %d", &r, &g, &b) != 3)
        return;
    for (voraVirtualDesktop* vdt : mgr->vdtList)
        vdt->changeBGColor(r, g, b);
}

// Translates an interface's code into the one the application expects and drops the leading
// instance id, which served only to find the client. VORA_APP_SHARE keeps its number; the other
// three move into the TESK range.
void fsCore::relayToApp(int code, const std::string& payload)
{
    static const struct {
        int code;
        const char* name;
        int appCode;
    } relays[] = {{APP_FRAME_RATE, "APP_FRAME_RATE", TESK_FRAME_RATE},
                  {VORA_APP_SHARE, "VORA_APP_SHARE", VORA_APP_SHARE},
                  {VORA_FLIP_WINDOW, "VORA_FLIP_WINDOW", TESK_FLIP_WINDOW},
                  {VORA_CHECK_LATENCY, "VORA_CHECK_LATENCY", TESK_CHECK_LATENCY}};
    std::vector<std::string> w = words(payload);
    int id = leadingInt(payload);
    for (const auto& relay : relays) {
        if (relay.code != code)
            continue;
        appInExec* app = findApp(id);
        if (app == nullptr) {
            printf("FsCore/%s : app %d doesn't exist\n", relay.name, id);
            fflush(stdout);
            return;
        }
        if (code == APP_FRAME_RATE) {
            // The rest of the text goes on as it came: "7 30" sends "30" to application 7.
            std::string rate = afterWords(payload, 1);
            sendToApp(app, relay.appCode, rate.c_str());
        } else if (code == VORA_APP_SHARE) {
            if (w.size() < 3 || w[1].size() > kAddressMax) {
                vora::printLog("fsCore/VORA_APP_SHARE : needs an instance id, a host and a port");
                return;
            }
            // The port passes through a number, so the application receives the host and a plain
            // decimal value, whatever followed the digits.
            std::string text = w[1] + " " + std::to_string(toInt(w[2]));
            sendToApp(app, relay.appCode, text.c_str());
        } else {
            sendToApp(app, relay.appCode, nullptr);
        }
        return;
    }
}

// Takes a registration of up to 14 words, answers it with an id and the network sizes, and then
// either opens the window or, with NRM set, parks the record until nrmReply. A refused
// registration gets no answer and uses up no id.
void fsCore::regApp(const std::string& payload, int sender)
{
    std::vector<std::string> w = words(payload, " \t\n\r\v\f");
    std::unique_ptr<appInExec> app(new appInExec());
    // Longest length allowed for each word in order; 0 marks the numeric fields, which have no
    // limit of their own.
    const size_t limits[14] = {kNameMax, 0, 0, 0, 0, 0, kAddressMax, 0, 0, 0, 0, 0, 0, kNameMax};
    for (size_t i = 0; i < w.size() && i < 14; i++) {
        if (limits[i] > 0 && w[i].size() > limits[i]) {
            vora::printLog("fsCore::regApp : field %d of the registration is longer than %d characters; "
                           "refused",
                           (int)i + 1, (int)limits[i]);
            return;
        }
    }
    // Brings the list to exactly 14 entries, so the fixed indices below stay in range for a short
    // registration and surplus words are dropped.
    w.resize(14);
    app->name = w[0];
    app->x = toInt(w[1]);
    app->y = toInt(w[2]);
    app->width = toInt(w[3]);
    app->height = toInt(w[4]);
    app->bandwidth = toInt(w[5]);
    app->streamIP = w[6];
    app->imageWidth = toInt(w[7]);
    app->imageHeight = toInt(w[8]);
    app->audio = toInt(w[9]);
    app->protocol = toInt(w[10]);
    app->frameRate = toInt(w[11]);
    app->appID = toInt(w[12]);
    app->launcherID = w[13];
    // Tested before the id is given out and before any layout is computed from these numbers.
    if (!placeable(app->x, app->y, app->width, app->height)) {
        vora::printLog("fsCore::regApp : refusing %s with a window of %d x %d at (%d, %d)", app->name.c_str(),
                       app->width, app->height, app->x, app->y);
        return;
    }
    app->clientID = sender;
    app->instID = mgr->nextInstID;
    // Each window starts on the first desktop; the layout check in
    // displayInstance::generateStreamInfo can move it to another.
    app->desktopID = 0;
    char reply[128];
    snprintf(reply, sizeof(reply), "%d %d %d %d", app->instID, mgr->nwCfg.rcvBufSize, mgr->nwCfg.sendBufSize,
             mgr->nwCfg.mtu);
    // This answer must be the first message the application gets, because initDisp sends it the
    // receiver list and a layout at once. On failure the id is still unused and goes to the next
    // registration.
    if (mgr->sendMessage(sender, VORA_INIT_MSG, reply) < 0) {
        vora::printLog("fsCore : %s is stuck or shutdown", app->name.c_str());
        return;
    }
    // Each registration owns its id from here on, pending or not.
    mgr->nextInstID++;
    if (!mgr->NRM) {
        initDisp(std::move(app));
        return;
    }
    // The request names the stream's source, the first display node, the bandwidth and the id by
    // which the reply can pick this registration. It is put together before the move below, which
    // leaves app null.
    std::string text = app->streamIP + " ";
    if (!mgr->vdtList.empty() && !mgr->vdtList[0]->nodeList.empty())
        text += mgr->vdtList[0]->nodeList[0]->ip;
    text += " " + std::to_string(app->bandwidth) + " " + std::to_string(app->instID);
    pendingApps.push_back(std::move(app));
    sendToUIs(UI_NRM_REQUEST, text.c_str());
}

// Opens the window: the instance's constructor sends the first messages, then the window list
// takes over both objects. The raw pointer stays good after the move, since only the ownership
// changes and not the record's place in memory.
void fsCore::initDisp(std::unique_ptr<appInExec> record)
{
    int id = record->instID;
    appInExec* app = record.get();
    std::unique_ptr<displayInstance> inst(new displayInstance(mgr, id, app));
    mgr->windows.add(std::move(record), std::move(inst));
    // A failed first send leaves the instance in place; the next write finds the client gone.
    if (app->audio == 1 && findApp(id) != nullptr) {
        printf("initAudio is called\n");
        fflush(stdout);
        initAudio(app);
    }
}

// Tells the application where the audio receivers of the first desktop listen, followed by its
// instance id. A failed send clears the instance, so the caller must look the id up again before
// using app.
void fsCore::initAudio(appInExec* app)
{
    if (mgr->vdtList.empty())
        return;
    std::string text =
        mgr->vdtList[0]->generateAudioRcvInfo(mgr->receiverAudioPort) + " " + std::to_string(app->instID);
    sendToApp(app, TESK_AUDIO_RCV_INFO, text.c_str());
}

// Settles one parked registration. The first word accepts (not 0) or refuses (0), the second names
// the instance: with 4, 5 and 6 waiting, "1 5" opens 5 and "1" alone opens 6.
void fsCore::nrmReply(const std::string& payload)
{
    if (!mgr->NRM)
        return;
    std::vector<std::string> w = words(payload);
    if (w.empty())
        return;
    if (pendingApps.empty()) {
        vora::printLog("fsCore/NRM_REPLY : no registration %s is waiting", w.size() > 1 ? w[1].c_str() : "");
        return;
    }
    bool accept = toInt(w[0]) != 0;
    // The reply names the registration it answers; without a name, the latest one.
    size_t index = pendingApps.size() - 1;
    if (w.size() > 1) {
        int id = toInt(w[1]);
        size_t i = 0;
        while (i < pendingApps.size() && pendingApps[i]->instID != id)
            i++;
        // An id that is not waiting ends the call, so a late or repeated reply does not fall
        // through to the newest registration.
        if (i == pendingApps.size()) {
            vora::printLog("fsCore/NRM_REPLY : no registration %d is waiting", id);
            return;
        }
        index = i;
    }
    // Taken out of the list before the decision is acted on, so one registration is answered once.
    // On a refusal the record is freed when this function returns.
    std::unique_ptr<appInExec> app = std::move(pendingApps[index]);
    pendingApps.erase(pendingApps.begin() + index);
    if (!accept) {
        if (mgr->sendMessage(app->clientID, APP_QUIT) < 0)
            vora::printLog("fsCore : %s(%d) is stuck or shutdown", app->name.c_str(), app->instID);
        return;
    }
    int id = app->instID;
    initDisp(std::move(app));
    // Setting up the audio may have cleared the instance after a failed send, and the two calls
    // below need it to exist.
    if (findApp(id) == nullptr)
        return;
    windowChanged(id, false);
    bringToFront(id);
}

// Registers a display node's connection and sends its settings, then brings it up to date with the
// open windows. It can run several times for one node; the settings and layouts go out each time,
// the counting happens once.
void fsCore::regRcv(const std::string& payload, int sender)
{
    int nodeIndex = -1, desktop = -1;
    if (sscanf(payload.c_str(), "%d %d", &nodeIndex, &desktop) != 2) {
        vora::printLog("fsCore/REG_GRCV : needs a node index and a desktop id");
        return;
    }
    // Both numbers come from the message and index lists below, so they are checked against the
    // desktop first and then against that desktop's nodes.
    if (desktop < 0 || desktop >= (int)mgr->vdtList.size() || nodeIndex < 0 ||
        nodeIndex >= (int)mgr->vdtList[desktop]->nodeList.size()) {
        vora::printLog("fsCore/REG_GRCV : no display node %d on desktop %d", nodeIndex, desktop);
        return;
    }
    voraVirtualDesktop* vdt = mgr->vdtList[desktop];
    vdt->regRcv(sender, nodeIndex);
    voraRcvInit init;
    init.rcvBufSize = mgr->nwCfg.rcvBufSize;
    init.sendBufSize = mgr->nwCfg.sendBufSize;
    init.mtu = mgr->nwCfg.mtu;
    int localPort = vdt->getLocalPort(nodeIndex);
    // The same rule as in displayInstance::connectSenders, so a node listens on the port that
    // applications are told to use.
    init.streamPort = localPort > 1023 ? localPort : mgr->receiverStreamPort;
    init.bufSizeMB = mgr->receiverBufSize;
    init.fullScreen = mgr->fullScreen;
    init.nodeCount = (int)vdt->nodeList.size();
    vdt->getRcvInfo(nodeIndex, init);
    std::string text = init.format();
    if (mgr->sendMessage(sender, RCV_INIT, text.c_str()) < 0) {
        vora::printLog("fsCore : displaynode(%d) doesn't respond", nodeIndex);
        // Leaves before answeredNodes is touched, so the node can register again and still be
        // counted.
        return;
    }
    // A node that comes again gets the windows that are already open, and their
    // applications a layout that makes them connect to it.
    resendLayouts();
    // The insertion reports false for a pair already in the set, which stops a returning node from
    // being probed and counted a second time.
    if (!answeredNodes.insert(std::make_pair(desktop, nodeIndex)).second)
        return;
    // The node opens its stream listeners only after RCV_INIT: it is counted once they
    // answer, so that an application that registers at once finds every port open. The
    // TCP port is opened last, so its answer stands for both.
    std::vector<int> ports = {init.streamPort};
    probes.push_back(
        nodeProbe{desktop, nodeIndex,
                  std::unique_ptr<streamPortProbe>(new streamPortProbe(
                      vdt->nodeList[nodeIndex]->ip, ports, std::chrono::steady_clock::now(), kStreamProbeGiveUpMs))});
    // A first attempt at once, so a port that already answers need not wait for the next call.
    checkNodeProbes();
}

// Advances each open probe by one step and counts a node when its port has answered or its time is
// up. A probe still trying stays in the list, so this has to be called repeatedly until the list
// is empty.
void fsCore::checkNodeProbes()
{
    auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < probes.size();) {
        streamPortProbe::result result = probes[i].probe->step(now);
        if (result == streamPortProbe::trying) {
            i++;
            continue;
        }
        // Logged before the erase below, which destroys the probe that knows the failed port.
        if (result == streamPortProbe::gaveUp)
            vora::printLog("fsCore : display node %d of desktop %d (%s) does not take stream connections on port %d "
                           "within %d ms; counted in without it",
                           probes[i].node, probes[i].desktop,
                           mgr->vdtList[probes[i].desktop]->nodeList[probes[i].node]->ip.c_str(),
                           probes[i].probe->failedPort(), kStreamProbeGiveUpMs);
        // The next probe moves into this index, so i is not advanced here.
        probes.erase(probes.begin() + i);
        countNode();
    }
}

// Opens the manager to interfaces and applications when the last expected node is counted.
// uiOpened keeps the two starts from running twice, even if the count goes beyond the total.
void fsCore::countNode()
{
    rcvRegCount++;
    if (rcvRegCount >= mgr->rcvNodeTotal && !uiOpened) {
        uiOpened = true;
        mgr->startConnManagerMsgThread();
        mgr->startUiServer();
    }
}

// Goes by answeredNodes and not by rcvRegCount, so a node that has registered but is still being
// probed does not show up as missing. Returns how many were logged.
int fsCore::logMissingNodes(int seconds)
{
    int missing = 0;
    for (size_t d = 0; d < mgr->vdtList.size(); d++) {
        const voraVirtualDesktop* vdt = mgr->vdtList[d];
        for (size_t n = 0; n < vdt->nodeList.size(); n++) {
            if (answeredNodes.count(std::make_pair((int)d, (int)n)) > 0)
                continue;
            vora::printLog("orvath : display node %d of desktop %d (%s) has not registered %d seconds "
                           "after its launch",
                           (int)n, (int)d, vdt->nodeList[n]->ip.c_str(), seconds);
            missing++;
        }
    }
    return missing;
}

// Sends the current layout of every open window again without recomputing it. The instances are
// collected first, so the sending loop does not depend on the window list.
void fsCore::resendLayouts()
{
    // A failed send to an application is dealt with at its next message, as for moves.
    std::vector<displayInstance*> instances;
    for (size_t i = 0; i < mgr->windows.size(); i++)
        instances.push_back(mgr->windows.instanceAt(i));
    for (displayInstance* inst : instances)
        inst->streamInfoToSender();
}

// Looks for the lost client among the display nodes and frees its place. The node stays in
// answeredNodes and in the count, so its return goes through regRcv without being counted again.
void fsCore::clientLost(int clientID)
{
    for (size_t d = 0; d < mgr->vdtList.size(); d++) {
        voraVirtualDesktop* vdt = mgr->vdtList[d];
        int nodeIndex = vdt->removeRcv(clientID);
        if (nodeIndex < 0)
            continue;
        vora::printLog("fsCore : lost display node %d of desktop %d (%s); its windows go on at the other nodes",
                       nodeIndex, (int)d, vdt->getNodeIPs(nodeIndex).c_str());
        // A connection belongs to one node, so the search ends at the first match.
        return;
    }
}

// Audio receivers belong to the first desktop, and the index must name an entry of its audio node
// list.
void fsCore::regAudioRcv(const std::string& payload, int sender)
{
    int index = toInt(payload);
    if (mgr->vdtList.empty())
        return;
    voraVirtualDesktop* vdt = mgr->vdtList[0];
    if (index < 0 || index >= (int)vdt->audioNodeList.size()) {
        vora::printLog("fsCore/REG_AUDIO_RCV : no audio node %d; registration ignored", index);
        return;
    }
    vdt->regAudioRcv(sender, index);
}

void fsCore::regUI(const std::string& payload, bool hasPayload, int sender)
{
    // The payload "dim" marks the interface whose UPDATE_WIN_PROP requests parseMessage flags; a
    // later one with the same text takes its place.
    if (hasPayload && payload == "dim")
        mgr->objectUI = sender;
    // Entered in the list first, so from here on the interface also gets the broadcasts of
    // sendToUIs. The description of the wall goes out ahead of the windows placed on it.
    mgr->uiList.push_back(sender);
    sendDisplayInfo(sender);
    sendAppInfo(sender);
}

// The common end of a window, whether the application left, was shut down or could not be reached.
// It tells the display nodes, the audio receivers if the window had sound, and the interfaces. An
// unknown id is only logged, so a second call for the same window does no harm.
void fsCore::clearAppInstance(int instID)
{
    appInExec* app = findApp(instID);
    if (app == nullptr) {
        vora::printLog("fsCore/clearAppInstance : %d app instance is not found", instID);
        return;
    }
    mgr->sendToAllRcvs(RCV_SHUTDOWN_APP, instID);
    if (app->audio == 1 && !mgr->vdtList.empty()) {
        for (int client : mgr->vdtList[0]->audioRcvClientList)
            mgr->sendMessage(client, AUDIO_RCV_SHUTDOWN_APP, instID);
    }
    char text[32];
    snprintf(text, sizeof(text), "%d", instID);
    sendToUIs(UI_APP_SHUTDOWN, text);
    // Last, because it gives up the record that the steps above read; pointers to the application
    // or its instance are invalid from here on.
    mgr->windows.remove(instID);
}

// Stops applications first, then display nodes and audio receivers, and only then asks the manager
// to end, so that the orders are sent while it still runs. Failed sends are ignored, since
// everything is closing anyway.
void fsCore::shutdownWall()
{
    // The client indices are copied out first, so the sending loop does not rely on the window
    // list.
    std::vector<int> clients;
    for (size_t i = 0; i < mgr->windows.size(); i++)
        clients.push_back(mgr->windows.appAt(i)->clientID);
    for (int client : clients)
        mgr->sendMessage(client, APP_QUIT);
    mgr->sendToAllRcvs(RCV_SHUTDOWN, (const char*)nullptr);
    if (!mgr->vdtList.empty())
        for (int client : mgr->vdtList[0]->audioRcvClientList)
            mgr->sendMessage(client, RCV_SHUTDOWN);
    mgr->requestShutdown();
}
