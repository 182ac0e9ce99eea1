// The manager client on loopback: settings file, every send form on the wire, whole-message
// reads, trickled headers, peers that vanish mid-message and refused length slots.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "fsClient.h"
#include "loopbackPeer.h"
#include "voraFakePeer.h"
#include "voraLoopbackPair.h"
#include "voraTempDir.h"
#include "voraUtil.h"

namespace
{

// Takes the fields in the order of the client's longest send form. voraMessageRawBytes() wants the
// appCode last, hence the reordering.
std::string wire(int dest, int code, int appCode, const std::string& payload)
{
    return voraMessageRawBytes(dest, code, payload, appCode);
}

// Text goes over the wire with its terminating zero, so "42" is a payload of 3 bytes.
std::string withNul(const char* text) { return std::string(text, strlen(text) + 1); }

// Polls rcvMessage for up to a second while it finds nothing waiting; its last result.
int readUntilAnswer(fsClient& client, voraMessage& msg)
{
    // Zero means that nothing is waiting yet. A positive length or -1 ends the polling.
    int result = 0;
    for (int i = 0; i < 1000 && result == 0; ++i) {
        result = client.rcvMessage(msg);
        if (result == 0)
            vora::usleep(1000);
    }
    return result;
}

// Starts each test with a connected client. connect() can run before acceptPeer() on the same
// thread because the system completes the handshake for a listening socket by itself.
class FsClientTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        client.init(manager.port);
        ASSERT_EQ(client.connect("127.0.0.1"), 0);
        manager.acceptPeer();
        ASSERT_GE(manager.peer, 0);
    }
    loopbackPeer manager;
    fsClient client;
};

}  // namespace

TEST(FsClientInit, ReadsAddressAndPortFromSettings)
{
    voraTempDir dir;
    // The address is the third word of an orvath line, and with two such lines the later one wins.
    std::string settings = dir.write("orvath.conf", "# wall settings\n"
                                                    "orvath wallOne 10.0.0.1\n"
                                                    "systemPort 20002\n"
                                                    "uiPort 20001\n"
                                                    "orvath wallTwo 192.168.7.9\n");
    const char* path = settings.c_str();

    fsClient ui;
    EXPECT_EQ(ui.init(path, "uiPort"), 0);
    ASSERT_NE(ui.serverIP, nullptr);
    EXPECT_STREQ(ui.serverIP, "192.168.7.9");
    EXPECT_EQ(ui.port, 20001);

    // A key that is absent is not an error: init() still returns 0 and the port set beforehand
    // stays.
    fsClient missingKey;
    missingKey.port = 7;
    EXPECT_EQ(missingKey.init(path, "audioPort"), 0);
    EXPECT_EQ(missingKey.port, 7);

    // Replaces the file behind the same path. A port that is not a number also leaves the old
    // value, and with no orvath line serverIP remains null, so connect(nullptr) has no address to
    // use.
    dir.write("orvath.conf", "uiPort notANumber\n");
    fsClient badPort;
    badPort.port = 5;
    EXPECT_EQ(badPort.init(path, "uiPort"), 0);
    EXPECT_EQ(badPort.port, 5);
    EXPECT_EQ(badPort.serverIP, nullptr);
    EXPECT_EQ(badPort.connect(nullptr), -1);

    // Only a settings file that cannot be opened makes init() fail.
    fsClient none;
    EXPECT_EQ(none.init("/nonexistent/orvath.conf", "uiPort"), -1);
    char self[64];
    EXPECT_EQ(none.getSelfIP(nullptr), -1);
    EXPECT_EQ(none.getSelfIP(self), 0);
}

TEST(FsClientConnect, RetriesAfterTheManagerAppears)
{
    int port;
    {
        // Lives just long enough to yield a port number. Once it is gone nothing listens there and
        // the first connect() must fail.
        loopbackPeer gone;
        port = gone.port;
    }
    fsClient client;
    client.init(port);
    EXPECT_EQ(client.connect("127.0.0.1"), -1);
    // The same port is usually free again; bind a manager to it and try once more.
    int bound = 0;
    int listener = voraListenLoopback(bound, "127.0.0.1", port);
    if (listener < 0)
        GTEST_SKIP() << "port taken meanwhile";
    // The same client object is used again, so a failed connect() must leave it able to open a new
    // connection.
    EXPECT_EQ(client.connect("127.0.0.1"), 0);
    close(listener);
}

TEST_F(FsClientTest, EverySendFormOnTheWire)
{
    // The zero byte in the middle shows that the form with an explicit size sends all 3 bytes
    // instead of stopping as a string would.
    const char payload[] = {'a', '\0', 'b'};
    // Forms that lack a destination or appCode send 0 in its place. Numbers travel as decimal text
    // with a terminating zero, and the form with a code alone sends no payload at all.
    struct Case {
        std::function<int()> send;
        std::string expected;
    } cases[] = {
        {[&] { return client.sendMessage(5, 1003, 2, 3, payload); }, wire(5, 1003, 2, std::string(payload, 3))},
        {[&] { return client.sendMessage(6, 1000, 1, "hi there"); }, wire(6, 1000, 1, withNul("hi there"))},
        {[&] { return client.sendMessage(7, 1002, -12); }, wire(7, 1002, 0, withNul("-12"))},
        {[&] { return client.sendMessage(REG_APP, 2, "x"); }, wire(0, REG_APP, 0, std::string("x", 2))},
        {[&] { return client.sendMessage(REG_GRCV, "0 1"); }, wire(0, REG_GRCV, 0, withNul("0 1"))},
        {[&] { return client.sendMessage(10104, 42); }, wire(0, 10104, 0, withNul("42"))},
        {[&] { return client.sendMessage(NOTIFY_APP_SHUTDOWN); }, wire(0, NOTIFY_APP_SHUTDOWN, 0, "")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.send(), 0);
        EXPECT_EQ(manager.readMessage(), c.expected);
    }
    // With no payload only the header is left, which fixes its size at 36 bytes.
    EXPECT_EQ(wire(0, NOTIFY_APP_SHUTDOWN, 0, "").size(), 36u);

    voraMessage built;
    built.init(3, 1000, 0, 2, "a");
    EXPECT_EQ(client.sendMessage(built), 0);
    // 36 header bytes and the 2 of "a" with its zero make 38.
    EXPECT_EQ(manager.readMessage(), std::string(built.getBuffer(), 38));
    built.destroy();
    // After destroy() the message has no buffer left to send.
    EXPECT_EQ(client.sendMessage(built), -1);
    // The first argument of this form is the destination. One with nine digits is refused.
    EXPECT_EQ(client.sendMessage(100000000, 1, 0, "x"), -1);
}

TEST_F(FsClientTest, ReceivesWholeMessagesOnly)
{
    voraMessage msg;
    // Nothing has been sent yet, so the call returns 0 at once and leaves the message without a
    // buffer.
    EXPECT_EQ(client.rcvMessage(msg), 0);
    EXPECT_EQ(msg.getBuffer(), nullptr);

    manager.sendRaw(wire(1001, RCV_INIT, 0, withNul("payload")));
    int result = 0;
    for (int i = 0; i < 1000 && result == 0; ++i) {
        result = client.rcvMessage(msg);
        if (result == 0)
            vora::usleep(1000);
    }
    // The message has 36 + 8 = 44 bytes, and the result leaves out the 9 bytes of the length slot.
    EXPECT_EQ(result, 44 - 9);
    EXPECT_EQ(msg.getCode(), RCV_INIT);
    EXPECT_EQ(msg.getDest(), 1001);
    EXPECT_STREQ(msg.getData(), "payload");
    msg.destroy();

    // A header that trickles in is still read whole.
    std::string trickled = wire(0, 30009, 0, withNul("1 2 3 4 0 "));
    // The first piece ends inside the 9-byte length slot and the second at byte 25, inside the
    // 36-byte header. The reader therefore has to keep partial data together in both places.
    std::thread sender([&] {
        manager.sendRaw(trickled.substr(0, 5));
        vora::usleep(50000);
        manager.sendRaw(trickled.substr(5, 20));
        vora::usleep(50000);
        manager.sendRaw(trickled.substr(25));
    });
    result = 0;
    for (int i = 0; i < 2000 && result == 0; ++i) {
        result = client.rcvMessage(msg);
        if (result == 0)
            vora::usleep(1000);
    }
    sender.join();
    EXPECT_EQ(result, (int)trickled.size() - 9);
    EXPECT_EQ(std::string(msg.getBuffer(), msg.totalLength), trickled);
    msg.destroy();

    manager.sendRaw(wire(0, 1, 0, ""));
    // A header alone counts 36 - 9 = 27, and getData() is null instead of pointing at an empty
    // payload.
    EXPECT_EQ(client.rcvMessageBlk(msg), 27);
    EXPECT_EQ(msg.getData(), nullptr);
    EXPECT_EQ(msg.getSize(), 0);
    msg.destroy();
}

TEST_F(FsClientTest, PeerClosingMidMessageHandsNothingOn)
{
    std::string whole = wire(0, 20001, 0, withNul("7 0 0 100 100 1 0"));
    // Twenty bytes contain the whole length slot, so the client knows how much to expect when the
    // stream ends.
    manager.sendRaw(whole.substr(0, 20));
    manager.dropPeer();
    voraMessage msg;
    int result = readUntilAnswer(client, msg);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(msg.getBuffer(), nullptr);
    // The failure lasts: a later call reports -1 again, not 0 for nothing waiting.
    EXPECT_EQ(client.rcvMessage(msg), -1);
}

// Even a close at a message boundary is -1, which keeps it apart from the 0 of an idle connection.
// The blocking read reports it the same way.
TEST_F(FsClientTest, PeerClosingBetweenMessages)
{
    manager.dropPeer();
    voraMessage msg;
    int result = readUntilAnswer(client, msg);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(client.rcvMessageBlk(msg), -1);
}

TEST(FsClientFraming, InvalidLengthSlotsCloseTheConnection)
{
    // Each slot is built with an explicit length of 9 because of its zero bytes. 35 is one less
    // than the smallest message, the bare header, and " 40" would be a valid length but for its
    // leading space.
    const std::string slots[] = {
        std::string("35\0\0\0\0\0\0\0", 9), std::string("0\0\0\0\0\0\0\0\0", 9), std::string("abc\0\0\0\0\0\0", 9),
        std::string("-100\0\0\0\0\0", 9),   std::string(" 40\0\0\0\0\0\0", 9),
    };
    for (const std::string& slot : slots) {
        loopbackPeer manager;
        fsClient client;
        client.init(manager.port);
        ASSERT_EQ(client.connect("127.0.0.1"), 0);
        manager.acceptPeer();
        // The 40 bytes behind the slot are more than a message of 40 in total would still need, so
        // the refusal cannot be due to missing data.
        manager.sendRaw(slot + std::string(40, 'z'));
        voraMessage msg;
        EXPECT_EQ(client.rcvMessageBlk(msg), -1) << slot;
        EXPECT_EQ(msg.getBuffer(), nullptr);
        // The manager sees the connection go (closed, or reset over the unread bytes).
        char byte;
        // The client object is still alive here, so the connection ends because the client closed
        // it on the bad slot, not through its destructor.
        EXPECT_LE(::recv(manager.peer, &byte, 1, 0), 0);
    }
}
