// Both sample applications on a real wall: orvath starts two wendral nodes through
// "/usr/bin/ssh" on 127.0.0.2 and 127.0.0.3, each on an Xvfb of its own, and the window
// straddles the two tiles. The screens and the wall's screenshots show the stereo rows of
// brenvik with its widget bar, and the tiles of a fennick movie where the copy puts them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "movieWriter.h"
#include "voraChildProcess.h"
#include "voraFakeUserInterface.h"
#include "voraManagerProcess.h"
#include "voraMessageCodes.h"
#include "voraWallRig.h"

namespace
{
const int TILE_W = 320, TILE_H = 240;
const int WIN_X = 220, WIN_Y = 60, WIN_W = 200;
const int kWait = 10000;
const char* const VERA = "/usr/share/fonts/truetype/ttf-bitstream-vera/Vera.ttf";

struct rgb {
    int r, g, b;
};

bool near(const rgb& a, const rgb& b, int slack = 40)
{
    return abs(a.r - b.r) <= slack && abs(a.g - b.g) <= slack && abs(a.b - b.b) <= slack;
}

std::string show(const rgb& c)
{
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

class appsOnTheWall : public testing::Test
{
  protected:
    void SetUp() override
    {
        std::string why;
        if (!voraWallRig::available(why))
            GTEST_SKIP() << why;
        if (access(VERA, R_OK) != 0)
            GTEST_SKIP() << "no " << VERA;
        ASSERT_EQ(wall.prepare(2, TILE_W, TILE_H), 0) << wall.error;
        // The nodes load the font and the button images of the installation as they start.
        mgr.dir.makeDir("fonts");
        ASSERT_EQ(symlink(VERA, mgr.dir.path("fonts/Vera.ttf").c_str()), 0);
        mgr.dir.makeDir("images");
        std::string source = getenv("VORA_SOURCE_DIR") ? getenv("VORA_SOURCE_DIR") : "";
        for (const char* image : {"stereo-lr.png", "stereo-rl.png", "stereo-mono.png", "pause2.png", "play2.png"})
            ASSERT_EQ(symlink((source + "/apps/images/" + image).c_str(),
                              mgr.dir.path(std::string("images/") + image).c_str()),
                      0);
        ASSERT_EQ(symlink((source + "/display/images/default_button_up.png").c_str(),
                          mgr.dir.path("images/default_button_up.png").c_str()),
                  0);
        ASSERT_EQ(wall.startManager(1), 0) << wall.error;
        settings = mgr.dir.write("app.conf", wall.applicationSettings("WINX " + std::to_string(WIN_X) + "\nWINY " +
                                                                      std::to_string(WIN_Y) + "\n"));
    }

    void TearDown() override
    {
        if (app.running())
            app.stop();
    }

    // Starts the application in the wall's folder and waits until its window is shown.
    void startApp(const std::string& program, const std::vector<std::string>& args)
    {
        ASSERT_EQ(app.start(voraBuildPath(program), args,
                            {"VORA_APP_CONFIG=" + settings, "VORA_DIRECTORY=" + mgr.dir.path()}, mgr.dir.path()),
                  0);
        voraFakeMessage msg;
        ASSERT_TRUE(ui.waitFor(UI_APP_INFO, msg, 30000)) << mgr.proc.stderrText() << app.stderrText();
        // "name window left right bottom top client z": the client id routes messages to it.
        ASSERT_EQ(sscanf(msg.payload.c_str(), "%*s %*d %*d %*d %*d %*d %d", &appClient), 1) << msg.payload;
        usleep(2000000);  // past the fade-in
    }

    void stopWall()
    {
        EXPECT_EQ(wall.shutdown(kWait), 0) << mgr.proc.stderrText();
        if (getenv("VORA_WALL_LOG"))
            fprintf(stderr, "%s\n--- app\n%s\n", mgr.proc.stderrText().c_str(), app.stderrText().c_str());
        EXPECT_GE(app.waitExit(kWait), 0);
    }

    // The screen pixel at desktop (x, y), y upward, of the tile that shows it.
    rgb screenAt(int x, int y)
    {
        int c[3];
        if (!wall.screenPixel(x, y, c))
            return {-1, -1, -1};
        return {c[0], c[1], c[2]};
    }

    // The mean colour of an 8 x 8 square at desktop (x, y) of the screenshots.
    static rgb meanAt(const std::vector<voraWallRig::tile>& tiles, int x, int y)
    {
        const voraWallRig::tile& t = tiles[x / TILE_W];
        long sum[3] = {0, 0, 0};
        for (int dy = 0; dy < 8; dy++)
            for (int dx = 0; dx < 8; dx++)
                for (int c = 0; c < 3; c++)
                    sum[c] += t.at(x % TILE_W + dx, y + dy)[c];
        return {(int)(sum[0] / 64), (int)(sum[1] / 64), (int)(sum[2] / 64)};
    }

    voraWallRig wall;
    voraManagerProcess& mgr = wall.mgr;
    voraFakeUserInterface& ui = wall.ui;
    voraChildProcess app;
    std::string settings;
    int appClient = -1;
};

// A 400 x 120 pair, left view red, right view blue: the window of 200 x 120 shows them in
// alternate rows on both tiles, the screenshots show their mix, the widget bar lies below
// the window, and the thumbnails switch to mono and to right eye first.
TEST_F(appsOnTheWall, brenvikShowsTheStereoPairInAlternateRows)
{
    const rgb red = {220, 30, 30}, blue = {30, 30, 220};
    std::string image = "P6\n400 120\n255\n";
    for (int y = 0; y < 120; y++)
        for (int x = 0; x < 400; x++) {
            const rgb& c = x < 200 ? red : blue;
            image += (char)c.r;
            image += (char)c.g;
            image += (char)c.b;
        }
    std::string path = mgr.dir.write("pair.ppm", image);
    startApp("bin/brenvik", {path});
    if (HasFatalFailure())
        return;

    for (int x : {WIN_X + 30, WIN_X + 170}) {
        for (int y = WIN_Y + 40; y < WIN_Y + 44; y += 2) {
            rgb a = screenAt(x, y), b = screenAt(x, y + 1);
            bool alternate = (near(a, red) && near(b, blue)) || (near(a, blue) && near(b, red));
            EXPECT_TRUE(alternate) << x << "," << y << ": " << show(a) << " " << show(b) << "\n" << app.stderrText();
        }
    }
    std::vector<voraWallRig::tile> tiles;
    ASSERT_EQ(wall.screenshots("brenvik", tiles), 0) << wall.error << mgr.proc.stderrText();
    rgb evenRow = screenAt(WIN_X + 100, WIN_Y + 40);
    for (int x : {WIN_X + 30, WIN_X + 150}) {
        rgb mix = meanAt(tiles, x, WIN_Y + 50);
        EXPECT_TRUE(near(mix, {125, 30, 125}, 45)) << x << ": " << show(mix);
    }
    rgb outside = meanAt(tiles, 40, 200);
    EXPECT_TRUE(near(outside, {0, 0, 0}, 20)) << show(outside);
    // The bar: something other than black in the band below the window.
    bool bar = false;
    for (int x = WIN_X + 10; x < WIN_X + WIN_W - 10 && !bar; x += 4)
        for (int y = WIN_Y - 30; y < WIN_Y - 4 && !bar; y += 2) {
            rgb c = screenAt(x, y);
            bar = c.r + c.g + c.b > 30;
        }
    EXPECT_TRUE(bar) << "no widget bar below the window";

    // The thumbnails' events, as the wall hands them on (widgets numbered depth first:
    // panel, label, sizer, then left first, mono, right first): mono shows the left view
    // in every row, right first swaps the rows.
    struct {
        const char* event;
        const char* log;
        rgb even, odd;
    } modes[] = {{"1 5 none", "Render mode: MONO", red, red},
                 {"1 6 none", "Render mode: STEREO_RIGHT_FIRST", near(evenRow, red) ? blue : red,
                  near(evenRow, red) ? red : blue}};
    for (const auto& mode : modes) {
        ASSERT_EQ(ui.send(appClient, APP_WIDGET_EVENT, mode.event), 0);
        ASSERT_TRUE(app.waitForStderr(mode.log, kWait)) << app.stderrText();
        bool shown = false;
        for (int wait = 0; wait < 50 && !shown; wait++) {
            usleep(100000);
            shown = true;
            for (int x : {WIN_X + 30, WIN_X + 170})
                shown = shown && near(screenAt(x, WIN_Y + 40), mode.even) && near(screenAt(x, WIN_Y + 41), mode.odd);
        }
        EXPECT_TRUE(shown) << mode.log << ": " << show(screenAt(WIN_X + 30, WIN_Y + 40)) << " "
                           << show(screenAt(WIN_X + 30, WIN_Y + 41));
    }
    stopWall();
}

// A movie of 4 x 3 tiles of 50 x 40 pixels, each tile one colour: each tile appears where
// its column and row put it in the window, on both tiles. The buffer's first line is the
// window's bottom row, so tile row 0 is the bottom one.
TEST_F(appsOnTheWall, fennickShowsTheMovieTilesInPlace)
{
    testMovie m;
    m.tileWidth = 50;
    m.tileHeight = 40;
    m.tilesX = 4;
    m.tilesY = 3;
    m.frameCount = 8;
    m.solidTiles = true;
    std::string path = mgr.dir.path("tiles.pak");
    ASSERT_EQ(writeTestMovie(path, m), 0);
    startApp("bin/fennick", {"-f", "20", path});
    if (HasFatalFailure())
        return;
    std::vector<voraWallRig::tile> tiles;
    ASSERT_EQ(wall.screenshots("fennick", tiles), 0) << wall.error << mgr.proc.stderrText();
    // The play/pause button covers the middle of the window from the bottom up to 100
    // pixels: the middle columns are checked above it only.
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 4; c++) {
            bool middle = c == 1 || c == 2;
            if (middle && r < 2)
                continue;
            unsigned char want[3];
            testMovieTileColour(c, r, want);
            int x = WIN_X + c * 50 + 20;
            int y = middle ? WIN_Y + 106 : WIN_Y + r * 40 + 16;
            rgb shot = meanAt(tiles, x, y);
            rgb screen = screenAt(x + 4, y + 4);
            EXPECT_TRUE(near(shot, {want[0], want[1], want[2]}, 20))
                << "tile " << c << "," << r << " screenshot " << show(shot);
            EXPECT_TRUE(near(screen, {want[0], want[1], want[2]}, 8))
                << "tile " << c << "," << r << " screen " << show(screen);
        }
    }
    rgb outside = meanAt(tiles, 100, 100);
    EXPECT_TRUE(near(outside, {0, 0, 0}, 20)) << show(outside);
    stopWall();
}
}  // namespace
