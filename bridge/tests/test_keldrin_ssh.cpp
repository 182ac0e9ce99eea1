// The bridge master starting its slaves through the real remote start: an ssh daemon of the
// test's own on 127.0.0.2 and 127.0.0.3 runs "bin/keldrin slave ..." from the bridge's
// directory; both slaves report in, and an application held until then is answered.
// Here every node shares the host's ports, so the slaves cannot open the stream ports the
// master holds and end after reporting in; the namespace test streams through slaves
// started this way, each in a namespace of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "voraBridgeProcess.h"
#include "voraFakePeer.h"
#include "voraMessageCodes.h"
#include "voraSshRig.h"

namespace
{

TEST(KeldrinSsh, SlavesStartThroughTheRemoteStartAndReportIn)
{
    std::string why;
    if (!voraSshRig::available(why))
        GTEST_SKIP() << why;
    voraSshRig rig;
    ASSERT_EQ(rig.start({"127.0.0.2", "127.0.0.3"}), 0) << rig.error;
    voraBridgeProcess bridge;
    bridge.wrapper = rig.wrapper();
    std::string program = bridge.dir.makeDir("bin") + "/keldrin";
    std::filesystem::copy_file(voraBuildPath("bin/keldrin"), program);
    chmod(program.c_str(), 0755);
    ASSERT_EQ(bridge.startWith("slaveList 2 127.0.0.2 127.0.0.3\n"), 0) << bridge.proc.stderrText();

    voraFakePeer app;
    ASSERT_EQ(app.connectTo("127.0.0.1", bridge.msgPort), 0);
    ASSERT_EQ(app.send(0, BRIDGE_REG_APP, "viewer 0 0 64 64 0 127.0.0.1 9 64 64 1 0"), 0);
    voraFakeMessage msg;
    ASSERT_TRUE(app.waitFor(VORA_INIT_MSG, msg, 30000))
        << bridge.proc.stdoutText() << bridge.proc.stderrText() << rig.daemonLog();
    EXPECT_NE(
        bridge.proc.stdoutText().find("/bin/keldrin' 'slave' '127.0.0.1' '" + std::to_string(bridge.msgPort) + "' '1'"),
        std::string::npos);
    EXPECT_NE(
        bridge.proc.stdoutText().find("/bin/keldrin' 'slave' '127.0.0.1' '" + std::to_string(bridge.msgPort) + "' '2'"),
        std::string::npos);

    voraFakePeer console;
    ASSERT_EQ(console.connectTo("127.0.0.1", bridge.msgPort), 0);
    ASSERT_EQ(console.sendEmpty(0, BRIDGE_SHUTDOWN), 0);
    EXPECT_EQ(bridge.proc.waitExit(10000), 0);
}

}  // namespace
