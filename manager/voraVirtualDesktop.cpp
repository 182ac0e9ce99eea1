// Display-node launch and registration, RCV_INIT contents, messages to every node of a
// desktop, the layout check that moves windows between desktops, and per-tile streams.
#include "voraVirtualDesktop.h"

#include <algorithm>
#include <cstdlib>

#include "appInExec.h"
#include "orvath.h"
#include "streamGroup.h"
#include "voraDisplayConfig.h"
#include "voraMessage.h"
#include "voraUtil.h"

voraVirtualDesktop::voraVirtualDesktop(orvath* manager, int id) : mgr(manager) { desktopID = id; }

int voraVirtualDesktop::launchReceivers(const char* managerAddress, int systemPort, int syncPort, bool global,
                                        int barrierPort, int refreshRate, int pollInterval, int level)
{
    const char* dir = getenv("VORA_DIRECTORY");
    if (dir == nullptr) {
        printf("voraVirtualDesktop : cannot find the environment variable VORA_DIRECTORY\n");
        fflush(stdout);
        return -1;
    }
    // Set before any launch: a node that fails to start must not leave the sync host empty,
    // which would shift every later field of RCV_INIT.
    if (masterIP.empty() && !nodeList.empty())
        masterIP = nodeList[0]->ip;
    for (size_t i = 0; i < nodeList.size(); i++) {
        voraLaunchLine line;
        line.managerHost = managerAddress;
        line.managerPort = systemPort;
        line.nodeIndex = (int)i;
        line.syncPort = syncPort;
        line.desktopID = desktopID;
        line.globalSync = global ? 1 : 0;
        line.barrierPort = barrierPort;
        line.refreshRate = refreshRate;
        line.pollInterval = pollInterval;
        line.syncLevel = level;
        std::string command;
        if (line.format(dir, command) < 0)
            return -1;
        if (execRemBin(nodeList[i]->ip.c_str(), command.c_str(), nodeList[i]->display.c_str()) < 0)
            return -1;
    }
    return 0;
}

int voraVirtualDesktop::regRcv(int clientID, int nodeIndex)
{
    for (size_t i = 0; i < rcvIdxList.size(); i++) {
        if (rcvIdxList[i] == nodeIndex) {
            // A restarted node: later messages go to its new connection only.
            rcvClientList[i] = clientID;
            return 0;
        }
    }
    rcvIdxList.push_back(nodeIndex);
    rcvClientList.push_back(clientID);
    return 1;
}

int voraVirtualDesktop::getRcvInfo(int nodeIndex, voraRcvInit& init)
{
    if (nodeIndex < 0 || nodeIndex >= (int)nodeList.size()) {
        vora::printLog("voraVirtualDesktop : Can't find the display node %d", nodeIndex);
        return -1;
    }
    const displayNode& node = *nodeList[nodeIndex];
    init.syncHost = masterIP;
    init.tileWidth = node.tileList.empty() ? tileRect.width : node.tileList[0]->width;
    init.tileHeight = node.tileList.empty() ? tileRect.height : node.tileList[0]->height;
    init.tileCols = node.dimX;
    init.tileRows = node.dimY;
    init.winX = node.posX;
    init.winY = node.posY;
    init.tiles.clear();
    for (const tileInfo* tile : node.tileList) {
        voraRcvInitTile record;
        record.tileID = tile->tileID;
        record.x = tile->x;
        record.y = tile->y;
        record.fromTop = height - tile->y - tile->height;
        init.tiles.push_back(record);
    }
    return 0;
}

int voraVirtualDesktop::getLocalPort(int nodeIndex)
{
    if (nodeIndex < 0 || nodeIndex >= (int)nodeList.size()) {
        vora::printLog("voraVirtualDesktop : Can't find the display node %d", nodeIndex);
        return -1;
    }
    return nodeList[nodeIndex]->localPort;
}

std::string voraVirtualDesktop::getNodeIPs(int nodeIndex)
{
    if (nodeIndex < 0 || nodeIndex >= (int)nodeList.size())
        return std::string();
    return nodeList[nodeIndex]->ip;
}

int voraVirtualDesktop::sendToAll(int code, const char* text)
{
    for (int client : rcvClientList) {
        if (text == nullptr)
            mgr->sendMessage(client, code);
        else
            mgr->sendMessage(client, code, text);
    }
    return 0;
}

int voraVirtualDesktop::changeBGColor(int red, int green, int blue)
{
    char text[64];
    snprintf(text, sizeof(text), "%d %d %d", red, green, blue);
    return sendToAll(RCV_CHANGE_BGCOLOR, text);
}

bool voraVirtualDesktop::checkLayout(appInExec& app)
{
    int edge = isOverLap(app, 0.5f);
    if (edge == 4)
        return true;
    checkNeighbors(app, edge);
    return false;
}

void voraVirtualDesktop::checkNeighbors(appInExec& app, int edge)
{
    for (displayConnection* link : linkList) {
        for (int side = 0; side < 2; side++) {
            if (link->desktops[side] != this || link->edges[side] != edge)
                continue;
            virtualDesktop* other = link->desktops[1 - side];
            other->locateApp(app, link, 1 - side);
            app.desktopID = other->desktopID;
            return;
        }
    }
    locateApp(app, nullptr, 0);
}

int voraVirtualDesktop::generateStreamInfo(const appInExec& app, streamGroup& streams, std::vector<int>& nodes,
                                           int nodeOffset)
{
    for (const std::unique_ptr<tileInfo>& tile : tileList) {
        voraRect overlap;
        voraRect window = app;
        if (!window.isOverLap(*tile, overlap))
            continue;
        streamInfo stream;
        stream.displayRect.x = overlap.x;
        stream.displayRect.y = overlap.y;
        stream.displayRect.width = overlap.width;
        stream.displayRect.height = overlap.height;
        stream.receiverID = nodeOffset + tile->nodeIndex;
        streams.addStream(stream);
        if (std::find(nodes.begin(), nodes.end(), tile->nodeIndex) == nodes.end())
            nodes.push_back(tile->nodeIndex);
    }
    return 0;
}

int voraVirtualDesktop::regAudioRcv(int clientID, int audioNodeIndex)
{
    audioRcvIdxList.push_back(audioNodeIndex);
    audioRcvClientList.push_back(clientID);
    return 0;
}

std::string voraVirtualDesktop::generateAudioRcvInfo(int port)
{
    std::string text = std::to_string(port) + " " + std::to_string(audioNodeList.size()) + " ";
    for (size_t i = 0; i < audioNodeList.size(); i++)
        text += audioNodeList[i]->ip + " " + std::to_string(i) + " ";
    return text;
}
