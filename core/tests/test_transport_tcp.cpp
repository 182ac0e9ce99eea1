// TCP pixel transport on loopback: registration, frames end to end with every pixel
// checked, refused indexes and modes, senders that vanish, and pixel-only frames.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "voraCopyBatch.h"
#include "voraLoopbackPair.h"
#include "voraSilentListener.h"
#include "voraSocketBytes.h"
#include "voraTcpModule.h"
#include "voraTestStream.h"
#include "voraTimer.h"
#include "voraUtil.h"

namespace
{

const int kBlockW = 32;
// 32 x 32 pixels of 3 bytes are 3072 bytes, and with the 128 added a block takes 3200. The group
// capacities in the tests are multiples of this size.
const int kBlockBytes = kBlockW * kBlockW * 3 + 128;

voraNwConfig groupConfig(int blocksPerGroup) { return testGroupConfig(kBlockW, blocksPerGroup); }

voraNwConfig receiveConfig()
{
    voraNwConfig cfg;
    cfg.rcvBufSize = 1 << 20;
    return cfg;
}

// A receiver listening on a free loopback port and a sender connected to it.
struct TcpLink : testTransportLink<voraTcpModule> {
    // The text is what the sender registers with. The receiver hands it back with the connection
    // index in front, as the first test checks.
    explicit TcpLink(const voraNwConfig& cfg) : testTransportLink(receiveConfig(), cfg, "100 30 7 0 0 1") {}
};

TEST(TcpTransport, RegistrationArrivesBehindTheSenderIndex)
{
    TcpLink link(groupConfig(3));
    ASSERT_EQ(0, link.receiverIndex);
    ASSERT_EQ(0, link.senderIndex);
    EXPECT_STREQ("0 100 30 7 0 0 1", link.info);
    // Index 0 is the first connection accepted, and its socket must be open once the link has been
    // built.
    EXPECT_GT(link.receiver.getRcvSockFd(0), 0);
}

TEST(TcpTransport, FramesCrossIntactWithBlocksBackInThePool)
{
    TcpLink link(groupConfig(3));
    ASSERT_EQ(0, link.receiverIndex);
    // A picture of 100 x 70 in blocks of 32 x 32 needs 4 columns and 3 rows, the last of each
    // partly filled. That gives the 12 blocks counted below.
    testFrameSender source(100, 70, kBlockW, kBlockW);
    link.sender.setupBlockPool(source.pool.get(), -1);
    const int poolBlocks = source.pool->getBlockNum();
    testFrameAssembler sink(100, 70, kBlockW, kBlockW);
    // The capacity of three blocks matches groupConfig(3) on the sending side. A group filled
    // there has to fit in here whole.
    voraBlockGroup group(kBlockBytes, kBlockBytes * 3, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
    for (int frame = 1; frame <= 3; frame++) {
        testCrossing crossed = crossFrame(source, link.sender, 0, sink, link.receiver, 0, group, frame, 2);
        ASSERT_EQ(12, crossed.sent);
        EXPECT_EQ(12, crossed.placed);
        EXPECT_EQ(frame, crossed.ended);
        // The last argument of crossFrame travels with the groups and comes out as their configID.
        EXPECT_EQ(2, group.configID);
        // The expected pixels depend on the frame, so a block left over from the frame before
        // counts as a mismatch even at the right place.
        EXPECT_EQ(0, sink.mismatches(frame)) << "frame " << frame;
        EXPECT_EQ(poolBlocks, source.pool->getBlockNum()) << "every sent block went back";
    }
    // The connection's thread may still be inside its last return: stop it before the pool goes.
    link.sender.close();
}

TEST(TcpTransport, BadIndexesAndDisabledGroupsAreRefused)
{
    TcpLink link(groupConfig(3));
    voraPixelBlock block(kBlockBytes);
    voraBlockFrame frame(4, 4, 3);
    voraBlockGroup group(kBlockBytes, kBlockBytes, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
    // The link has one connection, index 0, so -1 and 1 lie just outside the range on either side.
    for (int index : {-1, 1}) {
        EXPECT_EQ(-1, link.sender.sendGrp(index, &block, 0)) << index;
        EXPECT_EQ(-1, link.sender.flush(index, 0)) << index;
        EXPECT_EQ(-1, link.sender.sendControl(index, 1, 0)) << index;
        EXPECT_EQ(-1, link.sender.send(index, &block, 0)) << index;
        EXPECT_EQ(-1, link.sender.sendpixelonly(index, &frame)) << index;
        EXPECT_EQ(-1, link.receiver.recv(index, &block, 0)) << index;
        EXPECT_EQ(-1, link.receiver.recvGrp(index, &group)) << index;
    }
    // The index is valid from here on, so the null pointer alone must cause the refusal.
    EXPECT_EQ(-1, link.sender.sendGrp(0, nullptr, 0));
    EXPECT_EQ(-1, link.receiver.recvGrp(0, nullptr));

    // A default configuration leaves grouping off. The connection is good and the block is the
    // same as before, yet sendGrp refuses it.
    TcpLink plain(voraNwConfig{});
    ASSERT_EQ(0, plain.receiverIndex);
    EXPECT_EQ(-1, plain.sender.sendGrp(0, &block, 0));
}

TEST(TcpTransport, EmptyFlushSendsNothingButControlStillGoes)
{
    TcpLink link(groupConfig(3));
    // With no block gathered there is nothing to write and 0 is returned. The next 32 bytes on the
    // connection are then the control group, which the receiver reads first.
    EXPECT_EQ(0, link.sender.flush(0, 4));
    EXPECT_EQ(32, link.sender.sendControl(0, 9, 4));
    voraBlockGroup group(kBlockBytes, kBlockBytes * 3, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
    EXPECT_EQ(32, link.receiver.recvGrp(0, &group));
    EXPECT_EQ(voraBlockGroup::CONFIG_UPDATE, group.type);
    // The 9 and the 4 given to sendControl arrive as frameID and configID, so a frame's end can be
    // told without any block.
    EXPECT_EQ(9, group.frameID);
    EXPECT_EQ(4, group.configID);
}

TEST(TcpTransport, ModesRefuseTheWrongDirection)
{
    voraTcpModule receiver;
    ASSERT_EQ(0, receiver.init(VORA_STREAM_RECEIVE, 0, voraNwConfig{}));
    EXPECT_EQ(-1, receiver.connect("127.0.0.1", "x"));
    voraTcpModule sender;
    ASSERT_EQ(0, sender.init(VORA_STREAM_SEND, receiver.getPort(), voraNwConfig{}));
    char info[VORA_CONN_INFO_SIZE];
    EXPECT_EQ(-1, sender.checkConnections(info, 0, sizeof(info)));
    EXPECT_EQ(-1, sender.connect("localhost", "x")) << "stream addresses are dotted IPv4";
    // 7 is outside the modes. init reports this with 1, whereas connect and checkConnections
    // report their refusals with -1.
    EXPECT_EQ(1, sender.init(static_cast<voraStreamMode>(7), 0, voraNwConfig{}));
    EXPECT_EQ(-1, receiver.checkConnections(nullptr, 0, 0));
    // VORA_NW_NONBLOCK makes the call return when no connection waits. The refused connects above
    // left none behind.
    EXPECT_EQ(-1, receiver.checkConnections(info, VORA_NW_NONBLOCK, sizeof(info))) << "nothing pending";
}

TEST(TcpTransport, SenderThatLeavesBeforeRegisteringKeepsItsSlotClosed)
{
    voraTcpModule receiver;
    ASSERT_EQ(0, receiver.init(VORA_STREAM_RECEIVE, 0, voraNwConfig{}));
    // A bare socket sends five bytes, too few for a registration, and closes. The blocking
    // checkConnections below must end at the end of the stream instead of waiting for the rest.
    int raw = voraConnectLoopback(receiver.getPort());
    ASSERT_GE(raw, 0);
    ::send(raw, "short", 5, 0);
    ::close(raw);
    char info[VORA_CONN_INFO_SIZE];
    EXPECT_EQ(-1, receiver.checkConnections(info, 0, sizeof(info)));
    EXPECT_EQ(-1, receiver.getRcvSockFd(0));

    voraTcpModule sender;
    sender.init(VORA_STREAM_SEND, receiver.getPort(), voraNwConfig{});
    int index = -1;
    // checkConnections waits for a sender to register, so it runs on its own thread while this one
    // connects.
    std::thread acceptor([&] { index = receiver.checkConnections(info, 0, sizeof(info)); });
    EXPECT_EQ(0, sender.connect("127.0.0.1", "reg"));
    acceptor.join();
    // The sender that left has used up slot 0, and the next one gets 1. Indexes are not handed out
    // again, so an old one cannot come to mean another sender.
    EXPECT_EQ(1, index);
    EXPECT_STREQ("1 reg", info);
    // A small caller buffer gets a cut, terminated text.
    voraTcpModule second;
    second.init(VORA_STREAM_SEND, receiver.getPort(), voraNwConfig{});
    char tiny[4];
    std::thread acceptor2([&] { index = receiver.checkConnections(tiny, 0, sizeof(tiny)); });
    second.connect("127.0.0.1", "registration");
    acceptor2.join();
    EXPECT_EQ(2, index);
    // Four bytes hold the index, a space, one letter and the terminator.
    EXPECT_STREQ("2 r", tiny);
}

TEST(TcpTransport, ClosedPeerEndsReadsAndWritesWithoutSignals)
{
    TcpLink link(groupConfig(1));
    voraBlockGroup group(kBlockBytes, kBlockBytes, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
    link.sender.close(0, 3);
    EXPECT_GT(link.sender.getSendSockFd(0), 0) << "mode 3 changes nothing";
    link.sender.close(0, 2);
    // The first read meets the end of the stream and closes the slot. The second, below, must fail
    // from that state alone without touching the socket again.
    EXPECT_EQ(-1, link.receiver.recvGrp(0, &group));
    EXPECT_EQ(-1, link.receiver.getRcvSockFd(0));
    EXPECT_EQ(-1, link.receiver.recvGrp(0, &group));

    // Writing into a connection the receiver has dropped fails instead of killing us.
    TcpLink gone(groupConfig(1));
    gone.receiver.close();
    voraPixelBlock block(kBlockBytes);
    int failures = 0;
    // The first writes may still succeed, as the kernel buffers them before it learns that the
    // peer is gone. The loop stops at the first failure, so the count is exactly 1 if one occurs
    // within 200 blocks.
    for (int i = 0; i < 200 && failures == 0; i++)
        failures += gone.sender.send(0, &block, 0) < 0;
    EXPECT_EQ(1, failures);
}

TEST(TcpTransport, ReleaseFreesTheDescriptorOfARefusedOrEndedSender)
{
    TcpLink refused(groupConfig(1));
    // The number is taken before the release, because getRcvSockFd returns -1 afterwards.
    int fd = refused.receiver.getRcvSockFd(0);
    ASSERT_GT(fd, 0);
    EXPECT_EQ(0, refused.receiver.release(0));
    EXPECT_EQ(-1, refused.receiver.getRcvSockFd(0));
    // fcntl fails on a closed descriptor. The check holds because nothing opens a descriptor
    // between the release and this line, which could bring the same number back into use.
    EXPECT_EQ(-1, fcntl(fd, F_GETFD)) << "descriptor freed at once";
    char byte;
    // A result of 0 is an orderly end of the stream, so closing the receiver's side has reached
    // the sender.
    EXPECT_EQ(0, ::recv(refused.sender.getSendSockFd(0), &byte, 1, 0)) << "the sender sees the end";
    for (int index : {-1, 1})
        EXPECT_EQ(-1, refused.receiver.release(index)) << index;

    // A sender whose end a read saw first: the descriptor kept for it goes with the release.
    TcpLink ended(groupConfig(1));
    voraBlockGroup group(kBlockBytes, kBlockBytes, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
    fd = ended.receiver.getRcvSockFd(0);
    ended.sender.close(0, 2);
    EXPECT_EQ(-1, ended.receiver.recvGrp(0, &group));
    // Closing it at the first failed read could give the number to a new socket while another
    // thread still polls the old one. The close is therefore left to release.
    EXPECT_NE(-1, fcntl(fd, F_GETFD)) << "kept while a reader may still wait on it";
    EXPECT_EQ(0, ended.receiver.release(0));
    EXPECT_EQ(-1, fcntl(fd, F_GETFD));
}

TEST(TcpTransport, GroupsHandedOnBeforeACloseStillArrive)
{
    // Twelve blocks in groups of five make 5 + 5 + 2, so the last group is only partly filled when
    // the frame ends.
    TcpLink link(groupConfig(5));
    ASSERT_EQ(0, link.receiverIndex);
    testFrameSender source(100, 70, kBlockW, kBlockW);
    link.sender.setupBlockPool(source.pool.get(), -1);
    ASSERT_EQ(12, source.sendFrame(link.sender, 0, 6, 3));
    // close has to write out the groups still queued before it ends the connection. Reading starts
    // after it has returned, so the data waits in the socket buffers: 12 blocks of at most 3200
    // bytes, far below the 1 MiB asked for.
    link.sender.close();
    testFrameAssembler sink(100, 70, kBlockW, kBlockW);
    voraBlockGroup group(kBlockBytes, kBlockBytes * 5, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
    int ended = 0;
    EXPECT_EQ(12, sink.receiveFrame(link.receiver, 0, group, ended));
    EXPECT_EQ(6, ended);
    EXPECT_EQ(0, sink.mismatches(6));
}

TEST(TcpTransport, FailedWriteOnTheConnectionThreadReachesTheCallerAndFreesTheBlocks)
{
    // One block per group means that each sendGrp fills a group and hands it to the connection's
    // thread at once.
    TcpLink link(groupConfig(1));
    ASSERT_EQ(0, link.receiverIndex);
    voraBlockGroup pool(kBlockBytes, kBlockBytes * 8, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::RING_QUEUE);
    link.sender.setupBlockPool(&pool, -1);
    link.receiver.close();
    int result = 0;
    // The write happens later and on another thread, so its failure comes back from some following
    // call. The loop goes on until one reports it.
    for (int i = 0; i < 2000 && result >= 0; i++) {
        voraPixelBlock* block = pool.front();
        // Eight blocks serve up to 2000 sends, so blocks must keep coming back, from failed groups
        // too. A pool run dry would end the test here.
        ASSERT_NE(nullptr, block);
        pool.next();
        // One connection uses the block, so a single return puts it back in the pool.
        block->refCount = 1;
        block->updateBufferHeader();
        result = link.sender.sendGrp(0, block, 0);
        if (result >= 0)
            result = link.sender.flush(0, 0);
    }
    EXPECT_EQ(-1, result);
    EXPECT_EQ(-1, link.sender.flush(0, 0)) << "the failure stays";
    EXPECT_EQ(-1, link.sender.sendControl(0, 1, 0));
    EXPECT_EQ(8, pool.getBlockNum()) << "blocks of failed groups go back";
}

// Hands on every block of source's frame with its copy deferred, then the control group;
// the blocks handed on, or -1.
int sendDeferred(testFrameSender& source, voraTcpModule& nw, int frameID, voraCopyBatch& batch)
{
    for (int r = 0; r < source.frame.height; r++)
        for (int c = 0; c < source.frame.width; c++)
            for (int k = 0; k < 3; k++)
                source.frame.pixels[(long)r * source.frame.lineBytes + c * 3 + k] = (char)testPixel(frameID, c, r, k);
    // sent counts the blocks handed on. It can fall short of the frame when the connection fails,
    // which the caller sees as -1.
    int sent = 0;
    int more;
    do {
        voraPixelBlock* block = source.pool->front();
        if (block == nullptr)
            return -1;
        source.pool->next();
        // With a batch given, the copy is put off and made later from source.frame. The pixels
        // must therefore stay unchanged until the batch reports its copies made. The result is
        // nonzero while more blocks follow.
        more = source.frame.extractPixelBlock(block, 1, &batch);
        block->frameID = frameID;
        block->refCount = 1;
        // The fields set above travel in the block's buffer, so the header is written after them
        // and before the block is handed on. From sendGrp on the block belongs to the connection.
        block->updateBufferHeader();
        if (nw.sendGrp(0, block, 0) < 0)
            return -1;
        sent++;
    } while (more);
    // The control group closes the frame, and without it the receiver could not tell that the last
    // block has come. If it fails, the whole frame counts as failed.
    return nw.sendControl(0, frameID, 0) < 0 ? -1 : sent;
}

TEST(TcpTransport, DeferredCopiesAreMadeBeforeTheirGroupsAreWritten)
{
    TcpLink link(groupConfig(5));
    ASSERT_EQ(0, link.receiverIndex);
    ASSERT_TRUE(link.sender.makesDeferredCopies());
    testFrameSender source(100, 70, kBlockW, kBlockW);
    link.sender.setupBlockPool(source.pool.get(), -1);
    testFrameAssembler sink(100, 70, kBlockW, kBlockW);
    voraBlockGroup group(kBlockBytes, kBlockBytes * 5, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
    for (int frame = 1; frame <= 3; frame++) {
        // The batch is made anew for each frame and outlives the writer, which is joined before
        // the loop body ends. Copies still open would otherwise refer to a dead object.
        voraCopyBatch batch;
        int sent = 0;
        // The frame is sent on a second thread while this one receives. As soon as the copies are
        // reported made the picture is zeroed, so a copy made too late would bring black pixels
        // and show up as mismatches.
        std::thread writer([&] {
            sent = sendDeferred(source, link.sender, frame, batch);
            // Once every copy is made the frame is the application's again.
            if (batch.waitAll(5000))
                std::memset(source.frame.pixels, 0, source.frame.bufSize - VORA_BLOCK_HEADER_SIZE);
        });
        int ended = 0;
        EXPECT_EQ(12, sink.receiveFrame(link.receiver, 0, group, ended));
        writer.join();
        ASSERT_EQ(12, sent);
        EXPECT_EQ(0, batch.outstanding());
        EXPECT_EQ(0, sink.mismatches(frame)) << "frame " << frame;
    }
    link.sender.close();
}

TEST(TcpTransport, DeferredCopiesOfAFailedConnectionAreStillSettled)
{
    TcpLink link(groupConfig(2));
    ASSERT_EQ(0, link.receiverIndex);
    testFrameSender source(100, 70, kBlockW, kBlockW);
    link.sender.setupBlockPool(source.pool.get(), -1);
    const int poolBlocks = source.pool->getBlockNum();
    // Closed before the first frame, so the groups run into a dead connection. Early frames may
    // still pass, as the kernel can accept some writes before the failure shows.
    link.receiver.close();
    int result = 0;
    for (int frame = 1; frame <= 200 && result >= 0; frame++) {
        voraCopyBatch batch;
        result = sendDeferred(source, link.sender, frame, batch);
        // The sender waits for these; a dead connection must not leave one behind.
        ASSERT_TRUE(batch.waitAll(5000)) << "frame " << frame;
    }
    EXPECT_EQ(-1, result);
    // Stopping the connection's thread first makes the count below final, as it may still be
    // returning its last blocks.
    link.sender.close();
    EXPECT_EQ(poolBlocks, source.pool->getBlockNum());
}

// For /proc/self/fd the count includes the descriptor opened to read the directory. That adds the
// same to each count, so comparing two of them still holds.
int entriesIn(const char* dir)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        (void)entry;
        count++;
    }
    return count;
}

// A joined thread can stay listed in /proc/self/task for a moment after join returns (the
// kernel wakes the joiner before it reaps the task), so the count is given a bounded settle.
int threadsSettledTo(int expected)
{
    int count = entriesIn("/proc/self/task");
    // Waits up to 200 x 10 ms = 2 s, and only for the count to fall. A lower count than expected
    // is returned as it is and fails the caller's comparison.
    for (int wait = 0; wait < 200 && count > expected; wait++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = entriesIn("/proc/self/task");
    }
    return count;
}

// A lost receiver dropped and taken again, over and over: each drop ends the connection's
// thread and closes its socket at once, with groups still queued and a block in the
// filling group given back to the pool.
TEST(TcpTransport, DroppedReceiverLeavesNoThreadOrDescriptor)
{
    voraNwConfig rcvCfg;
    voraTcpModule receiver;
    ASSERT_EQ(0, receiver.init(VORA_STREAM_RECEIVE, 0, rcvCfg));
    voraTcpModule sender;
    sender.init(VORA_STREAM_SEND, receiver.getPort(), groupConfig(2));
    voraBlockGroup pool(kBlockBytes, kBlockBytes * 8, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::RING_QUEUE);
    sender.setupBlockPool(&pool, -1);
    int fds = 0, threads = 0;
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        char info[VORA_CONN_INFO_SIZE];
        int accepted = -1;
        std::thread acceptor([&] { accepted = receiver.checkConnections(info, 0, sizeof(info)); });
        int index = sender.connect("127.0.0.1", "100 30 7 0 0 1");
        acceptor.join();
        // Both sides give out a new index in each round, although the previous one was dropped. A
        // freed index is not used again.
        ASSERT_EQ(round, index);
        ASSERT_EQ(round, accepted);
        // Three blocks: a whole group handed on and one block left in the filling group.
        for (int b = 0; b < 3; b++) {
            voraPixelBlock* block = pool.front();
            ASSERT_NE(nullptr, block);
            pool.next();
            block->refCount = 1;
            block->updateBufferHeader();
            ASSERT_GE(sender.sendGrp(index, block, 0), 0);
        }
        int fd = sender.getSendSockFd(index);
        ASSERT_GT(fd, 0);
        EXPECT_EQ(0, sender.dropReceiver(index));
        EXPECT_EQ(-1, sender.getSendSockFd(index));
        // The block is looked at with front but not taken with next, so a refused send leaves the
        // pool as it was and the count below can still be 8.
        EXPECT_EQ(-1, sender.sendGrp(index, pool.front(), 0)) << "a dropped index takes nothing";
        EXPECT_EQ(8, pool.getBlockNum()) << "every block is back";
        // Both ends live in this process, so the receiver's descriptor has to go too or the count
        // would grow by one per round.
        EXPECT_EQ(0, receiver.release(accepted));
        // The baseline is taken after the second round, so anything set up once in the first
        // rounds is not mistaken for a leak. The pause lets joined threads leave the task list
        // before they are counted.
        if (round == 1) {
            fds = entriesIn("/proc/self/fd");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            threads = entriesIn("/proc/self/task");
        }
    }
    EXPECT_EQ(fds, entriesIn("/proc/self/fd"));
    EXPECT_EQ(threads, threadsSettledTo(threads));
    // Twenty rounds used the indexes 0 to 19, so 20 is the first one not given out.
    for (int index : {-1, 20})
        EXPECT_EQ(-1, sender.dropReceiver(index)) << index;
}

// A receiver whose host never answers: the connection attempt ends within the time limit
// (the streamer retries between frames and must not stall for the kernel's SYN time-out).
TEST(TcpTransport, ConnectionToAReceiverThatNeverAnswersIsBounded)
{
    voraSilentListener silent;
    ASSERT_TRUE(silent.ready());
    voraTcpModule sender;
    sender.init(VORA_STREAM_SEND, silent.port, groupConfig(2));
    double start = vora::getTime();
    EXPECT_EQ(-1, sender.connect("127.0.0.1", "100 30 7 0 0 1"));
    // The connection limit is in milliseconds and getTime in microseconds, hence the factor 1000.
    // One more second is allowed for a busy machine.
    EXPECT_LT(vora::getTime() - start, VORA_CONNECT_WAIT_MS * 1000.0 + 1000000.0);
    EXPECT_TRUE(sender.sendSockets.empty()) << "nothing kept of the attempt";
}

TEST(TcpTransport, PixelOnlyFrameReturnsAllItMoved)
{
    voraNwConfig cfg;
    // 3000 does not divide the 10000 pixel bytes evenly, and the call must still return the total
    // rather than the size of a last part.
    cfg.groupSize = 3000;
    TcpLink link(cfg);
    voraBlockFrame frame(50, 40, 5);  // 10000 pixel bytes
    // A row is 50 x 5 = 250 bytes while the pattern repeats after 253. Neighbouring rows therefore
    // differ, and a shifted or swapped row is found.
    for (int i = 0; i < 10000; i++)
        frame.pixels[i] = (char)(i % 253);
    int moved = 0;
    std::thread writer([&] { moved = link.sender.sendpixelonly(0, &frame); });
    std::string got(10000, '\0');
    // The frame is read straight from the socket, because pixel-only data has no header in front:
    // exactly 10000 bytes are expected.
    int fd = link.receiver.getRcvSockFd(0);
    ASSERT_TRUE(voraReadExact(fd, &got[0], got.size()));
    writer.join();
    EXPECT_EQ(10000, moved);
    EXPECT_EQ(0, std::memcmp(got.data(), frame.pixels, 10000));

    voraBlockFrame empty(0, 0, 3);
    // The buffer exists but the frame has no pixels, so the result is 0 bytes moved and not an
    // error.
    empty.allocateBuffer(128);
    EXPECT_EQ(0, link.sender.sendpixelonly(0, &empty));
}

TEST(TcpTransport, SingleBlocksBothWays)
{
    TcpLink link(voraNwConfig{});
    voraPixelBlock out(500);
    out.blockID = 77;
    out.frameID = 3;
    // The receiver learns blockID and frameID from the buffer, so they must be written into it
    // before the send.
    out.updateBufferHeader();
    EXPECT_EQ(500, link.sender.send(0, &out, 0));
    voraPixelBlock in(500);
    EXPECT_EQ(500, link.receiver.recv(0, &in, 0));
    EXPECT_EQ(77, in.blockID);
    // Without waiting, 0 means that no data is there yet, while a lost or refused connection gives
    // -1.
    EXPECT_EQ(0, link.receiver.recv(0, &in, VORA_NW_NONBLOCK)) << "nothing waiting";
    // The receiver answers over the same connection.
    EXPECT_EQ(500, link.receiver.send(0, &out, VORA_NW_REVERSE));
    // VORA_NW_REVERSE is needed at both ends: it lets the receiver write to, and the sender read
    // from, the connection made for the other direction.
    EXPECT_EQ(500, link.sender.recv(0, &in, VORA_NW_REVERSE));
}

}  // namespace

// True when the peer closes fd within the time (reads end of stream).
static bool closedByPeer(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    char byte;
    // poll also reports plain data as readable, so only a recv of 0 counts as closed. Data that is
    // there loses one byte to this check, and with a time of 0 it tells just the present state.
    return poll(&p, 1, timeoutMs) == 1 && recv(fd, &byte, 1, 0) == 0;
}

// A connection that sends nothing and one that sends half a registration hold no sender
// back: the one behind them is accepted while they still wait, and the acceptor drops both
// once their registration wait is over.
TEST(TcpTransport, SilentAndHalfRegisteredConnectionsHoldNoSenderBack)
{
    voraTcpModule receiver;
    ASSERT_EQ(0, receiver.init(VORA_STREAM_RECEIVE, 0, voraNwConfig{}));
    int silent = voraConnectLoopback(receiver.getPort());
    int half = voraConnectLoopback(receiver.getPort());
    ASSERT_GE(silent, 0);
    ASSERT_GE(half, 0);
    // Half of a registration message: enough for the receiver to begin reading one, not enough to
    // finish it.
    char partial[VORA_REG_MSG_SIZE / 2];
    memset(partial, '1', sizeof(partial));
    ASSERT_EQ((ssize_t)sizeof(partial), send(half, partial, sizeof(partial), 0));

    char info[VORA_CONN_INFO_SIZE] = {};
    int accepted = -1;
    voraTimer timer;
    std::thread acceptor([&] {
        // A call may come back with -1 while no registration is complete, so it is repeated until
        // one is accepted or 20 s have passed.
        while (accepted < 0 && timer.getTimeUS() < 20e6)
            accepted = receiver.checkConnections(info, 0, sizeof(info));
    });
    voraTcpModule sender;
    sender.init(VORA_STREAM_SEND, receiver.getPort(), groupConfig(3));
    int senderIndex = sender.connect("127.0.0.1", "100 30 7 0 0 1");
    acceptor.join();
    ASSERT_GE(senderIndex, 0);
    EXPECT_EQ(2, accepted);  // the two before it keep their slots
    EXPECT_STREQ("2 100 30 7 0 0 1", info);
    // The acceptor thread has been joined, so nothing runs checkConnections at this point and the
    // state tested is that at the moment of acceptance.
    EXPECT_FALSE(closedByPeer(silent, 0)) << "the sender waited for the silent connection";
    EXPECT_FALSE(closedByPeer(half, 0)) << "the sender waited for the half registration";

    // The acceptor goes on and drops both.
    voraTimer later;
    // Slots 0 and 1 belong to the silent and the half-registered connection. The drop happens
    // inside checkConnections, which therefore has to be called again and again until both
    // descriptors are gone.
    while (later.getTimeUS() < 20e6 && (receiver.getRcvSockFd(0) >= 0 || receiver.getRcvSockFd(1) >= 0)) {
        receiver.checkConnections(info, VORA_NW_NONBLOCK, sizeof(info));
        usleep(20000);
    }
    EXPECT_TRUE(closedByPeer(silent, 1000));
    EXPECT_TRUE(closedByPeer(half, 1000));
    // Dropping the two stalled connections must not touch the sender that registered properly in
    // slot 2.
    EXPECT_GE(receiver.getRcvSockFd(2), 0);
    close(silent);
    close(half);
}
