// The display-wall barrier server with fake nodes on loopback: phase-1 releases, the
// empty cycle, readiness per (window, frame), node registration and the level-2 swap
// barrier, including nodes that die.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fakeSyncNode.h"
#include "syncReadyTable.h"
#include "voraSyncBBServer.h"
#include "voraTimer.h"
#include "voraUtil.h"

namespace
{

using pairList = std::vector<std::pair<int, int>>;

voraSyncBBServer::startupTimes quickStart()
{
    voraSyncBBServer::startupTimes times;
    times.dataAcceptDelayUS = 0;
    times.barrierAcceptDelayUS = 0;
    times.startPollUS = 5000;
    times.settleUS = 0;
    times.greetingTimeoutMS = 300;
    return times;
}

std::string update(int window, int frame, int nodes, int node)
{
    char text[128];
    voraSyncUpdate{window, frame, nodes, node, 0}.format(text, sizeof(text));
    return text;
}

// Reads releases until one names a window (or gives up); returns its pairs.
bool readUntilPairs(fakeSyncNode& node, pairList& pairs, int attempts = 200)
{
    for (int i = 0; i < attempts; ++i) {
        if (node.readRelease(pairs, 2000) < 0)
            return false;
        if (!pairs.empty())
            return true;
    }
    return false;
}

class BarrierServerTest : public ::testing::Test
{
  protected:
    // Starts a server of level with nodes registered under the given indexes.
    void start(int level, const std::vector<int>& indexes, int rate = 200)
    {
        server = std::make_unique<voraSyncBBServer>(level);
        server->setStartupTimes(quickStart());
        ASSERT_EQ(server->init(0), 0);
        if (level == 2) {
            ASSERT_EQ(server->initBarrier(0), 0);
        }
        for (int index : indexes) {
            nodes.push_back(std::make_unique<fakeSyncNode>());
            ASSERT_TRUE(nodes.back()->connectData(server->getPort(), index));
            if (level == 2) {
                ASSERT_TRUE(nodes.back()->connectBarrier(server->getBarrierPort(), index));
            }
        }
        ASSERT_EQ(server->startManagerThread(static_cast<int>(indexes.size()), rate, 500), 0);
    }

    std::unique_ptr<voraSyncBBServer> server;
    std::vector<std::unique_ptr<fakeSyncNode>> nodes;
};

}  // namespace

TEST_F(BarrierServerTest, EmptyCycleSendsLengthFour)
{
    start(1, {0, 1});
    for (auto& node : nodes) {
        pairList pairs;
        EXPECT_EQ(node->readRelease(pairs), 4);
        EXPECT_TRUE(pairs.empty());
    }
}

TEST_F(BarrierServerTest, TwoNodesReleaseWindowSevenFrameTwelve)
{
    // Registered indexes 3 and 7, not 0 and 1: both are served.
    start(1, {3, 7});
    ASSERT_TRUE(nodes[0]->sendText(update(7, 12, 2, 3)));
    ASSERT_TRUE(nodes[1]->sendText(update(7, 12, 2, 7)));
    for (auto& node : nodes) {
        pairList pairs;
        ASSERT_TRUE(readUntilPairs(*node, pairs));
        ASSERT_EQ(pairs.size(), 1u);
        EXPECT_EQ(pairs[0], std::make_pair(7, 12));
    }
}

TEST_F(BarrierServerTest, ReleaseNamesOnlyFramesEveryNodeFinished)
{
    start(1, {0, 1});
    // Node 0 finished frame 5, node 1 frame 6 (and so frame 5 before it): frame 5 is
    // released, frame 6 only once node 0 has finished it too.
    ASSERT_TRUE(nodes[0]->sendText(update(2, 5, 2, 0)));
    ASSERT_TRUE(nodes[1]->sendText(update(2, 6, 2, 1)));
    pairList pairs;
    ASSERT_TRUE(readUntilPairs(*nodes[0], pairs));
    EXPECT_EQ(pairs, pairList({{2, 5}}));
    for (int i = 0; i < 10; ++i) {
        ASSERT_GE(nodes[0]->readRelease(pairs), 4);
        ASSERT_TRUE(pairs.empty()) << "released frame " << pairs[0].second;
    }
    ASSERT_TRUE(nodes[0]->sendText(update(2, 6, 2, 0)));
    ASSERT_TRUE(readUntilPairs(*nodes[0], pairs));
    EXPECT_EQ(pairs, pairList({{2, 6}}));
}

TEST_F(BarrierServerTest, OutOfRangeUpdatesChangeNothing)
{
    start(1, {0});
    ASSERT_TRUE(nodes[0]->sendText(update(4, 1, 1, 100)));
    ASSERT_TRUE(nodes[0]->sendText(update(4, 1, 0, 0)));
    ASSERT_TRUE(nodes[0]->sendText("not a number"));
    ASSERT_TRUE(nodes[0]->sendText(update(5, 2, 1, 0)));
    pairList pairs;
    ASSERT_TRUE(readUntilPairs(*nodes[0], pairs));
    EXPECT_EQ(pairs, pairList({{5, 2}}));
}

TEST_F(BarrierServerTest, ReadyWindowsInAscendingOrder)
{
    start(1, {0});
    for (int window : {9, 3, 6})
        ASSERT_TRUE(nodes[0]->sendText(update(window, 1, 1, 0)));
    pairList all;
    pairList pairs;
    while (all.size() < 3 && readUntilPairs(*nodes[0], pairs)) {
        for (size_t i = 1; i < pairs.size(); ++i)
            EXPECT_LT(pairs[i - 1].first, pairs[i].first);
        all.insert(all.end(), pairs.begin(), pairs.end());
    }
    EXPECT_EQ(all.size(), 3u);
}

TEST_F(BarrierServerTest, NodeDyingMidCycleLeavesOthersServed)
{
    start(1, {0, 1, 2});
    nodes[2]->closeData();
    ASSERT_TRUE(nodes[0]->sendText(update(1, 1, 2, 0)));
    ASSERT_TRUE(nodes[1]->sendText(update(1, 1, 2, 1)));
    for (int i : {0, 1}) {
        pairList pairs;
        ASSERT_TRUE(readUntilPairs(*nodes[i], pairs));
        EXPECT_EQ(pairs, pairList({{1, 1}}));
    }
}

// A frame that every node of its window has finished goes out at once, not at the end of
// the period; with nothing ready the empty rounds keep the refresh rate.
TEST_F(BarrierServerTest, ReadyFrameIsReleasedBeforeThePeriodEnds)
{
    start(1, {0, 1}, 1);  // one round a second
    pairList pairs;
    ASSERT_EQ(nodes[0]->readRelease(pairs, 3000), 4);  // the first empty round
    voraTimer waited;
    waited.reset();
    ASSERT_TRUE(nodes[0]->sendText(update(3, 1, 2, 0)));
    ASSERT_TRUE(nodes[1]->sendText(update(3, 1, 2, 1)));
    ASSERT_GT(nodes[0]->readRelease(pairs, 3000), 4);
    EXPECT_EQ(pairs, pairList({{3, 1}}));
    EXPECT_LT(waited.getTimeUS(), 500000.0) << "the release waited for the period";
    // The next round holds nothing and comes a period later.
    waited.reset();
    ASSERT_EQ(nodes[0]->readRelease(pairs, 3000), 4);
    EXPECT_GT(waited.getTimeUS(), 500000.0);
}

TEST_F(BarrierServerTest, ResetConnectionIsADroppedNode)
{
    start(1, {0, 1});
    // An abortive close makes the server's next read fail instead of reading zero bytes.
    linger abort{1, 0};
    setsockopt(nodes[1]->dataSocket(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    ASSERT_TRUE(nodes[1]->sendText(update(1, 1, 2, 1)));
    nodes[1]->closeData();
    for (int wait = 0; wait < 200 && server->connectedNodes() > 1; ++wait)
        vora::usleep(5000);
    EXPECT_EQ(server->connectedNodes(), 1);
    ASSERT_TRUE(nodes[0]->sendText(update(2, 1, 1, 0)));
    pairList pairs;
    ASSERT_TRUE(readUntilPairs(*nodes[0], pairs));
    EXPECT_EQ(pairs, pairList({{2, 1}}));
}

TEST_F(BarrierServerTest, LevelThreeReleasesAreWellFormed)
{
    start(3, {0});
    for (int window = 1; window <= 90; ++window)
        ASSERT_TRUE(nodes[0]->sendText(update(window, 5, 1, 0)));
    size_t released = 0;
    pairList pairs;
    while (released < 90 && readUntilPairs(*nodes[0], pairs)) {
        for (const auto& pair : pairs)
            EXPECT_EQ(pair.second, 5) << "window " << pair.first;
        released += pairs.size();
    }
    EXPECT_EQ(released, 90u);
}

TEST_F(BarrierServerTest, SwapBarrierWaitsForEveryNode)
{
    start(2, {0, 1, 2});
    pairList pairs;
    std::string entry;
    for (int cycle = 0; cycle < 3; ++cycle) {
        for (auto& node : nodes)
            ASSERT_GE(node->readRelease(pairs), 4);
        ASSERT_TRUE(nodes[0]->sendBarrierEntry(cycle, 0));
        ASSERT_TRUE(nodes[1]->sendBarrierEntry(cycle, 1));
        EXPECT_FALSE(nodes[0]->readBarrierRelease(entry, 100)) << "released before node 2 entered";
        ASSERT_TRUE(nodes[2]->sendBarrierEntry(cycle, 2));
        for (auto& node : nodes) {
            ASSERT_TRUE(node->readBarrierRelease(entry));
            int argument = -1, id = -1;
            ASSERT_EQ(sscanf(entry.c_str(), "%d %d", &argument, &id), 2);
            EXPECT_EQ(argument, cycle);
        }
    }
}

TEST_F(BarrierServerTest, ClosedBarrierSocketLeavesTheBarrier)
{
    start(2, {0, 1, 2});
    pairList pairs;
    std::string entry;
    for (auto& node : nodes)
        ASSERT_GE(node->readRelease(pairs), 4);
    nodes[2]->closeBarrier();
    ASSERT_TRUE(nodes[0]->sendBarrierEntry(1, 0));
    // Node 1 has not entered: the closed socket must not complete the barrier for it.
    EXPECT_FALSE(nodes[0]->readBarrierRelease(entry, 300));
    ASSERT_TRUE(nodes[1]->sendBarrierEntry(1, 1));
    ASSERT_TRUE(nodes[0]->readBarrierRelease(entry));
    ASSERT_TRUE(nodes[1]->readBarrierRelease(entry));
    // Next cycles need only the two live nodes.
    for (int i : {0, 1})
        ASSERT_GE(nodes[i]->readRelease(pairs), 4);
    ASSERT_TRUE(nodes[0]->sendBarrierEntry(2, 0));
    ASSERT_TRUE(nodes[1]->sendBarrierEntry(2, 1));
    ASSERT_TRUE(nodes[0]->readBarrierRelease(entry));
    ASSERT_TRUE(nodes[1]->readBarrierRelease(entry));
}

// Node 1 comes back at level 2 with its data connection first and its barrier connection
// a while later (as a restarted display node does): it gets no release until both are in,
// so every release it reads belongs to a round that waits for its entry, and the two
// nodes' entries pair with their releases round after round. The frame it reported
// behind the wall meanwhile is answered in its first release.
TEST_F(BarrierServerTest, NodeJoiningTheBarrierEntersFromItsFirstRelease)
{
    start(2, {0, 1});
    pairList pairs;
    std::string entry;
    auto round = [&](std::vector<fakeSyncNode*> in, int argument) {
        for (fakeSyncNode* node : in)
            ASSERT_GE(node->readRelease(pairs), 4);
        for (size_t i = 0; i < in.size(); i++)
            ASSERT_TRUE(in[i]->sendBarrierEntry(argument, (int)i));
        for (fakeSyncNode* node : in) {
            ASSERT_TRUE(node->readBarrierRelease(entry));
            int got = -1, id = -1;
            ASSERT_EQ(sscanf(entry.c_str(), "%d %d", &got, &id), 2);
            EXPECT_EQ(got, argument);
        }
    };
    ASSERT_TRUE(nodes[0]->sendText(update(5, 1, 2, 0)));
    ASSERT_TRUE(nodes[1]->sendText(update(5, 1, 2, 1)));
    round({nodes[0].get(), nodes[1].get()}, 1);
    nodes[1]->closeData();
    nodes[1]->closeBarrier();
    // Node 0 alone takes window 5 to frame 4.
    for (int r = 2; r < 5; r++) {
        ASSERT_TRUE(nodes[0]->sendText(update(5, r, 2, 0)));
        round({nodes[0].get()}, r);
    }

    // Node 1 reports frame 3 of window 5 before its barrier connection is in: the release
    // of frame 4 it needs waits for it.
    fakeSyncNode back;
    ASSERT_TRUE(back.connectData(server->getPort(), 1));
    ASSERT_TRUE(back.sendText(update(5, 3, 2, 1)));
    for (int r = 5; r < 25; r++)
        round({nodes[0].get()}, r);
    EXPECT_EQ(back.readRelease(pairs, 100), -1) << "no release before the barrier connection is in";
    // From here both run as display nodes do, each on its own thread: one entry for every
    // release read, then the wait for its own barrier release. Node 0 goes on alone until
    // the server has taken node 1's barrier connection.
    std::atomic<int> backRounds{0};
    std::atomic<bool> stuck{false};
    pairList firstBack;
    auto node = [&](fakeSyncNode* peer, int id, bool counts) {
        pairList got;
        std::string text;
        while (backRounds < 10 && !stuck) {
            bool ok = peer->readRelease(got, 3000) >= 4 && peer->sendBarrierEntry(id, id) &&
                      peer->readBarrierRelease(text, 3000);
            if (counts && backRounds == 0)
                firstBack = got;
            if (!ok) {
                // Node 0 may enter once more after node 1 has stopped.
                if (backRounds < 10)
                    stuck = true;
                return;
            }
            if (counts)
                backRounds++;
        }
    };
    std::thread first(node, nodes[0].get(), 0, false);
    ASSERT_TRUE(back.connectBarrier(server->getBarrierPort(), 1));
    std::thread second(node, &back, 1, true);
    second.join();
    first.join();
    EXPECT_FALSE(stuck) << "an entry waited for a release that never came";
    EXPECT_EQ(backRounds, 10);
    EXPECT_EQ(firstBack, pairList({{5, 4}})) << "the first release node 1 reads names the wall's frame";
}

TEST(BarrierServer, RegistrationRefusesBadAndRepeatedIndexesAndSurvivesSilence)
{
    voraSyncBBServer server(1);
    server.setStartupTimes(quickStart());
    ASSERT_EQ(server.init(0), 0);
    fakeSyncNode silent, first, repeated, outOfRange, later;
    ASSERT_TRUE(silent.connectData(server.getPort(), -1));
    ASSERT_TRUE(first.connectData(server.getPort(), 4));
    ASSERT_TRUE(repeated.connectData(server.getPort(), 4));
    ASSERT_TRUE(outOfRange.connectData(server.getPort(), 100));
    ASSERT_TRUE(later.connectData(server.getPort(), 5));
    EXPECT_TRUE(repeated.dataClosed());
    EXPECT_TRUE(outOfRange.dataClosed());
    EXPECT_TRUE(silent.dataClosed()) << "a silent connection is closed after the greeting time-out";
    ASSERT_EQ(server.startManagerThread(2, 100, 1000), 0);
    EXPECT_EQ(server.connectedNodes(), 2);
    pairList pairs;
    EXPECT_EQ(later.readRelease(pairs), 4);
    EXPECT_EQ(first.readRelease(pairs), 4);
}

TEST(BarrierServer, StartRefusesBadSettings)
{
    voraSyncBBServer server(1);
    EXPECT_EQ(server.startManagerThread(1, 0, 1000), -1);
    EXPECT_EQ(server.startManagerThread(1, 60, -1), -1);
    EXPECT_EQ(server.startManagerThread(101, 60, 1000), -1);
}

TEST(SyncReadyTable, CountsPerWindowAndFrame)
{
    syncReadyTable table;
    EXPECT_EQ(table.report(1, 10, 2, 0), 0);
    EXPECT_EQ(table.report(1, 10, 2, 0), 0) << "a repeated report of one node counts once";
    EXPECT_EQ(table.report(3, 10, 2, 1), 0) << "windows are counted apart";
    EXPECT_EQ(table.report(1, 10, 2, 1), 1);
    EXPECT_EQ(table.report(1, 9, 2, 1), 2) << "behind the wall: told where it is";
    EXPECT_EQ(table.report(1, 11, 2, 0), 0);
    // Node 1 at frame 12 has finished frame 11 too.
    EXPECT_EQ(table.report(1, 12, 2, 1), 1);
    // Ready twice within one period: listed once with the frame that became ready last.
    EXPECT_EQ(table.takeReady(), pairList({{1, 11}}));
    EXPECT_TRUE(table.takeReady().empty());
    EXPECT_EQ(table.report(1, 12, 1, -1), -1);
    EXPECT_EQ(table.report(1, 12, 101, 0), -1);
}

// A node that leaves: the frames its windows wait for go to the others, until it shows
// the window again; a forgotten window starts anew at frame 1.
TEST(SyncReadyTable, NodeThatLeftNoLongerHoldsItsWindows)
{
    syncReadyTable table;
    EXPECT_EQ(table.report(1, 1, 2, 0), 0);
    EXPECT_EQ(table.report(1, 1, 2, 1), 1);
    EXPECT_EQ(table.report(2, 1, 1, 0), 1);  // node 1 never showed window 2
    EXPECT_EQ(table.report(1, 2, 2, 0), 0);
    table.takeReady();
    EXPECT_EQ(table.nodeLeft(1), 1);
    EXPECT_EQ(table.takeReady(), pairList({{1, 2}}));
    EXPECT_EQ(table.report(1, 3, 2, 0), 1) << "node 0 alone completes the window now";
    // Back: a stale report still makes it a node that is waited for again.
    EXPECT_EQ(table.report(1, 3, 2, 1), 2);
    EXPECT_EQ(table.report(1, 4, 2, 0), 0);
    EXPECT_EQ(table.report(1, 4, 2, 1), 1);
    // A node that joins a frame ahead: the other catches up frame by frame.
    EXPECT_EQ(table.report(1, 9, 2, 0), 0);
    EXPECT_EQ(table.report(1, 5, 2, 1), 1);
    EXPECT_EQ(table.report(1, 6, 2, 1), 1);
    EXPECT_EQ(table.takeReady(), pairList({{1, 6}}));
    EXPECT_EQ(table.nodeLeft(7), 0);
    table.takeReady();

    table.forgetWindow(1);
    EXPECT_EQ(table.report(1, 1, 1, 0), 1) << "a new window under an old id";
    EXPECT_EQ(table.takeReady(), pairList({
                                     {1, 1},
                                 }));
}

// A node that comes back behind the wall: node 0 went on alone to frame 8 while node 1
// finished frame 5 (the first of the stream it took again). Frame 5's release went out
// before node 1 could use it, so the wall's frame is named again in every release until
// one has reached node 1 (at level 2 it gets none before its barrier connection is in),
// and frame 9 waits until node 1 has it too.
TEST(SyncReadyTable, NodeBehindTheWallIsToldWhereTheWallIs)
{
    syncReadyTable table;
    EXPECT_EQ(table.report(1, 1, 2, 0), 0);
    EXPECT_EQ(table.report(1, 1, 2, 1), 1);
    table.nodeLeft(1);
    for (int frame = 2; frame <= 8; frame++)
        EXPECT_EQ(table.report(1, frame, 2, 0), 1);
    table.takeReady();
    EXPECT_EQ(table.report(1, 5, 2, 1), 2);
    EXPECT_EQ(table.readyCount(), 0) << "nothing new to release at once";
    EXPECT_EQ(table.takeReady(), pairList({{1, 8}}));
    table.delivered({0});
    EXPECT_EQ(table.report(1, 9, 2, 0), 0) << "node 1 is waited for again";
    EXPECT_EQ(table.takeReady(), pairList({{1, 8}})) << "not yet sent to node 1";
    table.delivered({0, 1});
    EXPECT_TRUE(table.takeReady().empty());
    EXPECT_EQ(table.report(1, 9, 2, 1), 1);
    EXPECT_EQ(table.takeReady(), pairList({{1, 9}}));

    // A node that leaves while it is owed the wall's frame is owed nothing any more.
    EXPECT_EQ(table.report(1, 3, 2, 1), 2);
    table.nodeLeft(1);
    EXPECT_TRUE(table.takeReady().empty());
}

// Node 1 dies while node 0 waits for window 5's frame: node 0 is released, goes on
// alone, and a node 1 that connects again under its index is waited for once more.
TEST_F(BarrierServerTest, DeadNodeReleasesItsWindowsAndIsTakenBack)
{
    start(1, {0, 1});
    ASSERT_TRUE(nodes[0]->sendText(update(5, 1, 2, 0)));
    ASSERT_TRUE(nodes[1]->sendText(update(5, 1, 2, 1)));
    pairList pairs;
    ASSERT_TRUE(readUntilPairs(*nodes[0], pairs));
    ASSERT_TRUE(nodes[0]->sendText(update(5, 2, 2, 0)));
    nodes[1]->closeData();
    ASSERT_TRUE(readUntilPairs(*nodes[0], pairs));
    EXPECT_EQ(pairs, pairList({{5, 2}}));
    ASSERT_TRUE(nodes[0]->sendText(update(5, 3, 2, 0)));
    ASSERT_TRUE(readUntilPairs(*nodes[0], pairs));
    EXPECT_EQ(pairs, pairList({{5, 3}}));

    fakeSyncNode back;
    ASSERT_TRUE(back.connectData(server->getPort(), 1));
    for (int wait = 0; wait < 200 && server->connectedNodes() < 2; ++wait)
        vora::usleep(5000);
    EXPECT_EQ(server->connectedNodes(), 2);
    ASSERT_TRUE(back.sendText(update(5, 4, 2, 1)));
    ASSERT_TRUE(nodes[0]->sendText(update(5, 4, 2, 0)));
    ASSERT_TRUE(readUntilPairs(back, pairs));
    EXPECT_EQ(pairs, pairList({{5, 4}}));
    ASSERT_TRUE(nodes[0]->sendText(update(5, 5, 2, 0)));
    for (int i = 0; i < 20; ++i) {
        ASSERT_GE(nodes[0]->readRelease(pairs, 2000), 0);
        EXPECT_TRUE(pairs.empty() || pairs == pairList({{5, 4}})) << "frame 5 waits for node 1";
    }
}

// A node that sends part of an update and stops holds the release loop only for the read
// wait: it is dropped, and the other node's windows are released as before.
TEST_F(BarrierServerTest, NodeStoppingMidUpdateIsDroppedAndTheOthersServed)
{
    start(1, {0, 1});
    std::string text = update(7, 3, 1, 0);
    text.resize(VORA_SYNC_MSG_SIZE / 2, ' ');
    ASSERT_TRUE(nodes[1]->sendRaw(text.data(), (int)text.size()));
    ASSERT_TRUE(nodes[0]->sendText(update(7, 4, 1, 0)));
    EXPECT_TRUE(nodes[1]->dataClosed(VORA_SYNC_READ_WAIT_MS + 3000));
    pairList pairs;
    ASSERT_TRUE(readUntilPairs(*nodes[0], pairs));
    EXPECT_EQ(pairs, pairList({{7, 4}}));
    ASSERT_TRUE(nodes[0]->sendText(update(7, 5, 1, 0)));
    ASSERT_TRUE(readUntilPairs(*nodes[0], pairs));
    EXPECT_EQ(pairs, pairList({{7, 5}}));
}
