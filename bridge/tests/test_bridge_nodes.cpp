// A bridge of three nodes, each keldrin in a network namespace of the test's own (every
// node binds the same stream ports): an application streams a third of its blocks to each
// node, and two walls on the host get every block of every frame, byte for byte, from all
// three nodes in step. The walls are stand-in managers with slaves started by hand in one
// test, and real orvath processes with slaves started by the master's own remote start
// (an ssh daemon in each namespace) in the other.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridgeFrames.h"
#include "fakePixelSender.h"
#include "stubWall.h"
#include "voraBridgeProcess.h"
#include "voraChildProcess.h"
#include "voraFakePeer.h"
#include "voraFakeWallManager.h"
#include "voraMessageCodes.h"
#include "voraNetnsRig.h"
#include "voraSshRig.h"
#include "wallNodeStandIn.h"

namespace
{

const int blockBytes = bridgeBlockBytes;
const int groupBytes = bridgeGroupBytes;
const int nodes = 3;
// The balanced split of 80 blocks over three nodes.
const std::vector<int> lastBlocks = {26, 52, 79};

void sendFrames(std::vector<std::unique_ptr<fakePixelSender>>& senders, int first, int last)
{
    std::vector<fakePixelSender*> list;
    for (auto& sender : senders)
        list.push_back(sender.get());
    sendBridgeFrames(list, lastBlocks, first, last);
}

TEST(BridgeNodes, ThreeNodesReStreamToTwoWalls)
{
    std::string why;
    if (!voraNetnsRig::available(why))
        GTEST_SKIP() << why;
    voraNetnsRig rig;
    ASSERT_EQ(rig.start(nodes), 0) << rig.error;
    const std::string host = rig.hostAddress();

    voraFakeWallManager wall, second;
    ASSERT_GT(wall.listenOn(host.c_str()), 0);
    ASSERT_GT(second.listenOn(host.c_str()), 0);
    wallNodeStandIn left(blockBytes, groupBytes, nodes), right(blockBytes, groupBytes, nodes);
    wallNodeStandIn secondLeft(blockBytes, groupBytes, nodes), secondRight(blockBytes, groupBytes, nodes);
    ASSERT_TRUE(left.ok() && right.ok() && secondLeft.ok() && secondRight.ok());

    voraBridgeProcess bridge;
    bridge.masterAddress = rig.address(0);
    bridge.wrapper = rig.exec(0);
    ASSERT_EQ(bridge.startWith("slaveList 2 " + rig.address(1) + " " + rig.address(2) + "\nnodeAllocation balanced\n"),
              0);
    ASSERT_TRUE(bridge.waitReady()) << bridge.proc.stderrText();
    std::vector<std::unique_ptr<voraChildProcess>> slaves;
    for (int k = 1; k < nodes; k++) {
        slaves.emplace_back(new voraChildProcess());
        std::vector<std::string> command = rig.exec(k);
        std::vector<std::string> args(command.begin() + 1, command.end());
        args.insert(args.end(), {voraBuildPath("bin/keldrin"), "slave", rig.address(0), std::to_string(bridge.msgPort),
                                 std::to_string(k)});
        ASSERT_EQ(slaves.back()->start(command[0], args), 0);
        ASSERT_TRUE(slaves.back()->waitForStderr("udp network object was initialized successfully", 10000))
            << slaves.back()->stderrText();
    }

    voraFakePeer app;
    ASSERT_EQ(app.connectTo(rig.address(0), bridge.msgPort), 0);
    ASSERT_EQ(app.send(0, BRIDGE_REG_APP,
                       "viewer 0 0 640 480 0 " + host + " " + std::to_string(wall.port()) + " 640 480 80 0"),
              0);
    voraFakeMessage msg;
    ASSERT_TRUE(app.waitFor(TESK_CONNECT_TO_RCV, msg, 10000)) << bridge.proc.stderrText();
    EXPECT_EQ(msg.payload, std::to_string(bridge.streamPort) + " 3 " + rig.address(0) + " 0 " + rig.address(1) + " 1 " +
                               rig.address(2) + " 2 ");
    ASSERT_TRUE(app.waitFor(TESK_STREAM_INFO, msg, 5000));
    EXPECT_EQ(msg.payload, "3 26 0 52 1 79 2 ");

    std::vector<std::unique_ptr<fakePixelSender>> senders;
    for (int k = 0; k < nodes; k++) {
        senders.emplace_back(new fakePixelSender(blockBytes, groupBytes));
        ASSERT_EQ(senders.back()->connectTo(rig.address(k).c_str(), bridge.streamPort,
                                            fakePixelSender::registration(0, groupBytes, blockBytes, 1)),
                  0);
    }

    // Every node has its stream: the master registers the application with its wall.
    ASSERT_TRUE(wall.acceptNode(10000)) << bridge.proc.stderrText();
    ASSERT_TRUE(wall.waitFor(REG_APP, msg, 5000));
    answerAsWall(wall, 7, host, left, right);
    ASSERT_FALSE(left.waitForRegistration(10000).empty());
    ASSERT_FALSE(right.waitForRegistration(10000).empty());
    usleep(200000);
    sendFrames(senders, 1, 6);
    expectWholeFrames(left, right, 1, 5);

    // A second wall, shared from the first, is served by all three nodes too.
    ASSERT_EQ(wall.send(0, VORA_APP_SHARE, host + " " + std::to_string(second.port())), 0);
    ASSERT_TRUE(second.acceptNode(10000)) << bridge.proc.stderrText();
    ASSERT_TRUE(second.waitFor(REG_APP, msg, 5000));
    answerAsWall(second, 3, host, secondLeft, secondRight);
    ASSERT_FALSE(secondLeft.waitForRegistration(10000).empty());
    ASSERT_FALSE(secondRight.waitForRegistration(10000).empty());
    usleep(200000);
    sendFrames(senders, 7, 14);
    expectWholeFrames(left, right, 7, 13);
    expectWholeFrames(secondLeft, secondRight, 9, 13);

    // Both walls quit: the application is told, every slave drops the instance.
    ASSERT_EQ(wall.sendEmpty(0, APP_QUIT), 0);
    ASSERT_EQ(second.sendEmpty(0, APP_QUIT), 0);
    EXPECT_TRUE(app.waitFor(APP_QUIT, msg, 10000));
    for (auto& slave : slaves)
        EXPECT_TRUE(slave->waitForStdout("app instance cleared at node", 10000)) << slave->stdoutText();

    // One shutdown ends every node.
    voraFakePeer console;
    ASSERT_EQ(console.connectTo(rig.address(0), bridge.msgPort), 0);
    ASSERT_EQ(console.sendEmpty(0, BRIDGE_SHUTDOWN), 0);
    EXPECT_EQ(bridge.proc.waitExit(10000), 0);
    for (auto& slave : slaves)
        EXPECT_EQ(slave->waitExit(10000), 0) << slave->stderrText();
}

TEST(BridgeNodes, SlavesOfTheRemoteStartReStreamToTwoRealWalls)
{
    std::string why;
    if (!voraNetnsRig::available(why) || !voraSshRig::available(why))
        GTEST_SKIP() << why;
    voraNetnsRig net;
    ASSERT_EQ(net.start(nodes), 0) << net.error;
    const std::string host = net.hostAddress();
    // One daemon on the host for the walls' launches and one inside each slave's namespace,
    // so that a slave started through ssh runs there.
    voraSshRig ssh;
    ASSERT_EQ(ssh.start({host, net.address(1), net.address(2)}, {{}, net.exec(1), net.exec(2)}), 0) << ssh.error;

    stubWall wall, second;
    ASSERT_EQ(wall.start(2, 320, 480, host, ssh.wrapper(), nodes, blockBytes, groupBytes), 0) << wall.error;
    ASSERT_EQ(second.start(2, 320, 480, host, ssh.wrapper(), nodes, blockBytes, groupBytes), 0) << second.error;

    voraBridgeProcess bridge;
    bridge.masterAddress = net.address(0);
    bridge.wrapper = net.exec(0);
    std::vector<std::string> inner = ssh.wrapper();
    bridge.wrapper.insert(bridge.wrapper.end(), inner.begin(), inner.end());
    std::string program = bridge.dir.makeDir("bin") + "/keldrin";
    ASSERT_EQ(symlink(std::filesystem::absolute(voraBuildPath("bin/keldrin")).c_str(), program.c_str()), 0);
    ASSERT_EQ(bridge.startWith("slaveList 2 " + net.address(1) + " " + net.address(2) + "\nnodeAllocation balanced\n"),
              0)
        << bridge.proc.stderrText();
    // Each slave's output comes back through its ssh session; every node has its stream
    // listeners open once it wrote this.
    const std::string listening = "VORA Bridge : udp network object was initialized successfully";
    for (int wait = 0; wait < 300 && bridge.proc.countStderr(listening) < nodes; wait++)
        usleep(100000);
    ASSERT_EQ(bridge.proc.countStderr(listening), nodes)
        << bridge.proc.stdoutText() << bridge.proc.stderrText() << ssh.daemonLog();

    voraFakePeer app;
    ASSERT_EQ(app.connectTo(net.address(0), bridge.msgPort), 0);
    ASSERT_EQ(app.send(0, BRIDGE_REG_APP,
                       "viewer 0 0 640 480 0 " + host + " " + std::to_string(wall.mgr.systemPort) + " 640 480 80 0"),
              0);
    voraFakeMessage msg;
    ASSERT_TRUE(app.waitFor(TESK_STREAM_INFO, msg, 10000)) << bridge.proc.stderrText();
    EXPECT_EQ(msg.payload, "3 26 0 52 1 79 2 ");
    std::vector<std::unique_ptr<fakePixelSender>> senders;
    for (int k = 0; k < nodes; k++) {
        senders.emplace_back(new fakePixelSender(blockBytes, groupBytes));
        ASSERT_EQ(senders.back()->connectTo(net.address(k).c_str(), bridge.streamPort,
                                            fakePixelSender::registration(0, groupBytes, blockBytes, 1)),
                  0);
    }

    // Every node has its stream: the master registers the application with the first
    // wall's orvath, which tells every bridge node where its display nodes are.
    int window = wall.windowOf(0, 15000);
    ASSERT_GE(window, 0) << bridge.proc.stderrText() << wall.mgr.proc.stderrText();
    EXPECT_EQ(wall.windowOf(1, 10000), window);
    usleep(300000);
    sendFrames(senders, 1, 6);
    expectWholeFrames(wall.node(0), wall.node(1), 1, 5);
    ASSERT_FALSE(HasFailure()) << bridge.proc.stderrText() << wall.mgr.proc.stderrText();

    // The first wall's user interface shares the window with the second wall.
    ASSERT_EQ(wall.share(window, host, second.mgr.systemPort), 0);
    int secondWindow = second.windowOf(0, 15000);
    ASSERT_GE(secondWindow, 0) << bridge.proc.stderrText() << second.mgr.proc.stderrText();
    EXPECT_EQ(second.windowOf(1, 10000), secondWindow);
    usleep(300000);
    sendFrames(senders, 7, 14);
    expectWholeFrames(wall.node(0), wall.node(1), 7, 13);
    expectWholeFrames(second.node(0), second.node(1), 9, 13);

    // Both walls end the window: the application is told, every slave drops the instance.
    ASSERT_EQ(wall.quit(window), 0);
    ASSERT_EQ(second.quit(secondWindow), 0);
    EXPECT_TRUE(app.waitFor(APP_QUIT, msg, 10000)) << bridge.proc.stdoutText();
    for (int wait = 0;
         wait < 100 && bridge.proc.stdoutText().find("app instance cleared at node 2") == std::string::npos; wait++)
        usleep(100000);
    EXPECT_NE(bridge.proc.stdoutText().find("app instance cleared at node 1"), std::string::npos);
    EXPECT_NE(bridge.proc.stdoutText().find("app instance cleared at node 2"), std::string::npos);

    voraFakePeer console;
    ASSERT_EQ(console.connectTo(net.address(0), bridge.msgPort), 0);
    ASSERT_EQ(console.sendEmpty(0, BRIDGE_SHUTDOWN), 0);
    EXPECT_EQ(bridge.proc.waitExit(10000), 0);
}

}  // namespace
