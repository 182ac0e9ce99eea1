// The stereo image viewer: its interleave, its image reading (a plain file, never the image
// library's name syntax), the texts it logs, and the program against a loopback wall manager,
// stream receiver and user-interface listener.
#include <gtest/gtest.h>
#include <unistd.h>

#include <wand/MagickWand.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brenvikImage.h"
#include "fakePixelReceiver.h"
#include "voraChildProcess.h"
#include "voraFakeWallManager.h"
#include "voraMessageCodes.h"
#include "voraTempDir.h"

namespace
{
unsigned char sample(int x, int y, int c) { return (unsigned char)(x * 7 + y * 31 + c * 85); }

// A binary PPM of the sample pattern.
std::string writePpm(voraTempDir& dir, const std::string& name, int width, int height)
{
    std::string text = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            for (int c = 0; c < 3; c++)
                text += (char)sample(x, y, c);
    return dir.write(name, text);
}

struct magick : public testing::Test {
    static void SetUpTestSuite() { MagickWandGenesis(); }
    static void TearDownTestSuite() { MagickWandTerminus(); }
};
}  // namespace

TEST(brenvikRender, interleavesTheHalvesInEachMode)
{
    // Width 5: the right view starts at column 2, the last column is never used.
    const unsigned int W = 5, H = 2;
    const int half = 2;
    std::vector<unsigned char> source(W * H * 3);
    for (unsigned int y = 0; y < H; y++)
        for (unsigned int x = 0; x < W; x++)
            for (int c = 0; c < 3; c++)
                source[(y * W + x) * 3 + c] = sample(x, y, c);
    struct {
        int mode;
        int firstColumn, secondColumn;  // source columns of the two triples, offset from j
    } cases[] = {{STEREO_LEFT_FIRST, 0, half}, {STEREO_RIGHT_FIRST, half, 0}, {STEREO_MONO, 0, 0}};
    for (const auto& c : cases) {
        std::vector<unsigned char> frame(half * H * 6, 0xEE);
        render(c.mode, source.data(), W, H, half, frame.data());
        for (unsigned int y = 0; y < H; y++)
            for (int j = 0; j < half; j++)
                for (int b = 0; b < 3; b++) {
                    EXPECT_EQ(frame[(y * half + j) * 6 + b], sample(j + c.firstColumn, y, b)) << c.mode;
                    EXPECT_EQ(frame[(y * half + j) * 6 + 3 + b], sample(j + c.secondColumn, y, b)) << c.mode;
                }
    }
    std::vector<unsigned char> untouched(half * H * 6, 0xEE);
    render(7, source.data(), W, H, half, untouched.data());
    EXPECT_EQ(untouched, std::vector<unsigned char>(half * H * 6, 0xEE));

    EXPECT_EQ(thumbnailSide(1920), 30);
    EXPECT_EQ(thumbnailSide(500), 7);
}

TEST(brenvikTexts, wallAndPositionLines)
{
    EXPECT_EQ(wallInfoLine("4 2 2\n3840 2160\n1920 1080 0\n"), "Wall info: 4 2 2 - 3840 2160 - 1920 1080 0");
    EXPECT_EQ(wallInfoLine("4 2 2\n3840"), "Wall info: parsing error [4 2 2\n3840]");
    struct {
        std::string text;
        std::string line;
    } cases[] = {
        {"brenvik 3 100 600 200 500 7 0", "Position: 100 x 200 - 500 x 300 - 0"},
        {"brenvik 4 100 600 200 500 7 0", ""},
        {"brenvik 3 100 600 200", ""},
        {std::string(300, 'n') + " 3 100 600 200 500 7 0", ""},
        {std::string(255, 'n') + " 3 100 600 200 500 7 0", "Position: 100 x 200 - 500 x 300 - 0"},
        {"brenvik 3 100 600 x 500 7 0", ""},
        {"brenvik 3 100 600 200 500 7 0 0 0 -4 none 500 300 0", "Position: 100 x 200 - 500 x 300 - 0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(positionLine(c.text.c_str(), 3), c.line) << c.text.substr(0, 40);
}

// The named file is opened as a file: the image library's pseudo images, frame suffixes,
// pipes and coder prefixes do not apply; images too narrow are refused.
TEST_F(magick, readsOnlyTheNamedFile)
{
    voraTempDir dir;
    std::string good = writePpm(dir, "pair.ppm", 130, 3);
    unsigned int w = 0, h = 0;
    std::string why;
    std::vector<unsigned char> pixels = getRGB(good.c_str(), w, h, why);
    ASSERT_EQ(pixels.size(), 130u * 3 * 3) << why;
    EXPECT_EQ(w, 130u);
    EXPECT_EQ(h, 3u);
    EXPECT_EQ(pixels[(2 * 130 + 129) * 3 + 1], sample(129, 2, 1));

    std::string marker = dir.path("ran");
    std::string narrow = writePpm(dir, "narrow.ppm", 127, 3);
    std::string text = dir.write("notes.ppm", "not an image at all\n");
    const std::string refused[] = {
        dir.path("missing.ppm"), "logo:", good + "[0]", "ppm:" + good, "|touch " + marker, narrow, text,
    };
    chdir(dir.path().c_str());
    for (const std::string& path : refused) {
        why.clear();
        EXPECT_TRUE(getRGB(path.c_str(), w, h, why).empty()) << path;
        EXPECT_FALSE(why.empty()) << path;
    }
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST(brenvikProgram, usageAndUnreadableImages)
{
    voraTempDir dir;
    struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{}, 1, "USAGE: brenvik [-lr|rl] file"},
        {{"-lr", "a", "b"}, 1, "USAGE: brenvik [-lr|rl] file"},
        {{dir.path("missing.png")}, 255, "No such file or directory"},
        {{"-rl", "logo:"}, 255, "logo:"},
    };
    for (const auto& c : cases) {
        voraChildProcess proc;
        ASSERT_EQ(proc.start(voraBuildPath("bin/brenvik"), c.args), 0);
        EXPECT_EQ(proc.waitExit(10000), c.status) << c.message;
        EXPECT_NE(proc.stderrText().find(c.message), std::string::npos) << proc.stderrText();
    }
}

// Against a loopback wall: the registration with the window of half the image, frames in
// the stereo format in the mode the command line asked for, a thumbnail switching to mono,
// the wall's geometry and the window's position logged, and a quit that ends with 0.
TEST(brenvikProgram, streamsTheStereoFrameAndFollowsItsWindow)
{
    voraTempDir dir;
    voraFakeWallManager manager, uiListener;
    fakePixelReceiver display;
    ASSERT_EQ(manager.serve(), 0);
    ASSERT_EQ(uiListener.serve(), 0);
    ASSERT_GT(display.getPort(), 0);
    const int W = 260, H = 20, HALF = 130;
    std::string image = writePpm(dir, "views/pair.ppm", W, H);
    std::string settings = dir.write("brenvik.conf", "FSIP 127.0.0.1\nFSPORT " + std::to_string(manager.port()) + "\n");
    dir.write("voraConfig/orvath.conf", "orvath test 127.0.0.1 systemPort " + std::to_string(manager.port()) +
                                            "\nuiPort " + std::to_string(uiListener.port()) + "\n");
    voraChildProcess proc;
    ASSERT_EQ(proc.start(voraBuildPath("bin/brenvik"), {"-rl", image},
                         {"VORA_APP_CONFIG=" + settings, "VORA_DIRECTORY=" + dir.path()}),
              0);
    voraFakeMessage reg;
    ASSERT_TRUE(manager.waitForServed(REG_APP, reg, 10000)) << proc.stderrText();
    EXPECT_EQ(reg.payload.find("brenvik 100 100 130 20 "), 0u) << reg.payload;
    EXPECT_TRUE(proc.waitForStderr("Setting wxh : 130 x 20", 1000));
    voraFakeMessage ui;
    ASSERT_TRUE(uiListener.waitForServed(REG_UI, ui, 10000)) << proc.stderrText();
    EXPECT_EQ(ui.payload, " ");

    manager.sendServed(0, VORA_INIT_MSG, "2 8388608 65536 9000");
    std::string list = std::to_string(display.getPort()) + " 1 127.0.0.1 " + std::to_string(display.getPort()) + " 0";
    manager.sendServed(0, TESK_CONNECT_TO_RCV_PORT, list);
    manager.sendServed(0, TESK_STREAM_INFO, "0 0 130 20 0 0 0 130 20 0 ");

    // A frame's pixel (x, y), y counted from the top as the image has it.
    auto framePixel = [&](const receivedFrame& f, int x, int y, int eye, int c) -> int {
        for (const receivedBlock& b : f.blocks) {
            int cols = (HALF + f.blocks[0].width - 1) / f.blocks[0].width;
            int bx = f.blocks[0].width * (b.blockID % cols) + b.x;
            int by = f.blocks[0].height * (b.blockID / cols) + b.y;
            int up = H - 1 - y;  // blocks count rows upward
            if (x >= bx && x < bx + b.width && up >= by && up < by + b.height)
                return b.pixels[((size_t)(up - by) * b.width + (x - bx)) * 6 + eye * 3 + c];
        }
        return -1;
    };
    manager.sendServed(0, APP_WIDGET_EVENT, "1 1 none");  // the panel: no effect
    ASSERT_TRUE(display.waitForFrames(1, 10000)) << proc.stderrText();
    receivedFrame first = display.frames().back();
    for (int probe : {0, 77, 129})
        for (int y : {0, 13, 19}) {
            EXPECT_EQ(framePixel(first, probe, y, 0, 1), sample(HALF + probe, y, 1)) << probe << "," << y;
            EXPECT_EQ(framePixel(first, probe, y, 1, 2), sample(probe, y, 2)) << probe << "," << y;
        }

    // Widgets are numbered depth first: panel, label, sizer, then lr, mono, rl.
    size_t before = display.frames().size();
    manager.sendServed(0, APP_WIDGET_EVENT, "1 5 none");
    ASSERT_TRUE(proc.waitForStderr("Render mode: MONO", 5000)) << proc.stderrText();
    ASSERT_TRUE(display.waitForFrames((int)before + 2, 10000));
    receivedFrame mono = display.frames().back();
    EXPECT_EQ(framePixel(mono, 100, 5, 0, 0), sample(100, 5, 0));
    EXPECT_EQ(framePixel(mono, 100, 5, 1, 0), sample(100, 5, 0));

    uiListener.sendServed(0, UI_DISPLAY_INFO, "2 2 1\n640 240\n320 240 0\n");
    EXPECT_TRUE(proc.waitForStderr("Wall info: 2 2 1 - 640 240 - 320 240 0", 5000)) << proc.stderrText();
    uiListener.sendServed(0, UI_APP_INFO, "other 9 1 2 3 4 5 6");
    uiListener.sendServed(0, UI_APP_INFO, "brenvik 2 100 600 200 500 7 0");
    EXPECT_TRUE(proc.waitForStderr("Position: 100 x 200 - 500 x 300 - 0", 5000)) << proc.stderrText();
    EXPECT_EQ(proc.countStderr("Position:"), 1);

    manager.sendServed(0, APP_QUIT, nullptr);
    EXPECT_EQ(proc.waitExit(10000), 0) << proc.stderrText();
    EXPECT_TRUE(proc.waitForStderr("Done", 1000));
}
