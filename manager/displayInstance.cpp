// Window instance: receiver list, stream layouts to display nodes and application, moves
// in steps, display-node reports and rate control of UDP streams.
#include "displayInstance.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "appInExec.h"
#include "fsCore.h"
#include "orvath.h"
#include "voraMessage.h"
#include "voraPerfReport.h"
#include "voraUtil.h"
#include "voraVirtualDesktop.h"

namespace
{

// Safe copy of a message's text payload.
std::string payloadOf(voraMessage* msg)
{
    // A message without a payload gives an empty string, so the parsers below need no null check
    // of their own.
    if (msg->getData() == nullptr || msg->getSize() <= 0)
        return std::string();
    // strnlen stops at the first zero byte or at the payload's end, whichever comes first, so a
    // payload without a terminator is not read past its size.
    return std::string(msg->getData(), strnlen(msg->getData(), msg->getSize()));
}

}  // namespace

// The receiver list has to go out before the first layout, because the layout counts its nodes in
// the numbering which that list sets up. A failed send in either call is logged there but cannot
// be returned from here, so the object exists all the same.
displayInstance::displayInstance(orvath* manager, int id, appInExec* application)
    : instID(id), mgr(manager), app(application), totalNodes(manager->rcvNodeTotal), clientID(application->clientID),
      zValue(0), reportCount(0), pendingConnects(manager->rcvNodeTotal), displayFPS(0), lastBandwidth(0), lastLoss(0),
      sumBandwidth(0), sumLoss(0), frameRate((float)application->frameRate), sumBytes(0)
{
    vora::printLog("Establishing network connections for streams......");
    connectSenders();
    initStreams();
}

// Common failure path of the sends to the application: it logs and returns -1 but leaves the
// instance in place. Removing it is up to the caller, as fsCore::perfInfoRequest does.
int displayInstance::appStuck()
{
    vora::printLog("displayInstance : %s(%d) is stuck or shutdown", app->name.c_str(), instID);
    return -1;
}

// Builds one text: the common port and the node count, then for each node its address, its own
// port when perNodePorts is set, and a running number. The number runs on across desktops: with
// desktops of 4 and 6 nodes, the second one's nodes are 4 to 9.
int displayInstance::connectSenders()
{
    char entry[192];
    snprintf(entry, sizeof(entry), "%d %d ", mgr->receiverStreamPort, totalNodes);
    std::string list = entry;
    int global = 0;
    for (voraVirtualDesktop* vdt : mgr->vdtList) {
        for (const std::unique_ptr<displayNode>& node : vdt->nodeList) {
            // A node without a port of its own listens on the common one.
            int port = node->localPort > 1023 ? node->localPort : mgr->receiverStreamPort;
            if (mgr->perNodePorts)
                snprintf(entry, sizeof(entry), "%s %d %d ", node->ip.c_str(), port, global);
            else
                snprintf(entry, sizeof(entry), "%s %d ", node->ip.c_str(), global);
            list += entry;
            global++;
        }
    }
    // The code tells the application whether the entries carry a port, so it must follow the same
    // flag as the entry format above.
    int code = mgr->perNodePorts ? TESK_CONNECT_TO_RCV_PORT : TESK_CONNECT_TO_RCV;
    if (mgr->sendMessage(clientID, code, list.c_str()) < 0)
        return appStuck();
    vora::printLog("displayInstance::%s() : TESK_CONNECT_TO_RCV(or _PORT) sent to TESK", "connectSenders");
    return 0;
}

int displayInstance::initStreams()
{
    generateStreamInfo();
    if (streamInfoToSender() < 0)
        return -1;
    vora::printLog("init stream message sent");
    return 0;
}

bool displayInstance::generateStreamInfo()
{
    // The id indexes vdtList below, so one outside the list falls back to the first desktop.
    if (app->desktopID < 0 || app->desktopID >= (int)mgr->vdtList.size())
        app->desktopID = 0;
    // The check may change the window and its desktopID, so the steps below read app afresh after
    // it.
    bool moved = !mgr->vdtList[app->desktopID]->checkLayout(*app);
    streams.init();
    rcvList.clear();
    streams.window = *app;
    // Counts the nodes of the desktops before this one, which matches the running number of
    // connectSenders.
    int offset = 0;
    for (int d = 0; d < app->desktopID; d++)
        offset += (int)mgr->vdtList[d]->nodeList.size();
    mgr->vdtList[app->desktopID]->generateStreamInfo(*app, streams, rcvList, offset);
    streams.rcvNum = (int)rcvList.size();
    return moved;
}

std::string displayInstance::layoutText()
{
    char text[256];
    if (streams.createRcvMsg(instID, text, sizeof(text)) < 0)
        return std::string();
    return text;
}

int displayInstance::streamInfoToSender()
{
    // The window's own desktop gets the layout as text, the other desktops an order to clear this
    // instance in case the window has just left them, and the application the same layout as a
    // message.
    std::string layout = layoutText();
    mgr->sendToVDT(app->desktopID, RCV_UPDATE_DISPLAY, layout.c_str());
    mgr->sendToOtherVDT(app->desktopID, RCV_CLEAR_DISPLAY, instID);
    voraMessage msg;
    if (streams.createMessage(msg, TESK_STREAM_INFO) < 0)
        return appStuck();
    msg.setDest(clientID);
    int result = mgr->sendMessage(&msg);
    // Freed before the result is tested, so a failed send does not leak the buffer.
    msg.destroy();
    if (result < 0)
        return appStuck();
    return 0;
}

// The value of TESK_FRAME_RATE is a target frame rate in frames per second: the
// application is asked to deliver that many frames each second.
int displayInstance::sendFrameRate(const char* rateText)
{
    if (mgr->sendMessage(clientID, TESK_FRAME_RATE, rateText) < 0)
        return appStuck();
    return 0;
}

// After a change of layout a UDP window starts again from the application's own rate.
int displayInstance::restoreFrameRate()
{
    if (app->protocol != 1)
        return 0;
    // accumulateBandwidth limits a new rate relative to this value, so it is reset together with
    // the rate that is sent.
    frameRate = (float)app->frameRate;
    char rate[32];
    snprintf(rate, sizeof(rate), "%d", app->frameRate);
    return sendFrameRate(rate);
}

int displayInstance::modifyStream()
{
    generateStreamInfo();
    if (streamInfoToSender() < 0)
        return -1;
    return restoreFrameRate();
}

// Sends a complete layout after every step, which makes the move visible as an animation. With
// steps below 1 the window stays put and the call comes down to restoreFrameRate.
int displayInstance::changeWindow(const voraRect& change, int steps)
{
    if (steps >= 1) {
        voraRect step = change / (float)steps;
        voraRect start = *app;
        for (int i = 1; i <= steps; i++) {
            voraRect& window = *app;
            if (i < steps) {
                window += step;
            } else {
                // The steps are rounded, so their sum can miss the target; the last one starts
                // again from the original rectangle. A change of 11 in x over 4 steps gives steps
                // of 3, which reach 9 after three, and the last sets exactly 11.
                window = start;
                window += change;
            }
            bool moved = generateStreamInfo();
            if (streamInfoToSender() < 0)
                return -1;
            // The layout check has placed the window elsewhere, and further steps, above all the
            // last with its old start, would undo that.
            if (moved)
                break;
        }
    }
    return restoreFrameRate();
}

int displayInstance::requestPerformanceInfo(int interval)
{
    char text[64];
    // The display nodes serve many windows and need the instance id; the application is addressed
    // by its client and gets the interval alone.
    snprintf(text, sizeof(text), "%d %d", instID, interval);
    mgr->sendToAllRcvs(RCV_PERF_INFO_REQ, text);
    if (mgr->sendMessage(clientID, TESK_PERF_INFO_REQ, interval) < 0)
        return appStuck();
    return 0;
}

int displayInstance::stopPerformanceInfo()
{
    if (mgr->sendMessage(clientID, TESK_STOP_PERF_INFO) < 0)
        return appStuck();
    return 0;
}

// Adds up reports until as many have come as the wall has nodes, then publishes the sums for
// reportPerformance and, for a UDP window with losses, derives a new frame rate. A malformed
// report is not counted, so the round stays open for another.
void displayInstance::accumulateBandwidth(const std::string& payload)
{
    voraBandwidthReport report;
    if (!report.parse(payload.c_str())) {
        vora::printLog("displayInstance::accumulateBandwidth : malformed report [%s]", payload.c_str());
        return;
    }
    sumBandwidth += (float)report.receivedMbit;
    sumLoss += (float)report.missingMbit;
    sumBytes += report.expectedBytes;
    reportCount++;
    if (reportCount < totalNodes)
        return;
    lastBandwidth = sumBandwidth;
    lastLoss = sumLoss;
    reportCount = 0;
    sumBandwidth = 0;
    sumLoss = 0;
    // Without bytes the frame size is unknown and no rate can be derived.
    if (lastLoss > 0 && app->protocol == 1 && sumBytes > 0) {
        // Received bits per second over the bits of a frame: 240 Mbit/s and 1000000 bytes give 240
        // * 990000 / 8000000 = 29.7 frames per second.
        float rate = (float)(lastBandwidth * 990000.0 / ((double)sumBytes * 8.0));
        // One round changes the rate by at most a tenth either way: from 30 it stays within 27 and
        // 33.
        if (rate < 0.9f * frameRate)
            rate = 0.9f * frameRate;
        if (rate > 1.1f * frameRate)
            rate = 1.1f * frameRate;
        frameRate = rate;
        printf("=== %s %d ===\nData loss = %fMbps\nNew Frame Rate = %ffps\n", app->name.c_str(), instID, lastLoss,
               rate);
        fflush(stdout);
        char text[32];
        snprintf(text, sizeof(text), "%7.2f", rate);
        sendFrameRate(text);
    }
    // Cleared last, because the rate above still divides by it.
    sumBytes = 0;
}

void displayInstance::reportPerformance(const std::string& appText)
{
    float total = lastBandwidth + lastLoss;
    // The loss is a share of what was sent: 90 received and 10 lost make 10 percent. The test
    // avoids dividing by zero before the first complete round.
    float lossPercent = total > 0 ? lastLoss * 100.0f / total : 0.0f;
    char head[256];
    snprintf(head, sizeof(head), "%d\nDisplay %7.2f %7.2f %7.2f %d\nRendering ", instID, lastBandwidth, displayFPS,
             lossPercent, (int)rcvList.size());
    std::string text = std::string(head) + appText;
    for (size_t i = 0; i < mgr->uiList.size(); i++) {
        if (mgr->uiList[i] < 0)
            continue;
        if (mgr->sendMessage(mgr->uiList[i], UI_PERF_INFO, text.c_str()) < 0) {
            vora::printLog("displayInstance : uiClient(%d) is stuck or shutdown", (int)i);
            // The slot is marked instead of erased, so the indices of the other interfaces stay as
            // they are.
            mgr->uiList[i] = -1;
        }
    }
}

int displayInstance::parseMsg(voraMessage* msg)
{
    if (msg->getData() == nullptr)
        return 0;
    std::string payload = payloadOf(msg);
    switch (msg->getCode()) {
    case APP_PERF_INFO:
        reportPerformance(payload);
        break;
    case RCV_STREAMS_CONNECTED:
        pendingConnects--;
        // The equality holds only at the moment the count reaches zero, so later reports do not
        // place the window or raise it again.
        if (pendingConnects == 0) {
            mgr->core->windowChanged(instID, false);
            mgr->core->bringToFront(instID);
        }
        break;
    case RCV_FRAME_RATE: {
        voraFrameRateReport report;
        if (report.parse(payload.c_str()))
            displayFPS = (float)report.fps;
        break;
    }
    case RCV_BANDWIDTH:
        accumulateBandwidth(payload);
        break;
    default:
        break;
    }
    return 0;
}
