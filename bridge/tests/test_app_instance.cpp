// The bridge's application instance on its own: the registration text it accepts, the
// split of a frame's blocks over the bridge nodes and the registration it writes for a wall.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "appInstance.h"

namespace
{

using ranges = std::vector<std::pair<int, int>>;

std::string registration(int blocks)
{
    return "viewer 1 2 300 200 1 10.0.0.9 4500 640 480 " + std::to_string(blocks) + " 0";
}

TEST(AppInstance, SplitsBlocksOverTheNodes)
{
    struct splitCase {
        int nodes;
        int blocks;
        int policy;
        int node;
        ranges expected;
    };
    const std::vector<splitCase> cases = {
        {3, 10, 0, 0, {{0, 2}, {1, 6}, {2, 9}}},
        {3, 100, 0, 0, {{0, 32}, {1, 66}, {2, 99}}},
        {1, 100, 0, 0, {{0, 99}}},
        {3, 64, 1, 2, {{2, 63}}},
        // Fewer blocks than nodes: no node gets an empty range.
        {3, 2, 0, 0, {{0, 0}, {2, 1}}},
        {4, 1, 0, 0, {{1, 0}}},
    };
    for (const splitCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.blocks) + " blocks over " + std::to_string(c.nodes));
        bridgeSharedData shared;
        shared.nodeID = 0;
        shared.nodeNum = c.nodes;
        appInstance inst(registration(c.blocks).c_str(), 0, &shared);
        ASSERT_TRUE(inst.isValid());
        ASSERT_EQ(inst.allocateNodes(c.policy, c.node), 0);
        EXPECT_EQ(inst.nodeRanges, c.expected);
        EXPECT_EQ(inst.rangeCount, (int)c.expected.size());
    }
    bridgeSharedData none;
    none.nodeNum = 0;
    appInstance inst(registration(10).c_str(), 0, &none);
    EXPECT_EQ(inst.allocateNodes(0, 0), -1);
}

TEST(AppInstance, ReadsItsRegistrationAndWritesTheWallsOne)
{
    bridgeSharedData shared;
    shared.nodeID = 0;
    appInstance first(registration(80).c_str(), 0, &shared);
    ASSERT_TRUE(first.isValid());
    EXPECT_EQ(first.name, "viewer");
    EXPECT_EQ(first.fsAddress, "10.0.0.9");
    EXPECT_EQ(first.fsPort, 4500);
    EXPECT_EQ(first.blockNum, 80);
    EXPECT_EQ(first.fillAppInfo(), "viewer 1 2 300 200 0 . 640 480 0 1 30 -1");
    appInstance fifth(registration(80).c_str(), 5, &shared);
    EXPECT_EQ(fifth.fillAppInfo(), "viewer 1 2 300 200 0 . 640 480 0 1 30 -6");

    // A slave's copy carries the range count and the sync group after the twelve fields.
    bridgeSharedData slave;
    slave.nodeID = 2;
    appInstance relayed((registration(80) + " 3 -1").c_str(), 4, &slave);
    ASSERT_TRUE(relayed.isValid());
    EXPECT_EQ(relayed.rangeCount, 3);
    EXPECT_EQ(relayed.syncGroupID, -1);
    appInstance cut(registration(80).c_str(), 4, &slave);
    EXPECT_FALSE(cut.isValid());
}

TEST(AppInstance, RefusesMalformedRegistrations)
{
    const std::vector<std::string> texts = {
        "",
        "viewer 1 2 300 200 1 10.0.0.9 4500 640 480 80",                      // no audio flag
        "viewer 1 2 300 200 2 10.0.0.9 4500 640 480 80 0",                    // protocol 2
        "viewer 1 2 300 200 1 10.0.0.9 0 640 480 80 0",                       // port 0
        "viewer 1 2 300 200 1 10.0.0.9 4500 0 480 80 0",                      // no image
        "viewer 1 2 300 200 1 10.0.0.9 4500 640 480 0 0",                     // no blocks
        "viewer 1 2 300 200 1 10.0.0.9 4500 640 480 x 0",                     // not a number
        "viewer 1 2 -3 200 1 10.0.0.9 4500 640 480 80 0",                     // negative width
        std::string(200, 'n') + " 1 2 300 200 1 10.0.0.9 4500 640 480 80 0",  // name too long
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        bridgeSharedData shared;
        appInstance inst(text.c_str(), 0, &shared);
        EXPECT_FALSE(inst.isValid());
    }
}

}  // namespace
