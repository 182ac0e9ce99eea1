// The bridge's control channel against raw loopback peers: stable client indexes, round-robin
// reads, broken and stalled framing, the send forms on the wire, distribution, the client
// role, shutdown and a port that cannot be bound.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "messageInterface.h"
#include "voraFakePeer.h"
#include "voraFreePort.h"

namespace
{

using clock_type = std::chrono::steady_clock;

// Reads until a message comes or the time is up; its result (index + 1), 0 on time-out.
// Results of passes that served no message (0) are skipped; a -1 is returned at once.
int readWithin(messageInterface& channel, voraMessage& msg, int ms)
{
    auto end = clock_type::now() + std::chrono::milliseconds(ms);
    while (clock_type::now() < end) {
        int result = channel.readMsg(&msg, 100000);
        if (result != 0)
            return result;
    }
    return 0;
}

bool waitForClients(messageInterface& channel, int count, int ms = 5000)
{
    auto end = clock_type::now() + std::chrono::milliseconds(ms);
    while (clock_type::now() < end) {
        if (channel.clientCount() >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string payloadOf(voraMessage& msg) { return msg.getData() ? std::string(msg.getData()) : std::string(); }

class MasterChannel : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        port = voraFreePort();
        ASSERT_GT(port, 0);
        msgInfConfig cfg;
        cfg.master = true;
        cfg.serverPort = port;
        ASSERT_EQ(channel.init(cfg), 0);
    }
    // A peer connected in turn, so that its index is the next one.
    voraFakePeer& addPeer()
    {
        peers.emplace_back(new voraFakePeer());
        int before = channel.clientCount();
        EXPECT_EQ(peers.back()->connectTo("127.0.0.1", port), 0);
        EXPECT_TRUE(waitForClients(channel, before + 1));
        return *peers.back();
    }

    int port = 0;
    messageInterface channel;
    std::vector<std::unique_ptr<voraFakePeer>> peers;
};

TEST_F(MasterChannel, IndexesStayStableAndReadsGoRoundRobin)
{
    voraFakePeer& first = addPeer();
    voraFakePeer& second = addPeer();
    voraFakePeer& third = addPeer();
    voraMessage msg;

    // Both ready: the lower index at or after the round-robin point first, then the other.
    ASSERT_EQ(first.send(0, 1005, "from zero"), 0);
    ASSERT_EQ(third.send(0, 1005, "from two"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(readWithin(channel, msg, 3000), 1);
    EXPECT_EQ(msg.clientID, 0);
    EXPECT_EQ(payloadOf(msg), "from zero");
    msg.destroy();
    ASSERT_EQ(readWithin(channel, msg, 3000), 3);
    EXPECT_EQ(payloadOf(msg), "from two");
    msg.destroy();

    // A peer that goes keeps its slot empty; the next connection gets a new index.
    second.disconnect();
    EXPECT_EQ(readWithin(channel, msg, 3000), -1);
    EXPECT_FALSE(channel.isConnected(1));
    voraFakePeer& fourth = addPeer();
    EXPECT_EQ(channel.clientCount(), 4);
    ASSERT_EQ(fourth.send(7, 1200, "late"), 0);
    ASSERT_EQ(readWithin(channel, msg, 3000), 4);
    EXPECT_EQ(msg.getDest(), 7);
    msg.destroy();
    ASSERT_EQ(third.send(0, 1005, "still two"), 0);
    ASSERT_EQ(readWithin(channel, msg, 3000), 3);
    msg.destroy();

    // Nothing is written to the dropped slot; the live ones still get their messages.
    EXPECT_EQ(channel.msgToClient(1, 0, 30102, "x"), -1);
    EXPECT_EQ(channel.msgToClient(9, 0, 30102, "x"), -1);
    EXPECT_EQ(channel.msgToClient(3, 0, 30102, "four"), 0);
    voraFakeMessage got;
    ASSERT_TRUE(fourth.receive(got, 3000));
    EXPECT_EQ(got.payload, "four");
}

TEST_F(MasterChannel, NoClientsTimesOut)
{
    voraMessage msg;
    EXPECT_EQ(channel.readMsg(&msg, 50000), 0);
}

TEST_F(MasterChannel, BadLengthsDropOnlyTheirPeer)
{
    // Length slots that are short of a header, not a number, or beyond the cap.
    const std::vector<std::string> slots = {std::string("00000035\0", 9), std::string("abc\0\0\0\0\0\0", 9),
                                            std::string("-0000100\0", 9), std::string("99999999\0", 9)};
    for (const std::string& slot : slots) {
        SCOPED_TRACE(slot.c_str());
        voraFakePeer& bad = addPeer();
        int badIndex = channel.clientCount() - 1;
        voraFakePeer& good = addPeer();
        ASSERT_EQ(bad.sendRaw(slot + std::string(64, 'x')), 0);
        ASSERT_EQ(good.send(0, 1009, "fine"), 0);
        voraMessage msg;
        bool gotGood = false, dropped = false;
        for (int pass = 0; pass < 4 && !(gotGood && dropped); pass++) {
            int result = readWithin(channel, msg, 3000);
            if (result == -1)
                dropped = true;
            else if (result == badIndex + 2) {
                gotGood = payloadOf(msg) == "fine";
                msg.destroy();
            }
        }
        EXPECT_TRUE(dropped);
        EXPECT_TRUE(gotGood);
        EXPECT_FALSE(channel.isConnected(badIndex));
        EXPECT_TRUE(bad.waitClosed(3000));
    }
}

TEST_F(MasterChannel, StalledPeerDoesNotHoldUpOthers)
{
    voraFakePeer& slow = addPeer();
    voraFakePeer& quick = addPeer();
    std::string whole = voraMessageBytes(3, 1003, "0 10 20");
    // Part of the length slot, then part of the body: neither blocks the reader.
    ASSERT_EQ(slow.sendRaw(whole.substr(0, 5)), 0);
    voraMessage msg;
    EXPECT_EQ(readWithin(channel, msg, 300), 0);
    ASSERT_EQ(slow.sendRaw(whole.substr(5, 20)), 0);
    ASSERT_EQ(quick.send(0, 1009, "quick"), 0);
    ASSERT_EQ(readWithin(channel, msg, 3000), 2);
    EXPECT_EQ(payloadOf(msg), "quick");
    msg.destroy();
    ASSERT_EQ(slow.sendRaw(whole.substr(25)), 0);
    ASSERT_EQ(readWithin(channel, msg, 3000), 1);
    EXPECT_EQ(std::string(msg.getBuffer(), msg.totalLength), whole);
    msg.destroy();

    // Several messages in one burst all come out, though the socket holds nothing more.
    ASSERT_EQ(
        quick.sendRaw(voraMessageBytes(0, 1005, "a") + voraMessageBytes(0, 1006, "b") + voraMessageBytes(0, 1007, "c")),
        0);
    for (int code : {1005, 1006, 1007}) {
        ASSERT_EQ(readWithin(channel, msg, 3000), 2);
        EXPECT_EQ(msg.getCode(), code);
        msg.destroy();
    }

    // A peer that leaves half way through a message is dropped; nothing half-read comes out.
    ASSERT_EQ(slow.sendRaw(whole.substr(0, 30)), 0);
    EXPECT_EQ(readWithin(channel, msg, 300), 0);
    slow.disconnect();
    EXPECT_EQ(readWithin(channel, msg, 3000), -1);
    EXPECT_FALSE(channel.isConnected(0));
}

TEST_F(MasterChannel, SendFormsOnTheWire)
{
    voraFakePeer& peer = addPeer();
    struct sendCase {
        const char* what;
        std::function<int()> send;
        std::string bytes;
    };
    std::vector<sendCase> cases = {
        {"no payload", [&] { return channel.msgToClient(0, 4, 30101); }, voraMessageRawBytes(4, 30101, "")},
        {"text", [&] { return channel.msgToClient(0, 5, 30102, "0 8388608 65536 9000"); },
         voraMessageBytes(5, 30102, "0 8388608 65536 9000")},
        {"number", [&] { return channel.msgToClient(0, 6, 50000, 12); }, voraMessageBytes(6, 50000, "12")},
        {"server form", [&] { return channel.msgToServer(0, 50002); }, voraMessageRawBytes(0, 50002, "")},
        {"server text", [&] { return channel.msgToServer(2, 1014, "host 5"); }, voraMessageBytes(2, 1014, "host 5")},
        {"server number", [&] { return channel.msgToServer(1, 50007, -3); }, voraMessageBytes(1, 50007, "-3")},
    };
    for (sendCase& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.send(), 0);
        voraFakeMessage got;
        ASSERT_TRUE(peer.receive(got, 3000));
        std::string raw = c.bytes;
        EXPECT_EQ(got.code, atoi(raw.substr(18, 9).c_str()));
        EXPECT_EQ(got.dest, atoi(raw.substr(9, 9).c_str()));
        EXPECT_EQ(got.appCode, 0);
        EXPECT_EQ(got.raw, raw.substr(36));
    }
}

TEST_F(MasterChannel, DistributeReachesLiveSlotsAndReportsFailures)
{
    voraFakePeer& a = addPeer();
    voraFakePeer& b = addPeer();
    voraFakePeer& c = addPeer();
    b.disconnect();
    voraMessage msg;
    ASSERT_EQ(readWithin(channel, msg, 3000), -1);  // slot 1 is empty now

    const int list[] = {0, 1, 2, 17};
    EXPECT_EQ(channel.distributeMessage(50011, 3, list, 4), 0);
    EXPECT_EQ(channel.distributeMessage(50006, 4, "app 0 0 10 10", list, 4), 0);
    for (voraFakePeer* peer : {&a, &c}) {
        voraFakeMessage got;
        ASSERT_TRUE(peer->receive(got, 3000));
        EXPECT_EQ(got.code, 50011);
        EXPECT_EQ(got.dest, 3);
        EXPECT_FALSE(got.hasPayload);
        ASSERT_TRUE(peer->receive(got, 3000));
        EXPECT_EQ(got.code, 50006);
        EXPECT_EQ(got.payload, "app 0 0 10 10");
    }

    // A peer reset under a write whose slot the reader has not emptied yet: the failure is
    // reported, the other peer still gets the message.
    struct linger hard = {1, 0};
    setsockopt(c.socketFd(), SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
    c.disconnect();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int result = 0;
    int attempts = 0;
    while (attempts < 3 && result == 0) {
        result = channel.distributeMessage(1200, 0, "object", list, 4);
        attempts++;
    }
    EXPECT_EQ(result, -1);
    std::vector<voraFakeMessage> objects = a.collect(1200, 300);
    EXPECT_EQ((int)objects.size(), attempts);
}

TEST(MessageInterface, ClientRoleReachesMasterAsIndexZero)
{
    int port = voraFreePort();
    ASSERT_GT(port, 0);
    messageInterface master;
    msgInfConfig masterCfg;
    masterCfg.serverPort = port;
    ASSERT_EQ(master.init(masterCfg), 0);

    messageInterface client;
    msgInfConfig cfg;
    cfg.master = false;
    snprintf(cfg.masterIP, sizeof(cfg.masterIP), "127.0.0.1");
    cfg.serverPort = port;
    ASSERT_EQ(client.init(cfg), 0);
    ASSERT_TRUE(waitForClients(master, 1));

    ASSERT_EQ(client.msgToServer(0, BRIDGE_REG_SLAVE, 2), 0);
    voraMessage msg;
    ASSERT_EQ(readWithin(master, msg, 3000), 1);
    EXPECT_EQ(msg.getCode(), BRIDGE_REG_SLAVE);
    EXPECT_EQ(payloadOf(msg), "2");
    msg.destroy();
    ASSERT_EQ(master.msgToClient(0, 0, BRIDGE_INIT_SLAVE, "1 2 3"), 0);
    ASSERT_EQ(readWithin(client, msg, 3000), 1);
    EXPECT_EQ(payloadOf(msg), "1 2 3");
    msg.destroy();

    const int list[] = {0};
    EXPECT_EQ(client.distributeMessage(50002, 0, list, 1), -1);
    EXPECT_EQ(client.waitForConnection(), -1);
    EXPECT_EQ(readWithin(master, msg, 300), 0);  // the refused distribution sent nothing
}

TEST(MessageInterface, ShutdownEndsAcceptingAndWakesAWaitingReader)
{
    int port = voraFreePort();
    ASSERT_GT(port, 0);
    messageInterface master;
    msgInfConfig cfg;
    cfg.serverPort = port;
    ASSERT_EQ(master.init(cfg), 0);

    std::thread reader([&] {
        voraMessage msg;
        while (master.readMsg(&msg, -1) > 0)
            msg.destroy();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = clock_type::now();
    EXPECT_EQ(master.shutdown(), 0);
    reader.join();
    EXPECT_LT(clock_type::now() - start, std::chrono::seconds(5));

    voraFakePeer late;
    EXPECT_EQ(late.connectTo("127.0.0.1", port, 300), -1);
    EXPECT_EQ(master.clientCount(), 0);
}

TEST(MessageInterface, PortInUseFailsInit)
{
    int port = voraFreePort();
    ASSERT_GT(port, 0);
    messageInterface first, second;
    msgInfConfig cfg;
    cfg.serverPort = port;
    ASSERT_EQ(first.init(cfg), 0);
    EXPECT_EQ(second.init(cfg), -1);
}

}  // namespace
