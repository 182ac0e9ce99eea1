// A bridge of three nodes, each keldrin in a network namespace of the test's own (every
// node binds the same stream ports): an application streams a third of its blocks to each
// node, and two stand-in walls on the host get every block of every frame, byte for byte,
// from all three nodes in step. Slaves are started by hand here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fakePixelSender.h"
#include "voraBridgeProcess.h"
#include "voraChildProcess.h"
#include "voraFakePeer.h"
#include "voraFakeWallManager.h"
#include "voraMessageCodes.h"
#include "voraNetnsRig.h"
#include "wallNodeStandIn.h"

namespace
{

const int blockBytes = 64 * 64 * 3 + 128;
const int groupBytes = 4 * blockBytes;
const int columns = 10, rows = 8;
const int nodes = 3;
// The balanced split of 80 blocks over three nodes.
const int lastBlock[nodes] = {26, 52, 79};

void sendFrames(std::vector<std::unique_ptr<fakePixelSender>>& senders, int first, int last)
{
    for (int frame = first; frame <= last; frame++) {
        int start = 0;
        for (int k = 0; k < nodes; k++) {
            for (int block = start; block <= lastBlock[k]; block += 4)
                ASSERT_EQ(senders[k]->sendPixels(frame, 0, block, std::min(4, lastBlock[k] - block + 1)), 0);
            ASSERT_EQ(senders[k]->sendControl(frame, 0), 0);
            start = lastBlock[k] + 1;
        }
        usleep(30000);
    }
}

void answerAsWall(voraFakeWallManager& wall, int windowID, const std::string& host, wallNodeStandIn& left,
                  wallNodeStandIn& right)
{
    ASSERT_EQ(wall.send(0, VORA_INIT_MSG, std::to_string(windowID) + " 8388608 65536 9000"), 0);
    ASSERT_EQ(wall.send(0, TESK_CONNECT_TO_RCV_PORT,
                        "4000 2 " + host + " " + std::to_string(left.listPort()) + " 0 " + host + " " +
                            std::to_string(right.listPort()) + " 1"),
              0);
    ASSERT_EQ(wall.send(0, TESK_STREAM_INFO, "0 0 640 480 0 0 0 320 480 0 320 0 320 480 1"), 0);
}

void expectWholeFrames(wallNodeStandIn& left, wallNodeStandIn& right, int first, int last)
{
    std::set<int> leftBlocks, rightBlocks;
    for (int id = 0; id < columns * rows; id++)
        (id % columns < columns / 2 ? leftBlocks : rightBlocks).insert(id);
    for (int frame = first; frame <= last; frame++) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        ASSERT_TRUE(left.waitForFrame(frame, 10000));
        ASSERT_TRUE(right.waitForFrame(frame, 10000));
        EXPECT_EQ(left.blocksOf(frame), leftBlocks);
        EXPECT_EQ(right.blocksOf(frame), rightBlocks);
    }
    EXPECT_EQ(left.damagedBlocks(), 0);
    EXPECT_EQ(right.damagedBlocks(), 0);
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

}  // namespace
