// A real wall manager orvath whose display nodes are played in this process, for the
// bridge's end-to-end tests: each node registers with it as a display node does, reports a
// window's streams as connected, and takes its pixel stream on the real receiving code
// (wallNodeStandIn) at the port the tile layout gives it. orvath's launch of the nodes
// runs through the ssh rig's wrapper and finds no program to start there.
#ifndef STUB_WALL_H
#define STUB_WALL_H

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "voraFakeDisplayNode.h"
#include "voraFakeUserInterface.h"
#include "voraManagerProcess.h"
#include "wallNodeStandIn.h"

class stubWall
{
  public:
    ~stubWall();

    // nodes tiles of tileWidth x tileHeight in a row, every display node on host (the
    // address the bridge streams to) with a port of its own, each taking senders streams
    // of blockBytes blocks in groupBytes groups. wrapper runs orvath (the ssh rig's). Waits
    // until every node is registered and the user interface is in. 0, or -1 with error.
    int start(int nodes, int tileWidth, int tileHeight, const std::string& host,
              const std::vector<std::string>& wrapper, int senders, int blockBytes, int groupBytes);
    // The user interface's 1014: share window windowID with the wall manager at host:port.
    int share(int windowID, const std::string& host, int port);
    // The user interface's 1002: end window windowID on this wall.
    int quit(int windowID);
    // The window id this wall gave the stream node k takes, from its stream registration;
    // -1 when no stream came within the time.
    int windowOf(int k, int timeoutMs);

    wallNodeStandIn& node(int k) { return *nodes[k]->stream; }
    int nodeCount() const { return (int)nodes.size(); }

    voraManagerProcess mgr;
    voraFakeUserInterface ui;
    std::string error;

  private:
    struct nodeSide {
        std::unique_ptr<wallNodeStandIn> stream;
        voraFakeDisplayNode control;
        std::thread reader;
    };
    // Reads the manager's messages to node k and reports each new window's streams.
    void answerManager(nodeSide* side);

    std::vector<std::unique_ptr<nodeSide>> nodes;
    std::atomic<bool> stopping{false};
};

#endif
