// Pixel stream receiver over loopback TCP with scripted fake senders: frame assembly from
// several senders, parked groups, layout updates, refused streams and registrations, hostile
// group headers, a long run against the pools and shutdown with a missing sender.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakePixelSender.h"
#include "rcvSharedData.h"
#include "voraBlockBuf.h"
#include "voraBlockGroup.h"
#include "voraPixelReceiver.h"
#include "voraTcpModule.h"
#include "voraTestStream.h"
#include "voraUdpModule.h"
#include "voraUtil.h"

namespace
{

const int kBlockBytes = 256;
const int kGroupBytes = 1024;  // four blocks per group
const int kInstID = 7;

// The consumer's description of one group it takes from the buffer.
using groupDescriber = std::function<std::string(voraBlockGroup*)>;

// One token per group of the scripted senders: "P<frame>:<first block id>", "E<frame>" for a
// frame end, "C<frame>.<config>" for a layout update. Damaged pixels show as "BAD".
std::string describeScripted(voraBlockGroup* group)
{
    if (group->type == voraBlockGroup::END_FRAME)
        return "E" + std::to_string(group->frameID);
    if (group->type != voraBlockGroup::PIXEL_DATA)
        return "C" + std::to_string(group->frameID) + "." + std::to_string(group->configID);
    std::string token = "P" + std::to_string(group->frameID) + ":" + std::to_string((*group)[0]->blockID);
    for (int i = 0; i < group->blockNum; i++) {
        voraPixelBlock* block = (*group)[i];
        unsigned char expected = (unsigned char)(block->blockID & 0xff);
        for (int b = 128; b < kBlockBytes; b++) {
            if ((unsigned char)block->buffer[b] != expected)
                token = "BAD";
        }
    }
    return token;
}

// Takes groups from the buffer as the display node's main thread does, on frame-ready events.
class tokenConsumer
{
  public:
    tokenConsumer(rcvSharedData* sharedData, voraBlockBuf* buffer, groupDescriber describer = describeScripted)
        : shared(sharedData), blockBuf(buffer), describe(std::move(describer))
    {
        worker = std::thread([this] { run(); });
    }
    ~tokenConsumer() { stop(); }

    void stop()
    {
        if (!worker.joinable())
            return;
        shared->eventQueue->sendEvent(EVENT_BRIDGE_SHUTDOWN, 0, nullptr);
        worker.join();
    }

    // Waits (bounded, so a broken receiver fails instead of hanging) for count tokens.
    bool waitFor(size_t count)
    {
        for (int i = 0; i < 10000; i++) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (tokens.size() >= count)
                    return true;
            }
            vora::usleep(1000);
        }
        return false;
    }

    std::vector<std::string> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return tokens;
    }
    int streamsConnectedEvents() const { return connectedEvents.load(); }

  private:
    void drain()
    {
        while (voraBlockGroup* group = blockBuf->front()) {
            std::string token = describe(group);
            blockBuf->next();
            blockBuf->returnBG(group);
            std::lock_guard<std::mutex> lock(mutex);
            tokens.push_back(token);
        }
    }

    void run()
    {
        drain();
        for (;;) {
            voraEvent* event = shared->eventQueue->getEvent();
            int type = event->eventType;
            if (type == EVENT_STREAMS_CONNECTED && atoi(event->eventMsg) == kInstID)
                connectedEvents++;
            delete event;
            drain();
            if (type == EVENT_BRIDGE_SHUTDOWN)
                return;
        }
    }

    rcvSharedData* shared;
    voraBlockBuf* blockBuf;
    groupDescriber describe;
    std::thread worker;
    // Guards tokens (the worker against the test's thread).
    std::mutex mutex;
    std::vector<std::string> tokens;
    std::atomic<int> connectedEvents{0};
};

// A receiving side as the display node builds it: the TCP transport, the window's block
// buffer and its receiver, and senders accepted one by one as the main thread would.
class receiverRig
{
  public:
    explicit receiverRig(int senderCount, int groups = 8) : senders(senderCount)
    {
        nwCfg.blockSize = kBlockBytes;
        nwCfg.groupSize = kGroupBytes;
        transportReady = tcp.init(VORA_STREAM_RECEIVE, 0, nwCfg) == 0;
        port = tcp.getPort();
        blockBuf.reset(new voraBlockBuf(groups * kGroupBytes, kGroupBytes, kBlockBytes,
                                        voraBlockBuf::OWN_BLOCKS | voraBlockBuf::CTRL_POOL));
        consumer.reset(new tokenConsumer(&shared, blockBuf.get()));
    }
    ~receiverRig()
    {
        receiver.reset();
        consumer.reset();
    }

    // Connects a fake sender and hands its stream to the receiver; addStream's result.
    int connectSender(int expectedSenders = -1)
    {
        auto sender = std::make_unique<fakePixelSender>(kBlockBytes, kGroupBytes);
        std::string text = fakePixelSender::registration(kInstID, kGroupBytes, kBlockBytes,
                                                         expectedSenders > 0 ? expectedSenders : senders);
        if (sender->connectTo("127.0.0.1", port, text) != 0)
            return -2;
        char connText[VORA_CONN_INFO_SIZE] = {};
        int index = tcp.checkConnections(connText, 0, sizeof(connText));
        if (index < 0)
            return -2;
        connected.push_back(std::move(sender));
        if (!receiver)
            receiver.reset(new voraPixelReceiver(connText, &shared, &tcp, blockBuf.get()));
        return receiver->addStream(index);
    }

    fakePixelSender& sender(int i) { return *connected[i]; }

    // Waits (bounded) until the receiver thread has left its loop.
    bool waitEnded()
    {
        for (int i = 0; i < 5000 && !receiver->hasEnded(); i++)
            vora::usleep(1000);
        return receiver->hasEnded();
    }

    // Percent fill of the data pool and the control pool.
    void poolFill(int& dataPool, int& ctrlPool)
    {
        char info[256];
        blockBuf->getBufInfo(info, sizeof(info));
        int dataBuffer = -1, vacant = -1;
        dataPool = ctrlPool = -1;
        sscanf(info, "data buffer : %d%% , data pool : %d%% , ctrl pool : %d%% , vacant pool : %d%%", &dataBuffer,
               &dataPool, &ctrlPool, &vacant);
    }

    int senders;
    int port = -1;
    bool transportReady = false;
    voraNwConfig nwCfg{};
    voraTcpModule tcp;
    rcvSharedData shared;
    std::unique_ptr<voraBlockBuf> blockBuf;
    std::unique_ptr<tokenConsumer> consumer;
    std::unique_ptr<voraPixelReceiver> receiver;
    std::vector<std::unique_ptr<fakePixelSender>> connected;
};

// Groups of one frame may arrive from the senders in any order; only frame ends and layout
// updates fix the order, so runs of pixel tokens are compared sorted.
std::string normalise(const std::vector<std::string>& tokens)
{
    std::vector<std::string> out(tokens);
    auto runStart = out.begin();
    for (auto it = out.begin();; ++it) {
        if (it == out.end() || (*it)[0] != 'P') {
            std::sort(runStart, it);
            if (it == out.end())
                break;
            runStart = it + 1;
        }
    }
    std::string text;
    for (const std::string& token : out)
        text += (text.empty() ? "" : " ") + token;
    return text;
}

struct scriptStep {
    int sender;  // index of the sender, or -1 for a wait
    char kind;   // 'P' pixel group, 'E' control group, 'W' wait for `frame` tokens
    int frame;
    int config;
    int blockID;
};

struct scenario {
    const char* name;
    int senders;
    std::vector<scriptStep> steps;
    const char* expected;
    const char* logLine;  // a text the receiver must log, or null
};

TEST(voraPixelReceiver, AssemblesFramesFromSeveralSenders)
{
    const scenario scenarios[] = {
        {"a sender that ended its frame is not read until the other ends it too",
         2,
         {{0, 'P', 1, 0, 100},
          {-1, 'W', 1, 0, 0},
          {0, 'E', 1, 0, 0},
          {0, 'P', 2, 0, 101},
          {0, 'E', 2, 0, 0},
          {1, 'P', 1, 0, 200},
          {1, 'E', 1, 0, 0},
          {1, 'P', 2, 0, 201},
          {1, 'E', 2, 0, 0}},
         "P1:100 P1:200 E1 P2:101 P2:201 E2",
         nullptr},
        {"groups of frame 3 wait while frames 1 and 2 are assembled, none lost",
         2,
         {{0, 'P', 3, 0, 100},
          {0, 'P', 3, 0, 101},
          {0, 'E', 3, 0, 0},
          {1, 'P', 1, 0, 200},
          {1, 'E', 1, 0, 0},
          {1, 'P', 2, 0, 201},
          {1, 'E', 2, 0, 0},
          {1, 'P', 3, 0, 202},
          {1, 'E', 3, 0, 0},
          {0, 'P', 4, 0, 102},
          {0, 'E', 4, 0, 0},
          {1, 'E', 4, 0, 0}},
         "P1:200 E1 P2:201 E2 P3:100 P3:101 P3:202 E3 P4:102 E4",
         nullptr},
        {"a frame of control groups only has no frame end",
         2,
         {{0, 'E', 1, 0, 0}, {1, 'E', 1, 0, 0}, {0, 'P', 2, 0, 300}, {0, 'E', 2, 0, 0}, {1, 'E', 2, 0, 0}},
         "P2:300 E2",
         nullptr},
        {"a newer layout from one sender and then the other gives one update each",
         2,
         {{0, 'P', 1, 0, 100},
          {1, 'P', 1, 0, 200},
          {-1, 'W', 2, 0, 0},
          {0, 'E', 1, 1, 0},
          {-1, 'W', 3, 0, 0},
          {1, 'E', 1, 1, 0},
          {0, 'P', 2, 1, 101},
          {1, 'P', 2, 1, 201},
          {-1, 'W', 6, 0, 0},
          {0, 'E', 2, 1, 0},
          {1, 'E', 2, 2, 0}},
         "P1:100 P1:200 C1.1 E1 P2:101 P2:201 C2.2 E2",
         nullptr},
        {"a group of a frame already passed is logged and dropped",
         1,
         {{0, 'P', 1, 0, 100},
          {0, 'E', 1, 0, 0},
          {0, 'P', 2, 0, 101},
          {0, 'P', 1, 0, 102},
          {0, 'E', 2, 0, 0},
          {0, 'P', 3, 0, 103}},
         "P1:100 E1 P2:101 E2 P3:103",
         "voraPixelReceiver::readData() : blocks arrived out of order. frame ID I receved 1, but curFrame is 2"},
    };
    for (const scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        testing::internal::CaptureStderr();
        std::string seen;
        {
            receiverRig rig(s.senders);
            ASSERT_TRUE(rig.transportReady);
            for (int i = 0; i < s.senders; i++)
                ASSERT_EQ(rig.connectSender(), i + 1);
            for (const scriptStep& step : s.steps) {
                if (step.kind == 'W') {
                    ASSERT_TRUE(rig.consumer->waitFor(step.frame)) << normalise(rig.consumer->taken());
                } else if (step.kind == 'P') {
                    ASSERT_EQ(rig.sender(step.sender).sendPixels(step.frame, step.config, step.blockID, 4), 0);
                } else {
                    ASSERT_EQ(rig.sender(step.sender).sendControl(step.frame, step.config), 0);
                }
            }
            size_t expectedTokens = std::count(s.expected, s.expected + strlen(s.expected), ' ') + 1;
            EXPECT_TRUE(rig.consumer->waitFor(expectedTokens));
            vora::usleep(20000);  // room for a wrong extra group to show up
            seen = normalise(rig.consumer->taken());
            EXPECT_EQ(rig.consumer->streamsConnectedEvents(), 1);
        }
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(seen, s.expected);
        if (s.logLine != nullptr) {
            EXPECT_NE(log.find(s.logLine), std::string::npos) << log;
        }
    }
}

TEST(voraPixelReceiver, RefusesAStreamBeyondTheSenderCount)
{
    receiverRig rig(2);
    ASSERT_TRUE(rig.transportReady);
    EXPECT_EQ(rig.connectSender(), 1);
    EXPECT_EQ(rig.connectSender(), 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.connectSender(), -1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("voraPixelReceiver::addStream : stream number exceeded correct number"), std::string::npos);
    // The window still works with its two senders.
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(rig.sender(i).sendPixels(1, 0, 10 * i, 1), 0);
        ASSERT_EQ(rig.sender(i).sendControl(1, 0), 0);
    }
    ASSERT_EQ(rig.sender(0).sendPixels(2, 0, 99, 1), 0);
    ASSERT_TRUE(rig.consumer->waitFor(4));
    EXPECT_EQ(normalise(rig.consumer->taken()), "P1:0 P1:10 E1 P2:99");
    EXPECT_EQ(rig.consumer->streamsConnectedEvents(), 1);
}

TEST(voraPixelReceiver, RefusesHostileRegistrationValues)
{
    struct Case {
        const char* text;
        const char* why;
    } cases[] = {
        {"0 100 30 7 1024 256 0 5 64 64 640 480 0 0", "no senders"},
        {"0 100 30 7 1024 256 -3 5 64 64 640 480 0 0", "negative sender count"},
        {"0 100 30 7 1024 256 2000000000 5 64 64 640 480 0 0", "huge sender count"},
        {"0 100 30 7 1024 0 1 5 64 64 640 480 0 0", "zero block size"},
        {"0 100 30 7 1024 128 1 5 64 64 640 480 0 0", "block of header only"},
        {"0 100 30 7 128 256 1 5 64 64 640 480 0 0", "group smaller than a block"},
        {"0 100 30 7 1073741824 256 1 5 64 64 640 480 0 0", "more blocks than one read carries"},
        {"0 100 30 -1 1024 256 1 5 64 64 640 480 0 0", "negative instance id"},
        {"0 100 30 7 1024", "too few values"},
        {"0 100 30 x y z w", "not numbers"},
        {"", "empty"},
    };
    rcvSharedData shared;
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        voraPixelReceiver receiver(c.text, &shared, nullptr, nullptr);
        EXPECT_FALSE(receiver.isValid()) << c.why;
        EXPECT_EQ(receiver.addStream(0), -1) << c.why;
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(shared.eventQueue->size(), 0);
}

TEST(voraPixelReceiver, StopsOnAGroupHeaderThatOverrunsItsSlots)
{
    const char* headers[] = {"5 1 0", "999999 1 0", "-3 1 0", "x y z"};
    for (const char* header : headers) {
        SCOPED_TRACE(header);
        testing::internal::CaptureStderr();
        receiverRig rig(1);
        ASSERT_TRUE(rig.transportReady);
        ASSERT_EQ(rig.connectSender(), 1);
        std::vector<char> bytes(32 + 8 * kBlockBytes, 'Z');
        memset(bytes.data(), 0, 32);
        snprintf(bytes.data(), 32, "%s", header);
        rig.sender(0).sendRaw(bytes.data(), (int)bytes.size());
        EXPECT_TRUE(rig.waitEnded());
        vora::usleep(10000);
        EXPECT_TRUE(rig.consumer->taken().empty());
        int dataPool = 0, ctrlPool = 0;
        rig.poolFill(dataPool, ctrlPool);
        EXPECT_EQ(dataPool, 100);
        EXPECT_EQ(ctrlPool, 100);
        testing::internal::GetCapturedStderr();
    }
}

TEST(voraPixelReceiver, SenderAheadForManyFramesKeepsThePoolsWhole)
{
    const int frames = 10000;
    receiverRig rig(2, 6);
    ASSERT_TRUE(rig.transportReady);
    ASSERT_EQ(rig.connectSender(), 1);
    ASSERT_EQ(rig.connectSender(), 2);
    // Sender 0 always runs a frame ahead of sender 1, so its next group is parked each frame.
    std::thread ahead([&] {
        for (int f = 1; f <= frames; f++) {
            rig.sender(0).sendPixels(f, 0, 1, 2);
            rig.sender(0).sendControl(f, 0);
        }
        rig.sender(0).sendPixels(frames + 1, 0, 1, 2);
    });
    std::thread behind([&] {
        for (int f = 1; f <= frames; f++) {
            rig.sender(1).sendPixels(f, 0, 2, 2);
            rig.sender(1).sendControl(f, 0);
        }
    });
    ahead.join();
    behind.join();
    // Every frame: two pixel groups and its end.
    ASSERT_TRUE(rig.consumer->waitFor(3 * frames + 1));
    rig.sender(0).closeConnection();
    rig.sender(1).closeConnection();
    ASSERT_TRUE(rig.waitEnded());
    ASSERT_TRUE(rig.consumer->waitFor(3 * frames + 1));
    vora::usleep(10000);
    std::vector<std::string> tokens = rig.consumer->taken();
    EXPECT_EQ(tokens.size(), (size_t)3 * frames + 1);
    EXPECT_EQ(std::count(tokens.begin(), tokens.end(), "BAD"), 0);
    EXPECT_EQ(tokens[3 * frames - 1], "E" + std::to_string(frames));
    EXPECT_EQ(rig.receiver->getCurFrame(), frames + 1);
    int dataPool = 0, ctrlPool = 0;
    rig.poolFill(dataPool, ctrlPool);
    EXPECT_EQ(dataPool, 100);
    EXPECT_EQ(ctrlPool, 100);
}

// Several senders are read at once; one that vanishes mid-frame ends the receiver although
// the others are still waiting for data, and no group is left outside the pools.
TEST(voraPixelReceiver, ASenderVanishingMidFrameEndsEveryStream)
{
    for (int vanishing : {0, 2}) {
        SCOPED_TRACE(vanishing);
        testing::internal::CaptureStderr();
        receiverRig rig(3);
        ASSERT_TRUE(rig.transportReady);
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(rig.connectSender(), i + 1);
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(rig.sender(i).sendPixels(1, 0, 10 * i, 4), 0);
        // One sender ends its frame and waits for the others; the third sends nothing more.
        ASSERT_EQ(rig.sender(1).sendControl(1, 0), 0);
        ASSERT_TRUE(rig.consumer->waitFor(3));
        rig.sender(vanishing).closeConnection();
        EXPECT_TRUE(rig.waitEnded());
        vora::usleep(10000);
        EXPECT_EQ(normalise(rig.consumer->taken()), "P1:0 P1:10 P1:20");
        int dataPool = 0, ctrlPool = 0;
        rig.poolFill(dataPool, ctrlPool);
        EXPECT_EQ(dataPool, 100);
        EXPECT_EQ(ctrlPool, 100);
        rig.receiver.reset();
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("stream of sender " + std::to_string(vanishing) + " failed"), std::string::npos) << log;
    }
}

TEST(voraPixelReceiver, ShutdownDoesNotWaitForAMissingSender)
{
    for (int connectedSenders : {0, 1, 2}) {
        SCOPED_TRACE(connectedSenders);
        testing::internal::CaptureStderr();
        receiverRig rig(2);
        ASSERT_TRUE(rig.transportReady);
        if (connectedSenders == 0) {
            std::string text = "0 " + fakePixelSender::registration(kInstID, kGroupBytes, kBlockBytes, 2);
            rig.receiver.reset(new voraPixelReceiver(text.c_str(), &rig.shared, &rig.tcp, rig.blockBuf.get()));
        }
        for (int i = 0; i < connectedSenders; i++)
            ASSERT_EQ(rig.connectSender(), i + 1);
        if (connectedSenders == 1)
            rig.sender(0).sendPixels(1, 0, 1, 1);
        vora::usleep(10000);
        std::vector<int> fds;
        for (int i = 0; i < connectedSenders; i++)
            fds.push_back(rig.tcp.getRcvSockFd(i));
        rig.receiver.reset();  // returns although a sender never came or nothing is sent
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("<voraPixelReceiver shutdown>"), std::string::npos);
        // The streams' descriptors go with the receiver, not with the transport.
        for (int fd : fds)
            EXPECT_EQ(-1, fcntl(fd, F_GETFD)) << fd;
    }
}

// Two senders streaming real frames through the system's own transports, TCP and UDP: every
// frame ends once, holds both senders' blocks and every pixel matches.
TEST(voraPixelReceiver, AssemblesWholeFramesOverTheTcpAndUdpTransports)
{
    const int blockWidth = 32, width = 100, height = 70, frames = 3;
    const int blockBytes = blockWidth * blockWidth * 3 + 128;
    const int groupBytes = 4 * blockBytes;
    for (int protocol : {0, 1}) {
        SCOPED_TRACE(protocol == 0 ? "TCP" : "UDP");
        voraNwConfig cfg;
        cfg.blockSize = blockBytes;
        cfg.groupSize = groupBytes;
        cfg.rcvBufSize = 4 << 20;
        auto makeTransport = [&](voraStreamMode mode, int port) -> std::unique_ptr<streamProtocol> {
            if (protocol == 0) {
                auto tcp = std::make_unique<voraTcpModule>();
                if (tcp->init(mode, port, cfg) != 0)
                    return nullptr;
                return tcp;
            }
            auto udp = std::make_unique<voraUdpModule>();
            if (udp->init(mode, port, cfg) != 0)
                return nullptr;
            return udp;
        };
        std::unique_ptr<streamProtocol> receiving = makeTransport(VORA_STREAM_RECEIVE, 0);
        ASSERT_NE(receiving, nullptr);
        rcvSharedData shared;
        voraBlockBuf blockBuf(32 * groupBytes, groupBytes, blockBytes,
                              voraBlockBuf::OWN_BLOCKS | voraBlockBuf::CTRL_POOL);

        // Blocks are placed as they come; a frame end reports "E<frame>:<blocks>:<bad pixels>".
        testFrameAssembler assembler(width, height, blockWidth, blockWidth);
        int blocksInFrame = 0;
        tokenConsumer consumer(&shared, &blockBuf, [&](voraBlockGroup* group) -> std::string {
            if (group->type == voraBlockGroup::PIXEL_DATA) {
                int placed = assembler.placeGroup(*group);
                blocksInFrame += placed;
                return placed > 0 ? "P" : "BAD";
            }
            if (group->type != voraBlockGroup::END_FRAME)
                return "C";
            std::string token = "E" + std::to_string(group->frameID) + ":" + std::to_string(blocksInFrame) + ":" +
                                std::to_string(assembler.mismatches(group->frameID));
            blocksInFrame = 0;
            return token;
        });

        std::string registration = fakePixelSender::registration(kInstID, groupBytes, blockBytes, 2);
        // The sources hold the pools the senders' threads still send from: they go last.
        std::vector<std::unique_ptr<testFrameSender>> sources;
        std::vector<std::unique_ptr<streamProtocol>> senders;
        std::unique_ptr<voraPixelReceiver> receiver;
        for (int i = 0; i < 2; i++) {
            senders.push_back(makeTransport(VORA_STREAM_SEND, receiving->getPort()));
            ASSERT_NE(senders.back(), nullptr);
            sources.emplace_back(new testFrameSender(width, height, blockWidth, blockWidth));
            senders.back()->setupBlockPool(sources.back()->pool.get(), -1);
            char connText[VORA_CONN_INFO_SIZE] = {};
            int index = -1;
            std::thread acceptor([&] { index = receiving->checkConnections(connText, 0, sizeof(connText)); });
            int receiverIndex = senders.back()->connect("127.0.0.1", registration.c_str());
            acceptor.join();
            ASSERT_EQ(receiverIndex, 0);
            ASSERT_GE(index, 0);
            senders.back()->setFrameSize(0, width * height * 3);
            senders.back()->setFrameRate(100000.0, -1);
            if (!receiver)
                receiver.reset(new voraPixelReceiver(connText, &shared, receiving.get(), &blockBuf));
            ASSERT_EQ(receiver->addStream(index), i + 1);
        }
        std::vector<std::thread> streaming;
        for (int i = 0; i < 2; i++) {
            streaming.emplace_back([&, i] {
                for (int f = 1; f <= frames; f++)
                    sources[i]->sendFrame(*senders[i], 0, f, 1);
            });
        }
        for (std::thread& t : streaming)
            t.join();
        // Six groups (two senders, three each) per frame, then its end; the last frame ends
        // only when a later frame begins, so one more frame from both senders closes it.
        for (int i = 0; i < 2; i++)
            sources[i]->sendFrame(*senders[i], 0, frames + 1, 1);
        EXPECT_TRUE(consumer.waitFor(7 * frames));
        std::string expected;
        for (int f = 1; f <= frames; f++)
            expected += std::string(f > 1 ? " " : "") + "P P P P P P E" + std::to_string(f) + ":24:0";
        std::vector<std::string> tokens = consumer.taken();
        tokens.resize(std::min(tokens.size(), (size_t)7 * frames));
        EXPECT_EQ(normalise(tokens), expected);
        receiver.reset();
        consumer.stop();
    }
}

}  // namespace
