// The bridge's start-up: keldrin.conf's keys and refusals read in-process, and the real
// program: its command lines, start-up failures that end it non-zero, a slave that reports
// in and gets its settings, and a slave node started by hand against the master.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "keldrin.h"
#include "voraBridgeProcess.h"
#include "voraChildProcess.h"
#include "voraFakePeer.h"
#include "voraFreePort.h"
#include "voraTempDir.h"

namespace
{

// The settings read into a fresh bridge object; the result of readSettings.
int readText(keldrin& bridge, const std::string& text)
{
    // Without the rewind the reader would begin where the writing stopped and find no settings at
    // all.
    FILE* file = tmpfile();
    fputs(text.c_str(), file);
    rewind(file);
    int result = bridge.readSettings(file);
    fclose(file);
    return result;
}

// The three ports that a start with sync enabled cannot do without, as the refusal table below
// shows. Tests of other keys put them in front, so that the result depends on their own key alone.
const std::string ports = "msgPort 4100 streamPort 4200 syncPort 4300\n";

TEST(KeldrinSettings, EveryKeyLandsInItsField)
{
    keldrin bridge;
    ASSERT_EQ(readText(bridge, "# a comment word is skipped\n"
                               "masterIP 10.0.0.1\nslaveList 2, 10.0.0.2 10.0.0.3\n" +
                                   ports +
                                   "audioPort 45000\nrcvNwBufSize 8m\nsendNwBufSize 64k\nMTU 1500\n"
                                   "maxBandWidth 125\nmaxCheckInterval 2000\nflowWindowSize 7\nmemSize 16\n"
                                   "nodeAllocation balanced\nframeDrop false\nenableSync 1\n"),
              0);
    EXPECT_STREQ(bridge.masterIP, "10.0.0.1");
    EXPECT_EQ(bridge.slaveNum, 2);
    // The master counts as a node too: 2 slaves + 1 = 3.
    EXPECT_EQ(bridge.shared->nodeNum, 3);
    EXPECT_EQ(bridge.slaveIP, (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));
    EXPECT_EQ(bridge.msgPort, 4100);
    EXPECT_EQ(bridge.streamPort, 4200);
    EXPECT_EQ(bridge.syncPort, 4300);
    EXPECT_EQ(bridge.audioPort, 45000);
    // Size suffixes are powers of two: 8m is 8 * 1048576 = 8388608, and the 64k below is 64 * 1024
    // = 65536.
    EXPECT_EQ(bridge.nwCfg.rcvBufSize, 8388608);
    EXPECT_EQ(bridge.nwCfg.sendBufSize, 65536);
    EXPECT_EQ(bridge.nwCfg.mtu, 1500);
    EXPECT_DOUBLE_EQ(bridge.nwCfg.maxBandWidth, 125.0);
    EXPECT_EQ(bridge.nwCfg.maxCheckInterval, 2000);
    EXPECT_EQ(bridge.nwCfg.flowWindow, 7);
    // memSize is given in megabytes and kept in bytes: 16 * 1048576 = 16777216.
    EXPECT_EQ(bridge.shared->bufSize, 16777216);
    EXPECT_EQ(bridge.nodeAllocation, 0);
    EXPECT_FALSE(bridge.shared->frameDrop);
}

TEST(KeldrinSettings, DefaultsAndWordValues)
{
    keldrin plain;
    ASSERT_EQ(readText(plain, ports), 0);
    EXPECT_EQ(plain.slaveNum, 0);
    EXPECT_EQ(plain.shared->nodeNum, 1);
    EXPECT_EQ(plain.audioPort, 44000);
    EXPECT_EQ(plain.nodeAllocation, 1);
    EXPECT_TRUE(plain.shared->frameDrop);
    EXPECT_EQ(plain.shared->bufSize, 8388608);
    EXPECT_EQ(plain.enableSync, 1);

    // Key words are case-sensitive, and so are the allocation words.
    keldrin words;
    // Balanced with a capital leaves the default of 1, yes turns frameDrop off from its default of
    // true, and MSGPORT is no key, so the 4100 from ports survives.
    ASSERT_EQ(readText(words, ports + "nodeAllocation Balanced frameDrop yes MSGPORT 9\n"), 0);
    EXPECT_EQ(words.nodeAllocation, 1);
    EXPECT_FALSE(words.shared->frameDrop);
    EXPECT_EQ(words.msgPort, 4100);

    keldrin noSync;
    // No syncPort is given, which is accepted only because enableSync is 0; the same two ports
    // without that key are refused in the table below.
    ASSERT_EQ(readText(noSync, "msgPort 4100 streamPort 4200 enableSync 0\n"), 0);
    EXPECT_EQ(noSync.enableSync, 0);
}

TEST(KeldrinSettings, OutOfRangeValuesAreRefused)
{
    // The memSize limit comes from the bytes having to fit an int: 2048 * 1048576 = 2147483648 is
    // one more than the largest int. The last four cases write their ports out, since the ports
    // constant would supply the very key that must be missing.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"more than 100 slaves", ports + "slaveList 101 a\n"},
        {"negative slave count", ports + "slaveList -1\n"},
        {"slave list cut short", ports + "slaveList 3 10.0.0.2"},
        {"memSize 0", ports + "memSize 0\n"},
        {"memSize beyond an int of bytes", ports + "memSize 2048\n"},
        {"memSize not a number", ports + "memSize lots\n"},
        {"maxBandWidth 0", ports + "maxBandWidth 0\n"},
        {"maxBandWidth negative", ports + "maxBandWidth -5\n"},
        {"buffer size not a size", ports + "rcvNwBufSize 8q\n"},
        {"MTU 0", ports + "MTU 0\n"},
        {"stream port at the top", "msgPort 4100 syncPort 4300 streamPort 65535\n"},
        {"no stream port", "msgPort 4100 syncPort 4300\n"},
        {"no message port", "streamPort 4200 syncPort 4300\n"},
        {"sync without a port", "msgPort 4100 streamPort 4200\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        // A new object for each case: a port kept from an earlier text would hide that a later one
        // lacks it.
        keldrin bridge;
        EXPECT_EQ(readText(bridge, c.second), -1);
    }
}

class KeldrinProcess : public ::testing::Test
{
  protected:
    voraBridgeProcess bridge;
};

TEST_F(KeldrinProcess, FailedStartsEndNonZero)
{
    struct failCase {
        const char* what;
        std::string settings;
        std::vector<std::string> env;
        const char* line;
    };
    // The fixture's bridge is not started in this test; it only lends its ports to the settings
    // texts. In the last case the sync port equals the message port of the same text, so the
    // program collides with itself and no second process is needed.
    const std::vector<failCase> cases = {
        {"no VORA_DIRECTORY",
         bridge.settings(),
         {"VORA_DIRECTORY"},
         "keldrin: cannot find the environment variable VORA_DIRECTORY"},
        {"broken settings", bridge.settings("memSize 0\n"), {}, "refusing to start with these settings"},
        {"sync port taken",
         bridge.settings("syncPort " + std::to_string(bridge.msgPort) + "\n"),
         {},
         "VORA Bridge : Error init'ing the sync server object"},
    };
    for (const failCase& c : cases) {
        SCOPED_TRACE(c.what);
        voraBridgeProcess run;
        ASSERT_EQ(run.start(c.settings, c.env), 0);
        EXPECT_EQ(run.proc.waitExit(10000), 1);
        EXPECT_TRUE(run.proc.waitForStderr(c.line, 1000)) << run.proc.stderrText();
    }

    // A named file that is not there.
    voraChildProcess missing;
    voraTempDir dir;
    // Environment, home and working directory all point at an empty temporary directory, so an
    // other.conf that happens to exist on the host cannot be picked up.
    ASSERT_EQ(missing.start(voraBuildPath("bin/keldrin"), {"other.conf"},
                            {"VORA_DIRECTORY=" + dir.path(), "HOME=" + dir.path()}, dir.path()),
              0);
    EXPECT_EQ(missing.waitExit(5000), 1);
    EXPECT_TRUE(missing.waitForStderr("keldrin: cannot find the file [other.conf]", 1000));
}

TEST_F(KeldrinProcess, SlaveLineWithoutEnoughArgumentsEndsWithZero)
{
    voraChildProcess slave;
    ASSERT_EQ(slave.start(voraBuildPath("bin/keldrin"), {"slave", "127.0.0.1", "4000"}), 0);
    // Too few arguments end with 0, while the complete line with a bad node number below ends with
    // 1.
    EXPECT_EQ(slave.waitExit(5000), 0);
    EXPECT_TRUE(slave.waitForStderr("keldrin::keldrin() : more arguments are needed for VORA bridge slaves", 1000));

    // A node number outside 1 to 100 is refused before anything connects.
    voraChildProcess outOfRange;
    ASSERT_EQ(outOfRange.start(voraBuildPath("bin/keldrin"), {"slave", "127.0.0.1", "4000", "101"}), 0);
    EXPECT_EQ(outOfRange.waitExit(5000), 1);
}

// The slave hosts carry a character the remote start refuses, so no remote shell runs and
// the test plays the slaves itself.
const std::string standInSlaves = "slaveList 2 slave_stand_in_1 slave_stand_in_2\n";

TEST_F(KeldrinProcess, SlavesReportInAndGetTheirSettings)
{
    ASSERT_EQ(bridge.startWith(standInSlaves + "memSize 16\nMTU 8000\nmaxBandWidth 1000\n"), 0);
    ASSERT_TRUE(bridge.waitReady()) << bridge.proc.stderrText();

    voraFakePeer slave;
    ASSERT_EQ(slave.connectTo("127.0.0.1", bridge.msgPort), 0);
    // Node numbers outside the slave list get no answer.
    for (const char* node : {"0", "3", "-1", "x"})
        ASSERT_EQ(slave.send(0, BRIDGE_REG_SLAVE, node), 0);
    // 2 is the highest node in a list of two slaves. It is sent last on the same connection, so
    // getting its answer as the first reply shows that the four requests before it got none.
    ASSERT_EQ(slave.send(0, BRIDGE_REG_SLAVE, "2"), 0);
    voraFakeMessage reply;
    ASSERT_TRUE(slave.receive(reply, 5000));
    EXPECT_EQ(reply.code, BRIDGE_INIT_SLAVE);
    // The values carry no key names, so their order is part of the protocol. 8000 is the MTU set
    // above, 3 is two slaves plus the master, and 16777216 is memSize 16 in bytes; settings left
    // out of the text arrive as their defaults.
    EXPECT_EQ(reply.payload, "8388608 65536 8000 1000 1000 5 " + std::to_string(bridge.syncPort) + " " +
                                 std::to_string(bridge.streamPort) + " 3 16777216");
    // One line each for 0, 3, -1 and x. No wait is needed, since the reply to the fifth request
    // shows that the first four were handled.
    EXPECT_EQ(bridge.proc.countStderr("is not from 1 to 2; ignored"), 4);

    // A console's shutdown reaches the slaves, and the master ends.
    voraFakePeer console;
    ASSERT_EQ(console.connectTo("127.0.0.1", bridge.msgPort), 0);
    ASSERT_EQ(console.sendEmpty(0, BRIDGE_SHUTDOWN), 0);
    ASSERT_TRUE(slave.waitFor(BRIDGE_SHUTDOWN, reply, 5000));
    EXPECT_FALSE(reply.hasPayload);
    EXPECT_EQ(bridge.proc.waitExit(10000), 0) << bridge.proc.stderrText();
    EXPECT_TRUE(bridge.proc.waitForStdout("shuting down vora bridge....", 1000));
}

TEST_F(KeldrinProcess, SlaveThatCannotOpenItsTransportsEndsNonZero)
{
    ASSERT_EQ(bridge.startWith(standInSlaves), 0);
    ASSERT_TRUE(bridge.waitReady()) << bridge.proc.stderrText();

    // On one machine the master holds the stream ports it hands out, so this slave's
    // transports cannot open: it says so and ends.
    voraTempDir slaveDir;
    voraChildProcess slave;
    ASSERT_EQ(slave.start(voraBuildPath("bin/keldrin"), {"slave", "127.0.0.1", std::to_string(bridge.msgPort), "1"},
                          {"VORA_DIRECTORY=" + slaveDir.path()}, slaveDir.path()),
              0);
    EXPECT_TRUE(slave.waitForStderr("keldrin::keldrin() : start slave node 1", 5000)) << slave.stderrText();
    EXPECT_TRUE(slave.waitForStdout("slave init info ", 5000)) << slave.stdoutText();
    EXPECT_TRUE(slave.waitForStderr("keldrin : error in initializing TCP object", 5000)) << slave.stderrText();
    EXPECT_EQ(slave.waitExit(5000), 1);
    // A slave that fails must not take the master down with it.
    EXPECT_TRUE(bridge.proc.running());
}

}  // namespace
