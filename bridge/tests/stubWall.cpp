// The bridge tests' wall: a real orvath with display nodes played in this process.
#include "stubWall.h"

#include <set>

#include "voraFreePort.h"
#include "voraMessageCodes.h"
#include "voraStreamRegistration.h"

// Runs a real manager process against display nodes played here: start opens the nodes' stream
// listeners, writes their ports into the tile layout, starts the manager, then registers the nodes
// and last the user interface. From then on one thread per node answers the manager, while the
// caller's requests go out through the user interface connection. The destructor raises stopping
// and joins those threads before it ends the manager, since they use the nodes' connections and
// this object.
stubWall::~stubWall()
{
    stopping = true;
    for (auto& side : nodes)
        if (side->reader.joinable())
            side->reader.join();
    // The manager ends with its user interface's shutdown; a stop by pid otherwise.
    if (mgr.proc.running() && ui.sendEmpty(0, VORA_SHUTDOWN) == 0)
        mgr.proc.waitExit(5000);
}

int stubWall::start(int count, int tileWidth, int tileHeight, const std::string& host,
                    const std::vector<std::string>& wrapper, int senders, int blockBytes, int groupBytes)
{
    std::string layout = "TILEDISPLAY\nDIMENSIONS " + std::to_string(count) + " 1\nMULLIONS 0 0 0 0\nRESOLUTION " +
                         std::to_string(tileWidth) + " " + std::to_string(tileHeight) + "\nPPI 100\n";
    for (int k = 0; k < count; k++) {
        // The node's UDP stream listener is one above the port the layout names.
        int port = voraFreePortPair();
        nodes.emplace_back(new nodeSide());
        nodes.back()->stream.reset(new wallNodeStandIn(blockBytes, groupBytes, senders, port + 1));
        if (port < 0 || !nodes.back()->stream->ok()) {
            error = "a display node's stream listener did not open";
            return -1;
        }
        layout += "DISPLAYNODE IP " + host + ":" + std::to_string(port) + " MONITORS 1 (" + std::to_string(k) + " 0)\n";
    }
    mgr.wrapper = wrapper;
    if (mgr.startWith(layout, "syncLevel 0\nrefreshInterval 60\nwinStep 2\n") != 0 || !mgr.waitListening()) {
        error = "orvath did not start:\n" + mgr.proc.stderrText();
        return -1;
    }
    for (int k = 0; k < count; k++) {
        nodeSide* side = nodes[k].get();
        voraRcvInit init;
        if (side->control.connectTo("127.0.0.1", mgr.systemPort) != 0 || side->control.registerNode(k, 0) != 0 ||
            !side->control.waitInit(init)) {
            error = "display node " + std::to_string(k) + " could not register:\n" + mgr.proc.stderrText();
            return -1;
        }
        // Started only after waitInit has returned, so this function and the thread do not read
        // the same connection at once. When a later step fails, the threads already running are
        // left for the destructor to join.
        side->reader = std::thread([this, side] { answerManager(side); });
    }
    if (!mgr.waitUiListener(10000) || ui.connectTo("127.0.0.1", mgr.uiPort) != 0 || ui.registerUI() != 0) {
        error = "the user interface could not register:\n" + mgr.proc.stderrText();
        return -1;
    }
    return 0;
}

void stubWall::answerManager(nodeSide* side)
{
    std::set<int> windows;
    voraFakeMessage msg;
    while (!stopping) {
        // The 200 ms limit brings the loop back to stopping even when the manager is silent, so
        // the destructor's join does not hang.
        if (!side->control.receive(msg, 200))
            continue;
        if (msg.code == RCV_UPDATE_DISPLAY) {
            int id = atoi(msg.payload.c_str());
            // insert yields true only for an id not seen before, so updates for windows 3, 3 and 4
            // send two replies.
            if (windows.insert(id).second)
                side->control.send(0, RCV_STREAMS_CONNECTED, std::to_string(id));
        }
    }
}

int stubWall::share(int windowID, const std::string& host, int port)
{
    return ui.send(0, VORA_APP_SHARE, std::to_string(windowID) + " " + host + " " + std::to_string(port));
}

int stubWall::quit(int windowID) { return ui.send(0, SHUTDOWN_APP, std::to_string(windowID)); }

int stubWall::windowOf(int k, int timeoutMs)
{
    voraStreamRegistration reg;
    int connIdx = 0;
    // A registration text that does not parse ends in -1 too, so the caller cannot tell it from a
    // time-out.
    if (reg.parseConnection(nodes[k]->stream->waitForRegistration(timeoutMs).c_str(), connIdx) != 0)
        return -1;
    return reg.winID;
}
