// A display node killed and started again on a running wall: the manager sends the layouts
// anew once it has registered, the application connects to it again, and both nodes show
// new frames of the window, at sync levels 1 and 2. VORA_RETAKE_ROUNDS repeats the round.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "voraChildProcess.h"
#include "voraMessageCodes.h"
#include "voraWallRig.h"

namespace
{
const int TILE_W = 320, TILE_H = 240;
const int kWait = 10000;

int channelDelta(int a, int b) { return ((b - a) % 256 + 256) % 256; }

// The colour pattern keeps its slopes from frame to frame: red rises by 16 over 16 columns
// to the right, green by 16 over 16 rows upward. Probes 40 pixels apart, as a JPEG edge
// where a channel wraps spoils a probe that sits on it.
bool showsPattern(const voraWallRig::tile& t, int x, int y)
{
    for (int dx = 0; dx <= 40; dx += 40)
        for (int dy = 0; dy <= 40; dy += 40) {
            int rx = channelDelta(t.at(x + dx, y + dy)[0], t.at(x + dx + 16, y + dy)[0]);
            int ry = channelDelta(t.at(x + dx, y + dy)[1], t.at(x + dx, y + dy + 16)[1]);
            if (rx >= 13 && rx <= 19 && ry >= 13 && ry <= 19)
                return true;
        }
    return false;
}

bool isBlack(const voraWallRig::tile& t, int x, int y)
{
    const unsigned char* p = t.at(x, y);
    return p[0] < 24 && p[1] < 24 && p[2] < 24;
}

class wallRetakeTest : public ::testing::TestWithParam<int>
{
  protected:
    void SetUp() override
    {
        std::string why;
        if (!voraWallRig::available(why))
            GTEST_SKIP() << why;
        ASSERT_EQ(wall.start(2, TILE_W, TILE_H, GetParam()), 0) << wall.error;
    }

    void TearDown() override
    {
        if (app.running())
            app.stop();
        if (node && node->running())
            node->stop();
    }

    std::string logs()
    {
        return wall.mgr.proc.stderrText() + "\n--- restarted node\n" + (node ? node->stderrText() : "") +
               "\n--- application\n" + app.stderrText();
    }

    // One tile's screenshot (the other node may be gone or just registering, so the request
    // is sent again now and then).
    void tileShot(const std::string& dir, int tile, voraWallRig::tile& out)
    {
        ASSERT_EQ(wall.tileScreenshot(dir, tile, out), 0) << wall.error << "\n" << logs();
        ASSERT_TRUE(out.width == TILE_W && out.height == TILE_H) << dir << "\n" << logs();
    }

    // The tile shows the window's pattern at (x, y) and two pictures in a row differ there:
    // the window is shown and its frames go on.
    void expectLiveTile(int tile, int x, int y, const std::string& name)
    {
        voraWallRig::tile before, after;
        bool pattern = false, changed = false;
        for (int attempt = 0; attempt < 8 && !(pattern && changed); attempt++) {
            tileShot(name + "a" + std::to_string(attempt), tile, before);
            if (HasFatalFailure())
                return;
            usleep(300000);
            tileShot(name + "b" + std::to_string(attempt), tile, after);
            if (HasFatalFailure())
                return;
            pattern = pattern || showsPattern(before, x, y) || showsPattern(after, x, y);
            changed = changed || (!isBlack(after, x, y) && memcmp(before.at(x, y), after.at(x, y), 3) != 0);
            if (!(pattern && changed))
                usleep(700000);
        }
        EXPECT_TRUE(pattern && changed) << name << " tile " << tile << " (pattern " << pattern << ", changed "
                                        << changed << ")\n"
                                        << logs();
    }

    voraWallRig wall;
    voraChildProcess app;
    std::unique_ptr<voraChildProcess> node;
};

// Node 1 SIGKILLed while the window straddles both tiles, then started again with its own
// launch line: the application takes it again and both tiles show new frames.
TEST_P(wallRetakeTest, restartedNodeShowsTheWindowAgain)
{
    // Whole frames: a picture never mixes two frames however slow the stream gets.
    std::string settings =
        wall.mgr.dir.write("pattern.conf", wall.applicationSettings("WINX 220\nWINY 60\nASYNCUPDATE false\n"));
    ASSERT_EQ(app.start(voraBuildPath("bin/colourPattern"), {"200", "120", "0"}, {"VORA_APP_CONFIG=" + settings}), 0);
    voraFakeMessage info;
    ASSERT_TRUE(wall.ui.waitFor(UI_APP_INFO, info, 30000)) << logs();
    usleep(1500000);  // past the fade-in

    const char* roundsText = getenv("VORA_RETAKE_ROUNDS");
    int rounds = roundsText ? atoi(roundsText) : 1;
    voraWallRig::nodeLaunch launch;
    for (int round = 0; round < rounds; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        int lost = wall.mgr.proc.countStderr("lost display node 1 of desktop 0 (127.0.0.3)");
        int again = app.countStderr("is connected again");
        // A node this test started again is its own child, killed through it; the launch
        // line stays the one the manager used.
        if (node && node->running()) {
            node->stop(SIGKILL);
        } else {
            ASSERT_EQ(wall.killNode(1, launch), 0) << wall.error << "\n" << logs();
        }
        for (int wait = 0; wait < 100 && wall.mgr.proc.countStderr("lost display node 1") <= lost; wait++)
            usleep(100000);
        ASSERT_GT(wall.mgr.proc.countStderr("lost display node 1 of desktop 0 (127.0.0.3)"), lost) << logs();
        expectLiveTile(0, 240, 100, "alone" + std::to_string(round));
        if (HasFailure())
            return;

        node.reset(new voraChildProcess());
        ASSERT_EQ(wall.restartNode(launch, *node), 0) << wall.error;
        for (int wait = 0; wait < 300 && app.countStderr("is connected again") <= again; wait++)
            usleep(100000);
        ASSERT_GT(app.countStderr("is connected again"), again) << logs();
        expectLiveTile(1, 40, 100, "back" + std::to_string(round));
        expectLiveTile(0, 240, 100, "both" + std::to_string(round));
        if (HasFailure())
            return;
    }
    EXPECT_TRUE(app.running()) << logs();
    EXPECT_EQ(wall.shutdown(), 0) << logs();
    EXPECT_GE(app.waitExit(kWait), 0);
    if (node) {
        EXPECT_GE(node->waitExit(kWait), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(syncLevels, wallRetakeTest, ::testing::Values(1, 2));

}  // namespace
