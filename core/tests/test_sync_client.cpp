// voraSyncClient against a real sync server, the barrier server and a scripted master:
// per-group rings, attached texts, direct reads, phase-1 release checks and the barrier.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "syncGroup.h"
#include "voraLoopbackPair.h"
#include "voraSilentListener.h"
#include "voraSyncBBServer.h"
#include "voraSyncClient.h"
#include "voraSyncServer.h"
#include "voraUtil.h"

namespace
{

// A master that accepts one client and writes whatever the test scripts.
class scriptedMaster
{
  public:
    // The port chosen for the listener is left in port, which the tests hand to connectToServer.
    // The member initializers below run before this body, so the value written here stays.
    scriptedMaster() { listener = voraListenLoopback(port); }
    ~scriptedMaster()
    {
        // peer stays -1 until acceptClient runs, so a test that stops before accepting closes just
        // the listener.
        if (peer >= 0)
            close(peer);
        close(listener);
    }
    // The tests call this after connectToServer has returned on the same thread. That works
    // because the kernel completes the handshake from the listen backlog, before accept is called.
    void acceptClient() { peer = accept(listener, nullptr, nullptr); }
    // A failed ASSERT_EQ returns from this method only, so the test goes on with the failure
    // recorded. MSG_NOSIGNAL turns a write to a closed peer into an error result instead of a
    // SIGPIPE that would end the test program.
    void write(const void* data, size_t len) { ASSERT_EQ(send(peer, data, len, MSG_NOSIGNAL), (ssize_t)len); }
    // Values go out as raw 4-byte integers in host byte order: {20, 7, 12, -1, -1} puts 20 bytes
    // on the wire, the length its own first value states.
    void writeInts(const std::vector<int32_t>& values) { write(values.data(), values.size() * 4); }
    void writeText(const char* text)
    {
        // The whole zero-padded block is sent whatever the length of the text, so an attached text
        // written next starts at a fixed offset behind the header.
        char msg[VORA_SYNC_MSG_SIZE] = {0};
        snprintf(msg, sizeof(msg), "%s", text);
        write(msg, sizeof(msg));
    }
    int32_t readGreeting()
    {
        // -2 matches no index the tests announce, so a receive that fails shows up as a wrong
        // greeting. MSG_WAITALL holds the call until the four bytes are there or the connection
        // ends.
        int32_t value = -2;
        recv(peer, &value, sizeof(value), MSG_WAITALL);
        return value;
    }

    int listener = -1;
    int peer = -1;
    int port = 0;
};

}  // namespace

TEST(SyncClient, ReaderThreadSortsReleasesIntoGroupRings)
{
    voraSyncServer server;
    ASSERT_EQ(server.init(0), 0);
    voraSyncClient client(SYNC_APP_SERVER);
    ASSERT_EQ(client.connectToServer("127.0.0.1", server.getPort(), -1), 0);
    for (int id : {1, 2}) {
        syncGroup* group = new syncGroup;
        // Policy 2 with a slave count of 1 makes a single update the whole quorum, so each update
        // sent below leads to a release. A rate of 1000 gives a pacing interval of 1 ms.
        group->init(0, 2, id, 1000, 1);
        ASSERT_EQ(server.addSyncGroup(group), 0);
        ASSERT_EQ(client.addSyncGroup(id), 0);
    }
    int index = -1;
    // The text is queued before any update goes out, and for group 2 alone, so the release of
    // group 2 carries it and the one of group 1 carries none.
    server.findSyncGroup(2, index)->enqueSyncMsg("0 0 100 100 0 ");
    ASSERT_EQ(client.sendSlaveUpdate(5, 1, 1, 2, -1), 0);
    ASSERT_EQ(client.sendSlaveUpdate(9, 2, 1, 2, -1), 0);
    // Group 1 was updated first but group 2 is waited for first. The release of group 1 therefore
    // has to stay in its own ring until it is fetched further down.
    syncMsg* second = client.waitForSync(2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->frame, 9);
    ASSERT_NE(second->text, nullptr);
    EXPECT_STREQ(second->text, "0 0 100 100 0 ");
    // The waiter owns both the message and its text. The text is a separate array, freed first
    // because the message holds the pointer to it.
    delete[] second->text;
    delete second;
    syncMsg* first = client.waitForSync(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->frame, 5);
    EXPECT_EQ(first->text, nullptr);
    delete first;

    // Group 7 was not added and -1 is no valid id. Both calls must return null at once, since a
    // wait would have nothing to end it and the test would hang.
    EXPECT_EQ(client.waitForSync(7), nullptr);
    EXPECT_EQ(client.waitForSync(-1), nullptr);
    EXPECT_EQ(client.addSyncGroup(-3), -1);
    EXPECT_EQ(client.removeSyncGroup(-3), -1);
}

TEST(SyncClient, RemovingAGroupWakesItsWaiter)
{
    voraSyncServer server;
    ASSERT_EQ(server.init(0), 0);
    voraSyncClient client(SYNC_APP_SERVER);
    ASSERT_EQ(client.connectToServer("127.0.0.1", server.getPort(), -1), 0);
    ASSERT_EQ(client.addSyncGroup(4), 0);
    std::thread waiter([&] { EXPECT_EQ(client.waitForSync(4), nullptr); });
    // The pause gives the waiter time to block inside waitForSync. If the removal came first, the
    // null would just be the answer for an unknown group and would say nothing about waking.
    vora::usleep(30000);
    EXPECT_EQ(client.removeSyncGroup(4), 0);
    // This join also checks the wake: a waiter left asleep by removeSyncGroup would keep the test
    // here.
    waiter.join();
}

TEST(SyncClient, DirectReadsOfReleases)
{
    scriptedMaster master;
    voraSyncClient client(SYNC_APP_SERVER);
    ASSERT_EQ(client.connectToServer("127.0.0.1", master.port, 12), 0);
    master.acceptClient();
    EXPECT_EQ(master.readGreeting(), 12);

    char buffer[VORA_SYNC_MSG_SIZE];
    // Nothing has been written after the greeting, so the check must report 0 without waiting.
    EXPECT_EQ(client.checkSync(buffer), 0);
    // The header reads group 3, frame 41, length 6, kind 1. The 6 counts the terminator of
    // "hello", which is why six bytes follow. The call returns the frame and hands the text over
    // as an array for the caller to free.
    master.writeText("3 41 6 1");
    master.write("hello", 6);
    char* text = nullptr;
    EXPECT_EQ(client.waitForSyncData(text), 41);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "hello");
    delete[] text;

    master.writeText("3 42 0 1");
    // The old pointer was just freed. Clearing it lets the null check below show that a release of
    // length 0 delivers no text.
    text = nullptr;
    EXPECT_EQ(client.waitForSyncData(text), 42);
    EXPECT_EQ(text, nullptr);

    master.writeText("3 43 0 1");
    // The pause lets the header arrive, as checkSync looks once and does not wait for it.
    vora::usleep(20000);
    EXPECT_EQ(client.checkSync(buffer), 1);
    EXPECT_STREQ(buffer, "3 43 0 1");
}

TEST(SyncClient, PhaseOneReleaseLengthsAreChecked)
{
    struct Case {
        std::vector<int32_t> bytes;
        int bufLen;
        int expected;
    };
    // A phase-1 release begins with its own total length in bytes, followed by pairs of 8 bytes.
    // So 4 is a release without pairs, and 20 = 4 + 2 x 8 has two.
    const std::vector<Case> cases = {
        {{4}, 64, 4},
        {{20, 7, 12, -1, -1}, 64, 20},
        {{20, 7, 12, -1, -1}, 16, -1},  // longer than the caller's buffer
        {{8, 0}, 64, -1},               // not 4 + 8 x pairs
        {{2}, 64, -1},
        {{-12}, 64, -1},
    };
    for (const Case& c : cases) {
        // A new master and connection for each case keep bytes left over from a refused release
        // from being read as the length of the next one.
        scriptedMaster master;
        voraSyncClient client(SYNC_DATA_ONLY);
        ASSERT_EQ(client.connectToServer("127.0.0.1", master.port, 0), 0);
        master.acceptClient();
        master.writeInts(c.bytes);
        std::vector<char> buffer(static_cast<size_t>(c.bufLen));
        EXPECT_EQ(client.waitForRelease(buffer.data(), c.bufLen), c.expected) << "length " << c.bytes[0];
        if (c.expected > 0) {
            std::vector<std::pair<int, int>> pairs;
            EXPECT_TRUE(voraSyncClient::parseRelease(buffer.data(), c.expected, pairs));
            // The 20-byte release holds (7, 12) and (-1, -1). Parsing keeps the first and skips
            // the pair of -1, so one pair remains; the 4-byte release yields none.
            EXPECT_EQ(pairs.size(), c.expected == 20 ? 1u : 0u);
        }
    }
}

TEST(SyncClient, ParseReleaseRefusesInconsistentMessages)
{
    std::vector<std::pair<int, int>> pairs;
    const int32_t ok[] = {20, 7, 12, 9, 3};
    ASSERT_TRUE(voraSyncClient::parseRelease(reinterpret_cast<const char*>(ok), sizeof(ok), pairs));
    EXPECT_EQ(pairs, (std::vector<std::pair<int, int>>{{7, 12}, {9, 3}}));
    // The length claims 28 bytes, or three pairs, while the array holds 20. Parsing must trust the
    // size it is given over the size the message states.
    const int32_t claimsMore[] = {28, 7, 12, 9, 3};
    EXPECT_FALSE(voraSyncClient::parseRelease(reinterpret_cast<const char*>(claimsMore), sizeof(claimsMore), pairs));
    // Three bytes cannot even hold the 4-byte length.
    EXPECT_FALSE(voraSyncClient::parseRelease(reinterpret_cast<const char*>(ok), 3, pairs));
    EXPECT_FALSE(voraSyncClient::parseRelease(nullptr, 20, pairs));
    int group = 0, frame = 0, length = 0;
    // A negative or huge length is refused with the header itself, so a caller does not get to
    // size a buffer or a read with it.
    EXPECT_FALSE(voraSyncClient::parseReleaseHeader("1 2 -5 1", group, frame, length));
    EXPECT_FALSE(voraSyncClient::parseReleaseHeader("1 2 99999999 1", group, frame, length));
}

TEST(SyncClient, UpdateAndReleaseTextsHaveOneWriterAndReader)
{
    char buf[VORA_SYNC_MSG_SIZE];
    // Filling with 'x' gives the check of the last byte its meaning: a format that wrote just the
    // text would leave an 'x' there.
    std::memset(buf, 'x', sizeof(buf));
    // The extra parentheses keep the commas of the braced initializer from being taken as
    // separators of macro arguments.
    ASSERT_EQ(0, (voraSyncUpdate{4, 120, 2, SYNC_UPDATE_FRAME_DONE, -1}.format(buf, sizeof(buf))));
    EXPECT_STREQ("4 120 2 2 -1", buf);
    EXPECT_EQ('\0', buf[sizeof(buf) - 1]) << "the rest of the buffer is cleared";
    voraSyncUpdate update;
    ASSERT_TRUE(update.parse(buf));
    EXPECT_EQ(120, update.frame);
    EXPECT_EQ(-1, update.extra);
    // update still holds the -1 of the previous parse, so reading 0 here shows that parse resets
    // the field instead of leaving the old value.
    ASSERT_TRUE(update.parse("4 121 2 3"));
    EXPECT_EQ(0, update.extra) << "a missing extra reads as 0";
    // The first four numbers are required: these texts have none, have three, or have a word in
    // place of the first or the third.
    for (const char* bad : {"", "4 121 2", "four 121 2 3", "4 121 x 3"})
        EXPECT_FALSE(update.parse(bad)) << bad;
    EXPECT_FALSE(update.parse(nullptr));

    ASSERT_EQ(0, (voraSyncRelease{7, 33, 12, 1}.format(buf, sizeof(buf))));
    EXPECT_STREQ("7 33 12 1", buf);
    voraSyncRelease release;
    ASSERT_TRUE(release.parse(buf));
    EXPECT_EQ(12, release.length);
    EXPECT_FALSE(release.parse("7 33 12"));
    // A header that fills its buffer without a terminator is still read within it.
    std::memset(buf, ' ', sizeof(buf));
    // Eight bytes are the text without its terminator, so spaces follow the last number up to the
    // end of the buffer.
    std::memcpy(buf, "7 34 0 1", 8);
    ASSERT_TRUE(release.parse(buf));
    EXPECT_EQ(34, release.frame);
    char small[4];
    // "7 34 0 1" needs nine bytes with its terminator. A buffer of four is refused rather than
    // given a cut header that could parse as other numbers.
    EXPECT_EQ(-1, release.format(small, sizeof(small)));
}

TEST(SyncClient, BarrierOnlyAtLevelTwo)
{
    voraSyncClient dataOnly(SYNC_DATA_ONLY);
    EXPECT_EQ(dataOnly.connectToBarrierServer("127.0.0.1", 1, 0), -1);
    voraSyncClient badAddress(SYNC_SWAP_BARRIER);
    EXPECT_EQ(badAddress.connectToServer("not.an.address", 5000, 0), -1);

    voraSyncBBServer server(SYNC_SWAP_BARRIER);
    voraSyncBBServer::startupTimes quick;
    quick.dataAcceptDelayUS = quick.barrierAcceptDelayUS = quick.settleUS = 0;
    quick.startPollUS = 5000;
    server.setStartupTimes(quick);
    ASSERT_EQ(server.init(0), 0);
    ASSERT_EQ(server.initBarrier(0), 0);
    voraSyncClient node(SYNC_SWAP_BARRIER);
    node.id = 0;
    ASSERT_EQ(node.connectToServer("127.0.0.1", server.getPort(), 0), 0);
    ASSERT_EQ(node.connectToBarrierServer("127.0.0.1", server.getBarrierPort(), 0), 0);
    // Both connections of the node are made before the manager starts, so the first release and
    // the first barrier find it connected.
    ASSERT_EQ(server.startManagerThread(1, 100, 1000), 0);
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_EQ(node.sendSlaveUpdateToBBS(cycle + 1, 7, 1, 0, 0), 0);
        char release[64];
        ASSERT_EQ(node.waitForRelease(release, sizeof(release)) >= 4, true);
        // With true the call looks without waiting; with false, below, it waits. As the one node
        // here, its own entry completes the barrier, so the release may come only after
        // sendRefreshBarrier.
        EXPECT_EQ(node.recvRefreshBarrier(true), -1) << "no barrier release before the entry";
        EXPECT_EQ(node.sendRefreshBarrier(cycle), VORA_SYNC_MSG_SIZE);
        EXPECT_EQ(node.recvRefreshBarrier(false), VORA_SYNC_MSG_SIZE);
    }
}

// The master goes and comes back on the same ports: a level-2 client connects both
// connections again under its index and keeps its descriptors; without a master, wake
// ends the waiting.
TEST(SyncClient, ReconnectsToAMasterThatComesBack)
{
    voraSyncBBServer::startupTimes quick;
    quick.dataAcceptDelayUS = 0;
    quick.barrierAcceptDelayUS = 0;
    quick.startPollUS = 5000;
    quick.settleUS = 0;
    auto first = std::make_unique<voraSyncBBServer>(2);
    first->setStartupTimes(quick);
    ASSERT_EQ(first->init(0), 0);
    ASSERT_EQ(first->initBarrier(0), 0);
    // The port numbers are saved while the first master lives, because the second one has to
    // listen on the same two.
    int dataPort = first->getPort(), barrierPort = first->getBarrierPort();
    voraSyncClient client(2);
    EXPECT_EQ(client.reconnect(), -1) << "never connected: nothing to go back to";
    ASSERT_EQ(client.connectToServer("127.0.0.1", dataPort, 3), 0);
    ASSERT_EQ(client.connectToBarrierServer("127.0.0.1", barrierPort, 3), 0);
    ASSERT_EQ(first->startManagerThread(1, 100, 500), 0);
    char buffer[64];
    // No update was sent, so the release has no pairs and consists of its 4-byte length alone.
    ASSERT_EQ(client.waitForRelease(buffer, sizeof(buffer)), 4);
    first.reset();
    // Releases the first master wrote before it went are still in the socket. Reading until the
    // call stops returning a length brings the client to the lost connection.
    while (client.waitForRelease(buffer, sizeof(buffer)) > 0) {
    }

    int generation = client.getGeneration();
    std::thread returning([&] {
        // For 600 ms nobody listens on the ports, so the first attempts of reconnect fail and its
        // back-off is really used.
        vora::usleep(600000);
        auto second = std::make_unique<voraSyncBBServer>(2);
        second->setStartupTimes(quick);
        ASSERT_EQ(second->init(dataPort), 0);
        ASSERT_EQ(second->initBarrier(barrierPort), 0);
        ASSERT_EQ(second->startManagerThread(1, 100, 500), 0);
        // The second master is destroyed when this lambda ends. The pause keeps it alive while the
        // main thread reads a release and passes the barrier.
        vora::usleep(500000);
    });
    double start = vora::getTime();
    EXPECT_EQ(client.reconnect(), 0);
    EXPECT_LT(vora::getTime() - start, 3000000.0) << "the back-off stays within 2 s";
    // The generation was read before the reconnection and must rise by exactly one, however many
    // attempts failed on the way.
    EXPECT_EQ(client.getGeneration(), generation + 1);
    EXPECT_EQ(client.waitForRelease(buffer, sizeof(buffer)), 4) << "node index 3 was taken back";
    EXPECT_GT(client.sendRefreshBarrier(0), 0);
    EXPECT_GT(client.recvRefreshBarrier(false), 0);
    // Once this thread has ended the second master is gone too, which is what the next part needs.
    returning.join();

    // No master at all: wake from another thread ends the reconnection.
    while (client.waitForRelease(buffer, sizeof(buffer)) > 0) {
    }
    std::thread waker([&] {
        vora::usleep(300000);
        client.wake();
    });
    start = vora::getTime();
    EXPECT_EQ(client.reconnect(), -1);
    // Times are in microseconds: the wake comes after 0.3 s and reconnect must have returned
    // within 1.5 s.
    EXPECT_LT(vora::getTime() - start, 1500000.0);
    waker.join();
}

// The master's host stops answering (its port drops every connection request): each
// attempt to connect again ends within the connection time limit, so a wake ends the
// reconnection soon instead of after the kernel's SYN time-out.
TEST(SyncClient, ReconnectionToAMasterThatNeverAnswersEndsAtWake)
{
    voraSyncBBServer::startupTimes quick;
    quick.dataAcceptDelayUS = 0;
    auto master = std::make_unique<voraSyncBBServer>(1);
    master->setStartupTimes(quick);
    ASSERT_EQ(master->init(0), 0);
    int dataPort = master->getPort();
    voraSyncClient client(1);
    ASSERT_EQ(client.connectToServer("127.0.0.1", dataPort, 0), 0);
    master.reset();
    // The silent listener takes over the master's port number, so it has to be created after the
    // reset has given that port up.
    voraSilentListener silent("127.0.0.1", dataPort);
    ASSERT_TRUE(silent.ready());
    std::thread waker([&] {
        vora::usleep(300000);
        client.wake();
    });
    double start = vora::getTime();
    EXPECT_EQ(client.reconnect(), -1);
    // The wake may fall at the start of an attempt, so the bound allows one full connection limit,
    // converted from milliseconds to microseconds, plus 1.5 s.
    EXPECT_LT(vora::getTime() - start, VORA_CONNECT_WAIT_MS * 1000.0 + 1500000.0);
    waker.join();
}
