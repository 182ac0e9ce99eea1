// Release decisions of syncGroup: quorum by policy, stale frames, key-frame holds, the
// highest-frame update and release pacing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syncGroup.h"

namespace
{

// Gives the text a slave sends: update(5, 1, 3, 2) is "5 1 3 2 -1", where the last number is the
// extra field.
std::string update(int group, int frame, int argument, int type)
{
    return std::to_string(group) + " " + std::to_string(frame) + " " + std::to_string(argument) + " " +
           std::to_string(type) + " -1";
}

}  // namespace

TEST(SyncGroup, QuorumByPolicy)
{
    struct Case {
        int policy;
        int slaves;
        int releasesAtUpdate;
    };
    // Policy 3 releases at half the slaves (2 >= 1.5), policy 2 and unknown policies at all.
    const std::vector<Case> cases = {{3, 3, 2}, {2, 3, 3}, {7, 3, 3}, {3, 4, 2}, {1, 2, 2}};
    // {3, 4, 2} is the exact half, 2 >= 2, which is enough. Policy 1 is given two slaves and also
    // needs both updates.
    for (const Case& c : cases) {
        syncGroup group;
        group.init(0, c.policy, 5, 30, c.slaves);
        // 0 means not released yet. The loop stops at the first release, so releasedAt is the
        // number of updates it took.
        int releasedAt = 0;
        for (int n = 1; n <= c.slaves && releasedAt == 0; ++n)
            if (group.processUpdate(update(5, 1, c.slaves, 2).c_str()) == 1)
                releasedAt = n;
        EXPECT_EQ(releasedAt, c.releasesAtUpdate) << "policy " << c.policy << " slaves " << c.slaves;
        EXPECT_EQ(group.getLastFrame(), 1);
        // The count starts again at 0 after a release, otherwise reports of this frame would count
        // towards the quorum of the next.
        EXPECT_EQ(group.updateCount, 0);
    }
}

TEST(SyncGroup, StaleFramesAreIgnoredEntirely)
{
    for (int type : {1, 2}) {
        syncGroup group;
        // The group starts as if frame 10 had been released, so 10 itself and 9 are both stale
        // while 11 is the first frame that counts.
        group.init(10, 2, 1, 30, 2);
        EXPECT_EQ(group.processUpdate(update(1, 10, 5, type).c_str()), 0);
        EXPECT_EQ(group.processUpdate(update(1, 9, 5, type).c_str()), 0);
        EXPECT_EQ(group.updateCount, 0) << "type " << type;
        EXPECT_EQ(group.slaveNum, 2) << "a stale type-1 update must not change the slave count";
        EXPECT_EQ(group.processUpdate(update(1, 11, 2, type).c_str()), 0);
        EXPECT_EQ(group.processUpdate(update(1, 11, 2, type).c_str()), 1);
        EXPECT_EQ(group.getLastFrame(), 11);
    }
}

TEST(SyncGroup, TypeOneTakesSlaveCountFromArgument)
{
    syncGroup group;
    group.init(0, 2, 1, 30, 5);
    // The group starts with five slaves, but the argument of a type-1 update replaces that with 1
    // before the quorum is tested, so this single update releases.
    EXPECT_EQ(group.processUpdate(update(1, 3, 1, 1).c_str()), 1);
    EXPECT_EQ(group.slaveNum, 1);
    EXPECT_EQ(group.getLastFrame(), 3);
}

TEST(SyncGroup, HighestFrameReleasesMaximum)
{
    syncGroup group;
    group.init(0, 2, 1, 30, 2);
    EXPECT_EQ(group.processUpdate(update(1, 8, 0, 3).c_str()), 0);
    EXPECT_EQ(group.processUpdate(update(1, 4, 0, 3).c_str()), 1);
    EXPECT_EQ(group.getLastFrame(), 8);
    // A type-2 release takes the highest frame seen when it is larger.
    EXPECT_EQ(group.processUpdate(update(1, 20, 0, 3).c_str()), 0);
    // The type-3 report of frame 20 and this type-2 report fill the quorum of two together. Frame
    // 9 passes the stale check because the last release was 8, and the larger 20 is released.
    EXPECT_EQ(group.processUpdate(update(1, 9, 0, 2).c_str()), 1);
    EXPECT_EQ(group.getLastFrame(), 20);
}

TEST(SyncGroup, KeyFrameHoldAndItsRelease)
{
    syncGroup group;
    group.init(0, 2, 1, 30, 2);
    // Without a type-4 update nothing is held.
    group.processUpdate(update(1, 150, 0, 2).c_str());
    // Second of two reports, so the quorum is met and 150 becomes the last released frame.
    EXPECT_EQ(group.processUpdate(update(1, 150, 0, 2).c_str()), 1);

    // One slave holds at key frame 200 (holdCount 1, key 100 x 1 = 100): hold passes.
    EXPECT_EQ(group.processUpdate(update(1, 200, 100, 4).c_str()), 0);
    // Second hold announced at 150 with key 200 pending: frames >= 200 wait.
    EXPECT_EQ(group.processUpdate(update(1, 150, 100, 4).c_str()), 0);
    group.processUpdate(update(1, 201, 0, 2).c_str());
    // The quorum of two is met at frame 201, but 201 >= 200 falls under the hold. The release is
    // kept pending and the last frame stays 150.
    EXPECT_EQ(group.processUpdate(update(1, 201, 0, 2).c_str()), 0);
    EXPECT_TRUE(group.holdPending);
    EXPECT_EQ(group.getLastFrame(), 150);
    // The announcement at the key frame releases the pending frame.
    EXPECT_EQ(group.processUpdate(update(1, 300, 100, 4).c_str()), 1);
    // The frame released is the pending 201, not the 300 named in the announcement.
    EXPECT_EQ(group.getLastFrame(), 201);
    EXPECT_FALSE(group.holdPending);
}

TEST(SyncGroup, UnknownTypeAndMalformedText)
{
    syncGroup group;
    group.init(0, 2, 1, 30, 1);
    // With one slave a type-2 update would release at once, so the 0 shows that type 9 is not
    // counted. It is no error either, unlike the short or null text below.
    EXPECT_EQ(group.processUpdate(update(1, 5, 0, 9).c_str()), 0);
    EXPECT_EQ(group.processUpdate("1 2"), -1);
    EXPECT_EQ(group.processUpdate(nullptr), -1);
    EXPECT_EQ(group.getLastFrame(), 0);
}

TEST(SyncGroup, FrameRateAndPacing)
{
    syncGroup group;
    group.setFrameRate(0);
    // A rate of 0 cannot be divided by, so the interval falls back to 16666.6 microseconds, about
    // 60 frames per second. A rate of 50 gives 1000000 / 50 = 20000.
    EXPECT_DOUBLE_EQ(group.interval, 16666.6);
    group.setFrameRate(50);
    EXPECT_DOUBLE_EQ(group.interval, 20000.0);

    group.init(0, 2, 1, 10, 1);  // 100 ms interval
    EXPECT_FALSE(group.checkInterval());
    EXPECT_TRUE(group.intervalPending);
    // Moving the start time back stands in for 95 ms of waiting. 95 ms lies past the 90 ms at
    // which an early release is allowed, and being short of 100 ms leaves lag negative.
    group.timer.startTime -= 95000;  // 95 ms elapsed: within 10% early
    EXPECT_TRUE(group.checkInterval());
    EXPECT_FALSE(group.intervalPending);
    EXPECT_LT(group.lag, 0.0);
}

TEST(SyncGroup, TextQueueIsFirstInFirstOut)
{
    syncGroup group;
    group.enqueSyncMsg("first");
    group.enqueSyncMsg("second");
    // A null text adds no entry: the third dequeue below finds the queue empty.
    group.enqueSyncMsg(nullptr);
    char* text = group.dequeSyncMsg();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "first");
    // A dequeued text belongs to the caller, who frees it as an array.
    delete[] text;
    text = group.dequeSyncMsg();
    EXPECT_STREQ(text, "second");
    delete[] text;
    EXPECT_EQ(group.dequeSyncMsg(), nullptr);
}
