// The master's bookkeeping of its nodes: one registration however often nodes report,
// and performance cycles that close over the nodes still there, in one report layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "envInterface.h"
#include "tesk.h"
#include "teskTestConfig.h"
#include "teskTestPeers.h"
#include "voraMessage.h"

namespace
{
// A master of three nodes that does not render, wired to a loopback manager without init.
class teskMaster : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(manager.start(), 0);
        teskConfig cfg = makeTestConfig(manager.port(), 0, 0, "wall3");
        cfg.nodeNum = 1;
        app.channel = new envInterface();
        ASSERT_EQ(app.channel->init(cfg, "127.0.0.1", manager.port()), 0);
        app.config = makeTestConfig(manager.port(), 0, 0, "wall3");
        app.config.rendering = false;
        app.config.nodeNum = 3;
        app.config.imageWidth = 300;
        app.config.imageHeight = 100;
        app.slavesToWait = 3;
        app.reportCountdown = 3;
    }

    int fromNode(int node, int code, const char* text)
    {
        voraMessage msg;
        msg.init(0, code, 0, text ? (int)strlen(text) + 1 : 0, text);
        msg.clientID = node;
        int result = app.parseMessage(msg);
        msg.destroy();
        return result;
    }

    fakeManager manager;
    tesk app;
};
}  // namespace

TEST_F(teskMaster, RepeatedNodeRegistrationsRegisterOnce)
{
    EXPECT_EQ(fromNode(0, TESK_REG_SLAVE, "100 100"), 0);
    EXPECT_EQ(fromNode(0, TESK_REG_SLAVE, "100 100"), 0);
    EXPECT_EQ(fromNode(1, TESK_REG_SLAVE, "100 100"), 0);
    peerMessage reg;
    EXPECT_FALSE(manager.waitFor(REG_APP, reg, 300));
    EXPECT_EQ(fromNode(2, TESK_REG_SLAVE, "100 100"), 0);
    ASSERT_TRUE(manager.waitFor(REG_APP, reg));
    // A node that reconnects and reports again does not register the window twice.
    EXPECT_EQ(fromNode(3, TESK_REG_SLAVE, "100 100"), 0);
    EXPECT_FALSE(manager.waitFor(REG_APP, reg, 300));
    EXPECT_EQ(manager.count(REG_APP), 1);
}

TEST_F(teskMaster, ReportCycleClosesOverLiveNodesInOneLayout)
{
    // No node connection is up: the first report closes the cycle rather than waiting for
    // nodes that are gone.
    EXPECT_EQ(fromNode(0, TESK_SLAVE_PERF_INFO, " 120.50"), 0);
    peerMessage report;
    ASSERT_TRUE(manager.waitFor(APP_PERF_INFO, report));
    double bandwidth = 0, fps = -1, third = -1;
    ASSERT_EQ(sscanf(report.text.c_str(), "%lf %lf %lf", &bandwidth, &fps, &third), 3);
    EXPECT_DOUBLE_EQ(bandwidth, 120.5);
    char expected[64];
    snprintf(expected, sizeof(expected), "%7.2f %7.2f %7.2f", 120.5, 0.0, 0.0);
    EXPECT_EQ(report.text, expected);
    // A report without text is ignored.
    EXPECT_EQ(fromNode(1, TESK_SLAVE_PERF_INFO, nullptr), 0);
    EXPECT_FALSE(manager.waitFor(APP_PERF_INFO, report, 200));
}
