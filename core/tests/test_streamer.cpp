// voraStreamer through a small subclass and fake receivers on loopback: the 128-byte
// registration, block groups by layout with rising configuration ids, receiver lists
// with and without per-node ports, refused lists, the start gate, frame sizes, and
// receivers connected again without waiting on one that does not answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakePixelReceiver.h"
#include "streamProtocol.h"
#include "testStreamer.h"
#include "voraFreePort.h"
#include "voraSilentListener.h"
#include "voraUdpModule.h"
#include "voraUtil.h"

namespace
{

// Streams small frames over loopback and compares what arrives with the receiver list and layout
// that were given. initNetworks reads the list, connects and sends each receiver a registration;
// the first layout from enqueMsg then lets the network thread start on the frames from sendFrames.
// Arrival is asynchronous, so the tests wait for registrations or frame counts before they check.
// Two tests call reconfigureStreams themselves instead, one with a recording transport and one
// while the thread is still held back. The image here is a grid of 4 x 2 blocks.
streamerConfig smallImage()
{
    streamerConfig cfg;
    cfg.imageWidth = 256;
    cfg.imageHeight = 128;
    cfg.blockWidth = 64;
    cfg.blockHeight = 64;
    cfg.groupSize = 32767;
    cfg.frameRate = 1000;
    return cfg;
}

// Two halves of a 256 x 128 window: left to node 0, right to node 1.
const char* SPLIT_LAYOUT = "0 0 256 128 0 0 0 128 128 0 128 0 128 128 1 ";
// The whole window on node 0.
const char* SINGLE_LAYOUT = "0 0 256 128 0 0 0 256 128 0 ";

// Writes a base port and a count, then address, port and node id for each receiver. The id is the
// position in the vector, so the first receiver is node 0 of a layout. Lists of this form go with
// true as the second argument of initNetworks.
std::string listWithPorts(const std::vector<fakePixelReceiver*>& receivers)
{
    std::string list = "5000 " + std::to_string(receivers.size());
    for (size_t i = 0; i < receivers.size(); ++i)
        list += " 127.0.0.1 " + std::to_string(receivers[i]->getPort()) + " " + std::to_string(i);
    return list;
}

// Blocks per frame and configuration ids of the groups a receiver saw.
struct frameSummary {
    std::map<int, int> blocksPerFrame;
    std::map<int, int> configOfFrame;
};

frameSummary summarize(fakePixelReceiver& receiver)
{
    frameSummary summary;
    for (const auto& group : receiver.groups()) {
        // Added up because a frame can come in several groups: 32767 bytes hold two blocks of
        // 12416. A group without blocks still makes an entry, so a receiver that only got the
        // frame end shows 0 rather than nothing.
        summary.blocksPerFrame[group.frameID] += group.blockNum;
        summary.configOfFrame[group.frameID] = group.configID;
    }
    return summary;
}

// A transport that only records the frame sizes it is told.
class recordingTransport : public streamProtocol
{
  public:
    recordingTransport() : streamProtocol(0, "recordingTransport", false) {}
    int setupBlockPool(voraBlockPool*, int) override { return 0; }
    // Keeps the last size for each connection index, so a later layout would replace the earlier
    // figures.
    int setFrameSize(int index, int bytes) override
    {
        sizes[index] = bytes;
        return 0;
    }
    // Connecting, sending and receiving all report failure, so only the frame sizes and flush can
    // succeed on this transport.
    int checkConnections(char*, unsigned, int) override { return -1; }
    int connect(const char*, const char*) override { return -1; }
    int send(int, voraBlock*, unsigned) override { return -1; }
    int sendpixelonly(int, voraBlockFrame*) override { return -1; }
    int recv(int, voraBlock*, unsigned) override { return -1; }
    int sendControl(int, int, int) override { return -1; }
    int sendGrp(int, voraPixelBlock*, int) override { return -1; }
    int recvGrp(int, voraBlockGroup*) override { return -1; }
    int flush(int, int) override { return 0; }
    int getRcvSockFd(int) override { return -1; }
    int close() override { return 0; }
    std::map<int, int> sizes;
};

}  // namespace

TEST(Streamer, RegistrationCarriesTheThirteenValues)
{
    fakePixelReceiver receiver;
    streamerConfig cfg = smallImage();
    cfg.streamType = VORA_BLOCK_NO_SYNC;
    cfg.asyncUpdate = false;
    cfg.nodeNum = 2;
    testStreamer streamer(cfg);
    // Set before initNetworks, because the registration that carries it goes out while the
    // receivers are being connected.
    streamer.winID = 17;
    std::string list = listWithPorts({&receiver});
    ASSERT_EQ(streamer.initNetworks(&list[0], true), 0);
    std::vector<int> values = fakePixelReceiver::registrationValues(receiver.waitForRegistration());
    // Type 100, rate 1000, window 17, then the group size, 12416 bytes per block, two senders,
    // format 5, the block and image sizes, and 0 for both asyncUpdate and regExtra.
    const std::vector<int> expected = {100, 1000, 17, 32767, 64 * 64 * 3 + 128, 2, 5, 64, 64, 256, 128, 0, 0};
    EXPECT_EQ(values, expected);
    EXPECT_EQ(streamer.connectedReceivers(), 1);
}

TEST(Streamer, RegistrationThatDoesNotFitIsNotSent)
{
    fakePixelReceiver receiver;
    streamerConfig cfg = smallImage();
    testStreamer streamer(cfg);
    // Thirteen values of eleven characters each need more than 128 bytes.
    streamer.config.imageWidth = streamer.config.imageHeight = streamer.config.regExtra = -2000000000;
    // Positive, because initNetworks refuses a frame rate of 0 and the test has to get as far as
    // the registration. The text is still too long: ten values of eleven characters, this one of
    // ten, two of one character and 12 blanks make 134.
    streamer.config.frameRate = 2000000000;
    streamer.config.groupSize = streamer.config.nodeNum = streamer.config.blockWidth = -2000000000;
    streamer.winID = streamer.blockBytes = -2000000000;
    streamer.config.streamType = streamer.config.blockHeight = -2000000000;
    char text[voraStreamer::REG_MSG_SIZE];
    EXPECT_EQ(streamer.formatRegistration(text, sizeof(text)), -1);
    std::string list = listWithPorts({&receiver});
    // The list itself is accepted. A registration that cannot be written costs the connection to
    // the receiver, not the whole call.
    ASSERT_EQ(streamer.initNetworks(&list[0], true), 0);
    EXPECT_EQ(streamer.connectedReceivers(), 0);
    EXPECT_TRUE(receiver.waitForRegistration(100).empty());
}

TEST(Streamer, GroupsFollowTheLayoutAndLayoutsRaiseTheConfigurationID)
{
    fakePixelReceiver left, right;
    testStreamer streamer(smallImage());
    std::string list = listWithPorts({&left, &right});
    ASSERT_EQ(streamer.initNetworks(&list[0], true), 0);
    ASSERT_EQ(streamer.enqueMsg(SPLIT_LAYOUT), 0);
    streamer.sendFrames(2);
    // Both receivers must have frames 1 and 2 before the next layout is queued, or those frames
    // could be sent under the new one.
    ASSERT_TRUE(left.waitForFrames(2));
    ASSERT_TRUE(right.waitForFrames(2));

    ASSERT_EQ(streamer.enqueMsg(SINGLE_LAYOUT), 0);
    // Gives the network thread time to take the new layout before frame 3 is handed over.
    vora::usleep(20000);
    streamer.sendFrames(1);
    ASSERT_TRUE(left.waitForFrames(3));
    ASSERT_TRUE(right.waitForFrames(3));
    streamer.shutdown();

    frameSummary leftFrames = summarize(left), rightFrames = summarize(right);
    // Each half is 2 x 2 blocks; then the whole 4 x 2 grid goes to the left node only.
    EXPECT_EQ(leftFrames.blocksPerFrame, (std::map<int, int>{{1, 4}, {2, 4}, {3, 8}}));
    // The right node has no part in the second layout but still gets the end of frame 3, with 0
    // blocks, so its frame count keeps up with the others.
    EXPECT_EQ(rightFrames.blocksPerFrame, (std::map<int, int>{{1, 4}, {2, 4}, {3, 0}}));
    EXPECT_EQ(leftFrames.configOfFrame, (std::map<int, int>{{1, 1}, {2, 1}, {3, 2}}));
    EXPECT_EQ(rightFrames.configOfFrame[3], 2) << "every receiver's frame end carries the new id";
    EXPECT_EQ(streamer.configID, 2);
}

TEST(Streamer, SharedBasePortReachesEveryAddress)
{
    // A 30101 list: one base port, receivers told apart by address.
    auto first = std::make_unique<fakePixelReceiver>(0, "127.0.0.2");
    // Port 0 from getPort means the receiver could not be bound.
    ASSERT_GT(first->getPort(), 0);
    // The same port number can be bound again because the address differs. Another process may
    // already hold it there, which says nothing about the streamer, so the test is then skipped.
    auto second = std::make_unique<fakePixelReceiver>(first->getPort(), "127.0.0.3");
    if (second->getPort() == 0)
        GTEST_SKIP() << "port taken on 127.0.0.3";
    testStreamer streamer(smallImage());
    // In this form an entry is only an address and a node id, and false tells initNetworks so. The
    // ids 4 and 9 differ from the positions 0 and 1, which shows that they are taken from the
    // list.
    std::string list = std::to_string(first->getPort()) + " 2 127.0.0.2 4 127.0.0.3 9";
    ASSERT_EQ(streamer.initNetworks(&list[0], false), 0);
    EXPECT_FALSE(first->waitForRegistration().empty());
    EXPECT_FALSE(second->waitForRegistration().empty());
    EXPECT_EQ(streamer.rcvTable[0].nodeID, 4);
    EXPECT_EQ(streamer.rcvTable[1].nodeID, 9);
    EXPECT_EQ(streamer.connectedReceivers(), 2);
}

TEST(Streamer, OutsideReceiverTakesWholeFrames)
{
    fakePixelReceiver receiver;
    testStreamer streamer(smallImage());
    // A count of -1 marks a receiver outside the wall: one entry follows, rcvNum becomes 1 and
    // swexp is switched on.
    std::string list = std::to_string(receiver.getPort()) + " -1 127.0.0.1 0";
    ASSERT_EQ(streamer.initNetworks(&list[0], false), 0);
    EXPECT_TRUE(streamer.config.swexp);
    EXPECT_EQ(streamer.rcvNum, 1);
    EXPECT_FALSE(receiver.waitForRegistration().empty());
}

TEST(Streamer, UnreachableReceiverLeavesTheOthersConnected)
{
    fakePixelReceiver receiver;
    int deadPort;
    {
        // Destroyed at the end of this block, which leaves a port number that was just in use but
        // no longer has a listener.
        fakePixelReceiver gone;
        deadPort = gone.getPort();
    }
    testStreamer streamer(smallImage());
    std::string list =
        "5000 2 127.0.0.1 " + std::to_string(deadPort) + " 0 127.0.0.1 " + std::to_string(receiver.getPort()) + " 1";
    ASSERT_EQ(streamer.initNetworks(&list[0], true), 0);
    // The failed receiver keeps its place in the table with a negative connIdx, so the index of
    // the one after it does not shift.
    EXPECT_LT(streamer.rcvTable[0].connIdx, 0);
    EXPECT_GE(streamer.rcvTable[1].connIdx, 0);
    EXPECT_EQ(streamer.connectedReceivers(), 1);
}

TEST(Streamer, MalformedListsAreRefusedBeforeAnythingIsSized)
{
    // In order: no text, a port above 65535, no receivers, a negative count other than -1, a count
    // far beyond the entries given, three announced but two given, a host name instead of a
    // numeric address, a missing node id, and a node id that is not a number.
    const std::vector<std::string> lists = {
        "",
        "70000 1 127.0.0.1 0",
        "5000 0",
        "5000 -2 127.0.0.1 0",
        "5000 99999999 127.0.0.1 0",
        "5000 3 127.0.0.1 0 127.0.0.1 1",
        "5000 1 localhost 0",
        "5000 1 127.0.0.1",
        "5000 1 127.0.0.1 x",
    };
    for (const std::string& text : lists) {
        testStreamer streamer(smallImage());
        std::string list = text;
        EXPECT_EQ(streamer.initNetworks(&list[0], false), -1) << "[" << text << "]";
        EXPECT_EQ(streamer.rcvNum, 0) << "[" << text << "]";
        // An announced count of 99999999 must not size the table before the entries have been
        // checked.
        EXPECT_TRUE(streamer.rcvTable.empty());
        EXPECT_FALSE(streamer.nwThreadStarted);
    }
    testStreamer streamer(smallImage());
    EXPECT_EQ(streamer.initNetworks(nullptr, false), -1);
}

TEST(Streamer, SettingsThatCannotStreamAreRefused)
{
    struct Case {
        const char* name;
        void (*change)(testStreamer&);
    };
    const std::vector<Case> cases = {
        {"unknown protocol", [](testStreamer& s) { s.config.nwProtocol = 4; }},
        {"frame rate 0", [](testStreamer& s) { s.config.frameRate = 0; }},
        {"MTU 100", [](testStreamer& s) { s.nwCfg.mtu = 100; }},
        {"MTU 70000", [](testStreamer& s) { s.nwCfg.mtu = 70000; }},
        {"UDP group beyond one datagram",
         [](testStreamer& s) {
             // 80 * 1024 = 81920 bytes hold six blocks of 12416, which is 74496 bytes and more
             // than the 65507 a UDP datagram can carry over IPv4.
             s.config.nwProtocol = 1;
             s.config.groupSize = 80 * 1024;
         }},
    };
    fakePixelReceiver receiver;
    for (const Case& c : cases) {
        testStreamer streamer(smallImage());
        c.change(streamer);
        // The list is good and its receiver is listening, so only the changed setting can cause
        // the refusal.
        std::string list = listWithPorts({&receiver});
        EXPECT_EQ(streamer.initNetworks(&list[0], true), -1) << c.name;
        // The settings are checked before a transport is left in place, so a refused call leaves
        // nothing to close.
        EXPECT_EQ(streamer.nwObj, nullptr) << c.name;
    }
}

TEST(Streamer, NetworkThreadWaitsForTheFirstLayout)
{
    fakePixelReceiver receiver;
    testStreamer streamer(smallImage());
    std::string list = listWithPorts({&receiver});
    ASSERT_EQ(streamer.initNetworks(&list[0], true), 0);
    // A null layout is refused and must not open the gate either.
    EXPECT_EQ(streamer.enqueMsg(nullptr), -1);
    // This frame is handed over before any layout and has to be kept. It is the one that arrives
    // once the layout below is queued, as sendFrames is not called again.
    streamer.sendFrames(1);
    vora::usleep(50000);
    EXPECT_EQ(streamer.layoutsApplied(), 0);
    EXPECT_EQ(receiver.framesEnded(), 0);
    ASSERT_EQ(streamer.enqueMsg(SINGLE_LAYOUT), 0);
    EXPECT_TRUE(receiver.waitForFrames(1));
    EXPECT_EQ(streamer.layoutsApplied(), 1);
}

TEST(Streamer, ShutdownBeforeAnyLayoutEndsTheThread)
{
    fakePixelReceiver receiver;
    testStreamer streamer(smallImage());
    std::string list = listWithPorts({&receiver});
    ASSERT_EQ(streamer.initNetworks(&list[0], true), 0);
    EXPECT_EQ(streamer.initNetworks(&list[0], true), -1) << "a second list is refused";
    // The thread is still waiting for its first layout, so shutdown has to wake it; otherwise
    // ending it would wait forever.
    streamer.shutdown();
    EXPECT_FALSE(streamer.nwThreadStarted);
}

TEST(Streamer, FrameSizePerReceiverFollowsTheLayout)
{
    testStreamer streamer(smallImage());
    recordingTransport* transport = new recordingTransport;
    // Putting the transport in directly bypasses initNetworks, so there are no sockets and no
    // network thread. rcvNum and rcvTable then have to be filled in by hand and agree with each
    // other.
    streamer.nwObj = transport;
    streamer.rcvNum = 3;
    streamer.rcvTable.resize(3);
    for (int i = 0; i < 3; ++i) {
        streamer.rcvTable[i].connIdx = i;
        streamer.rcvTable[i].nodeID = i;
    }
    // Five numbers for the window, beginning with x, y, width and height, then five for each part:
    // x, y, width, height and node. Here the left 128 x 128 goes to node 0 and the right one to
    // node 1. Receiver 2 has no part.
    char layout[] = "0 0 256 128 0 0 0 128 128 0 128 0 128 128 1 ";
    ASSERT_EQ(streamer.reconfigureStreams(layout), 0);
    const int block = 64 * 64 * 3 + 128;
    // A half is 2 x 2 blocks, 4 * 12416 = 49664 bytes. Receiver 2 is told one block rather than 0,
    // as receivers without a part still get frame ends.
    EXPECT_EQ(transport->sizes, (std::map<int, int>{{0, 4 * block}, {1, 4 * block}, {2, block}}));
    // Only receivers with a part in the layout count as active, so 2 of the 3.
    EXPECT_EQ(streamer.activeRcvNum, 2);
    EXPECT_EQ(streamer.configID, 1);
}

TEST(Streamer, UdpReceiversAreReachedAtTheirBasePortPlusOne)
{
    voraNwConfig settings;
    std::vector<std::unique_ptr<voraUdpModule>> receivers;
    std::string list = "5000 2";
    for (int i = 0; i < 2; ++i) {
        receivers.push_back(std::make_unique<voraUdpModule>());
        // Port 0 lets the system choose a free one. The list then names that port minus one, since
        // the streamer adds one for UDP.
        ASSERT_EQ(receivers.back()->init(VORA_STREAM_RECEIVE, 0, settings), 0);
        // The receiver listens on its base port + 1.
        list += " 127.0.0.1 " + std::to_string(receivers.back()->getPort() - 1) + " " + std::to_string(i);
    }
    std::vector<std::string> registrations(2);
    std::vector<std::thread> accepting;
    // The accepting threads run before initNetworks because a receiver has to answer while the
    // streamer connects. Each thread writes only its own string, and these are read after the
    // join.
    for (int i = 0; i < 2; ++i) {
        accepting.emplace_back([&, i] {
            char info[VORA_CONN_INFO_SIZE];
            if (receivers[i]->checkConnections(info, 0, sizeof(info)) >= 0)
                registrations[i] = info;
        });
    }
    streamerConfig cfg = smallImage();
    cfg.nwProtocol = 1;
    testStreamer streamer(cfg);
    ASSERT_EQ(streamer.initNetworks(&list[0], true), 0);
    for (std::thread& thread : accepting)
        thread.join();
    for (int i = 0; i < 2; ++i) {
        // The connection index comes before the thirteen values, so the text starts with "0 ".
        EXPECT_EQ(registrations[i].compare(0, 2, "0 "), 0) << registrations[i];
        EXPECT_EQ(streamer.nwObj->protocolID, 1);
    }
    EXPECT_EQ(streamer.connectedReceivers(), 2);
    streamer.shutdown();
}

// Attempts to connect receivers again, over UDP: receiver 1 is reached at its base port + 1
// once it listens there, but only after the attempt that started with it for receiver 0,
// whose host never answers, has used up its bound; no call waits on either. A refused
// attempt counts at once.
TEST(Streamer, ReconnectProbesTheTransportPortInListOrderWithoutWaiting)
{
    voraSilentListener silent("127.0.0.3");
    ASSERT_TRUE(silent.ready());
    int laterPort = voraFreePort();
    // The list carries laterPort - 1, which must itself be a usable port above 0.
    ASSERT_GT(laterPort, 1);
    std::string list =
        "5000 2 127.0.0.3 " + std::to_string(silent.port - 1) + " 0 127.0.0.1 " + std::to_string(laterPort - 1) + " 1";
    streamerConfig cfg = smallImage();
    cfg.nwProtocol = 1;
    testStreamer streamer(cfg);
    // No layout is queued, so the network thread stays at its gate and this thread plays it.
    ASSERT_EQ(streamer.initNetworks(&list[0], true), 0);
    ASSERT_EQ(streamer.connectedReceivers(), 0);
    // The table already holds the transport's port, with the one added to the base port from the
    // list.
    EXPECT_EQ(streamer.rcvTable[1].port, laterPort);
    char layout[] = "0 0 256 128 0 0 0 128 128 0 128 0 128 128 1 ";

    // Nothing listens at receiver 1 yet: its attempt is refused and counted at once.
    ASSERT_EQ(streamer.reconfigureStreams(layout), 0);
    // A refusal can take a moment to show after the attempt starts, so the call is repeated for up
    // to 20 rounds of 5 ms, until the count drops from 8.
    for (int i = 0; i < 20 && streamer.rcvTable[1].attemptsLeft == 8; i++) {
        EXPECT_EQ(streamer.reconnectReceivers(), 0);
        vora::usleep(5000);
    }
    EXPECT_EQ(streamer.rcvTable[1].attemptsLeft, 7);
    EXPECT_EQ(streamer.rcvTable[0].attemptsLeft, 8) << "the silent one's attempt is still open";

    voraNwConfig settings;
    voraUdpModule receiver;
    ASSERT_EQ(receiver.init(VORA_STREAM_RECEIVE, laterPort, settings), 0);
    std::atomic<bool> stop{false};
    std::string registration;
    // Polls without blocking and watches stop, so the join below returns even if no connection
    // comes.
    std::thread acceptor([&] {
        char info[VORA_CONN_INFO_SIZE];
        while (!stop && registration.empty()) {
            if (receiver.checkConnections(info, VORA_NW_NONBLOCK, sizeof(info)) >= 0)
                registration = info;
            vora::usleep(2000);
        }
    });
    // A new layout starts both anew; receiver 0's open attempt goes on.
    ASSERT_EQ(streamer.reconfigureStreams(layout), 0);
    using steady = std::chrono::steady_clock;
    double longestCallUS = 0;
    int silentLeftAtConnect = -1;
    steady::time_point start = steady::now();
    // Ten seconds leave room for receiver 0 to use up its 3 s bound before receiver 1 gets its
    // turn.
    while (steady::now() - start < std::chrono::seconds(10) && streamer.connectedReceivers() == 0) {
        steady::time_point call = steady::now();
        streamer.reconnectReceivers();
        longestCallUS =
            std::max(longestCallUS, std::chrono::duration<double, std::micro>(steady::now() - call).count());
        // Taken after every call, so the value kept is from the round in which receiver 1
        // connected: 7 means that exactly one attempt of receiver 0 had ended by then.
        silentLeftAtConnect = streamer.rcvTable[0].attemptsLeft;
        vora::usleep(10000);
    }
    stop = true;
    acceptor.join();
    ASSERT_GE(streamer.rcvTable[1].connIdx, 0);
    EXPECT_LT(streamer.rcvTable[0].connIdx, 0);
    EXPECT_EQ(silentLeftAtConnect, 7) << "receiver 1 connects after receiver 0's attempt ended";
    // A blocking attempt would take the whole 3 s bound in one call.
    printf("longest reconnectReceivers call: %.0f us\n", longestCallUS);
    // One second is far below the 3 s bound, yet leaves slack for a slow machine.
    EXPECT_LT(longestCallUS, 1e6);
    ASSERT_FALSE(registration.empty());
    // The connection index is cut off at the first blank, and the thirteen values must remain.
    EXPECT_EQ(fakePixelReceiver::registrationValues(registration.substr(registration.find(' ') + 1)).size(), 13u)
        << registration;
    streamer.shutdown();
}
