// voraSyncServer with fake slaves on loopback: releases by policy, attached texts, a
// dead slave, unknown groups and the fixed-rate thread sharing sockets with the manager.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fakeSyncNode.h"
#include "syncGroup.h"
#include "voraSyncServer.h"
#include "voraUtil.h"

namespace
{

// The fields start at -1 so that one left unset differs from a real value; 0 would not do for
// length, where it means that no text is attached.
struct release {
    int group = -1;
    int frame = -1;
    int length = -1;
    int kind = -1;
    std::string text;
};

// Reads one release completely, the header and then exactly as many text bytes as it announces, so
// the next call starts at a header again. Tests pass a short time-out where no release may come.
bool readRelease(fakeSyncNode& slave, release& out, int timeoutMS = 5000)
{
    std::string header;
    if (!slave.readText(header, timeoutMS))
        return false;
    // The header is parsed into a separate object first, so out keeps its earlier values when
    // nothing arrives or the text is malformed.
    voraSyncRelease read;
    if (!read.parse(header.c_str()))
        return false;
    out.group = read.group;
    out.frame = read.frame;
    out.length = read.length;
    out.kind = read.kind;
    out.text.clear();
    if (out.length > 0)
        return slave.readAttached(out.length, out.text, timeoutMS);
    return true;
}

std::string update(int group, int frame, int argument, int type)
{
    char text[128];
    voraSyncUpdate{group, frame, argument, type, -1}.format(text, sizeof(text));
    return text;
}

class SyncServerTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Port 0 lets the system choose a free port, and the slaves then ask the server for the
        // number.
        ASSERT_EQ(server.init(0), 0);
        ASSERT_GT(server.getPort(), 0);
    }

    void connectSlaves(int n)
    {
        for (int i = 0; i < n; ++i) {
            slaves.push_back(std::make_unique<fakeSyncNode>());
            ASSERT_TRUE(slaves.back()->connectData(server.getPort(), -1));
        }
        // A connect succeeds before the server has accepted the connection and counted it. This
        // waits up to 500 x 2 ms = 1 s, since a release sent earlier would miss the slaves not
        // counted yet.
        for (int wait = 0; wait < 500 && server.liveClientCount() < n; ++wait)
            vora::usleep(2000);
        ASSERT_EQ(server.liveClientCount(), n);
    }

    syncGroup* addGroup(int id, int policy, int fps, int slaveCount)
    {
        // The server takes the group over, so no test that adds one this way frees it. The
        // returned pointer is for queueing texts while the group is still with the server.
        syncGroup* group = new syncGroup;
        group->init(0, policy, id, fps, slaveCount);
        EXPECT_EQ(server.addSyncGroup(group), 0);
        return group;
    }

    voraSyncServer server;
    // Declared after server and so destroyed before it: the slaves' connections close while the
    // server still runs.
    std::vector<std::unique_ptr<fakeSyncNode>> slaves;
};

}  // namespace

TEST_F(SyncServerTest, PolicyTwoReleasesWhenAllReportAndAttachesText)
{
    connectSlaves(3);
    syncGroup* group = addGroup(4, 2, 1000, 3);
    // The text is queued before any report, so it is there when the third one triggers the
    // release.
    group->enqueSyncMsg("hello");
    ASSERT_TRUE(slaves[0]->sendText(update(4, 1, 3, 2)));
    ASSERT_TRUE(slaves[1]->sendText(update(4, 1, 3, 2)));
    release early;
    EXPECT_FALSE(readRelease(*slaves[0], early, 200)) << "released before the third slave reported";
    ASSERT_TRUE(slaves[2]->sendText(update(4, 1, 3, 2)));
    for (auto& slave : slaves) {
        release got;
        ASSERT_TRUE(readRelease(*slave, got));
        EXPECT_EQ(got.group, 4);
        EXPECT_EQ(got.frame, 1);
        // Five letters and the terminator. The comparison below builds its string with an explicit
        // length of 6 for the same reason: a plain "hello" would be one byte shorter than the text
        // received.
        EXPECT_EQ(got.length, 6);
        EXPECT_EQ(got.kind, 1);
        EXPECT_EQ(got.text, std::string("hello", 6));
    }
}

TEST_F(SyncServerTest, PolicyThreeReleasesAtHalfAndIgnoresStaleFrames)
{
    connectSlaves(3);
    addGroup(2, 3, 1000, 3);
    ASSERT_TRUE(slaves[0]->sendText(update(2, 5, 3, 2)));
    ASSERT_TRUE(slaves[1]->sendText(update(2, 5, 3, 2)));
    release got;
    // Slave 2 has reported nothing and still gets the release: two reports of three meet policy 3,
    // as 2 >= 1.5, and a release goes to the connected slaves, not just to those that reported.
    ASSERT_TRUE(readRelease(*slaves[2], got));
    EXPECT_EQ(got.frame, 5);
    EXPECT_EQ(got.length, 0);
    // Frame 5 again is stale: two more reports of it release nothing.
    ASSERT_TRUE(slaves[2]->sendText(update(2, 5, 3, 2)));
    ASSERT_TRUE(slaves[0]->sendText(update(2, 5, 3, 2)));
    EXPECT_FALSE(readRelease(*slaves[2], got, 200));
}

TEST_F(SyncServerTest, DeadSlaveDoesNotStopTheRelease)
{
    connectSlaves(3);
    // The group expects two slaves although three connect, so the two that stay alive can still
    // fill the quorum.
    addGroup(1, 2, 1000, 2);
    slaves[0]->closeData();
    // Gives the closing of the connection time to reach the server before the reports do.
    vora::usleep(20000);
    ASSERT_TRUE(slaves[1]->sendText(update(1, 1, 2, 2)));
    ASSERT_TRUE(slaves[2]->sendText(update(1, 1, 2, 2)));
    for (int i : {1, 2}) {
        release got;
        ASSERT_TRUE(readRelease(*slaves[i], got)) << "slave " << i;
        EXPECT_EQ(got.frame, 1);
    }
    // The next release still reaches both live slaves.
    ASSERT_TRUE(slaves[1]->sendText(update(1, 2, 2, 2)));
    ASSERT_TRUE(slaves[2]->sendText(update(1, 2, 2, 2)));
    for (int i : {1, 2}) {
        release got;
        ASSERT_TRUE(readRelease(*slaves[i], got, 2000)) << "slave " << i;
        EXPECT_EQ(got.frame, 2);
    }
    // The dead slave has been taken out of the count, and a failed write to it has cost neither of
    // the others its place.
    EXPECT_EQ(server.liveClientCount(), 2);
}

TEST_F(SyncServerTest, UnknownGroupIsRefusedAndServingGoesOn)
{
    connectSlaves(1);
    addGroup(3, 2, 1000, 1);
    // The three messages go over one connection in this order. The release for the last one shows
    // that the two refused before it neither closed the connection nor shifted the reading of
    // later messages.
    ASSERT_TRUE(slaves[0]->sendText(update(99, 1, 1, 2)));
    ASSERT_TRUE(slaves[0]->sendText("garbage"));
    ASSERT_TRUE(slaves[0]->sendText(update(3, 1, 1, 2)));
    release got;
    ASSERT_TRUE(readRelease(*slaves[0], got));
    EXPECT_EQ(got.group, 3);
    EXPECT_EQ(got.frame, 1);
}

TEST_F(SyncServerTest, FixedRateAndUpdateReleasesNeverInterleave)
{
    connectSlaves(2);
    // A policy-1 group at 2000 Hz releases from its own thread while updates release it
    // from the manager; every release carries a text, so an interleaved write breaks
    // the framing that the slaves read.
    syncGroup* group = addGroup(6, 1, 2000, 1);
    for (int i = 0; i < 400; ++i)
        group->enqueSyncMsg(("layout text number " + std::to_string(i)).c_str());
    int frame = 1;
    // Each slave reads one release per round while the group's own thread may have sent more, so
    // the reads can lag behind the reports. For that reason the frame number is not checked.
    for (int round = 0; round < 100; ++round) {
        ASSERT_TRUE(slaves[0]->sendText(update(6, frame++, 1, 2)));
        for (auto& slave : slaves) {
            release got;
            ASSERT_TRUE(readRelease(*slave, got)) << "round " << round;
            ASSERT_EQ(got.group, 6);
            ASSERT_EQ(got.kind, 1);
            // The 400 texts can run out before the rounds do. A release without text has length 0
            // and is just as valid.
            if (got.length > 0) {
                ASSERT_EQ(static_cast<int>(got.text.size()), got.length);
                // The common start of the texts is 19 characters long. A header written into the
                // middle of a text would move these bytes or the terminator checked below.
                ASSERT_EQ(got.text.compare(0, 19, "layout text number "), 0) << got.text;
                ASSERT_EQ(got.text.back(), '\0');
            }
        }
    }
    EXPECT_EQ(server.removeSyncGroup(6), 0);
}

TEST(SyncServer, HeldGroupDelaysReleaseAndDoesNotBlockDestruction)
{
    // Declared outside the block so that it outlives the server, which is then destroyed with this
    // connection still open.
    fakeSyncNode slave;
    {
        voraSyncServer server;
        ASSERT_EQ(server.init(0), 0);
        ASSERT_TRUE(slave.connectData(server.getPort(), -1));
        for (int wait = 0; wait < 500 && server.liveClientCount() < 1; ++wait)
            vora::usleep(2000);
        syncGroup* group = new syncGroup;
        group->init(0, 2, 1, 1000, 1);
        // The hold is set before the server gets the group, so no release can slip out ahead of
        // it.
        group->blockSync();
        ASSERT_EQ(server.addSyncGroup(group), 0);
        ASSERT_TRUE(slave.sendText(update(1, 1, 1, 2)));
        release got;
        EXPECT_FALSE(readRelease(slave, got, 200)) << "released while held";
        group->unblockSync();
        // No new report is sent after unblockSync: the one made during the hold has to be kept and
        // released now.
        ASSERT_TRUE(readRelease(slave, got));
        EXPECT_EQ(got.frame, 1);
        group->blockSync();
        ASSERT_TRUE(slave.sendText(update(1, 2, 1, 2)));
        // Lets the manager pick up the report and reach the held group, so that the destructor at
        // the end of this block meets it waiting.
        vora::usleep(20000);
    }
    SUCCEED() << "the server was destroyed while its manager waited on a held group";
}

TEST(SyncServer, GroupBookkeeping)
{
    voraSyncServer server;
    syncGroup* negative = new syncGroup;
    negative->init(0, 2, -1, 30, 1);
    EXPECT_EQ(server.addSyncGroup(negative), -1);
    // A refused group stays with the caller, who has to delete it; the accepted one below is left
    // to the server.
    delete negative;
    EXPECT_EQ(server.sendSync(nullptr, 1), -1);

    syncGroup* group = new syncGroup;
    group->init(0, 2, 8, 30, 1);
    ASSERT_EQ(server.addSyncGroup(group), 0);
    // -2 is neither a valid index nor the -1 that stands for not found, so both checks below prove
    // that the call wrote the index.
    int index = -2;
    EXPECT_EQ(server.findSyncGroup(8, index), group);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(server.findSyncGroup(9, index), nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(server.removeSyncGroup(8), 0);
    // Removing a group that is already gone also counts as success, so callers may remove twice.
    EXPECT_EQ(server.removeSyncGroup(8), 0);
    EXPECT_EQ(server.findSyncGroup(8, index), nullptr);
}
