// The performance daemon over loopback: the wire bytes of its messages, fan-out from a
// sender to subscribers, the record callback, and clients that misbehave.
#include "ZORBELnet_perfDaemonClient_c.h"
#include "ZORBELnet_perfDaemon_c.h"
#include "ZORBELnet_perfMonitor_c.h"
#include "ZORBELnet_tcpClient_c.h"
#include "ZORBELnet_tcpServer_c.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <thread>

using Daemon = ZORBELnet_perfDaemon_c;
using DaemonClient = ZORBELnet_perfDaemonClient_c;
using Client = ZORBELnet_tcpClient_c;

namespace
{

// Drives the daemon and its clients from a single thread, so the daemon does nothing until a test
// runs one of its passes. Tests therefore write to a socket, pump the daemon, and only then read
// what it sent on. A message on the wire is a 4-byte length in the machine's own byte order
// followed by that many bytes, and a client takes its role by sending a tag as its first message.
// The fixture holds a daemon with its log, while the later client and monitor tests put a bare
// listener in the daemon's place to see the raw bytes.
std::string frame(const std::string& body, int length)
{
    std::string out(4, '\0');
    memcpy(&out[0], &length, 4);
    return out + body;
}

// Announces the true length; the two-argument form lets a test announce a false one.
std::string frame(const std::string& body) { return frame(body, (int)body.size()); }

// Keeps the terminating NUL as part of the body, so "TIME=1 hello" becomes 13 bytes, not 12.
std::string withNul(const char* text) { return std::string(text, strlen(text) + 1); }

// A failed ASSERT leaves only this helper; the calling test is marked failed but runs on.
void sendRaw(Client& c, const std::string& bytes)
{
    int count = (int)bytes.size();
    ASSERT_EQ(c.write(bytes.data(), &count, Client::BLOCKING), Client::OK);
}

// Reads exactly n bytes. The daemon does not run meanwhile, so it must already have sent them;
// asking for too many fails after the 10 second limit, which stays set on the client. EXPECT is
// used because ASSERT cannot return from a function that yields a value.
std::string readRaw(Client& c, int n)
{
    std::string out((size_t)n, '\0');
    c.setTimeOut(10);
    int count = n;
    EXPECT_EQ(c.read(&out[0], &count, Client::BLOCKING), Client::OK);
    return out;
}

// A daemon on a free port whose log goes to a temporary file.
struct DaemonFixture : testing::Test {
    // Must stay declared before the daemon, whose initializer takes this pointer.
    FILE* log = tmpfile();
    Daemon daemon{log};
    int port = 0;

    void SetUp() override
    {
        ASSERT_NE(log, nullptr);
        // Port 0 lets the kernel pick a free port, so the tests do not collide with other
        // programs; 8 is the number of clients the daemon will hold.
        ASSERT_EQ(daemon.init(0, 8), Daemon::OK);
        port = daemon.getSelfPort();
    }
    void TearDown() override
    {
        // The daemon object outlives this function, so its sockets go down before the log it was
        // given is closed.
        daemon.closeDownSockets();
        fclose(log);
    }

    // Runs passes until the condition holds; bounded so a fault fails instead of hanging.
    bool pumpUntil(const std::function<bool()>& done)
    {
        // With the sleep of 500 microseconds, 4000 passes last at least 2 seconds. The condition
        // is tested after a pass, so at least one pass runs even if it already holds.
        for (int i = 0; i < 4000; i++) {
            EXPECT_EQ(daemon.process(), Daemon::OK);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return false;
    }
    // For effects that show no outward sign, such as the daemon taking in a tag; where a condition
    // can be tested, pumpUntil is the surer choice.
    void pump(int passes)
    {
        for (int i = 0; i < passes; i++) {
            daemon.process();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    // Connects a raw client and waits until the daemon holds it.
    void attach(Client& c)
    {
        // Taken before connecting, as the wait looks for exactly one client more. The connect
        // itself succeeds without the daemon, because the kernel queues it on the listener; the
        // passes are what accept it.
        int before = daemon.clientCount();
        ASSERT_GE(c.connectToServer("127.0.0.1", port), 0);
        ASSERT_TRUE(pumpUntil([&] { return daemon.clientCount() == before + 1; }));
    }
    std::string logged()
    {
        fflush(log);
        // The position is the file's size only because the stream rests at its end between calls.
        long end = ftell(log);
        std::string out((size_t)end, '\0');
        rewind(log);
        out.resize(fread(&out[0], 1, out.size(), log));
        // Going back to the end lets the daemon's next record append, and C requires a reposition
        // between reading and writing one stream.
        fseek(log, 0, SEEK_END);
        return out;
    }
};

}  // namespace

TEST_F(DaemonFixture, FanOutFromSenderToSubscriber)
{
    Client subscriber, sender, bystander;
    attach(subscriber);
    attach(sender);
    attach(bystander);
    sendRaw(subscriber, frame(withNul(DaemonClient::SUBSCRIBER_TAG)));
    sendRaw(sender, frame(withNul(DaemonClient::SENDER_TAG)));
    // Both tags must be taken in before the record is sent, or it could be handed out while the
    // subscriber is not yet known as one.
    pump(20);
    sendRaw(sender, frame(withNul("TIME=1 hello")));
    EXPECT_TRUE(pumpUntil([&] { return subscriber.isReadyToRead() == Client::READY_TO_READ; }));
    EXPECT_EQ(readRaw(subscriber, 4 + 13), frame(withNul("TIME=1 hello")))
        << "length prefix and the record with its NUL";
    EXPECT_EQ(bystander.isReadyToRead(), Client::NOT_READY) << "an unclassified client receives nothing";
    EXPECT_EQ(sender.isReadyToRead(), Client::NOT_READY);

    // The same tag sent again is an ordinary record.
    sendRaw(sender, frame(withNul(DaemonClient::SENDER_TAG)));
    EXPECT_TRUE(pumpUntil([&] { return subscriber.isReadyToRead() == Client::READY_TO_READ; }));
    // 29 is the length of the tag with its NUL.
    EXPECT_EQ(readRaw(subscriber, 4 + 29), frame(withNul(DaemonClient::SENDER_TAG)));
    // In the log a newline stands where the record had its NUL.
    EXPECT_EQ(logged(), "TIME=1 hello\n" + std::string(DaemonClient::SENDER_TAG) + "\n")
        << "the first tag is neither logged nor distributed";
}

TEST_F(DaemonFixture, MonitorSendsRecordsToASubscribingClient)
{
    DaemonClient viewer(1);
    ASSERT_EQ(viewer.connectToServer("127.0.0.1", port), DaemonClient::OK);
    ZORBELnet_perfMonitor_c monitor;
    ASSERT_EQ(monitor.initSendStats("127.0.0.1", port), ZORBELnet_perfMonitor_c::OK);
    ASSERT_TRUE(pumpUntil([&] { return daemon.clientCount() == 2; }));
    // Accepted clients are not yet classified; these passes let the viewer's tag arrive before the
    // record does.
    pump(20);
    // Larger than 4294967295, so a counter or a text conversion cut to 32 bits would show in the
    // record.
    monitor.incrementDataRead(5000000000UL);
    ASSERT_EQ(monitor.sendStats("stream", "note"), ZORBELnet_perfMonitor_c::OK);
    ASSERT_TRUE(pumpUntil([&] { return viewer.isReadyToRead() == DaemonClient::READY_TO_READ; }));
    char* data = nullptr;
    int size = 0;
    ASSERT_EQ(viewer.read(&data, &size, DaemonClient::BLOCKING), DaemonClient::OK);
    std::string record(data, (size_t)size);
    free(data);
    EXPECT_EQ(record, withNul(monitor.getRecord()));
    EXPECT_NE(record.find("STREAM_INFO=stream COMMENT=note"), std::string::npos);
    EXPECT_NE(record.find("TOTAL_READ=5000000000"), std::string::npos);
    // data still holds the freed pointer here, so the checks below prove that a read without a
    // message resets both outputs.
    EXPECT_EQ(viewer.read(&data, &size, DaemonClient::NON_BLOCKING), DaemonClient::NON_BLOCKING_HAS_NO_DATA);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0);
}

// The daemon hands back the pointer given to intercept, here the test's call counter. The record
// is a heap block the callback may free and replace, provided the new block also comes from malloc
// and the size is updated: "changed" with its NUL is 8.
static int skipMarked(DaemonClient*, char** data, int* size, void* calls)
{
    ++*(int*)calls;
    if (strncmp(*data, "skip", 4) == 0)
        return Daemon::SKIP_DISTRIBUTION;
    // Replace the record; the daemon frees what the callback leaves.
    free(*data);
    *data = strdup("changed");
    *size = 8;
    return Daemon::OK;
}

TEST_F(DaemonFixture, RecordCallbackCanSkipOrReplace)
{
    int calls = 0;
    daemon.intercept(skipMarked, &calls);
    Client subscriber, sender;
    attach(subscriber);
    attach(sender);
    sendRaw(subscriber, frame(withNul(DaemonClient::SUBSCRIBER_TAG)));
    pump(10);
    sendRaw(sender, frame(withNul("skip me")));
    sendRaw(sender, frame(withNul("keep me")));
    // The subscriber's tag does not reach the callback, so the two records make exactly two calls.
    // The sender never sent a tag: a client without a role may still supply records.
    ASSERT_TRUE(pumpUntil([&] { return calls == 2; }));
    pump(5);
    EXPECT_EQ(readRaw(subscriber, 4 + 8), frame(withNul("changed")));
    // The skipped record left no bytes behind, not even a length prefix.
    EXPECT_EQ(subscriber.isReadyToRead(), Client::NOT_READY);
    EXPECT_EQ(logged(), "changed\n");
}

static void countConnections(DaemonClient* client, void* count)
{
    EXPECT_NE(client, nullptr);
    ++*(int*)count;
}

// Calls checkForNewClients directly because the test needs the status of each single accept. Both
// connects succeed, since the kernel completes them before the daemon looks; the refusal comes
// only when the daemon takes the second one and finds its one place filled.
TEST(PerfDaemon, FullTableRefusesClients)
{
    Daemon daemon(nullptr);
    ASSERT_EQ(daemon.init(0, 1), Daemon::OK);
    int connections = 0;
    daemon.interceptNewConnection(countConnections, &connections);
    Client first, second;
    ASSERT_GE(first.connectToServer("127.0.0.1", daemon.getSelfPort()), 0);
    ASSERT_GE(second.connectToServer("127.0.0.1", daemon.getSelfPort()), 0);
    testing::internal::CaptureStdout();
    int firstStatus = Daemon::NO_NEW_CONNECTION, secondStatus = Daemon::NO_NEW_CONNECTION;
    for (int i = 0; i < 2000 && firstStatus == Daemon::NO_NEW_CONNECTION; i++)
        firstStatus = daemon.checkForNewClients();
    for (int i = 0; i < 2000 && secondStatus == Daemon::NO_NEW_CONNECTION; i++)
        secondStatus = daemon.checkForNewClients();
    // Capture ends before the checks, so their failure messages are not swallowed with the
    // daemon's output.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(firstStatus, Daemon::NEW_CONNECTION_ESTABLISHED);
    EXPECT_EQ(secondStatus, Daemon::TOO_MANY_CLIENTS);
    // The refused client did not reach the connection callback.
    EXPECT_EQ(connections, 1);
    // Searching backwards from position 0 can match only there, so this tests for a prefix. The
    // port is the client's own end, which the daemon sees as the remote one.
    EXPECT_EQ(
        out.rfind("ZORBELnet_perfDaemon_c: New Client: 127.0.0.1:" + std::to_string(first.getSelfPort()) + "\n", 0),
        0u);
    EXPECT_EQ(daemon.clientCount(), 1);

    Daemon taken(nullptr);
    testing::internal::CaptureStdout();
    // The first daemon still listens on this port, so the bind must fail.
    EXPECT_EQ(taken.init(daemon.getSelfPort(), 4), Daemon::FAILED);
    testing::internal::GetCapturedStdout();
    Daemon noTable(nullptr);
    EXPECT_EQ(noTable.init(0, 0), Daemon::MEM_ALLOC_ERR);
}

TEST_F(DaemonFixture, BadLengthsRemoveOnlyThatClient)
{
    Client subscriber, good;
    attach(subscriber);
    attach(good);
    sendRaw(subscriber, frame(withNul(DaemonClient::SUBSCRIBER_TAG)));
    pump(10);
    // A negative length, the largest int, to which the 4 prefix bytes cannot be added without
    // overflow, and the first size above the limit.
    for (int length : {-1, 0x7fffffff, DaemonClient::MAX_MESSAGE_SIZE + 1}) {
        Client bad;
        attach(bad);
        testing::internal::CaptureStdout();
        // Only the four length bytes are sent, so the daemon must refuse on the announced length
        // without waiting for a body.
        sendRaw(bad, frame("", length));
        // The subscriber and the good client are the two that must remain.
        bool removed = pumpUntil([&] { return daemon.clientCount() == 2; });
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(removed) << length;
        EXPECT_NE(out.find("sent a message length of " + std::to_string(length) + ", refused"), std::string::npos);
    }
    sendRaw(good, frame(withNul("still here")));
    ASSERT_TRUE(pumpUntil([&] { return subscriber.isReadyToRead() == Client::READY_TO_READ; }));
    EXPECT_EQ(readRaw(subscriber, 4 + 11), frame(withNul("still here")));
}

TEST_F(DaemonFixture, ShortAndUnterminatedMessagesStayInsideTheirBytes)
{
    Client subscriber, sender;
    attach(subscriber);
    attach(sender);
    sendRaw(subscriber, frame(withNul(DaemonClient::SUBSCRIBER_TAG)));
    pump(10);
    // Shorter than a tag: not a tag, an ordinary record; and a record without its NUL.
    sendRaw(sender, frame("$$ZORB"));
    sendRaw(sender, frame("abc"));
    sendRaw(sender, frame(""));
    // Each record gets its newline even without a NUL, so the empty one shows as a blank line.
    ASSERT_TRUE(pumpUntil([&] { return logged() == "$$ZORB\nabc\n\n"; })) << logged();
    pump(5);
    // The bodies go out as they came in, with no NUL added: 4 + 6, 4 + 3 and 4 + 0 bytes.
    EXPECT_EQ(readRaw(subscriber, 10 + 7 + 4), frame("$$ZORB") + frame("abc") + frame(""));
}

TEST_F(DaemonFixture, HalfSentMessageDoesNotHoldOthers)
{
    Client subscriber, slow, quick;
    attach(subscriber);
    attach(slow);
    attach(quick);
    sendRaw(subscriber, frame(withNul(DaemonClient::SUBSCRIBER_TAG)));
    pump(10);
    std::string slowMessage = frame(withNul("slow record"));
    // The 16 bytes go out as 2, 7 and 7. The first cut falls inside the length prefix and the
    // second inside the body, so the daemon has to keep both kinds of partial state between
    // passes.
    sendRaw(slow, slowMessage.substr(0, 2));
    pump(5);
    sendRaw(slow, slowMessage.substr(2, 7));
    pump(5);
    sendRaw(quick, frame(withNul("quick record")));
    ASSERT_TRUE(pumpUntil([&] { return subscriber.isReadyToRead() == Client::READY_TO_READ; }));
    EXPECT_EQ(readRaw(subscriber, 4 + 13), frame(withNul("quick record")));

    sendRaw(slow, slowMessage.substr(9));
    ASSERT_TRUE(pumpUntil([&] { return subscriber.isReadyToRead() == Client::READY_TO_READ; }));
    EXPECT_EQ(readRaw(subscriber, 4 + 12), frame(withNul("slow record")));

    // A peer that leaves mid-message is removed; the others stay.
    sendRaw(slow, slowMessage.substr(0, 6));
    slow.close();
    EXPECT_TRUE(pumpUntil([&] { return daemon.clientCount() == 2; }));
}

TEST_F(DaemonFixture, SubscriberThatStopsReadingIsDropped)
{
    Client stalled, reader, sender;
    // Set before connecting, so the small buffer already limits what the peer may send and the
    // backlog moves to the daemon sooner.
    stalled.setSockOptions(Client::READ_BUFFER_SIZE, 4096);
    attach(stalled);
    attach(reader);
    attach(sender);
    sendRaw(stalled, frame(withNul(DaemonClient::SUBSCRIBER_TAG)));
    sendRaw(reader, frame(withNul(DaemonClient::SUBSCRIBER_TAG)));
    pump(20);

    std::string record(999, 'r');
    record.push_back('\0');
    std::string message = frame(record);
    // More than the kernel buffers toward the stalled peer and the daemon's queue together.
    const int records = 12000;
    // Each message is 4 + 1000 bytes, so the total is 12048000.
    const size_t total = message.size() * records;
    std::string stream;
    for (int i = 0; i < records; i++)
        stream += message;
    size_t sent = 0, received = 0;
    std::string chunk(65536, '\0');
    // The sender, the daemon and the reading subscriber take turns in this one thread,
    // so the test's own peers never wait on a socket.
    for (int round = 0; round < 1000000 && received < total; round++) {
        if (sent < total) {
            // Sends whatever fits and tries the rest in a later round. Pieces of 4096 bytes do not
            // line up with messages of 1004, so the daemon also meets records cut at changing
            // places.
            ssize_t n = send(sender.getSocketId(), stream.data() + sent, std::min<size_t>(4096, total - sent),
                             MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                sent += (size_t)n;
        }
        daemon.process();
        ssize_t got;
        // Drains the socket completely each round, so this subscriber does not fall behind as the
        // stalled one does.
        while ((got = recv(reader.getSocketId(), &chunk[0], chunk.size(), MSG_DONTWAIT)) > 0)
            received += (size_t)got;
    }
    EXPECT_EQ(received, total) << "the reading subscriber got every record";
    // The reader and the sender are left.
    EXPECT_EQ(daemon.clientCount(), 2) << "the stalled subscriber was removed";
}

TEST(PerfDaemonClient, WireBytesAndLengthBound)
{
    ZORBELnet_tcpServer_c server;
    ASSERT_EQ(server.init(0), ZORBELnet_tcpServer_c::OK);
    DaemonClient client(1);
    EXPECT_EQ(client.getRemotePort(), 0);
    ASSERT_EQ(client.connectToServer("127.0.0.1", server.getSelfPort()), DaemonClient::OK);
    // The listener hands over ownership of the connection, so the pointer closes and frees it even
    // when an assertion ends the test early.
    std::unique_ptr<Client> peer(server.checkForNewConnections(5));
    ASSERT_NE(peer, nullptr);
    // Connecting alone already sends the tag; the client has written nothing else yet.
    EXPECT_EQ(readRaw(*peer, 4 + 29), frame(withNul("$$ZORBEL_PERF_DAEMON_CLASS$$")));

    int size = 3;
    // The client adds the length prefix but no NUL, so three bytes become seven.
    ASSERT_EQ(client.write("xyz", &size), DaemonClient::OK);
    EXPECT_EQ(readRaw(*peer, 7), frame("xyz"));

    sendRaw(*peer, frame("", 1 << 30));
    // A pointer that is not null shows that a failed read clears it instead of leaving the caller
    // something to free.
    char* data = (char*)1;
    size = 5;
    testing::internal::CaptureStdout();
    EXPECT_EQ(client.read(&data, &size, DaemonClient::BLOCKING), DaemonClient::FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ZORBELnet_perfDaemonClient_c::read: message length 1073741824 refused\n");
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0);
    // With the body unread, the start of the next message can no longer be found, so the client
    // gives up the connection. The calls below show that it still answers with statuses
    // afterwards.
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(client.read(&data, &size, DaemonClient::BLOCKING), DaemonClient::CONNECTION_TERMINATED);
    EXPECT_EQ(client.write("a", &size), DaemonClient::FAILED);
    EXPECT_EQ(client.isReady(), DaemonClient::NOT_READY);
}

TEST(PerfDaemonClient, PeerClosingMidMessage)
{
    ZORBELnet_tcpServer_c server;
    ASSERT_EQ(server.init(0), ZORBELnet_tcpServer_c::OK);
    DaemonClient client(0);
    ASSERT_EQ(client.connectToServer("127.0.0.1", server.getSelfPort()), DaemonClient::OK);
    std::unique_ptr<Client> peer(server.checkForNewConnections(5));
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(client.isReadyToWrite(), DaemonClient::READY_TO_WRITE);
    // The prefix announces 6 bytes but only 3 follow, so the blocking read must end on the close
    // rather than wait for the rest.
    sendRaw(*peer, frame("abcdef").substr(0, 7));
    peer->close();
    char* data = nullptr;
    int size = 0;
    EXPECT_EQ(client.read(&data, &size, DaemonClient::BLOCKING), DaemonClient::CONNECTION_TERMINATED);
    // The partial body is not handed out, so the caller has nothing to free.
    EXPECT_EQ(data, nullptr);
    EXPECT_FALSE(client.isConnected());
}

TEST(PerfDaemonClient, StatusTexts)
{
    DaemonClient client;
    struct Case {
        int status;
        int bytes;
        const char* text;
    } cases[] = {
        {DaemonClient::NON_BLOCKING_HAS_NO_DATA, 0,
         "ZORBELnet_perfDaemonClient_c::showStatus: Non-blocking read found no data on stream.\n"},
        {DaemonClient::CONNECTION_TERMINATED, 12,
         "ZORBELnet_perfDaemonClient_c::showStatus: Connection terminated with 12 bytes transacted.\n"},
        {DaemonClient::OK, 0, "ZORBELnet_perfDaemonClient_c::showStatus: Transaction ok.\n"},
    };
    for (const Case& k : cases) {
        testing::internal::CaptureStdout();
        client.showStatus(k.status, k.bytes);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), k.text);
    }
    testing::internal::CaptureStdout();
    // Set after the capture has started, because opening the capture may itself change errno, and
    // the text for FAILED prints the current value.
    errno = ECONNRESET;
    client.showStatus(DaemonClient::FAILED, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ZORBELnet_perfDaemonClient_c::showStatus: UNIX Socket error no: " + std::to_string(ECONNRESET) + " ");
    testing::internal::CaptureStdout();
    // 400 is out of range for a part of a dotted address, so the connect fails without any server
    // being involved.
    EXPECT_EQ(client.connectToServer("1.2.3.400", 1), DaemonClient::FAILED);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Cannot connect to perf_daemon\n"), std::string::npos);
}

TEST(PerfMonitorToDaemon, LostDaemonDropsTheClient)
{
    ZORBELnet_tcpServer_c server;
    ASSERT_EQ(server.init(0), ZORBELnet_tcpServer_c::OK);
    // Kept because getSelfPort returns 0 once the server is closed, and the last step needs the
    // old port.
    int port = server.getSelfPort();
    ZORBELnet_perfMonitor_c monitor;
    ASSERT_EQ(monitor.initSendStats("127.0.0.1", port), ZORBELnet_perfMonitor_c::OK);
    std::unique_ptr<Client> peer(server.checkForNewConnections(5));
    ASSERT_NE(peer, nullptr);
    EXPECT_EQ(readRaw(*peer, 4 + 29), frame(withNul(DaemonClient::SENDER_TAG)));
    peer.reset();

    testing::internal::CaptureStdout();
    int status = ZORBELnet_perfMonitor_c::OK;
    // The first write after the peer has closed can still succeed, as the kernel accepts it before
    // the reset comes back, so the loss may show only in a later call.
    for (int i = 0; i < 100 && status == ZORBELnet_perfMonitor_c::OK; i++)
        status = monitor.sendStats("s", "c");
    EXPECT_EQ(status, ZORBELnet_perfMonitor_c::FAILED);
    // The monitor has dropped its client by now, so this call fails for the second reason looked
    // for in the output.
    EXPECT_EQ(monitor.sendStats("s", "c"), ZORBELnet_perfMonitor_c::FAILED);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ZORBELnet_perfDaemonClient_c::showStatus: Connection terminated with"), std::string::npos)
        << out;
    EXPECT_NE(out.find("PerfDaemonClient is not initialized. No data will be sent to perf_daemon\n"),
              std::string::npos);

    server.close();
    testing::internal::CaptureStdout();
    // With the listener closed nothing accepts on the port, so the connect is refused; the message
    // is expected twice, with a blank line between.
    EXPECT_EQ(monitor.initSendStats("127.0.0.1", port), ZORBELnet_perfMonitor_c::FAILED);
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("Cannot connect to perf_daemon\n\nCannot connect to perf_daemon\n"),
        std::string::npos);
}
