// Loopback tests of the toolkit's connection and listener: exact counts, what the count
// holds after each failure, readiness, scatter/gather, and the mended failure paths.
#include "ZORBELnet_iovec_c.h"
#include "ZORBELnet_tcpClient_c.h"
#include "ZORBELnet_tcpServer_c.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Client = ZORBELnet_tcpClient_c;
using Server = ZORBELnet_tcpServer_c;

namespace
{

// A listener on a free loopback port with one connected pair: `client` dialled, `peer` accepted.
struct Connected {
    // Members are destroyed in reverse order: the peer goes first, then the client, and the
    // listener last.
    Server server;
    Client client;
    std::unique_ptr<Client> peer;
    int port = 0;

    Connected()
    {
        // Port 0 lets the system choose a free port, so tests do not collide; getSelfPort then
        // tells which one it was.
        EXPECT_EQ(server.init(0), Server::OK);
        port = server.getSelfPort();
        EXPECT_GT(port, 0);
        // The system completes a connection to a listening socket before it is accepted, so one
        // thread can dial first and accept afterwards.
        EXPECT_GE(client.connectToServer("127.0.0.1", port), 0);
        // The listener hands back a raw pointer that the caller owns; peer takes it over. It is
        // null when no client came.
        peer.reset(server.checkForNewConnections(5));
        EXPECT_NE(peer, nullptr);
    }
};

std::string pattern(size_t n)
{
    // The pattern repeats every 23 bytes. That shares no factor with a power of two, so a piece
    // lost or shifted by a usual buffer size shows up in a comparison.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)('a' + i % 23);
    return s;
}

// Writes past the toolkit until the socket takes no more; returns the bytes written.
// Raw non-blocking sends, because a toolkit write that starts always finishes.
size_t fill(Client& c)
{
    std::string block = pattern(1024);
    size_t written = 0;
    // Bursts until one takes nothing, after a pause that lets in-flight bytes settle.
    for (int burst = 0; burst < 1000; burst++) {
        size_t before = written;
        for (;;) {
            // MSG_DONTWAIT makes a full socket return -1 instead of blocking, and MSG_NOSIGNAL
            // turns a broken connection into an error instead of a signal. A send may take only
            // part of the block and the next starts at its beginning again, so only the total is
            // meaningful, not the content.
            ssize_t n = send(c.getSocketId(), block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n <= 0)
                break;
            written += (size_t)n;
        }
        // The first burst cannot end the loop. After that, one burst that adds nothing following a
        // 20 ms pause means the path is full.
        if (burst > 0 && written == before)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return written;
}

void writeAll(Client& c, const std::string& data)
{
    // The count goes in as the bytes wanted and comes out as the bytes moved, so it must be a
    // variable of its own. A failing ASSERT here leaves only this helper; the calling test goes
    // on.
    int count = (int)data.size();
    ASSERT_EQ(c.write(data.data(), &count, Client::BLOCKING), Client::OK);
    ASSERT_EQ(count, (int)data.size());
}

}  // namespace

TEST(TcpConnection, ExactCountAcrossSplitArrivals)
{
    // The two modes differ only in how a read starts. Once the first bytes are there, a
    // non-blocking read also waits for the rest, so both must return all 36.
    for (int mode : {Client::BLOCKING, Client::NON_BLOCKING}) {
        Connected c;
        std::string message = pattern(36);
        // The first piece is there before the read starts, so the non-blocking read has data.
        writeAll(*c.peer, message.substr(0, 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The remaining 26 bytes arrive as 10 and then 16, with pauses that make the reader wait
        // twice in mid-message.
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            writeAll(*c.peer, message.substr(10, 10));
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            writeAll(*c.peer, message.substr(20));
        });
        char buffer[36];
        int count = 36;
        // An EXPECT is needed here: an ASSERT would return with the writer thread still joinable,
        // and destroying such a thread ends the program.
        EXPECT_EQ(c.client.read(buffer, &count, mode), Client::OK) << "mode " << mode;
        writer.join();
        EXPECT_EQ(count, 36);
        EXPECT_EQ(std::string(buffer, 36), message);
        EXPECT_EQ(c.client.getTotalDataRead(), 0u) << "the monitor holds the figures, not the base";
    }
}

TEST(TcpConnection, PeerClosingMidMessageReportsMovedBytes)
{
    Connected c;
    writeAll(*c.peer, pattern(10));
    // Bytes written before the close still arrive. The reader takes the 10, then meets the end of
    // the stream, and the count drops from 36 to 10.
    c.peer->close();
    char buffer[36];
    int count = 36;
    EXPECT_EQ(c.client.read(buffer, &count, Client::BLOCKING), Client::CONNECTION_TERMINATED);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(std::string(buffer, 10), pattern(10));
}

TEST(TcpConnection, NonBlockingWithNothingThere)
{
    Connected c;
    char buffer[16];
    int count = 16;
    EXPECT_EQ(c.client.read(buffer, &count, Client::NON_BLOCKING), Client::NON_BLOCKING_HAS_NO_DATA);
    // When nothing moved the count keeps the requested value instead of going to 0, so a caller
    // must look at the status before trusting it.
    EXPECT_EQ(count, 16);

    // Fill the path to a peer that does not read; then a non-blocking write is refused.
    c.client.setSockOptions(Client::WRITE_BUFFER_SIZE, 4096);
    // The small write buffer keeps the amount needed to fill the path low. The refusal must come
    // before the first byte, so even a write of one byte is enough to show it.
    ASSERT_GT(fill(c.client), 0u);
    count = 1;
    EXPECT_EQ(c.client.write("x", &count, Client::NON_BLOCKING), Client::NON_BLOCKING_NOT_READY_TO_WRITE);
    EXPECT_EQ(count, 1);
}

// The peer sends nothing here, so a blocking read that did not return early for these counts would
// hang. A negative count is set to 0, and the call still reports OK.
TEST(TcpConnection, EmptyAndNegativeCountsReturnAtOnce)
{
    Connected c;
    char buffer[4];
    struct Case {
        int count;
        int expectedCount;
    } cases[] = {{0, 0}, {-5, 0}};
    for (const Case& k : cases) {
        int count = k.count;
        EXPECT_EQ(c.client.read(buffer, &count, Client::BLOCKING), Client::OK);
        EXPECT_EQ(count, k.expectedCount);
        count = k.count;
        EXPECT_EQ(c.client.write(buffer, &count, Client::BLOCKING), Client::OK);
        EXPECT_EQ(count, k.expectedCount);
    }
}

TEST(TcpConnection, TimeOutReportsMovedBytes)
{
    Connected c;
    // The limit is in seconds and is kept by the connection, so it applies to both reads below.
    c.client.setTimeOut(1);
    char buffer[36];
    int count = 36;
    // Nothing moved: the count stays, and the connection is still in step.
    EXPECT_EQ(c.client.read(buffer, &count, Client::BLOCKING), Client::TIMED_OUT);
    EXPECT_EQ(count, 36);
    EXPECT_EQ(c.client.hasTimedOut(), 1);

    writeAll(*c.peer, pattern(10));
    count = 36;
    EXPECT_EQ(c.client.read(buffer, &count, Client::BLOCKING), Client::TIMED_OUT);
    // The 10 bytes have left the stream and are in the buffer. A caller that wants to go on must
    // keep them and ask only for the other 26.
    EXPECT_EQ(count, 10);

    // The next transfer clears the flag.
    count = 0;
    // Even a read of zero bytes counts as a new transfer and resets the flag.
    EXPECT_EQ(c.client.read(buffer, &count, Client::BLOCKING), Client::OK);
    EXPECT_EQ(c.client.hasTimedOut(), 0);
}

TEST(TcpConnection, FailuresAreNeverPositive)
{
    char buffer[8];
    int count = 8;
    // A client that was not connected still has a socket, so its read gets as far as the system,
    // fails there and sets the count to -1. A closed client is refused earlier with
    // SOCKET_NOT_OPEN, and its count is left alone.
    Client unconnected;
    int status = unconnected.read(buffer, &count, Client::BLOCKING);
    EXPECT_LT(status, 0);
    EXPECT_EQ(status, Client::SYSTEM_ERROR);
    EXPECT_EQ(count, -1);

    Client closed;
    closed.close();
    count = 8;
    testing::internal::CaptureStdout();
    EXPECT_EQ(closed.read(buffer, &count, Client::BLOCKING), Client::SOCKET_NOT_OPEN);
    EXPECT_EQ(closed.write(buffer, &count, Client::BLOCKING), Client::SOCKET_NOT_OPEN);
    ZORBELnet_iovec_c list(1);
    list.add(buffer, 8);
    EXPECT_EQ(closed.writev(&list, Client::BLOCKING), Client::SOCKET_NOT_OPEN);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ZORBELnet_tcpClient_c::Read: This connection is not open.\n"
                                                      "ZORBELnet_tcpClient_c::Write: This connection is not open.\n"
                                                      "ZORBELnet_tcpClient_c::Writev: This connection is not open.\n");
    // One check covers the read and the write above, because the same variable went through both.
    EXPECT_EQ(count, 8);
}

TEST(TcpConnection, WritingToAGonePeerDoesNotRaiseSigpipe)
{
    // Under the default action SIGPIPE ends the process, so the test finishing at all shows that
    // no signal was raised.
    std::signal(SIGPIPE, SIG_DFL);
    Connected c;
    c.peer.reset();
    std::string block = pattern(65536);
    int status = Client::OK;
    // The first writes can still succeed, because the system accepts bytes until it learns that
    // the other end has gone. The loop goes on until the status changes, with a limit of 1000
    // rounds.
    for (int i = 0; i < 1000 && status == Client::OK; i++) {
        int count = (int)block.size();
        status = c.client.write(block.data(), &count, Client::BLOCKING);
    }
    EXPECT_EQ(status, Client::CONNECTION_TERMINATED);

    ZORBELnet_iovec_c list(1);
    list.add(block.data(), (int)block.size());
    // The connection is already known to be broken here, and the list version must report it in
    // the same way.
    EXPECT_EQ(c.client.writev(&list, Client::BLOCKING), Client::CONNECTION_TERMINATED);
}

TEST(TcpConnection, CloseDoesNotWaitForAPeerThatIsNotReading)
{
    Connected c;
    // Small buffers on both ends limit how much has to be sent before the path is full of unread
    // bytes.
    c.client.setSockOptions(Client::WRITE_BUFFER_SIZE, 4096);
    c.peer->setSockOptions(Client::READ_BUFFER_SIZE, 4096);
    size_t written = fill(c.client);
    ASSERT_GT(written, 0u);
    // Under a long linger this close would hold the thread until the peer drains.
    auto closing = std::async(std::launch::async, [&] { c.client.close(); });
    ASSERT_EQ(closing.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    // Asking for one byte more than was written forces the read to the end of the stream. It
    // therefore ends with CONNECTION_TERMINATED, and the count tells exactly how much came
    // through.
    std::vector<char> received(written + 1);
    int count = (int)received.size();
    EXPECT_EQ(c.peer->read(received.data(), &count, Client::BLOCKING), Client::CONNECTION_TERMINATED);
    EXPECT_EQ((size_t)count, written) << "everything written before the close arrives";
}

TEST(TcpConnection, ScatterGatherMovesEveryByte)
{
    Connected c;
    // Larger than the socket buffers, so the system moves the list in several pieces.
    std::string a = pattern(3 << 20), b = pattern(5), d = pattern(1 << 20);
    std::thread writer([&] {
        // The list is made for 2 entries and gets 4, so it grows while being filled. The empty
        // third entry must be passed over without ending the transfer.
        ZORBELnet_iovec_c list(2);
        list.add(a.data(), (int)a.size());
        list.add(b.data(), (int)b.size());
        list.add(nullptr, 0);
        list.add(d.data(), (int)d.size());
        EXPECT_EQ(c.peer->writev(&list, Client::BLOCKING), Client::OK);
        EXPECT_EQ(list.size(), 4);
        EXPECT_EQ(list.entries()[0].iov_base, (void*)a.data()) << "the caller's list is untouched";
        // The length is still the full 3 MiB, although the data goes out in pieces; progress
        // inside an entry is not recorded in the caller's list.
        EXPECT_EQ(list.entries()[0].iov_len, a.size());
    });
    size_t total = a.size() + b.size() + d.size();
    // The reader splits the stream after 7 bytes and the writer after 3 MiB. TCP keeps no
    // boundaries between writes, so the two lists need to agree only on the total of 4194309
    // bytes.
    std::vector<char> first(7), second(total - 7);
    ZORBELnet_iovec_c in(2);
    in.add(first.data(), (int)first.size());
    in.add(second.data(), (int)second.size());
    EXPECT_EQ(c.client.readv(&in, Client::BLOCKING), Client::OK);
    writer.join();
    std::string got(first.begin(), first.end());
    got.append(second.begin(), second.end());
    EXPECT_EQ(got, a + b + d);
}

TEST(TcpConnection, ScatterReadOfAClosedPeerIsNotOk)
{
    Connected c;
    writeAll(*c.peer, pattern(10));
    c.peer->close();
    std::vector<char> buffer(36);
    ZORBELnet_iovec_c in(1);
    // The 10 bytes end halfway through the first entry, so neither entry is filled when the stream
    // ends.
    in.add(buffer.data(), 20);
    in.add(buffer.data() + 20, 16);
    EXPECT_EQ(c.client.readv(&in, Client::BLOCKING), Client::CONNECTION_TERMINATED);

    // In this second pair the peer stays open and silent, which must be reported as no data yet
    // and not as a closed connection.
    Connected quiet;
    ZORBELnet_iovec_c none(1);
    none.add(buffer.data(), 36);
    EXPECT_EQ(quiet.client.readv(&none, Client::NON_BLOCKING), Client::NON_BLOCKING_HAS_NO_DATA);
}

TEST(TcpConnection, ReadinessAndAddresses)
{
    Connected c;
    EXPECT_EQ(c.client.isReadyToRead(), Client::NOT_READY);
    // Nothing has been sent yet, so the send buffer has room. isReady combines both directions in
    // one value, which changes once a byte is waiting.
    EXPECT_EQ(c.client.isReadyToWrite(), Client::READY_TO_WRITE);
    EXPECT_EQ(c.client.isReady(), Client::READY_TO_WRITE);
    writeAll(*c.peer, "x");
    // Gives the byte time to cross the loopback, since the readiness check does not wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(c.client.isReadyToRead(), Client::READY_TO_READ);
    EXPECT_EQ(c.client.isReady(), Client::READY_TO_READ_AND_WRITE);

    // The longest dotted address has 15 characters, and the closing zero makes 16.
    char text[16];
    c.client.getRemoteIP(text);
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_EQ(c.client.getRemotePort(), c.port);
    // An accepted connection sees the port the system picked for the dialling side, while the
    // client sees the listener's port.
    EXPECT_EQ(c.peer->getRemotePort(), c.client.getSelfPort());
    EXPECT_EQ(c.peer->getSocketId() >= 0, true);
}

TEST(TcpListener, SecondBindOnAUsedPortFails)
{
    Server first;
    ASSERT_EQ(first.init(0), Server::OK);
    Server second;
    testing::internal::CaptureStdout();
    // The first listener is still open and holds the port, so the bind is what fails. The caller
    // gets FAILED and a line on standard output.
    EXPECT_EQ(second.init(first.getSelfPort()), Server::FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ZORBELnet_tcpServer_c::init: Can't bind local address.\n");
}

TEST(TcpListener, PollAndWaitForClients)
{
    Server server;
    ASSERT_EQ(server.init(0), Server::OK);
    int zero = 0;
    // Nobody has dialled yet, so a check with no waiting time gives null.
    EXPECT_EQ(server.checkForNewConnections(zero), nullptr);

    Client client;
    ASSERT_GE(client.connectToServer("localhost", server.getSelfPort()), 0);
    // The connection is already queued when the wait begins, so this returns without a second
    // thread.
    std::unique_ptr<Client> accepted(server.waitForNewConnection());
    ASSERT_NE(accepted, nullptr);
    // An accepted connection starts without a time limit; its reads wait for as long as needed
    // unless setTimeOut is called.
    EXPECT_EQ(accepted->getTimeOut(), Client::NO_TIME_OUT);
    writeAll(client, "ping");
    char buffer[4];
    int count = 4;
    EXPECT_EQ(accepted->read(buffer, &count, Client::BLOCKING), Client::OK);

    EXPECT_EQ(server.close(), 0);
    // Closing twice is allowed and gives 0 both times. A check on the closed listener then gives
    // null rather than an error.
    EXPECT_EQ(server.close(), 0);
    EXPECT_EQ(server.checkForNewConnections(zero), nullptr);
}

TEST(TcpListener, CloseWakesAThreadWaitingForAClient)
{
    Server server;
    ASSERT_EQ(server.init(0), Server::OK);
    auto waiting = std::async(std::launch::async, [&] { return server.waitForNewConnection(); });
    // Lets the other thread get into its wait, so that the close meets it blocked there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server.close();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The woken call returns null, so code that waits for clients has to test the pointer before
    // using it.
    EXPECT_EQ(waiting.get(), nullptr);
}

TEST(TcpConnection, ConnectFailures)
{
    Server server;
    ASSERT_EQ(server.init(0), Server::OK);
    // Opening a listener and closing it again gives a port number on which nothing listens any
    // more.
    int unusedPort = server.getSelfPort();
    server.close();
    Client client;
    testing::internal::CaptureStdout();
    EXPECT_LT(client.connectToServer("127.0.0.1", unusedPort), 0);
    Client other;
    // 999 does not fit in one part of an IPv4 address, so this fails on the address itself and not
    // on the connection.
    EXPECT_EQ(other.connectToServer("1.2.3.999", 80), -1);
    std::string out = testing::internal::GetCapturedStdout();
    // Both dials print into one capture, so the two messages are searched for instead of comparing
    // the whole text.
    EXPECT_NE(out.find("ZORBELnet_tcpClient_c::Connect: Can't connect to server.\n"), std::string::npos);
    EXPECT_NE(out.find("ZORBELnet_tcpClient_c::Connect: Host IP address 1.2.3.999 is invalid.\n"), std::string::npos);
}

TEST(TcpConnection, StatusTexts)
{
    Client client;
    // The time-out text quotes this setting, which is where the 7 in the row for -4 comes from.
    client.setTimeOut(7);
    // The rows use plain numbers, so a change to a status value fails here even if its name stays
    // the same. The count matters only to the text for -2.
    struct Case {
        int status;
        int count;
        const char* text;
    } cases[] = {
        {1, 0, "ZORBELnet_tcpClient_c::showStatus: Transaction ok.\n"},
        {-6, 0, "ZORBELnet_tcpClient_c::showStatus: Non-blocking connection is not ready to write.\n"},
        {-4, 0, "ZORBELnet_tcpClient_c::showStatus: Transaction timed out after 7 seconds.\n"},
        {-3, 0, "ZORBELnet_tcpClient_c::showStatus: Non-blocking read found no data on stream.\n"},
        {-2, 10, "ZORBELnet_tcpClient_c::showStatus: Connection terminated with 10 bytes transacted.\n"},
        {-1, 0, "ZORBELnet_tcpClient_c::showStatus: Socket not open.\n"},
    };
    for (const Case& k : cases) {
        testing::internal::CaptureStdout();
        client.showStatus(k.status, k.count);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), k.text);
    }
    char buffer[4];
    int count = 4;
    // The failed read has to come first, because showStatus prints the error number that it left
    // behind.
    EXPECT_EQ(client.read(buffer, &count, Client::BLOCKING), Client::SYSTEM_ERROR);
    testing::internal::CaptureStdout();
    client.showStatus(Client::SYSTEM_ERROR, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ZORBELnet_tcpClient_c::showStatus: UNIX Socket error no: " + std::to_string(ENOTCONN) + "\n \n");
}

TEST(SocketBase, WaitOnConnectionsWithHighDescriptors)
{
    // Descriptors above 1024 are past the end of a select set; poll takes them.
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // A process may raise its own soft limit up to the hard one without special rights. 1200
    // leaves room for the 1100 filler files and the sockets.
    if (limit.rlim_cur < 1200 && limit.rlim_max >= 1200) {
        limit.rlim_cur = 1200;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Reads the limit again, because the attempt to raise it may have failed.
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 1200)
        GTEST_SKIP() << "descriptor limit too low";
    std::vector<int> filler;
    // open takes the lowest free descriptor, so after 1100 open files the sockets created next
    // land above 1024. The connections must therefore be made after this loop.
    for (int i = 0; i < 1100; i++)
        filler.push_back(open("/dev/null", O_RDONLY));

    Connected quiet, talking;
    ASSERT_GT(talking.client.getSocketId(), 1024);
    writeAll(*talking.peer, "x");
    ZORBELnet_tcpClient_c* clients[3] = {&quiet.client, nullptr, &talking.client};
    // 7 is neither of the values the call writes, so an entry that was left alone can be told from
    // one set to 0 or 1.
    int ready[3] = {7, 7, 7};
    struct timeval limitTime = {5, 0};
    // The result is the number of connections with data. Waiting stops as soon as one is ready,
    // and the quiet one is then marked 0.
    EXPECT_EQ(ZORBELnet_socketbase_c::selectSock(clients, ready, 3, &limitTime), 1);
    EXPECT_EQ(ready[0], 0);
    EXPECT_EQ(ready[1], 7) << "null entries are left alone";
    EXPECT_EQ(ready[2], 1);

    ZORBELnet_tcpClient_c* onlyQuiet[1] = {&quiet.client};
    struct timeval shortTime = {0, 10000};
    ready[0] = 7;
    EXPECT_EQ(ZORBELnet_socketbase_c::selectSock(onlyQuiet, ready, 1, &shortTime), 0);
    // When the 10 ms run out the ready array is not written at all, so a caller must see a
    // positive result before reading it.
    EXPECT_EQ(ready[0], 7);
    EXPECT_EQ(ZORBELnet_socketbase_c::selectSock(nullptr, ready, 0, &shortTime), 0);
    for (int fd : filler)
        close(fd);
}

TEST(SocketBase, HostNameToAddress)
{
    // On failure the text is replaced with question marks instead of being left as it was, and two
    // lines are printed. The wording of the second line differs between a name that looks like a
    // number and one that does not.
    struct Case {
        const char* name;
        int result;
        const char* text;
        const char* output;
    } cases[] = {
        {"127.0.0.1", 1, "127.0.0.1", ""},
        {"localhost", 1, "127.0.0.1", ""},
        {"10.20.30.400", 0, "?.?.?.?",
         "Unable to resolve hostname: 10.20.30.400\nUnable to resolve host name: 10.20.30.400 \n"},
        {".", 0, "?.?.?.?", "Unable to resolve hostname: .\nUnable to resolve hostname:.\n"},
    };
    for (const Case& k : cases) {
        char text[16] = "unset";
        testing::internal::CaptureStdout();
        EXPECT_EQ(ZORBELnet_socketbase_c::hostnameToIP(k.name, text), k.result) << k.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), k.output) << k.name;
        EXPECT_STREQ(text, k.text) << k.name;
    }
    char text[16] = "unset";
    ZORBELnet_socketbase_c::ipNumToString(0, text);
    // Address 0 gives an empty string, not 0.0.0.0.
    EXPECT_STREQ(text, "");
    // The number is expected in network byte order, hence htonl; 0x7f000002 then reads 127.0.0.2.
    ZORBELnet_socketbase_c::ipNumToString(htonl(0x7f000002), text);
    EXPECT_STREQ(text, "127.0.0.2");
}

TEST(ScatterGatherList, GrowsAndRemoves)
{
    ZORBELnet_iovec_c list(2);
    char bytes[5];
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(list.add(&bytes[i], 1), 1);
    EXPECT_EQ(list.size(), 5);
    // Five entries do not fit in 2 or in 4, so the room doubles twice, to 8.
    EXPECT_EQ(list.getCapacity(), 8);
    // Valid positions are 0 to 4. Position 5 is refused with 0, and the list stays as it was.
    EXPECT_EQ(list.removeAt(5), 0);
    EXPECT_EQ(list.size(), 5);
    EXPECT_EQ(list.removeAt(1), 1);
    ASSERT_EQ(list.size(), 4);
    // Removal closes the gap and keeps the order: position 1 now holds what was at position 2.
    EXPECT_EQ(list.entries()[1].iov_base, (void*)&bytes[2]);
    list.removeAll();
    EXPECT_EQ(list.size(), 0);
    // A request for 0 is raised to 1, since doubling 0 would give no room.
    EXPECT_EQ(ZORBELnet_iovec_c(0).getCapacity(), 1);
}

TEST(TcpConnection, ReaderAndWriterThreadsShareOneConnection)
{
    Connected c;
    std::string out = pattern(16 << 20), in = pattern(16 << 20);
    // Reversing one direction makes the two streams differ, so bytes that got into the wrong
    // direction would be noticed.
    std::reverse(in.begin(), in.end());
    std::vector<char> gotByClient(in.size()), gotByPeer(out.size());
    // Modest buffers cut both directions into many pieces that move at the same time.
    for (Client* end : {&c.client, c.peer.get()}) {
        end->setSockOptions(Client::WRITE_BUFFER_SIZE, 256 << 10);
        end->setSockOptions(Client::READ_BUFFER_SIZE, 256 << 10);
        // A time limit turns a stall between the two directions into a failed status instead of a
        // test that hangs.
        end->setTimeOut(20);
    }
    // Three threads and the main one give each end a reader and a writer at the same time. All
    // four must run together: 16 MiB exceed the buffers, so a writer can finish only while the
    // other end is reading.
    std::thread clientWriter([&] {
        ZORBELnet_iovec_c list(2);
        list.add(&out[0], 1000);
        list.add(&out[1000], (int)out.size() - 1000);
        EXPECT_EQ(c.client.writev(&list, Client::BLOCKING), Client::OK);
    });
    std::thread peerWriter([&] {
        ZORBELnet_iovec_c list(2);
        list.add(&in[0], 3);
        list.add(&in[3], (int)in.size() - 3);
        EXPECT_EQ(c.peer->writev(&list, Client::BLOCKING), Client::OK);
    });
    std::thread peerReader([&] {
        ZORBELnet_iovec_c list(2);
        list.add(gotByPeer.data(), 17);
        list.add(gotByPeer.data() + 17, (int)gotByPeer.size() - 17);
        EXPECT_EQ(c.peer->readv(&list, Client::BLOCKING), Client::OK);
    });
    // The main thread is the client's reader. The four lists are split at different places, so no
    // entry boundary lines up between the two ends.
    ZORBELnet_iovec_c list(2);
    list.add(gotByClient.data(), 5);
    list.add(gotByClient.data() + 5, (int)gotByClient.size() - 5);
    EXPECT_EQ(c.client.readv(&list, Client::BLOCKING), Client::OK);
    clientWriter.join();
    peerWriter.join();
    peerReader.join();
    // The buffers are compared only after the joins, when no thread can still be writing to them.
    EXPECT_TRUE(std::equal(gotByClient.begin(), gotByClient.end(), in.begin()));
    EXPECT_TRUE(std::equal(gotByPeer.begin(), gotByPeer.end(), out.begin()));
}

TEST(TcpConnection, TransfersFeedTheConnectionsRecord)
{
    Connected c;
    writeAll(c.client, pattern(36));
    // Two writes of 36 and 64 bytes are taken by one read of 100. The sender must show 2 packets,
    // but the receiver's packet count is left unchecked, because it depends on how the bytes
    // arrive.
    writeAll(c.client, pattern(64));
    char buffer[100];
    int count = 100;
    ASSERT_EQ(c.peer->read(buffer, &count, Client::BLOCKING), Client::OK);
    // The connection does not measure latency in this test; the caller supplies the value, and the
    // record prints it with six decimals.
    c.client.setInstantaneousLatency(0.25);

    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    // Both records go to one file, the sender's first, and the two fgets calls below rely on that
    // order. Each connection keeps figures of its own, so the totals mirror each other.
    EXPECT_EQ(c.client.logStats("info", "note", file), 1);
    EXPECT_EQ(c.peer->logStats("info", "note", file), 1);
    rewind(file);
    // A record has at most 1023 characters and a newline, so each fgets reads a complete one.
    char line[2048];
    ASSERT_NE(fgets(line, sizeof(line), file), nullptr);
    std::string sender = line;
    ASSERT_NE(fgets(line, sizeof(line), file), nullptr);
    std::string receiver = line;
    fclose(file);

    EXPECT_NE(sender.find(" REMOTE_IP=127.0.0.1 SELF_PORT=" + std::to_string(c.client.getSelfPort()) +
                          " REMOTE_PORT=" + std::to_string(c.port) + " STREAM_INFO=info COMMENT=note "),
              std::string::npos)
        << sender;
    EXPECT_NE(sender.find(" INST_LAT=0.250000 "), std::string::npos);
    EXPECT_NE(sender.find(" TOTAL_READ=0 TOTAL_SENT=100 PACKETS_READ=0 PACKETS_SENT=2\n"), std::string::npos) << sender;
    EXPECT_NE(receiver.find(" TOTAL_READ=100 TOTAL_SENT=0 "), std::string::npos) << receiver;
}
