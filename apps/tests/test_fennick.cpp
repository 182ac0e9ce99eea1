// The bulk movie player: its tile copy, its refusals of options and movies, and the program
// against a loopback wall manager and stream receiver: the playlist's frames in order, the
// rates, the eye modes, the play/pause button and the quit.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fakePixelReceiver.h"
#include "fennickDraw.h"
#include "movieWriter.h"
#include "voraChildProcess.h"
#include "voraFakeWallManager.h"
#include "voraMessageCodes.h"
#include "voraTempDir.h"

namespace
{
// What the window shows of frame k of m: the tile columns x0 .. x1 - 1 in a buffer
// destWidth pixels wide.
std::vector<unsigned char> shown(const testMovie& m, int k, int x0, int x1, int destWidth)
{
    fkmvhead_t head = testMovieHeader(m);
    std::vector<unsigned char> frame = testMovieFrame(m, k);
    int destHeight = m.tilesY * m.tileHeight;
    std::vector<unsigned char> dest((size_t)destWidth * destHeight * 3, 0);
    draweye(frame.data(), head, x0, x1, 3.0f, dest.data(), destWidth, destHeight);
    return dest;
}

// The player started against a fake wall manager and one fake display node, its window
// granted as one stream.
struct player {
    voraTempDir dir;
    voraFakeWallManager manager;
    fakePixelReceiver display;
    voraChildProcess proc;
    std::string registration;

    // Starts fennick with args; with handshake the manager answers the registration.
    void start(const std::vector<std::string>& args, bool handshake = true)
    {
        ASSERT_EQ(manager.serve(), 0);
        ASSERT_GT(display.getPort(), 0);
        std::string settings =
            dir.write("fennick.conf", "FSIP 127.0.0.1\nFSPORT " + std::to_string(manager.port()) + "\n");
        ASSERT_EQ(proc.start(voraBuildPath("bin/fennick"), args,
                             {"VORA_APP_CONFIG=" + settings, "VORA_DIRECTORY=" + dir.path()}),
                  0);
        if (!handshake)
            return;
        voraFakeMessage reg;
        ASSERT_TRUE(manager.waitForServed(REG_APP, reg, 10000)) << proc.stderrText();
        registration = reg.payload;
        int width = 0, height = 0;
        ASSERT_EQ(sscanf(reg.payload.c_str(), "fennick %*d %*d %*d %*d %*d %*s %d %d", &width, &height), 2)
            << reg.payload;
        manager.sendServed(0, VORA_INIT_MSG, "2 8388608 65536 9000");
        std::string list =
            std::to_string(display.getPort()) + " 1 127.0.0.1 " + std::to_string(display.getPort()) + " 0";
        manager.sendServed(0, TESK_CONNECT_TO_RCV_PORT, list);
        manager.sendServed(0, TESK_STREAM_INFO,
                           "0 0 " + std::to_string(width) + " " + std::to_string(height) + " 0 0 0 " +
                               std::to_string(width) + " " + std::to_string(height) + " 0 ");
    }

    // The window's width in the registration.
    int windowWidth()
    {
        int w = 0;
        sscanf(registration.c_str(), "fennick %*d %*d %d", &w);
        return w;
    }

    // Every frame received so far, its blocks put together into a picture of the buffer.
    std::vector<std::vector<unsigned char>> pictures()
    {
        int width = 0, height = 0;
        sscanf(registration.c_str(), "fennick %*d %*d %*d %*d %*d %*s %d %d", &width, &height);
        std::vector<std::vector<unsigned char>> out;
        for (const receivedFrame& f : display.frames()) {
            std::vector<unsigned char> picture((size_t)width * height * 3, 0);
            if (f.blocks.empty())
                continue;
            // Blocks sit on a grid of the first (whole) block's size, numbered row by row.
            int gridW = f.blocks[0].width, gridH = f.blocks[0].height;
            int cols = (width + gridW - 1) / gridW;
            for (const receivedBlock& b : f.blocks) {
                int x = gridW * (b.blockID % cols) + b.x, y = gridH * (b.blockID / cols) + b.y;
                for (int row = 0; row < b.height && y + row < height; row++)
                    memcpy(&picture[((size_t)(y + row) * width + x) * 3], &b.pixels[(size_t)row * b.width * 3],
                           (size_t)std::max(0, std::min(b.width, width - x)) * 3);
            }
            out.push_back(picture);
        }
        return out;
    }

    // Threads of the running program.
    int threads()
    {
        int count = 0;
        std::string path = "/proc/" + std::to_string(proc.pid()) + "/task";
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d))
                count += e->d_name[0] != '.';
            closedir(d);
        }
        return count;
    }

    void quit()
    {
        manager.sendServed(0, APP_QUIT, nullptr);
        EXPECT_EQ(proc.waitExit(10000), 0) << proc.stderrText();
        EXPECT_TRUE(proc.waitForStdout("Quit by VORA", 1000));
    }
};

// The frame numbers (firstFrame + k of the given movies) that pictures show, consecutive
// repeats dropped; -1 for a picture no frame matches.
std::vector<int> identify(const std::vector<std::vector<unsigned char>>& pictures, const std::vector<testMovie>& movies)
{
    std::vector<int> seen;
    for (const auto& picture : pictures) {
        int found = -1;
        for (const testMovie& m : movies)
            for (int k = 0; k < m.frameCount && found < 0; k++)
                if (shown(m, k, 0, m.tilesX, m.tilesX * m.tileWidth) == picture)
                    found = m.firstFrame + k;
        if (seen.empty() || seen.back() != found)
            seen.push_back(found);
    }
    return seen;
}
}  // namespace

// Tiles land where their column and row put them; a pass over some columns leaves the
// others alone, keeps the buffer's row width, and tiles outside the buffer are left out.
TEST(fennickDraw, copiesTilesIntoTheBuffer)
{
    testMovie m;
    m.tilesX = 4;
    m.tilesY = 2;
    m.tileWidth = 3;
    m.tileHeight = 2;
    m.pad = 5;
    fkmvhead_t head = testMovieHeader(m);
    std::vector<unsigned char> frame = testMovieFrame(m, 0);
    const int W = 12, H = 4;
    std::vector<unsigned char> dest(W * H * 3, 0xEE);
    draweye(frame.data(), head, 2, 4, 3.0f, dest.data(), W, H);
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            int c = x / 3, r = y / 2;
            for (int b = 0; b < 3; b++) {
                unsigned char got = dest[(y * W + x) * 3 + b];
                if (c < 2) {
                    ASSERT_EQ(got, 0xEE) << x << "," << y;
                } else {
                    int64_t src = c * head.tileStrideX + r * head.tileStrideY + (y % 2) * 9 + (x % 3) * 3 + b;
                    ASSERT_EQ(got, frame[src]) << x << "," << y;
                }
            }
        }
    }
    // A buffer two tiles wide and one tile down takes only the tiles that fit.
    std::vector<unsigned char> small(6 * 2 * 3 + 1, 0xEE);
    draweye(frame.data(), head, 0, 4, 3.0f, small.data(), 6, 2);
    EXPECT_EQ(small.back(), 0xEE);
    EXPECT_EQ(small[0], frame[0]);

    voraPixFmt format;
    float size;
    struct {
        int code;
        voraPixFmt format;
        float size;
    } table[] = {{2, PF_RGB565, 2.0f}, {3, PF_RGB888, 3.0f}, {4, PF_RGBA8888, 4.0f}, {5, PF_DXT1, 0.5f}};
    for (const auto& row : table) {
        ASSERT_TRUE(fennickFormat(row.code, format, size));
        EXPECT_EQ(format, row.format);
        EXPECT_EQ(size, row.size);
    }
    EXPECT_FALSE(fennickFormat(1, format, size));
    EXPECT_FALSE(fennickFormat(6, format, size));
}

// Each refusal exits with status 1 and its message, before any connection.
TEST(fennickProgram, refusesBadOptionsAndMovies)
{
    voraTempDir dir;
    std::string good = dir.path("good.pak");
    ASSERT_EQ(writeTestMovie(good, testMovie()), 0);
    testMovie format1;
    format1.format = 1;
    std::string bad = dir.path("format1.pak");
    ASSERT_EQ(writeTestMovie(bad, format1), 0);
    std::string text = dir.write("text.pak", std::string(3000, 'x'));
    std::string tiny = dir.write("tiny.pak", "fkm3");
    testMovie missingData;
    missingData.dataFile = "frames.dat";
    std::string orphan = dir.path("orphan.pak");
    ASSERT_EQ(writeTestMovie(orphan, missingData), 0);
    unlink(dir.path("frames.dat").c_str());
    testMovie big = testMovie();
    big.tilesX = 4;
    std::string wider = dir.path("wider.pak");
    ASSERT_EQ(writeTestMovie(wider, big), 0);
    testMovie spoilt;
    std::string broken = dir.path("broken.pak");
    ASSERT_EQ(writeTestMovie(broken, spoilt), 0);
    {
        // Tile rows that reach past the frame.
        FILE* f = fopen(broken.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        int32_t stride = 100000;
        fseek(f, 44, SEEK_SET);
        fwrite(&stride, 4, 1, f);
        fclose(f);
    }

    struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "Usage: "},
        {{"-t", "0", good}, "Need at least 1 reader thread"},
        {{"-b", "1", good}, "Need at least 2 buffers per reader thread"},
        {{"-r", "1000", good}, "readsize must be a multiple of pagesize (4096)"},
        {{"-r", "0", good}, "readsize must be a multiple of pagesize"},
        {{"-f", "0", good}, "-f 0: expected frame rate (frames/sec) or frame time in milliseconds"},
        {{"-f", "abc", good}, "-f abc: expected frame rate"},
        {{"-F", "0m", good}, "expected frame rate"},
        {{"-x", good}, "unknown option -x"},
        {{dir.path("missing.pak")}, "can't open: No such file or directory"},
        {{tiny}, "can't read header"},
        {{text}, "doesn't look like a fkmovie file (as made by frm2pak)."},
        {{broken}, "tiles end at byte"},
        {{orphan}, "refers to movie data in \"" + dir.path("frames.dat") + "\": No such file or directory"},
        {{bad}, "format not supported"},
        {{good, wider}, "do not fit the window of 16 x 8 in format 3"},
    };
    for (const auto& c : cases) {
        voraChildProcess proc;
        ASSERT_EQ(proc.start(voraBuildPath("bin/fennick"), c.args, {"VORA_APP_CONFIG=" + dir.path("none.conf")}), 0);
        EXPECT_EQ(proc.waitExit(10000), 1) << c.message;
        EXPECT_NE(proc.stderrText().find(c.message), std::string::npos) << c.message << "\n" << proc.stderrText();
    }
    // An unknown option also shows the usage; a missing movie is named once more.
    voraChildProcess proc;
    ASSERT_EQ(proc.start(voraBuildPath("bin/fennick"), {"-x", good}), 0);
    proc.waitExit(10000);
    EXPECT_NE(proc.stderrText().find("Usage: "), std::string::npos);
}

// Three movies, one with its own rate: each plays whole and in order, the playlist wraps to
// the first, the header's rate sets the frame time unless -F overrides it, and a quit from
// the wall ends the program with status 0.
TEST(fennickProgram, playsThePlaylistInOrderAndWraps)
{
    player p;
    std::vector<testMovie> movies(3);
    for (int i = 0; i < 3; i++) {
        movies[i].frameCount = 3;
        movies[i].firstFrame = 100 * i;
    }
    movies[1].rate = 50;
    movies[2].start = 5000;  // not on a page
    std::vector<std::string> args = {"-v", "-v", "-M", "0", "-f", "100", "-t", "2", "-r", "4096"};
    for (int i = 0; i < 3; i++) {
        std::string path = p.dir.path("m" + std::to_string(i) + ".pak");
        ASSERT_EQ(writeTestMovie(path, movies[i]), 0);
        args.push_back(path);
    }
    p.start(args);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(p.display.waitForFrames(16, 20000)) << p.proc.stderrText();
    EXPECT_TRUE(p.proc.waitForStderr("advance 0  framems 10", 1000));
    EXPECT_TRUE(p.proc.waitForStderr("advance 1  framems 20", 1000));
    EXPECT_TRUE(p.proc.waitForStderr("advance 2  framems 10", 1000));
    EXPECT_NE(p.proc.stdoutText().find("tesk initialized :16x8"), std::string::npos) << p.proc.stdoutText();
    std::vector<int> seen = identify(p.pictures(), movies);
    // The first frames may go before the stream is set up; from the end of the first
    // movie on, every frame is there.
    auto from = std::find(seen.begin(), seen.end(), 2);
    ASSERT_NE(from, seen.end());
    seen.erase(seen.begin(), from);
    std::vector<int> expected = {2, 100, 101, 102, 200, 201, 202, 0, 1, 2, 100};
    ASSERT_GE(seen.size(), expected.size()) << p.proc.stderrText();
    seen.resize(expected.size());
    EXPECT_EQ(seen, expected);

    // One reader serves the whole playlist: a single movie runs as many threads.
    player single;
    single.start({"-f", "100", "-t", "2", "-r", "4096", args.back()});
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(single.display.waitForFrames(2, 20000));
    EXPECT_EQ(p.threads(), single.threads());
    single.quit();
    p.quit();
}

TEST(fennickProgram, rateOverrideAndPlayPauseButton)
{
    player p;
    testMovie m;
    m.frameCount = 4;
    m.rate = 50;
    std::string path = p.dir.path("m.pak");
    ASSERT_EQ(writeTestMovie(path, m), 0);
    p.start({"-v", "-v", "-M", "0", "-F", "100!", path});
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(p.display.waitForFrames(3, 20000)) << p.proc.stderrText();
    EXPECT_TRUE(p.proc.waitForStderr("advance 0  framems 10", 1000));
    // The button is the first widget: a press pauses, the release resumes.
    p.manager.sendServed(0, APP_WIDGET_EVENT, "0 1 none");
    usleep(300000);
    size_t paused = p.display.frames().size();
    usleep(500000);
    EXPECT_LE(p.display.frames().size(), paused + 1);
    p.manager.sendServed(0, APP_WIDGET_EVENT, "1 1 none");
    EXPECT_TRUE(p.display.waitForFrames((int)paused + 10, 10000));
    p.quit();
}

// A stereo movie: -m shows the left eye at half width, -s both eyes in a window twice as
// wide (in two passes with the same row width when the eyes are shifted), -q draws nothing
// but still consumes the frames.
TEST(fennickProgram, eyeModesOfAStereoMovie)
{
    testMovie m;
    m.stereo = true;
    m.tilesX = 4;
    m.frameCount = 3;
    struct {
        const char* mode;
        int shift;
        int windowWidth;
        int x0, x1, bufferWidth;
    } cases[] = {
        {"-m", 0, 16, 0, 2, 16},
        {"-s", 0, 64, 0, 4, 32},
        {"-s", 3, 64, 0, 2, 32},
    };
    for (const auto& c : cases) {
        player p;
        testMovie movie = m;
        movie.shift = c.shift;
        std::string path = p.dir.path("stereo.pak");
        ASSERT_EQ(writeTestMovie(path, movie), 0);
        p.start({c.mode, "-f", "100", path});
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(p.display.waitForFrames(4, 20000)) << p.proc.stderrText();
        EXPECT_TRUE(p.proc.waitForStderr("It's a Stereo Movie !!!", 1000));
        EXPECT_EQ(p.windowWidth(), c.windowWidth) << c.mode << " " << c.shift;
        // Some picture shows the pass's columns of a frame as the copy lays them out.
        bool match = false;
        for (const auto& picture : p.pictures()) {
            for (int k = 0; k < movie.frameCount && !match; k++) {
                std::vector<unsigned char> want = shown(movie, k, c.x0, c.x1, c.bufferWidth);
                if (picture.size() != want.size())
                    continue;
                bool same = true;
                int rowBytes = c.bufferWidth * 3;
                for (size_t row = 0; row < want.size() / rowBytes && same; row++)
                    same = memcmp(&picture[row * rowBytes], &want[row * rowBytes],
                                  (size_t)(c.x1 - c.x0) * movie.tileWidth * 3) == 0;
                match = same;
            }
        }
        EXPECT_TRUE(match) << c.mode << " shift " << c.shift;
        p.quit();
    }

    player quiet;
    std::string path = quiet.dir.path("stereo.pak");
    ASSERT_EQ(writeTestMovie(path, m), 0);
    quiet.start({"-q", "-v", "-v", "-f", "100", path});
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(quiet.proc.waitForStderr("advance 0", 10000));
    // The playlist comes round again: frames were consumed though none was sent.
    for (int wait = 0; wait < 100 && quiet.proc.countStderr("advance 0  framems") < 2; wait++)
        usleep(100000);
    EXPECT_GE(quiet.proc.countStderr("advance 0  framems"), 2) << quiet.proc.stderrText();
    EXPECT_TRUE(quiet.proc.waitForStderr("~02>", 1000));
    EXPECT_EQ(quiet.display.frames().size(), 0u);
    quiet.quit();
}
