// glimster on a real wall: the test card's frames show in the window on a display node under
// Xvfb, and the wall manager's close order (33000) ends the capture cleanly with status 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "voraChildProcess.h"
#include "voraFakeAudioManager.h"
#include "voraJackServer.h"
#include "voraMessageCodes.h"
#include "voraWallRig.h"

namespace
{
// Mean luminance around (x, y) of a tile, y upward.
int luma(const voraWallRig::tile& t, int x, int y)
{
    const unsigned char* p = t.at(x, y);
    return (p[0] + p[1] + p[2]) / 3;
}

TEST(GlimsterWall, CardFramesShowAndTheWallsCloseEndsTheCapture)
{
    std::string why;
    if (!voraWallRig::available(why))
        GTEST_SKIP() << why;
    voraWallRig wall;
    ASSERT_EQ(wall.start(1, 320, 240, 1), 0) << wall.error;

    voraChildProcess glimster;
    std::string settings = wall.mgr.dir.write("glimster.conf", wall.applicationSettings("WINX 0\nWINY 0\n"));
    ASSERT_EQ(glimster.start(voraBuildPath("bin/glimster"), {"-v", "-m", "2"},
                             {"VORA_CAPTURE_LIBRARY=" + voraBuildPath("lib/libvora_fake_capture_card.so"),
                              "VORA_APP_CONFIG=" + settings, "VORA_DIRECTORY=" + wall.mgr.dir.path()},
                             wall.mgr.dir.path()),
              0);
    voraFakeMessage info;
    ASSERT_TRUE(wall.ui.waitFor(UI_APP_INFO, info, 30000)) << wall.mgr.proc.stderrText() << glimster.stderrText();
    usleep(2000000);  // past the fade-in

    std::vector<voraWallRig::tile> tiles;
    ASSERT_EQ(wall.screenshots("shot", tiles), 0) << wall.error;
    // The card's frame: light grey on its left half, dark grey on its right.
    EXPECT_NEAR(luma(tiles[0], 80, 120), 191, 12);
    EXPECT_NEAR(luma(tiles[0], 240, 120), 51, 12);

    ASSERT_EQ(wall.ui.send(0, SHUTDOWN_APP, "0"), 0);
    EXPECT_EQ(glimster.waitExit(15000), 0) << glimster.stderrText();
    EXPECT_NE(glimster.stderrText().find("Stopping Capture"), std::string::npos);
    EXPECT_EQ(wall.shutdown(), 0);
}
}  // namespace

namespace
{
// With -u the sound goes to the audio manager: the source registers under its name, the
// card's ramp streams as RTP, the window's place on the wall follows, and a signal ends the
// capture with the source unregistered.
TEST(GlimsterWall, SoundReachesTheAudioManagerAndFollowsTheWindow)
{
    std::string why;
    if (!voraWallRig::available(why))
        GTEST_SKIP() << why;
    if (!voraJackServer::available())
        GTEST_SKIP() << "no jackd";
    voraJackServer jack;
    ASSERT_TRUE(jack.start(48000, 256, 2)) << jack.output();
    // The audio manager's port is fixed; a loopback address of this process's own keeps it
    // apart from other runs of this test on the machine.
    voraFakeAudioManager manager;
    std::string address =
        "127.77." + std::to_string((getpid() >> 8) % 250 + 1) + "." + std::to_string(getpid() % 250 + 1);
    ASSERT_EQ(manager.start(address, 7770), 7770) << address;
    voraWallRig wall;
    ASSERT_EQ(wall.start(1, 320, 240, 1), 0) << wall.error;

    voraChildProcess glimster;
    std::string settings = wall.mgr.dir.write("glimster.conf", wall.applicationSettings("WINX 0\nWINY 0\n"));
    ASSERT_EQ(glimster.start(voraBuildPath("bin/glimster"), {"-v", "-u" + address, "-i", "2", "-m", "2"},
                             {"VORA_CAPTURE_LIBRARY=" + voraBuildPath("lib/libvora_fake_capture_card.so"),
                              "VORA_APP_CONFIG=" + settings, "VORA_DIRECTORY=" + wall.mgr.dir.path(),
                              "JACK_DEFAULT_SERVER=" + jack.name()},
                             wall.mgr.dir.path()),
              0);
    voraFakeAudioManager::Message reg;
    ASSERT_TRUE(manager.waitForMessage("/ruv/app/register", 30000, &reg)) << glimster.stderrText();
    ASSERT_GE(reg.args.size(), 2u);
    EXPECT_EQ(reg.args[0].s, "[HDMI-Test 320x240] [2-32]");
    EXPECT_EQ(reg.args[1].i, 2);
    ASSERT_TRUE(glimster.waitForStderr("registered with the audio manager", 10000)) << glimster.stderrText();

    voraFakeAudioManager::Message position;
    ASSERT_TRUE(manager.waitForMessage("/ruv/set/position", 30000, &position)) << glimster.stderrText();
    ASSERT_EQ(position.args.size(), 6u);
    EXPECT_EQ(position.args[1].i, 0);    // x: left
    EXPECT_EQ(position.args[2].i, 240);  // y: top
    EXPECT_EQ(position.args[3].i, 320);
    EXPECT_EQ(position.args[4].i, 240);

    EXPECT_TRUE(manager.waitForPackets(-1, 100, 10000));
    EXPECT_GT(manager.stream().nonZeroPayloads, 0u) << "the card's ramp reaches the manager";
    EXPECT_TRUE(manager.waitForReports(-1, 1, 5000)) << "sender reports are sent while the main thread waits";

    kill(glimster.pid(), SIGINT);
    EXPECT_EQ(glimster.waitExit(15000), 0) << glimster.stderrText();
    EXPECT_TRUE(manager.waitForMessage("/ruv/app/unregister", 5000));
    EXPECT_EQ(wall.shutdown(), 0);
}
}  // namespace
