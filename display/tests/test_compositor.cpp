// The compositor under Xvfb: the montage table, windows drawn back to front with equal
// depths all shown, a new layout drawn with its own frame, a window whose id would put it
// behind the far plane, shadow sizes, fade-in, tile placement in the window, and screenshot
// directories kept below the root.
#include <GL/glew.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "jpegReader.h"
#include "pixelDownloader.h"
#include "voraDisplay.h"
#include "voraTempDir.h"
#include "xvfbFixture.h"

namespace
{
using displayTest::WINDOW_H;
using displayTest::WINDOW_W;

// Gives the montage the desktop rectangle (x, y, w, h) and a frame of one colour for it,
// not uploaded yet.
void layOut(voraMontage& m, int x, int y, int w, int h, unsigned colour)
{
    m.x = x;
    m.y = y;
    m.width = w;
    m.height = h;
    voraRect image, size;
    image.width = size.width = w;
    image.height = size.height = h;
    m.init(image, size, VORA_ROT_0);
    std::vector<char> pixels((size_t)w * h * 3);
    for (size_t p = 0; p < (size_t)w * h; p++) {
        pixels[p * 3] = (char)(colour >> 16);
        pixels[p * 3 + 1] = (char)(colour >> 8);
        pixels[p * 3 + 2] = (char)colour;
    }
    m.filling()->copyIntoTexture(0, 0, w, h, pixels.data());
}

// A shown montage of one colour over the desktop rectangle (x, y, w, h).
std::unique_ptr<voraMontage> solidMontage(voraDisplay& display, int winID, float depth, int x, int y, int w, int h,
                                          unsigned colour)
{
    std::unique_ptr<voraMontage> m(new voraMontage(&displayTest::context(), PF_RGB888));
    m->winID = winID;
    m->tileIdx = 0;
    m->depth = depth;
    layOut(*m, x, y, w, h, colour);
    m->alpha = 255;
    m->fading = false;
    display.updateAppDepth(winID, depth);
    EXPECT_GE(display.addMontage(m.get()), 0);
    EXPECT_EQ(display.replaceMontage(m.get()), 0);
    return m;
}

TEST(compositor, montageTableHoldsFiftyPerTile)
{
    VORA_REQUIRE_DISPLAY();
    voraDisplayConfig cfg = displayTest::windowConfig();
    voraDisplay display(&displayTest::context(), cfg);
    std::vector<std::unique_ptr<voraMontage>> all;
    for (int i = 0; i < VORA_MAX_TILE_MONTAGES; i++) {
        all.emplace_back(new voraMontage(&displayTest::context(), PF_RGB888));
        all.back()->tileIdx = 0;
        EXPECT_EQ(display.addMontage(all.back().get()), i);
    }
    voraMontage extra(&displayTest::context(), PF_RGB888);
    extra.tileIdx = 0;
    EXPECT_EQ(display.addMontage(&extra), -1);
    EXPECT_EQ(extra.index, -1);
    // A freed slot is taken again; one never added cannot be put on screen.
    EXPECT_EQ(display.removeMontage(all[7].get()), 0);
    EXPECT_EQ(display.addMontage(&extra), 7);
    EXPECT_EQ(display.replaceMontage(all[7].get()), -1);
    EXPECT_EQ(display.addMontage(nullptr), -1);
    EXPECT_EQ(display.montageCount[0], VORA_MAX_TILE_MONTAGES);
}

TEST(compositor, windowsDrawnBackToFrontAndEqualDepthsAllShown)
{
    VORA_REQUIRE_DISPLAY();
    voraDisplayConfig cfg = displayTest::windowConfig();
    voraDisplay display(&displayTest::context(), cfg);
    // Window 1 far back over the left half; 2 and 3 share depth 1 and overlap in the middle.
    auto back = solidMontage(display, 1, 2.0f, 0, 0, 128, 256, 0xff0000);
    auto lower = solidMontage(display, 2, 1.0f, 64, 0, 128, 128, 0x00ff00);
    auto higher = solidMontage(display, 3, 1.0f, 128, 0, 128, 128, 0x0000ff);
    display.updateScreen(nullptr, false, false);
    EXPECT_EQ(displayTest::readPixel(20, 200), 0xff0000u);
    EXPECT_EQ(displayTest::readPixel(80, 20), 0x00ff00u);   // in front of window 1
    EXPECT_EQ(displayTest::readPixel(140, 20), 0x0000ffu);  // same depth, higher id on top
    EXPECT_EQ(displayTest::readPixel(200, 200), 0u);
    // A window minimized is drawn after the others.
    display.drawManager.appWindows[1].minimized = true;
    display.updateScreen(nullptr, false, false);
    EXPECT_EQ(displayTest::readPixel(80, 20), 0xff0000u);
}

// A montage given a new layout draws the frame on the card in that frame's own place until
// the new frame is uploaded: a redraw in between (another window's release, a screenshot)
// shows neither the frame before in the new place nor a blank texture when the new layout
// needs a larger one.
TEST(compositor, aNewLayoutIsDrawnWithItsOwnFrame)
{
    VORA_REQUIRE_DISPLAY();
    voraDisplayConfig cfg = displayTest::windowConfig();
    voraDisplay display(&displayTest::context(), cfg);
    auto m = solidMontage(display, 1, 1.0f, 192, 0, 64, 128, 0x404040);
    struct {
        int x, y, w, h;
        unsigned colour;
        int oldX, oldY, newX, newY;
        const char* what;
    } steps[] = {
        {0, 0, 128, 128, 0xc0c0c0, 220, 64, 50, 64, "a larger texture"},
        {100, 100, 128, 128, 0x808080, 50, 64, 150, 150, "moved"},
    };
    unsigned before = 0x404040;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        layOut(*m, s.x, s.y, s.w, s.h, s.colour);
        display.updateScreen(nullptr, false, false);
        EXPECT_EQ(displayTest::readPixel(s.oldX, s.oldY), before) << "the frame before left its place";
        EXPECT_EQ(displayTest::readPixel(s.newX, s.newY), 0u) << "the new place shows a frame not its own";
        EXPECT_EQ(display.replaceMontage(m.get()), 0);
        display.updateScreen(nullptr, false, false);
        EXPECT_EQ(displayTest::readPixel(s.newX, s.newY), s.colour);
        EXPECT_EQ(displayTest::readPixel(s.oldX, s.oldY), 0u);
        before = s.colour;
    }
}

TEST(compositor, highWindowIdsStayInFrontOfTheFarPlane)
{
    VORA_REQUIRE_DISPLAY();
    EXPECT_FLOAT_EQ(pixelDownloader::initialDepth(3), 0.97f);
    voraDisplayConfig cfg = displayTest::windowConfig();
    voraDisplay display(&displayTest::context(), cfg);
    auto m = solidMontage(display, 900, pixelDownloader::initialDepth(900), 0, 0, 64, 64, 0x00ff00);
    display.updateScreen(nullptr, false, false);
    EXPECT_EQ(displayTest::readPixel(10, 10), 0x00ff00u);
}

TEST(compositor, shadowSizesAndFadeIn)
{
    struct {
        int w, h, size;
    } shadows[] = {{1000, 400, 25}, {4000, 3000, 75}, {1000, 800, 40}, {0, 0, 25}};
    for (auto& s : shadows)
        EXPECT_EQ(voraDisplay::shadowSize(s.w, s.h), s.size) << s.w << "x" << s.h;

    voraMontage m(nullptr, PF_RGB888);
    double now = 1e9;
    std::vector<int> steps;
    for (int i = 0; i < 12; i++) {
        now += 50001;
        m.update(now);
        steps.push_back(m.alpha);
    }
    EXPECT_EQ(steps.front(), 25);
    EXPECT_EQ(steps[9], 250);
    EXPECT_EQ(steps[10], 255);
    EXPECT_FALSE(m.fading);
    m.update(now + 10);  // no step within 50 ms
    EXPECT_EQ(m.alpha, 255);
}

TEST(compositor, tilesTakeTheirRowsWhateverTheRecordOrder)
{
    VORA_REQUIRE_DISPLAY();
    // One column of two tiles, listed top first and bottom first.
    for (bool topFirst : {true, false}) {
        voraDisplayConfig cfg;
        cfg.tileWidth = 100;
        cfg.tileHeight = 50;
        cfg.tileCols = 1;
        cfg.tileRows = 2;
        cfg.tileRect[0].y = topFirst ? 50 : 0;
        cfg.tileRect[1].y = topFirst ? 0 : 50;
        voraDisplay display(nullptr, cfg);
        int x = -1, y0 = -1, y1 = -1;
        display.tileOrigin(0, x, y0);
        display.tileOrigin(1, x, y1);
        EXPECT_EQ(y0, topFirst ? 50 : 0);
        EXPECT_EQ(y1, topFirst ? 0 : 50);
    }
}

TEST(compositor, screenshotDirectoriesStayBelowTheRoot)
{
    voraTempDir root;
    root.makeDir("shots/deep");
    root.makeDir("elsewhere");
    ASSERT_EQ(symlink(root.path("elsewhere").c_str(), root.path("shots/link").c_str()), 0);
    std::string longName(600, 'a');
    struct {
        const char* dir;
        bool allowed;
    } cases[] = {
        {"shots", true},           {"shots/deep", true},   {"./shots//deep/", true},
        {"../shots", false},       {"shots/../..", false}, {"/tmp", false},
        {"shots/link", false},     {"missing", false},     {"", true},
        {longName.c_str(), false},
    };
    for (auto& c : cases) {
        int fd = voraOpenBelowRoot(root.path(), c.dir, "screen-0-0.jpg");
        EXPECT_EQ(fd >= 0, c.allowed) << c.dir;
        if (fd >= 0)
            close(fd);
    }
    EXPECT_NE(access(root.path("elsewhere/screen-0-0.jpg").c_str(), F_OK), 0);
}

TEST(compositor, screenshotWritesEachTileAndSurvivesFailures)
{
    VORA_REQUIRE_DISPLAY();
    voraTempDir root;
    root.makeDir("out");
    voraDisplayConfig cfg = displayTest::windowConfig();
    cfg.tileRect[0].x = WINDOW_W;  // the tile right of the first on its desktop
    voraDisplay display(&displayTest::context(), cfg);
    display.screenshotRoot = root.path();
    auto m = solidMontage(display, 1, 1.0f, WINDOW_W, 0, WINDOW_W, WINDOW_H, 0x00ff00);
    display.updateScreen(nullptr, false, false);
    char payload[] = "out 0 0 0";
    EXPECT_EQ(display.saveScreenshot(payload), 0);
    std::vector<unsigned char> rgb;
    int w = 0, h = 0;
    ASSERT_TRUE(readJpeg(root.path("out/screen-1-0.jpg"), rgb, w, h));
    EXPECT_EQ(w, WINDOW_W);
    EXPECT_GT(meanChannel(rgb, w, 8, 8, w - 16, h - 16, 1), 240);
    EXPECT_LT(meanChannel(rgb, w, 8, 8, w - 16, h - 16, 0), 15);
    char missing[] = "nowhere 0 0 0";
    EXPECT_EQ(display.saveScreenshot(missing), -1);
    char escape[] = "../ 0 0 0";
    EXPECT_EQ(display.saveScreenshot(escape), -1);
}

TEST(pixelDownloaderSizes, blockBufferIsOneFrameInTheWindowsFormat)
{
    struct {
        voraPixFmt format;
        int w, h, group;
        int64_t bytes;
    } cases[] = {
        {PF_RGB888, 1000, 1000, 32768, 3000000},
        {PF_RGB888, 10, 10, 32768, 32768},
        {PF_RGBA8888, 640, 480, 32768, 640 * 480 * 4},
        {PF_DXT1, 1920, 1080, 32768, 480 * 270 * 8},
        {PF_DXT5, 1922, 1080, 32768, 481 * 270 * 16},
        {PF_RGBA8888, 32768, 32768, 32768, -1},
        {PF_RGB888, 0, 100, 32768, -1},
    };
    for (auto& c : cases)
        EXPECT_EQ(pixelDownloader::bufferBytes(c.format, c.w, c.h, c.group), c.bytes) << c.format << " " << c.w;
}

}  // namespace
