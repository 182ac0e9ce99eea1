// The bridge master's registry with slaves played by the test: a registration that comes
// before the slaves is held, the balanced split and its relay to the slaves, node reports
// counted once per node, the answers the application gets in the wall manager's place, and
// a held registration refused when a slave stays away.
#include <gtest/gtest.h>

#include <string>

#include "keldrin.h"
#include "voraBridgeProcess.h"
#include "voraFakePeer.h"
#include "voraMessageCodes.h"

namespace
{

// Names the remote start refuses, so that no remote shell runs.
const std::string standInSlaves = "slaveList 2 slave_one slave_two\nnodeAllocation balanced\n";
const std::string appText = "viewer 0 0 640 480 1 127.0.0.1 9 640 480 100 0";

TEST(KeldrinRegistry, HeldRegistrationBalancedSplitAndNodeReports)
{
    voraBridgeProcess bridge;
    ASSERT_EQ(bridge.startWith(standInSlaves), 0);
    ASSERT_TRUE(bridge.waitReady()) << bridge.proc.stderrText();

    voraFakePeer app;
    ASSERT_EQ(app.connectTo("127.0.0.1", bridge.msgPort), 0);
    ASSERT_EQ(app.send(0, BRIDGE_REG_APP, appText), 0);
    ASSERT_TRUE(bridge.proc.waitForStderr("not every slave is in; the registration of client 0 is held", 5000));
    voraFakeMessage msg;
    EXPECT_FALSE(app.receive(msg, 300));

    voraFakePeer slaves[2];
    for (int n = 0; n < 2; n++) {
        ASSERT_EQ(slaves[n].connectTo("127.0.0.1", bridge.msgPort), 0);
        ASSERT_EQ(slaves[n].send(0, BRIDGE_REG_SLAVE, std::to_string(n + 1)), 0);
        ASSERT_TRUE(slaves[n].waitFor(BRIDGE_INIT_SLAVE, msg, 5000));
    }
    // Both slaves learn of the instance with the range count and its sync group.
    for (voraFakePeer& slave : slaves) {
        ASSERT_TRUE(slave.waitFor(BRIDGE_REG_APP, msg, 5000));
        EXPECT_EQ(msg.dest, 0);
        EXPECT_EQ(msg.payload, appText + " 3 0");
    }
    ASSERT_TRUE(app.receive(msg, 5000));
    EXPECT_EQ(msg.code, VORA_INIT_MSG);

    // The receivers come only when every slave has made its instance; a repeated report
    // from one slave does not stand in for the other.
    ASSERT_EQ(slaves[0].sendEmpty(0, BRIDGE_INST_CREATED), 0);
    ASSERT_EQ(slaves[0].sendEmpty(0, BRIDGE_INST_CREATED), 0);
    EXPECT_FALSE(app.receive(msg, 500));
    ASSERT_EQ(slaves[1].sendEmpty(0, BRIDGE_INST_CREATED), 0);
    ASSERT_TRUE(app.receive(msg, 5000));
    EXPECT_EQ(msg.code, TESK_CONNECT_TO_RCV);
    EXPECT_EQ(msg.payload, std::to_string(bridge.streamPort) + " 3 127.0.0.1 0 slave_one 1 slave_two 2 ");
    ASSERT_TRUE(app.receive(msg, 5000));
    EXPECT_EQ(msg.code, TESK_STREAM_INFO);
    EXPECT_EQ(msg.payload, "3 32 0 66 1 99 2 ");

    // Reports for an instance that does not exist are refused.
    ASSERT_EQ(slaves[1].sendEmpty(42, BRIDGE_INST_CREATED), 0);
    EXPECT_TRUE(bridge.proc.waitForStderr("keldrin::parseMessage : invalid instance ID", 5000));

    // A message from the application's connection reaches the slaves stamped with its instance.
    ASSERT_EQ(app.send(0, 10004, "report"), 0);
    for (voraFakePeer& slave : slaves) {
        ASSERT_TRUE(slave.waitFor(10004, msg, 5000));
        EXPECT_EQ(msg.dest, 0);
        EXPECT_EQ(msg.payload, "report");
    }
}

TEST(KeldrinRegistry, HeldRegistrationIsRefusedWhenASlaveStaysAway)
{
    voraBridgeProcess bridge;
    ASSERT_EQ(bridge.startWith(standInSlaves), 0);
    voraFakePeer slave;
    ASSERT_EQ(slave.connectTo("127.0.0.1", bridge.msgPort), 0);
    ASSERT_EQ(slave.send(0, BRIDGE_REG_SLAVE, "1"), 0);
    voraFakeMessage msg;
    ASSERT_TRUE(slave.waitFor(BRIDGE_INIT_SLAVE, msg, 5000));

    voraFakePeer app;
    ASSERT_EQ(app.connectTo("127.0.0.1", bridge.msgPort), 0);
    ASSERT_EQ(app.send(0, BRIDGE_REG_APP, appText), 0);
    ASSERT_TRUE(bridge.proc.waitForStderr("the registration of client 1 is held", 5000));
    // The application is told to quit once the bound has passed, and nothing else.
    ASSERT_TRUE(app.receive(msg, (KELDRIN_HOLD_SECONDS + 5) * 1000)) << bridge.proc.stderrText();
    EXPECT_EQ(msg.code, APP_QUIT);
    EXPECT_TRUE(bridge.proc.waitForStderr("1 of 2 slaves are still not in after " +
                                              std::to_string(KELDRIN_HOLD_SECONDS) +
                                              " seconds; the registration of client 1 is refused",
                                          1000));
    EXPECT_TRUE(slave.collect(BRIDGE_REG_APP, 300).empty());

    // Once the other slave is in, a new registration is served at once.
    voraFakePeer second;
    ASSERT_EQ(second.connectTo("127.0.0.1", bridge.msgPort), 0);
    ASSERT_EQ(second.send(0, BRIDGE_REG_SLAVE, "2"), 0);
    ASSERT_TRUE(second.waitFor(BRIDGE_INIT_SLAVE, msg, 5000));
    voraFakePeer next;
    ASSERT_EQ(next.connectTo("127.0.0.1", bridge.msgPort), 0);
    ASSERT_EQ(next.send(0, BRIDGE_REG_APP, appText), 0);
    ASSERT_TRUE(next.waitFor(VORA_INIT_MSG, msg, 5000));
    EXPECT_EQ(msg.payload.substr(0, 2), "0 ");
    ASSERT_TRUE(slave.waitFor(BRIDGE_REG_APP, msg, 5000));
}

}  // namespace
