// A parallel application of three rendering nodes: the master listens on MSGPORT+APPID,
// registers only after every node, relays the manager's orders, and every node streams its
// strip of the image in step with the others.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "tesk.h"
#include "teskTestConfig.h"
#include "teskTestPeers.h"
#include "voraFreePort.h"
#include "voraMessage.h"

namespace
{
// Runs the nodes of one application as three tesk objects in a single process, with a fake manager
// and one receiver for them all. Node 1 starts before the master and node 2 well after it, so the
// test can see the registration held back until the last node is there. The test then answers as
// the manager would: window id, receiver list, layout. Drawing takes one thread per node because
// the nodes advance in step, and the byte value of a pixel tells who drew it.
const int NODES = 3;
const int STRIP = 160;

teskConfig nodeConfig(int managerPort, int node, int msgPort, int syncPort)
{
    teskConfig cfg = makeTestConfig(managerPort, STRIP, STRIP, "wall3");
    cfg.nodeNum = NODES;
    cfg.master = node == 0;
    cfg.msgPort = msgPort;
    cfg.syncPort = syncPort;
    // With an id of 0 the port the master listens on, MSGPORT+APPID, is msgPort itself.
    cfg.appID = 0;
    snprintf(cfg.masterIP, sizeof(cfg.masterIP), "127.0.0.1");
    cfg.imageWidth = NODES * STRIP;
    cfg.imageHeight = STRIP;
    // The cast comes before the division, as whole numbers would give 0 for each left edge. Node 1
    // gets 1/3 to 2/3, columns 160 to 319 of 480.
    cfg.imageMap.left = (float)node / NODES;
    cfg.imageMap.right = (float)(node + 1) / NODES;
    cfg.imageMap.bottom = 0.0f;
    cfg.imageMap.top = 1.0f;
    cfg.asyncUpdate = false;
    return cfg;
}
}  // namespace

TEST(teskParallel, ThreeNodesRegisterOnceAndStreamInStep)
{
    fakeManager manager;
    ASSERT_EQ(manager.start(), 0);
    fakePixelReceiver display;
    ASSERT_GT(display.getPort(), 0);
    int msgPort = voraFreePort();
    int syncPort = voraFreePort();

    std::unique_ptr<tesk> nodes[NODES];
    for (auto& node : nodes)
        node.reset(new tesk());
    int results[NODES] = {-9, -9, -9};
    // Node 1 comes first and retries until the master listens.
    teskConfig cfgs[NODES];
    // The configurations are filled before the first thread starts, since that thread reads them
    // by reference.
    for (int n = 0; n < NODES; n++)
        cfgs[n] = nodeConfig(manager.port(), n, msgPort, syncPort);
    std::thread first([&] { results[1] = nodes[1]->init(cfgs[1]); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    results[0] = nodes[0]->init(cfgs[0]);
    ASSERT_EQ(results[0], 0);
    // The join also makes results[1] readable here: it is a plain int written by the other thread.
    first.join();
    ASSERT_EQ(results[1], 0);
    // With two of three nodes present, half a second passes in which a registration sent too early
    // would show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(manager.count(REG_APP), 0);

    results[2] = nodes[2]->init(cfgs[2]);
    ASSERT_EQ(results[2], 0);
    peerMessage reg;
    ASSERT_TRUE(manager.waitFor(REG_APP, reg));
    EXPECT_EQ(reg.text.find("wall3 "), 0u);

    manager.send(VORA_INIT_MSG, "9 8388608 65536 9000");
    char list[128];
    snprintf(list, sizeof(list), "%d 1 127.0.0.1 %d 0", display.getPort(), display.getPort());
    manager.send(TESK_CONNECT_TO_RCV_PORT, list);
    for (int i = 0; i < 500 && !nodes[0]->networkDone; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(nodes[0]->networkDone);
    // The manager sent the id to the master's connection; finding 9 in the other nodes shows that
    // it was relayed.
    for (auto& node : nodes)
        EXPECT_EQ(node->getWinID(), 9);
    manager.send(TESK_STREAM_INFO, "0 0 480 160 0 0 0 480 160 0 ");

    const int frames = 3;
    std::thread drawers[NODES];
    for (int n = 0; n < NODES; n++) {
        // n is captured by value, because the loop changes it while the threads run.
        drawers[n] = std::thread([&, n] {
            for (int f = 1; f <= frames; f++) {
                // Node 2 in frame 3 writes 83. The ranges 1 to 3, 41 to 43 and 81 to 83 do not
                // overlap, so one byte names node and frame.
                memset(nodes[n]->getBuffer(), 40 * n + f, nodes[n]->frameBytes);
                nodes[n]->swapBuffer(1);
            }
        });
    }
    for (std::thread& drawer : drawers)
        drawer.join();
    ASSERT_TRUE(display.waitForFrames(NODES * frames, 10000));

    // Every frame number arrives once from each node, and each node's blocks carry its
    // own strip of the image.
    std::map<int, std::set<int>> sendersOfFrame;
    std::set<int> stripsSeen;
    for (const receivedFrame& frame : display.frames()) {
        // A set counts a sender once, so a size of 3 below means three different connections
        // delivered this frame number.
        sendersOfFrame[frame.frameID].insert(frame.sender);
        ASSERT_FALSE(frame.blocks.empty());
        int value = frame.blocks[0].pixels[0];
        // 83 in frame 3 gives node 2. The division drops remainders, so the next check recomputes
        // the value: 82 in frame 3 would give node 1 and 43, a mismatch.
        int node = (value - frame.frameID) / 40;
        EXPECT_EQ(value, 40 * node + frame.frameID);
        stripsSeen.insert(node);
        EXPECT_EQ(frame.configID, 1);
    }
    EXPECT_EQ(stripsSeen, std::set<int>({0, 1, 2}));
    for (int f = 1; f <= frames; f++)
        EXPECT_EQ(sendersOfFrame[f].size(), (size_t)NODES) << "frame " << f;

    // The master tells its nodes to stop and the manager that the window is gone.
    nodes[0]->shutdown();
    peerMessage bye;
    EXPECT_TRUE(manager.waitFor(NOTIFY_APP_SHUTDOWN, bye));
    // The other nodes learn of the stop through the master and on their own threads, hence the
    // wait of up to 3 s.
    for (int i = 0; i < 300 && (nodes[1]->running || nodes[2]->running); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(nodes[1]->running);
    EXPECT_FALSE(nodes[2]->running);
    EXPECT_EQ(manager.count(REG_APP), 1);
}
