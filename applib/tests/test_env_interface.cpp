// The control channel: the manager's address from orvath.conf, nodes that retry until
// their master listens, relays in node order, and dropped or stuck nodes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "envInterface.h"
#include "teskTestPeers.h"
#include "voraFreePort.h"
#include "voraLoopbackPair.h"
#include "voraMessage.h"
#include "voraSocketBytes.h"
#include "voraTempDir.h"

namespace
{
// Reads one framed message; its code, or -1 when the connection ended.
int readCode(int fd)
{
    // The first slot of a message holds its total length, so it is read alone to learn how much
    // follows.
    char lengthSlot[VORA_MESSAGE_SLOT_SIZE];
    if (!voraReadExact(fd, lengthSlot, sizeof(lengthSlot)))
        return -1;
    voraMessage msg;
    int total = voraMessage::parseTotalLength(lengthSlot);
    if (total < 0 || msg.init(total) < 0)
        return -1;
    // The total includes the slot already read; only the rest is still to come, and it belongs
    // behind the slot's place in the buffer.
    if (!voraReadExact(fd, msg.getBuffer() + VORA_MESSAGE_SLOT_SIZE, total - VORA_MESSAGE_SLOT_SIZE)) {
        msg.destroy();
        return -1;
    }
    // The code has to be taken out before destroy gives up the message.
    int code = msg.getCode();
    msg.destroy();
    return code;
}

// msgPort is where the nodes connect; the single-node test passes 0 because its master opens no
// server.
teskConfig masterConfig(int msgPort, int nodes)
{
    teskConfig cfg;
    cfg.master = true;
    cfg.nodeNum = nodes;
    cfg.msgPort = msgPort;
    cfg.appID = 0;
    return cfg;
}

// Nodes are taken only while checkClients is being called, so this polls for up to about 5
// seconds. It returns silently when time runs out, so callers check slaveCount themselves.
void acceptNodes(envInterface& master, int count)
{
    for (int i = 0; i < 500 && master.slaveCount < count; i++) {
        master.checkClients();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
}  // namespace

// orvath.conf is looked for in the working directory, so the test moves into an empty temporary
// one, tries init without the file and then with it.
TEST(envInterface, MasterTakesTheManagerFromOrvathConf)
{
    fakeManager manager;
    ASSERT_EQ(manager.start(), 0);
    voraTempDir dir;
    char previous[4096];
    // The working directory belongs to the whole process and has to be restored at the end for the
    // tests that follow.
    ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);

    teskConfig cfg = masterConfig(0, 1);
    {
        envInterface missing;
        testing::internal::CaptureStderr();
        EXPECT_EQ(missing.init(cfg), -1);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("envInterface: cannot find the file [orvath.conf]"), std::string::npos) << log;
    }
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before init reads it.
    std::ofstream("orvath.conf") << "orvath wall 127.0.0.1\nsystemPort " << manager.port() << "\nuiPort 1\n";
    {
        envInterface channel;
        EXPECT_EQ(channel.init(cfg), 0);
        EXPECT_EQ(channel.server, nullptr);
        // The fake manager accepts in the background, so the connection may be counted a little
        // after init returns.
        for (int i = 0; i < 200 && manager.connections() == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(manager.connections(), 1);
    }
    ASSERT_EQ(chdir(previous), 0);
}

// A node started before its master must keep trying inside init, then exchange messages both ways
// once the master is there.
TEST(envInterface, NodeRetriesUntilTheMasterListens)
{
    fakeManager manager;
    ASSERT_EQ(manager.start(), 0);
    int msgPort = voraFreePort();
    teskConfig nodeCfg;
    nodeCfg.master = false;
    nodeCfg.nodeNum = 2;
    nodeCfg.msgPort = msgPort;
    snprintf(nodeCfg.masterIP, sizeof(nodeCfg.masterIP), "127.0.0.1");

    // The retry line is printed from the node's thread, so the capture starts before that thread
    // and ends after its join.
    testing::internal::CaptureStdout();
    std::atomic<bool> connected{false};
    envInterface node;
    // init does not return until the master can be reached, so it needs its own thread; connected
    // is atomic because both threads use it.
    std::thread nodeThread([&] {
        node.init(nodeCfg);
        connected = true;
    });
    // Nothing listens on msgPort during this time, so init must still be trying.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(connected);

    envInterface master;
    teskConfig cfg = masterConfig(msgPort, 2);
    ASSERT_EQ(master.init(cfg, "127.0.0.1", manager.port()), 0);
    ASSERT_NE(master.server, nullptr);
    acceptNodes(master, 1);
    nodeThread.join();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(connected);
    EXPECT_EQ(master.slaveCount, 1);
    EXPECT_NE(out.find("envInterface::init() : retry to connect to master"), std::string::npos) << out;
    EXPECT_NE(out.find("teskClient 0 connected"), std::string::npos) << out;

    // The node's messages reach the master, and the master's reach the node.
    ASSERT_EQ(node.sendMessage(TESK_CONNECTION_DONE), 0);
    voraMessage msg;
    int got = 0;
    // readClientMsg gives 0 while nothing has arrived; the loop ends on a message (1) or a lost
    // node (-1).
    for (int i = 0; i < 200 && got == 0; i++) {
        got = master.readClientMsg(msg, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(got, 1);
    EXPECT_EQ(msg.getCode(), TESK_CONNECTION_DONE);
    msg.destroy();
    EXPECT_EQ(master.msgToClient(0, TESK_CHECK_LATENCY), 0);
    voraMessage relayed;
    int read = 0;
    for (int i = 0; i < 200 && read <= 0; i++) {
        read = node.rcvMessage(relayed);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(read, 0);
    EXPECT_EQ(relayed.getCode(), TESK_CHECK_LATENCY);
    relayed.destroy();
    // A node may not relay.
    EXPECT_EQ(node.distributeMessage(TESK_RESEND_FRAME), -1);
    EXPECT_EQ(node.checkClients(), -1);
}

// Three raw sockets play the nodes, which together with the master makes nodeNum 4. One closes,
// one never reads and one drains; only the last may remain.
TEST(envInterface, ClosedAndStuckNodesAreDroppedWhileOthersAreServed)
{
    fakeManager manager;
    ASSERT_EQ(manager.start(), 0);
    int msgPort = voraFreePort();
    envInterface master;
    teskConfig cfg = masterConfig(msgPort, 4);
    ASSERT_EQ(master.init(cfg, "127.0.0.1", manager.port()), 0);

    // The order of connecting fixes the indexes used below: stuck is 0, live is 1 and closing is
    // 2.
    int stuck = voraConnectLoopback(msgPort);
    int live = voraConnectLoopback(msgPort);
    int closing = voraConnectLoopback(msgPort);
    ASSERT_GE(stuck, 0);
    ASSERT_GE(live, 0);
    ASSERT_GE(closing, 0);
    acceptNodes(master, 3);
    ASSERT_EQ(master.slaveCount, 3);

    close(closing);
    voraMessage probe;
    int result = 0;
    // The master notices a closed node when it reads from it: 0 until the end of the stream is
    // seen, then -1. The slot turns null and the other indexes stay as they are.
    for (int i = 0; i < 200 && result == 0; i++) {
        result = master.readClientMsg(probe, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(master.slaves[2], nullptr);
    EXPECT_EQ(master.msgToClient(2, TESK_RESEND_FRAME), -1);

    // The live node drains; the stuck one never reads, so its socket fills up.
    std::atomic<int> received{0};
    // Ends at the first other code or at -1, when the connection is shut down.
    std::thread reader([&] {
        while (readCode(live) == TESK_STREAM_INFO)
            received++;
    });
    // 40 messages of 256 KiB make 10 MiB for each node; the test relies on that being more than
    // the unread socket can take.
    const int messages = 40;
    std::string big(256 * 1024, 'x');
    voraMessage msg;
    // The extra byte sends the text's closing NUL along.
    ASSERT_GT(msg.init(0, TESK_STREAM_INFO, 0, (int)big.size() + 1, big.c_str()), 0);
    testing::internal::CaptureStdout();
    // The result stays 0 even in the round that loses node 0, since the live node is still served.
    for (int i = 0; i < messages; i++)
        EXPECT_EQ(master.distributeMessage(msg), 0);
    std::string out = testing::internal::GetCapturedStdout();
    msg.destroy();
    EXPECT_EQ(master.slaves[0], nullptr);
    EXPECT_NE(out.find("connection to client 0 was terminated"), std::string::npos);
    EXPECT_EQ(master.liveClients(), 1);
    for (int i = 0; i < 500 && received < messages; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Shutting the socket down ends the reader's blocking read, so the join can finish. The
    // descriptor is closed only after the join, while no thread uses it any more.
    shutdown(live, SHUT_RDWR);
    master.slaves[1]->close();
    reader.join();
    EXPECT_EQ(received, messages);
    close(stuck);
    close(live);
}
