// UDP pixel transport on loopback: the port exchange, frames end to end with every
// pixel checked, a port scan before a real sender, hostile port texts, a receiver that
// restarts under a running flow, and pacing that never switches itself off.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "loopbackPeer.h"
#include "voraLoopbackPair.h"
#include "voraTestStream.h"
#include "voraTimer.h"
#include "voraUdpModule.h"
#include "voraUtil.h"

namespace
{

const int kBlockW = 32;
const int kBlockBytes = kBlockW * kBlockW * 3 + 128;

voraNwConfig groupConfig(int blocksPerGroup)
{
    voraNwConfig cfg = testGroupConfig(kBlockW, blocksPerGroup);
    cfg.rcvBufSize = 4 << 20;
    return cfg;
}

struct UdpLink : testTransportLink<voraUdpModule> {
    explicit UdpLink(const voraNwConfig& cfg) : testTransportLink(groupConfig(1), cfg, "103 30 5 0 0 1") {}
};

void streamFrames(UdpLink& link, int frames)
{
    testFrameSender source(100, 70, kBlockW, kBlockW);
    link.sender.setupBlockPool(source.pool.get(), -1);
    // Ask for more than the ceiling so the pacing never holds the test back.
    link.sender.setFrameSize(link.receiverIndex, 100 * 70 * 3);
    link.sender.setFrameRate(100000.0, -1);
    testFrameAssembler sink(100, 70, kBlockW, kBlockW);
    voraBlockGroup group(kBlockBytes, kBlockBytes * 4, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
    for (int frame = 1; frame <= frames; frame++) {
        testCrossing crossed =
            crossFrame(source, link.sender, link.receiverIndex, sink, link.receiver, link.senderIndex, group, frame, 1);
        ASSERT_EQ(12, crossed.sent);
        EXPECT_EQ(12, crossed.placed);
        EXPECT_EQ(frame, crossed.ended);
        EXPECT_EQ(0, sink.mismatches(frame)) << "frame " << frame;
    }
}

TEST(UdpTransport, FramesCrossIntact)
{
    UdpLink link(groupConfig(3));
    ASSERT_EQ(0, link.receiverIndex);
    ASSERT_EQ(0, link.senderIndex);
    EXPECT_STREQ("0 103 30 5 0 0 1", link.info);
    streamFrames(link, 3);
}

TEST(UdpTransport, PortScanBeforeARealSenderLeavesUdpWorking)
{
    voraUdpModule receiver;
    ASSERT_EQ(0, receiver.init(VORA_STREAM_RECEIVE, 0, groupConfig(1)));
    char info[VORA_CONN_INFO_SIZE];
    int scan = voraConnectLoopback(receiver.getPort());
    ASSERT_GE(scan, 0);
    ::close(scan);
    EXPECT_EQ(-1, receiver.checkConnections(info, 0, sizeof(info)));
    EXPECT_EQ(receiver.rcvSockets.size(), receiver.udpRcvSockets.size());

    voraUdpModule sender;
    sender.init(VORA_STREAM_SEND, receiver.getPort(), groupConfig(2));
    int index = -1;
    std::thread acceptor([&] { index = receiver.checkConnections(info, 0, sizeof(info)); });
    ASSERT_EQ(0, sender.connect("127.0.0.1", "reg"));
    acceptor.join();
    ASSERT_EQ(1, index);
    EXPECT_EQ(receiver.rcvSockets.size(), receiver.udpRcvSockets.size());
    EXPECT_EQ(32, sender.sendControl(0, 5, 0));
    voraBlockGroup group(kBlockBytes, kBlockBytes, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
    EXPECT_EQ(32, receiver.recvGrp(index, &group));
    EXPECT_EQ(5, group.frameID);
}

// A connection that sends nothing and one that stops after its registration (it never
// answers the receiver's port text) hold no sender back: the real sender behind them is
// accepted while they wait and its frames cross; both are dropped after their wait.
TEST(UdpTransport, SilentPeersHoldNoSenderBack)
{
    voraUdpModule receiver;
    ASSERT_EQ(0, receiver.init(VORA_STREAM_RECEIVE, 0, groupConfig(1)));
    int silent = voraConnectLoopback(receiver.getPort());
    int stalled = voraConnectLoopback(receiver.getPort());
    ASSERT_GE(silent, 0);
    ASSERT_GE(stalled, 0);
    char reg[VORA_REG_MSG_SIZE] = "stalled";
    ASSERT_EQ((ssize_t)sizeof(reg), ::send(stalled, reg, sizeof(reg), 0));

    UdpLink link(groupConfig(4));
    ASSERT_GE(link.senderIndex, 0);
    auto open = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        char byte[VORA_PORT_MSG_SIZE];
        // Readable only with the port text (stalled) or at the close.
        return poll(&p, 1, 0) == 0 || recv(fd, byte, sizeof(byte), MSG_DONTWAIT) > 0;
    };
    EXPECT_TRUE(open(silent));
    EXPECT_TRUE(open(stalled));
    streamFrames(link, 3);

    voraTimer later;
    char info[VORA_CONN_INFO_SIZE];
    auto closed = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        char byte[VORA_PORT_MSG_SIZE];
        return poll(&p, 1, 0) == 1 && recv(fd, byte, sizeof(byte), MSG_DONTWAIT) == 0;
    };
    bool silentGone = false, stalledGone = false;
    while (later.getTimeUS() < 20e6 && !(silentGone && stalledGone)) {
        receiver.checkConnections(info, VORA_NW_NONBLOCK, sizeof(info));
        silentGone = silentGone || closed(silent);
        stalledGone = stalledGone || closed(stalled);
        usleep(20000);
    }
    EXPECT_TRUE(silentGone);
    EXPECT_TRUE(stalledGone);
    ::close(silent);
    ::close(stalled);
}

// Plays a sender by hand: registers, reads the receiver's port text, answers with text.
TEST(UdpTransport, ReceiverRefusesSenderPortTextsThatAreNotPorts)
{
    voraUdpModule receiver;
    ASSERT_EQ(0, receiver.init(VORA_STREAM_RECEIVE, 0, groupConfig(1)));
    const std::string texts[] = {"70000", "0", "-5", "abc", std::string(1024, '1')};
    for (const std::string& text : texts) {
        int result = 0;
        char info[VORA_CONN_INFO_SIZE];
        std::thread acceptor([&] { result = receiver.checkConnections(info, 0, sizeof(info)); });
        int fd = voraConnectLoopback(receiver.getPort());
        ASSERT_GE(fd, 0);
        char reg[128] = "reg";
        ::send(fd, reg, 128, 0);
        char port[1024];
        ASSERT_EQ(1024, vora::recv(fd, port, 1024, 0));
        EXPECT_GT(std::atoi(port), 0);
        char answer[1024] = {};
        std::memcpy(answer, text.data(), text.size() < 1024 ? text.size() : 1024);
        ::send(fd, answer, 1024, 0);
        acceptor.join();
        EXPECT_EQ(-1, result) << text.substr(0, 8);
        ::close(fd);
    }
    EXPECT_EQ(receiver.rcvSockets.size(), receiver.udpRcvSockets.size());
}

// Plays a receiver by hand for the sender's side of the exchange: reads the registration,
// answers with the 1024-byte port text when given one (else stays silent), and waits until
// the sender leaves.
std::thread fakePortAnswer(loopbackPeer& fakeReceiver, const std::string* text)
{
    return std::thread([&fakeReceiver, text] {
        if (!fakeReceiver.acceptPeer())
            return;
        fakeReceiver.readRaw(128);
        if (text != nullptr) {
            std::string answer(1024, '\0');
            answer.replace(0, text->size() < 1024 ? text->size() : 1024, *text, 0, 1024);
            fakeReceiver.sendRaw(answer);
        }
        char rest[1024];
        while (::recv(fakeReceiver.peer, rest, sizeof(rest), 0) > 0) {
        }
        fakeReceiver.dropPeer();
    });
}

TEST(UdpTransport, SenderRefusesReceiverPortTextsThatAreNotPorts)
{
    const std::string texts[] = {"65536", "", "port", std::string(1024, '9')};
    for (const std::string& text : texts) {
        loopbackPeer fakeReceiver;
        ASSERT_GE(fakeReceiver.listener, 0);
        std::thread fake = fakePortAnswer(fakeReceiver, &text);
        voraUdpModule sender;
        sender.init(VORA_STREAM_SEND, fakeReceiver.port, groupConfig(2));
        EXPECT_EQ(-1, sender.connect("127.0.0.1", "reg")) << text.substr(0, 8);
        EXPECT_EQ(sender.sendSockets.size(), sender.udpSendSockets.size());
        fake.join();
    }
}

// A receiver whose host takes the connection but which never answers with its port: the
// connect gives up within its bound instead of waiting for ever.
TEST(UdpTransport, SenderGivesUpOnAReceiverThatSendsNoPort)
{
    loopbackPeer fakeReceiver;
    ASSERT_GE(fakeReceiver.listener, 0);
    std::thread fake = fakePortAnswer(fakeReceiver, nullptr);
    voraUdpModule sender;
    sender.init(VORA_STREAM_SEND, fakeReceiver.port, groupConfig(2));
    auto result = std::async(std::launch::async, [&] { return sender.connect("127.0.0.1", "reg"); });
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "connect still waits for the port text";
        // Lets the blocked connect go.
        ::shutdown(fakeReceiver.peer, SHUT_RDWR);
    }
    EXPECT_EQ(-1, result.get());
    EXPECT_EQ(sender.sendSockets.size(), sender.udpSendSockets.size());
    fake.join();
}

// Blocks the caller counted for one receiver come back to the pool however the flow ends:
// dropped with a block in its filling group, or stopped by a datagram that failed for good
// and then handed one more block. A dropped receiver frees both descriptors and takes nothing.
TEST(UdpTransport, DroppedOrFailedFlowGivesEveryBlockBack)
{
    voraUdpModule receiver;
    ASSERT_EQ(0, receiver.init(VORA_STREAM_RECEIVE, 0, groupConfig(2)));
    voraUdpModule sender;
    ASSERT_EQ(0, sender.init(VORA_STREAM_SEND, receiver.getPort(), groupConfig(2)));
    voraBlockGroup pool(kBlockBytes, kBlockBytes * 8, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::RING_QUEUE);
    auto takeBlock = [&pool] {
        voraPixelBlock* block = pool.front();
        if (block != nullptr) {
            pool.next();
            block->refCount = 1;
            block->updateBufferHeader();
        }
        return block;
    };
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "failed flow" : "dropped flow");
        char info[VORA_CONN_INFO_SIZE];
        int accepted = -1;
        std::thread acceptor([&] { accepted = receiver.checkConnections(info, 0, sizeof(info)); });
        int index = sender.connect("127.0.0.1", "103 30 5 0 0 1");
        acceptor.join();
        ASSERT_GE(index, 0);
        ASSERT_GE(accepted, 0);
        sender.setupBlockPool(&pool, index);
        sender.setFrameSize(index, 1 << 20);
        sender.setFrameRate(1000.0, index);
        if (failing) {
            // Every datagram of the flow now fails with EPIPE, which stops the flow.
            ASSERT_EQ(0, ::shutdown(sender.udpSendSockets[index], SHUT_WR));
        }
        // Two blocks make a group that is queued; a third waits in the filling group.
        for (int b = 0; b < 2; b++)
            ASSERT_GT(sender.sendGrp(index, takeBlock(), 0), 0);
        if (failing) {
            for (int waited = 0; waited < 500 && !sender.isDrained(index); waited++)
                usleep(10000);
            ASSERT_TRUE(sender.isDrained(index)) << "the failed datagram stops the flow";
            EXPECT_EQ(-1, sender.sendGrp(index, takeBlock(), 0));
        } else {
            ASSERT_GT(sender.sendGrp(index, takeBlock(), 0), 0);
        }
        EXPECT_EQ(0, sender.dropReceiver(index));
        EXPECT_EQ(8, pool.getBlockNum()) << "every block is back";
        EXPECT_EQ(-1, sender.getSendSockFd(index));
        EXPECT_EQ(-1, sender.udpSendSockets[index]);
        EXPECT_EQ(-1, sender.sendGrp(index, pool.front(), 0)) << "a dropped receiver takes nothing";
        EXPECT_EQ(8, pool.getBlockNum());
        EXPECT_EQ(0, receiver.release(accepted));
    }
    for (int index : {-1, 2})
        EXPECT_EQ(-1, sender.dropReceiver(index)) << index;
}

TEST(UdpTransport, GroupTooLargeForADatagramIsRefusedAtSetUp)
{
    voraNwConfig cfg;
    cfg.blockSize = 10000;
    cfg.groupSize = 70000;
    voraUdpModule sender;
    EXPECT_EQ(-1, sender.init(VORA_STREAM_SEND, 1, cfg));
    cfg.groupSize = 60000;
    voraUdpModule fits;
    EXPECT_EQ(0, fits.init(VORA_STREAM_SEND, 1, cfg));
    EXPECT_EQ(60032, voraUdpModule::datagramBytes(10000, 65535));
}

TEST(UdpTransport, FlowSurvivesAReceiverThatRestarts)
{
    UdpLink link(groupConfig(1));
    ASSERT_EQ(0, link.receiverIndex);
    link.sender.setFrameSize(0, 1 << 20);
    link.sender.setFrameRate(1000.0, -1);
    int oldUdp = link.receiver.getRcvSockFd(0);
    sockaddr_in own{}, peer{};
    socklen_t len = sizeof(own);
    getsockname(oldUdp, (sockaddr*)&own, &len);
    len = sizeof(peer);
    getpeername(oldUdp, (sockaddr*)&peer, &len);
    // The receiver's data socket goes away: datagrams now draw port-unreachable errors.
    link.receiver.close(0, 0);
    ::close(oldUdp);
    link.receiver.udpRcvSockets[0] = -1;
    for (int frame = 1; frame <= 20; frame++) {
        ASSERT_EQ(32, link.sender.sendControl(0, frame, 0));
        usleep(2000);
    }
    // It comes back on the same port.
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    int one = 1;
    setsockopt(udp, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    ASSERT_EQ(0, bind(udp, (sockaddr*)&own, sizeof(own)));
    ASSERT_EQ(0, ::connect(udp, (sockaddr*)&peer, sizeof(peer)));
    voraBlockGroup group(kBlockBytes, kBlockBytes, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
    ASSERT_EQ(32, link.sender.sendControl(0, 99, 0));
    int got = -1;
    for (int tries = 0; tries < 50 && got != 99; tries++) {
        if (!vora::isDataReady(udp, 0, 100000))
            ASSERT_EQ(32, link.sender.sendControl(0, 99, 0));
        else if (group.readDatagram(udp) > 0)
            got = group.frameID;
    }
    EXPECT_EQ(99, got);
    ::close(udp);
}

TEST(UdpTransport, PacingKeepsAQuotaWhenPacketsCostMoreThanTheInterval)
{
    voraNwConfig cfg = groupConfig(2);
    cfg.maxCheckInterval = 1;
    UdpLink link(cfg);
    ASSERT_EQ(0, link.receiverIndex);
    streamFrames(link, 2);
    EXPECT_GE(link.sender.getQuota(), 1.0);
    EXPECT_GT(link.sender.getIntervalLength(), 0.0);
    EXPECT_GT(link.sender.getUsPerPacket(), 0.0);
}

TEST(UdpTransport, RefusalsAndShutdownWakeTheReader)
{
    UdpLink link(groupConfig(2));
    voraPixelBlock block(kBlockBytes);
    voraBlockGroup group(kBlockBytes, kBlockBytes * 2, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
    for (int index : {-1, 1}) {
        EXPECT_EQ(-1, link.sender.sendGrp(index, &block, 0)) << index;
        EXPECT_EQ(-1, link.sender.flush(index, 0)) << index;
        EXPECT_EQ(-1, link.sender.sendControl(index, 1, 0)) << index;
        EXPECT_EQ(-1, link.sender.send(index, &block, 0)) << index;
        EXPECT_EQ(-1, link.receiver.recvGrp(index, &group)) << index;
        EXPECT_EQ(-1, link.receiver.recv(index, &block, 0)) << index;
    }
    EXPECT_EQ(-1, link.sender.setFrameSize(-1, 10));
    EXPECT_EQ(-1, link.sender.setFrameRate(30.0, 5));
    EXPECT_EQ(0, link.sender.flush(0, 0));

    int result = 0;
    std::thread reader([&] { result = link.receiver.recvGrp(0, &group); });
    usleep(20000);
    link.receiver.close(0, -1);
    reader.join();
    EXPECT_EQ(-1, result);
    EXPECT_EQ(-1, link.receiver.getRcvSockFd(0));
}

TEST(UdpTransport, ReleaseFreesBothDescriptorsOfASender)
{
    UdpLink link(groupConfig(2));
    int control = link.receiver.rcvSockets[0];
    int data = link.receiver.getRcvSockFd(0);
    ASSERT_GT(control, 0);
    ASSERT_GT(data, 0);
    EXPECT_EQ(0, link.receiver.release(0));
    EXPECT_EQ(-1, fcntl(control, F_GETFD));
    EXPECT_EQ(-1, fcntl(data, F_GETFD));
    EXPECT_EQ(-1, link.receiver.getRcvSockFd(0));
    EXPECT_EQ(-1, link.receiver.release(1));
}

TEST(UdpTransport, SenderSharedByThreadsKeepsEveryFlow)
{
    voraUdpModule receiver;
    ASSERT_EQ(0, receiver.init(VORA_STREAM_RECEIVE, 0, groupConfig(1)));
    voraUdpModule sender;
    ASSERT_EQ(0, sender.init(VORA_STREAM_SEND, receiver.getPort(), groupConfig(2)));
    const int senders = 4;
    std::thread acceptor([&] {
        char info[VORA_CONN_INFO_SIZE];
        for (int i = 0; i < senders; i++)
            receiver.checkConnections(info, 0, sizeof(info));
    });
    int indexes[senders];
    std::thread connectors[senders];
    for (int i = 0; i < senders; i++)
        connectors[i] = std::thread([&, i] { indexes[i] = sender.connect("127.0.0.1", "shared"); });
    for (auto& t : connectors)
        t.join();
    acceptor.join();
    for (int i = 0; i < senders; i++) {
        ASSERT_GE(indexes[i], 0);
        sender.setFrameSize(indexes[i], 1 << 20);
        EXPECT_EQ(32, sender.sendControl(indexes[i], 40 + indexes[i], 0)) << "flow " << indexes[i];
    }
    voraBlockGroup group(kBlockBytes, kBlockBytes, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
    int frames = 0;
    for (int i = 0; i < senders; i++) {
        ASSERT_EQ(32, receiver.recvGrp(i, &group));
        frames += group.frameID;
    }
    EXPECT_EQ(4 * 40 + 0 + 1 + 2 + 3, frames);
}

TEST(UdpTransport, SingleBlocksAsDatagramsAndOverControl)
{
    UdpLink link(voraNwConfig{});
    voraPixelBlock out(700);
    out.blockID = 5;
    out.updateBufferHeader();
    EXPECT_EQ(700, link.sender.send(0, &out, 0));
    voraPixelBlock in(700);
    EXPECT_EQ(700, link.receiver.recv(0, &in, 0));
    EXPECT_EQ(5, in.blockID);
    EXPECT_EQ(128, link.sender.send(0, &out, VORA_NW_CONTROL));
    char header[128];
    ASSERT_EQ(128, vora::recv(link.receiver.rcvSockets[0], header, 128, 0));
    EXPECT_EQ(0, std::memcmp(header, out.buffer, 128));
    EXPECT_EQ(-1, link.sender.sendGrp(0, &out, 0)) << "no group transfer configured";
}

}  // namespace
