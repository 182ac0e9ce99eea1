// Block buffer: pool sizes from the three byte sizes, refused sizes, one and several
// readers, frame ends, readers joining mid-frame and recycling of parked groups.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>
#include <vector>

#include "voraBlockBuf.h"

namespace
{

// This is 64 * 64 * 3 = 12288 pixel bytes plus a 128-byte header.
const int kBlock = 12416;

// Queues one pixel group of the frame; returns the group.
voraBlockGroup* pushPixels(voraBlockBuf& buf, int frame)
{
    // The caller gets null both when no group is free and when the queue refuses the group.
    voraBlockGroup* group = buf.getFreeBlocks();
    if (group == nullptr)
        return nullptr;
    group->type = voraBlockGroup::PIXEL_DATA;
    group->frameID = frame;
    group->blockNum = 1;
    return buf.pushBack(group) ? group : nullptr;
}

void pushFrame(voraBlockBuf& buf, int frame, int groups)
{
    // A failed ASSERT leaves only this helper; the calling test goes on.
    for (int i = 0; i < groups; i++)
        ASSERT_NE(nullptr, pushPixels(buf, frame));
    ASSERT_EQ(1, buf.finishFrame());
}

TEST(BlockBuf, GroupCountFromSizes)
{
    // A group holds 65536 / 12416 = 5 whole blocks, which is 62080 bytes, and 8388608 / 62080
    // gives 135 groups. Dividing by the requested 65536 would give only 128.
    voraBlockBuf buf(8388608, 65536, kBlock, voraBlockBuf::OWN_BLOCKS);
    ASSERT_TRUE(buf.isValid());
    EXPECT_EQ(135, buf.getGroupNum());
    int free = 0;
    std::vector<voraBlockGroup*> taken;
    // The count ends the loop after 135 groups, so the empty pool is not asked again.
    while (voraBlockGroup* g = (free < 135 ? buf.getFreeBlocks() : nullptr)) {
        EXPECT_EQ(5, g->size());
        EXPECT_EQ(5, g->getBlockNum());
        taken.push_back(g);
        free++;
    }
    EXPECT_EQ(135, free);
    for (auto* g : taken)
        buf.returnBG(g);
}

TEST(BlockBuf, RefusesSizesThatCannotMakeGroups)
{
    struct Case {
        int buffer, group, block;
    };
    // With 1-byte blocks a group has as many blocks as bytes, so the last case goes past the
    // IOV_MAX entries that one readv or writev accepts.
    const Case cases[] = {
        {0, 65536, kBlock},         // no buffer
        {8388608, 0, kBlock},       // no group
        {8388608, 65536, 0},        // no block: would divide by zero
        {8388608, 1000, kBlock},    // group smaller than one block
        {65536, 131072, kBlock},    // group larger than the buffer
        {8388608, IOV_MAX + 5, 1},  // more blocks than one transfer carries
    };
    for (const Case& c : cases) {
        voraBlockBuf buf(c.buffer, c.group, c.block, voraBlockBuf::OWN_BLOCKS | voraBlockBuf::CTRL_POOL);
        EXPECT_FALSE(buf.isValid()) << c.buffer << " " << c.group << " " << c.block;
        // A refused buffer has to answer each of these calls at once; a wait here would hang the
        // test, as no other thread could end it.
        EXPECT_EQ(nullptr, buf.getFreeBlocks());
        EXPECT_EQ(nullptr, buf.front());
        EXPECT_EQ(0, buf.finishFrame());
        buf.releaseLock();
    }
}

TEST(BlockBuf, SingleReaderSeesGroupsThenFrameEnd)
{
    voraBlockBuf buf(4 * kBlock, 2 * kBlock, kBlock, voraBlockBuf::OWN_BLOCKS | voraBlockBuf::CTRL_POOL);
    ASSERT_EQ(2, buf.getGroupNum());
    // Without BLOCKING, front returns null on an empty queue and leaves the buffer marked as
    // waiting, until a later front finds a group.
    EXPECT_EQ(nullptr, buf.front());
    EXPECT_TRUE(buf.isWaitingForData());
    pushFrame(buf, 1, 2);
    voraBlockGroup* g = buf.front();
    ASSERT_NE(nullptr, g);
    EXPECT_FALSE(buf.isWaitingForData());
    EXPECT_EQ(voraBlockGroup::PIXEL_DATA, g->type);
    // A single reader does two steps: next moves past the group and returnBG puts it back in its
    // pool. The multi-reader tests call only next, which recycles the group itself.
    buf.next();
    buf.returnBG(g);
    g = buf.front();
    buf.next();
    buf.returnBG(g);
    g = buf.front();
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(voraBlockGroup::END_FRAME, g->type);
    // finishFrame takes no frame number, so the 1 comes from the groups pushed before it.
    EXPECT_EQ(1, g->frameID);
    buf.next();
    buf.returnBG(g);
    char info[256];
    buf.getBufInfo(info, sizeof(info));
    // Both pools are full again, so returnBG has put the frame-end group back with the control
    // groups and not with the data groups.
    EXPECT_STREQ("data buffer : 0% , data pool : 100% , ctrl pool : 100% , vacant pool : 0%", info);
    // With no flags there is no control pool to take a group from and no support for added
    // readers.
    voraBlockBuf none(4 * kBlock, 2 * kBlock, kBlock, 0);
    EXPECT_EQ(nullptr, none.getCtrlGroup(voraBlockGroup::END_FRAME));
    EXPECT_EQ(-1, none.addReader(1, false, 1));
}

TEST(BlockBuf, BlockingReaderAndWriterReleasedAtShutdown)
{
    voraBlockBuf buf(2 * kBlock, kBlock, kBlock, voraBlockBuf::BLOCKING);
    std::atomic<int> done{0};
    std::thread reader([&] {
        EXPECT_EQ(nullptr, buf.front());
        done++;
    });
    // The buffer has just two groups. Both must be taken before the writer starts, or its call
    // would get one instead of waiting.
    buf.getFreeBlocks();
    buf.getFreeBlocks();
    std::thread writer([&] {
        EXPECT_EQ(nullptr, buf.getFreeBlocks());
        done++;
    });
    // The pause gives both threads time to start waiting. releaseLock then has to come before the
    // joins, which would otherwise never return.
    usleep(20000);
    buf.releaseLock();
    reader.join();
    writer.join();
    EXPECT_EQ(2, done.load());
}

const int kMulti = voraBlockBuf::OWN_BLOCKS | voraBlockBuf::MULTI_READER | voraBlockBuf::CTRL_POOL;

TEST(BlockBufMulti, GroupGoesBackOnlyAfterTheSlowestReader)
{
    voraBlockBuf buf(4 * kBlock, kBlock, kBlock, kMulti);
    ASSERT_EQ(1, buf.addReader(0, false, 1));
    ASSERT_EQ(1, buf.addReader(1, true, 1));
    voraBlockGroup* g = pushPixels(buf, 1);
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(g, buf.front(0, 1));
    buf.next(0);
    char info[256];
    buf.getBufInfo(info, sizeof(info));
    // Reader 0 has moved on, but the group stays queued for reader 1, so 3 of the 4 groups are
    // free.
    EXPECT_STREQ("data buffer : 12% , data pool : 75% , ctrl pool : 100% , vacant pool : 0%", info);
    EXPECT_EQ(g, buf.front(1, 1));
    buf.next(1);
    buf.getBufInfo(info, sizeof(info));
    EXPECT_STREQ("data buffer : 0% , data pool : 100% , ctrl pool : 100% , vacant pool : 0%", info);
}

TEST(BlockBufMulti, HeldBlocksParkTheGroupUntilReturned)
{
    voraBlockBuf buf(4 * kBlock, 2 * kBlock, kBlock, kMulti);
    buf.addReader(0, false, 1);
    voraBlockGroup* g = pushPixels(buf, 1);
    ASSERT_NE(nullptr, g);
    ASSERT_EQ(g, buf.front(0, 1));
    // The count is set by hand to stand for two blocks still in use. When the last reader moves
    // on, the group therefore goes to the vacant pool instead of the data pool: one of two groups,
    // 50%.
    g->refCnt = 2;  // both blocks are out with a transport
    buf.next(0);
    char info[256];
    buf.getBufInfo(info, sizeof(info));
    EXPECT_STREQ("data buffer : 0% , data pool : 50% , ctrl pool : 100% , vacant pool : 50%", info);

    // This group is made without OWN_BLOCKS and only carries blocks that belong to g, so
    // returnBlocks has to find the parked group from the block itself.
    voraBlockGroup sent(kBlock, 2 * kBlock, voraBlockGroup::ENABLE_IOV);
    sent.pushBack((*g)[0]);
    EXPECT_EQ(0, buf.returnBlocks(&sent));
    // One of the two blocks is still out, so nothing moves yet.
    buf.getBufInfo(info, sizeof(info));
    EXPECT_STREQ("data buffer : 0% , data pool : 50% , ctrl pool : 100% , vacant pool : 50%", info);
    // The carrier is emptied first, or block 0 would be handed back a second time along with block
    // 1.
    sent.resetGrp();
    sent.pushBack((*g)[1]);
    EXPECT_EQ(0, buf.returnBlocks(&sent));
    buf.getBufInfo(info, sizeof(info));
    EXPECT_STREQ("data buffer : 0% , data pool : 100% , ctrl pool : 100% , vacant pool : 0%", info);
}

TEST(BlockBufMulti, ReaderJoiningMidFrameStartsAtTheNextFrame)
{
    voraBlockBuf buf(16 * kBlock, kBlock, kBlock, kMulti);
    buf.addReader(0, false, 1);
    pushFrame(buf, 1, 2);
    pushPixels(buf, 2);
    // Reader 0 has read frame 1, so the oldest group held is in the middle of frame 2.
    for (int i = 0; i < 3; i++) {
        // The three steps pass two pixel groups and the frame end.
        ASSERT_NE(nullptr, buf.front(0, 1));
        buf.next(0);
    }
    std::atomic<int> start{0};
    // addReader waits here, so it needs its own thread while this one goes on to supply the rest
    // of frame 2 and the start of frame 3.
    std::thread joiner([&] { start = buf.addReader(2, false, 1); });
    usleep(20000);
    EXPECT_EQ(0, start.load()) << "joins only once frame 2 has ended";
    pushPixels(buf, 2);
    ASSERT_EQ(1, buf.finishFrame());
    pushPixels(buf, 3);
    joiner.join();
    EXPECT_EQ(3, start.load());
    voraBlockGroup* g = buf.front(2, start);
    ASSERT_NE(nullptr, g);
    EXPECT_EQ(3, g->frameID);
    EXPECT_EQ(voraBlockGroup::PIXEL_DATA, g->type);

    // With true as the second argument, the asked frame comes back at once, although 7 is beyond
    // anything queued so far.
    EXPECT_EQ(7, buf.addReader(4, true, 7)) << "asynchronous update starts where asked";
    EXPECT_EQ(-1, buf.addReader(100, false, 1));

    // A frame has ended and the next has not begun: the joiner still starts at the next one.
    voraBlockBuf ended(16 * kBlock, kBlock, kBlock, kMulti);
    ended.addReader(0, false, 1);
    pushFrame(ended, 5, 1);
    // Here the answer is 5 + 1 without any wait; no other thread could push frame 6.
    EXPECT_EQ(6, ended.addReader(1, false, 1));
}

TEST(BlockBufMulti, FrontWaitsForTheAskedFrameInsteadOfSkippingIt)
{
    // No reader calls next in this test, so nothing is recycled: 7 pixel groups and 4 frame ends
    // stay queued, well within the 32 groups.
    voraBlockBuf buf(32 * kBlock, kBlock, kBlock, kMulti);
    buf.addReader(0, false, 1);
    buf.addReader(1, true, 1);
    pushFrame(buf, 3, 2);
    pushFrame(buf, 4, 2);
    std::atomic<voraBlockGroup*> got{nullptr};
    // Frames 3 and 4 are already queued and frame 5 is not, so front has to pass over the older
    // groups and wait.
    std::thread reader([&] { got = buf.front(1, 5); });
    usleep(20000);
    voraBlockGroup* first5 = pushPixels(buf, 5);
    pushPixels(buf, 5);
    buf.finishFrame();
    // Frame 6 is queued before the join, so a reader that wakes late already sees newer data and
    // must still return the first group of frame 5.
    pushFrame(buf, 6, 1);
    reader.join();
    ASSERT_NE(nullptr, got.load());
    EXPECT_EQ(first5, got.load());
    EXPECT_EQ(5, got.load()->frameID);
}

}  // namespace
