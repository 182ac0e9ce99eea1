// Display-node launch and registration, RCV_INIT contents, messages to every node of a
// desktop, the layout check that moves windows between desktops, and per-tile streams.
#include "voraVirtualDesktop.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "appInExec.h"
#include "orvath.h"
#include "streamGroup.h"
#include "voraDisplayConfig.h"
#include "voraMessage.h"
#include "voraUtil.h"

namespace
{
// Remote starts under way at once. Each takes about a third of a second, mostly ssh's
// handshake, so 64 nodes start in four rounds.
const int kParallelStarts = 16;
// Starts under way at once on one host: its ssh daemon refuses handshakes at random beyond
// ten unauthenticated ones (its default MaxStartups).
const int kStartsPerHost = 8;
}  // namespace

// sendToAll calls through mgr, so the manager must still exist whenever messages are sent.
voraVirtualDesktop::voraVirtualDesktop(orvath* manager, int id) : mgr(manager) { desktopID = id; }

// Builds the launch lines first, then lets a group of threads start the nodes and waits for them.
// A result of -1 may therefore mean that some nodes did start.
int voraVirtualDesktop::launchReceivers(const char* managerAddress, int systemPort, int syncPort, bool global,
                                        int barrierPort, int refreshRate, int pollInterval, int level,
                                        const std::atomic<bool>* abandon)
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
    // Formatting is finished before any thread runs, so a line that cannot be built launches
    // nothing. The index i means the same node in commands, nodeList and started.
    std::vector<std::string> commands(nodeList.size());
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
        if (line.format(dir, commands[i]) < 0)
            return -1;
    }
    // Every node is tried: one host that is down must not keep the others dark. Each start
    // is bounded by the remote start itself and logged there with its host.
    // Guards started and inFlight (the starter threads among themselves).
    std::mutex pickLock;
    std::condition_variable hostFreed;
    // vector<bool> packs several flags into one byte, so even different entries must not be
    // touched by two threads without the lock.
    std::vector<bool> started(commands.size(), false);
    std::map<std::string, int> inFlight;
    // Atomic because the starters raise it without holding pickLock.
    std::atomic<int> failed{0};
    // The next node not started whose host has room, or -1 when every node is taken.
    auto pick = [&]() -> long {
        std::unique_lock<std::mutex> guard(pickLock);
        for (;;) {
            // Tells a full host, where it is worth waiting, from a list with nothing left to
            // start. With 20 nodes on one host, 8 starts run and the other starters sleep until
            // one ends.
            bool waiting = false;
            for (size_t i = 0; i < commands.size(); i++) {
                if (started[i])
                    continue;
                int& count = inFlight[nodeList[i]->ip];
                if (count >= kStartsPerHost) {
                    waiting = true;
                    continue;
                }
                // The node is marked and counted under the same lock as the search, so two
                // starters cannot take the same one.
                started[i] = true;
                count++;
                return (long)i;
            }
            if (!waiting)
                return -1;
            // The wait gives up pickLock while asleep, and the whole list is searched again
            // afterwards, so a wakeup without a free slot does no harm.
            hostFreed.wait(guard);
        }
    };
    auto starter = [&] {
        for (long i = pick(); i >= 0; i = pick()) {
            const displayNode& node = *nodeList[i];
            // Once abandon is set, the remaining nodes are still picked but not started, which
            // lets the threads run out. Nodes skipped this way do not count as failed.
            if (abandon == nullptr || !abandon->load()) {
                if (execRemBin(node.ip.c_str(), commands[i].c_str(), node.display.c_str(), abandon) < 0)
                    failed++;
            }
            {
                std::lock_guard<std::mutex> guard(pickLock);
                inFlight[node.ip]--;
            }
            // All sleepers are woken, because those that find nothing left to start must end too.
            hostFreed.notify_all();
        }
    };
    std::vector<std::thread> starters;
    // Five nodes get five threads and 40 get 16; an empty desktop gets none and returns 0.
    for (size_t k = 0; k < commands.size() && k < (size_t)kParallelStarts; k++)
        starters.emplace_back(starter);
    for (std::thread& t : starters)
        t.join();
    return failed > 0 ? -1 : 0;
}

// Returns 1 for the first client of a node, and 0 for a repeated pair or a further client of the
// same node. The two lists run in parallel, so an index means the same entry in both.
int voraVirtualDesktop::regRcv(int clientID, int nodeIndex)
{
    bool seen = false;
    for (size_t i = 0; i < rcvIdxList.size(); i++) {
        if (rcvIdxList[i] != nodeIndex)
            continue;
        // The search goes on after a match, since this client may be registered further down.
        seen = true;
        if (rcvClientList[i] == clientID)
            return 0;
    }
    rcvIdxList.push_back(nodeIndex);
    rcvClientList.push_back(clientID);
    return seen ? 0 : 1;
}

int voraVirtualDesktop::removeRcv(int clientID)
{
    for (size_t i = 0; i < rcvClientList.size(); i++) {
        if (rcvClientList[i] != clientID)
            continue;
        // The index is read before the entry goes. One entry is removed per call, at the same
        // place in both lists, and returning at once avoids walking a shifted list.
        int nodeIndex = rcvIdxList[i];
        rcvClientList.erase(rcvClientList.begin() + i);
        rcvIdxList.erase(rcvIdxList.begin() + i);
        return nodeIndex;
    }
    return -1;
}

int voraVirtualDesktop::getRcvInfo(int nodeIndex, voraRcvInit& init)
{
    // A bad index returns before init is touched.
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
    // Lets the caller reuse init without keeping tiles of an earlier node.
    init.tiles.clear();
    for (const tileInfo* tile : node.tileList) {
        voraRcvInitTile record;
        record.tileID = tile->tileID;
        record.x = tile->x;
        record.y = tile->y;
        // y counts from the bottom, so this turns it round: on a height of 2160 with tiles of
        // 1080, y 1080 gives 0 and y 0 gives 1080.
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
    // A result of 0 means that the layout gave no port; -1 is kept for a bad index.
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
    // Goes by registered clients and not by nodes, so a node with two clients gets the message
    // twice. The results of the sends do not affect the return value.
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
    // Three ints of up to 11 characters, two spaces and the closing zero need 36 bytes.
    char text[64];
    snprintf(text, sizeof(text), "%d %d %d", red, green, blue);
    return sendToAll(RCV_CHANGE_BGCOLOR, text);
}

bool voraVirtualDesktop::checkLayout(appInExec& app)
{
    int edge = isOverLap(app, 0.5f);
    // A result of 4 leaves the window alone. Other results are handed on as an edge number to
    // compare with the links, and false tells the caller that the window was placed again.
    if (edge == 4)
        return true;
    checkNeighbors(app, edge);
    return false;
}

void voraVirtualDesktop::checkNeighbors(appInExec& app, int edge)
{
    for (displayConnection* link : linkList) {
        for (int side = 0; side < 2; side++) {
            // This desktop may stand on either side of a link, so both are tried. The first match
            // in list order wins.
            if (link->desktops[side] != this || link->edges[side] != edge)
                continue;
            virtualDesktop* other = link->desktops[1 - side];
            // locateApp runs on the target desktop and expects the target's side of the link,
            // hence 1 - side.
            other->locateApp(app, link, 1 - side);
            app.desktopID = other->desktopID;
            return;
        }
    }
    // Without a link on that edge the window stays on this desktop and is only pulled back within
    // reach.
    locateApp(app, nullptr, 0);
}

// Adds one stream for each tile the window overlaps. If it covers two tiles of node 3 and
// nodeOffset is 4, two streams go to receiver 7 and nodes gets a single 3, without the offset.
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
        // nodes is not cleared first, so entries the caller already put in stay and are not
        // repeated.
        if (std::find(nodes.begin(), nodes.end(), tile->nodeIndex) == nodes.end())
            nodes.push_back(tile->nodeIndex);
    }
    return 0;
}

int voraVirtualDesktop::regAudioRcv(int clientID, int audioNodeIndex)
{
    // Each call adds an entry, even for a pair already listed; both lists must grow together.
    audioRcvIdxList.push_back(audioNodeIndex);
    audioRcvClientList.push_back(clientID);
    return 0;
}

std::string voraVirtualDesktop::generateAudioRcvInfo(int port)
{
    // With port 5000 and nodes a and b the text is "5000 2 a 0 b 1 ", including the last space;
    // without audio nodes it is "5000 0 ".
    std::string text = std::to_string(port) + " " + std::to_string(audioNodeList.size()) + " ";
    for (size_t i = 0; i < audioNodeList.size(); i++)
        text += audioNodeList[i]->ip + " " + std::to_string(i) + " ";
    return text;
}
