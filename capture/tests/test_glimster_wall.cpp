// glimster on a real wall: the test card's frames show in the window on a display node under
// Xvfb, and the wall manager's close order (33000) ends the capture cleanly with status 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "voraChildProcess.h"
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
