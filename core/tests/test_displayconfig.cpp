// Launch line and RCV_INIT: written, read back, short forms refused, tile table filled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "voraDisplayConfig.h"

namespace
{

// A complete line that the tests alter one field at a time. desktopID and globalSync are both 1,
// so the exact text alone would not reveal the two being swapped.
voraLaunchLine sampleLine()
{
    voraLaunchLine line;
    line.managerHost = "10.0.0.1";
    line.managerPort = 20002;
    line.nodeIndex = 3;
    line.syncPort = 11000;
    line.desktopID = 1;
    line.globalSync = 1;
    line.barrierPort = 11001;
    line.refreshRate = 120;
    line.pollInterval = 100;
    line.syncLevel = 2;
    return line;
}

// The launch line's words after "VORA_DIRECTORY=..." as argv of the started program.
std::vector<const char*> argvOf(const std::vector<std::string>& words)
{
    // The pointers refer into the strings of the given vector, which must outlive the result and
    // stay unchanged. No null pointer is appended, so callers pass the size along.
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    return argv;
}

// Splits at single spaces and drops empty words. For "a  b" it takes "a" at 0, finds an empty word
// at 2 and skips it, then takes "b" at 3.
std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(' ', pos);
        // The last word has no space behind it, so the end of the text closes it.
        if (end == std::string::npos)
            end = text.size();
        if (end > pos)
            words.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return words;
}

}  // namespace

TEST(LaunchLine, WrittenExactlyAndReadBack)
{
    voraLaunchLine line = sampleLine();
    std::string text;
    ASSERT_EQ(line.format("/opt/wall", text), 0);
    EXPECT_EQ(text, "VORA_DIRECTORY=/opt/wall /opt/wall/bin/wendral 10.0.0.1 20002 3 11000 1 1 11001 120 100 2");

    std::vector<std::string> words = split(text);
    words.erase(words.begin());  // the assignment is not an argument
    // The program's path plus its ten arguments, the same count that argc has in the started
    // program.
    ASSERT_EQ(words.size(), 11u);
    std::vector<const char*> argv = argvOf(words);
    voraLaunchLine read;
    ASSERT_EQ(read.parse((int)argv.size(), argv.data()), 0);
    EXPECT_EQ(read.managerHost, "10.0.0.1");
    EXPECT_EQ(read.managerPort, 20002);
    EXPECT_EQ(read.nodeIndex, 3);
    EXPECT_EQ(read.syncPort, 11000);
    EXPECT_EQ(read.desktopID, 1);
    EXPECT_EQ(read.globalSync, 1);
    EXPECT_EQ(read.barrierPort, 11001);
    EXPECT_EQ(read.refreshRate, 120);
    EXPECT_EQ(read.pollInterval, 100);
    EXPECT_EQ(read.syncLevel, 2);
}

// Any nonzero value is written as 1. Word 7 is the flag, counting the directory assignment as word
// 0, the program as 1 and the host as 2.
TEST(LaunchLine, GlobalSyncFlagIsZeroOrOne)
{
    voraLaunchLine line = sampleLine();
    std::string text;
    line.globalSync = 7;
    ASSERT_EQ(line.format("/w", text), 0);
    EXPECT_EQ(split(text)[7], "1");
    line.globalSync = 0;
    ASSERT_EQ(line.format("/w", text), 0);
    EXPECT_EQ(split(text)[7], "0");
}

// A space inside the directory or the host would turn one argument into two and shift all that
// follow, so format() fails instead.
TEST(LaunchLine, RefusesWordsTheRemoteStartWouldSplit)
{
    voraLaunchLine line = sampleLine();
    // A marker value, which shows at the end that a failed format() leaves the caller's string
    // alone.
    std::string text = "untouched";
    EXPECT_EQ(line.format("/opt/my wall", text), -1);
    EXPECT_EQ(line.format("", text), -1);
    EXPECT_EQ(line.format(nullptr, text), -1);
    // The directory is valid in the next call, so the failure can come only from the host.
    line.managerHost = "a b";
    EXPECT_EQ(line.format("/opt/wall", text), -1);
    EXPECT_EQ(text, "untouched");
}

TEST(LaunchLine, NineArgumentsAreTooFew)
{
    // Ten words, but the first is the program's name. That leaves nine arguments, one fewer than
    // the full line has.
    std::vector<std::string> words = {"wendral", "h", "1", "2", "3", "4", "5", "6", "7", "8"};
    std::vector<const char*> argv = argvOf(words);
    voraLaunchLine read;
    // Capturing has to begin before parse() runs, as the message is written during the call.
    testing::internal::CaptureStderr();
    EXPECT_EQ(read.parse((int)argv.size(), argv.data()), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("VORA receiver : More arguments are needed"),
              std::string::npos);
}

TEST(RcvInit, TwoColumnNodeWrittenAndReadBack)
{
    voraRcvInit init;
    init.rcvBufSize = 8388608;
    init.sendBufSize = 65536;
    init.mtu = 9000;
    init.streamPort = 21000;
    init.bufSizeMB = 64;
    init.fullScreen = 1;
    init.nodeCount = 2;
    init.syncHost = "127.0.0.2";
    init.tileWidth = 1920;
    init.tileHeight = 1080;
    init.tileCols = 2;
    init.tileRows = 1;
    init.winX = 5;
    init.winY = 6;
    // One entry of four numbers for each tile of the 2 by 1 grid, written after the fourteen
    // leading values. The second tile starts at 2020, which is 1920 pixels of tile and a gap of
    // 100.
    init.tiles = {{0, 0, 0, 0}, {1, 2020, 0, 0}};
    std::string text = init.format();
    EXPECT_EQ(text, "8388608 65536 9000 21000 64 1 2 127.0.0.2 1920 1080 2 1 5 6 0 0 0 0 1 2020 0 0");

    voraRcvInit read;
    ASSERT_EQ(read.parse(text.c_str(), 0), 0);
    EXPECT_EQ(read.syncHost, "127.0.0.2");
    ASSERT_EQ(read.tiles.size(), 2u);
    EXPECT_EQ(read.tiles[1].x, 2020);

    voraDisplayConfig cfg;
    // The second argument becomes the displayID. The rectangles take their position from the tile
    // entries and their size from the common tileWidth and tileHeight.
    read.toDisplayConfig(cfg, 4);
    EXPECT_EQ(cfg.displayID, 4);
    EXPECT_EQ(cfg.tileCols, 2);
    EXPECT_EQ(cfg.tileRows, 1);
    EXPECT_EQ(cfg.winX, 5);
    EXPECT_EQ(cfg.winY, 6);
    EXPECT_EQ(cfg.fullScreen, 1);
    EXPECT_EQ(cfg.tileRect[0].x, 0);
    EXPECT_EQ(cfg.tileRect[1].x, 2020);
    EXPECT_EQ(cfg.tileRect[1].width, 1920);
    EXPECT_EQ(cfg.tileRect[1].height, 1080);
    // Entries past the two tiles must hold defined defaults: an empty rectangle, and left, right,
    // bottom and top spanning 0 to 1.
    for (int k = 2; k < VORA_MAX_NODE_TILES; k++) {
        ASSERT_EQ(cfg.tileRect[k].x, 0) << k;
        ASSERT_EQ(cfg.tileRect[k].width, 0) << k;
        ASSERT_FLOAT_EQ(cfg.tileRect[k].left, 0.0f);
        ASSERT_FLOAT_EQ(cfg.tileRect[k].right, 1.0f);
        ASSERT_FLOAT_EQ(cfg.tileRect[k].bottom, 0.0f);
        ASSERT_FLOAT_EQ(cfg.tileRect[k].top, 1.0f);
    }
}

// The message tells which stage gave up. Fewer than the eight words up to the host fail in the
// first stage, and a missing grid or incomplete tile entry in the second. The bad grids carry no
// tile entries either, yet get the display object message, so the grid is checked before the tiles
// are read. 10 * 11 is 110 tiles, and 100000 * 100000 exceeds a 32-bit int.
TEST(RcvInit, ShortAndOversizedFormsAreRefused)
{
    struct Case {
        const char* text;
        const char* log;
    } cases[] = {
        {"", "wendral::init() : insufficient parameters in RCV_INIT message"},
        {"1 2 3 4 5 6 7", "wendral::init() : insufficient parameters in RCV_INIT message"},
        {"1 2 3 4 5 6 7 host 1920 1080 1", "[3] YRX::init() : insufficient parameters in RCV_INIT message !"},
        {"1 2 3 4 5 6 7 host 1920 1080 1 1 0 0", "[3] YRX::init() : insufficient parameters in RCV_INIT message !"},
        {"1 2 3 4 5 6 7 host 1920 1080 2 1 0 0 0 0 0 0 1 1920",
         "[3] YRX::init() : insufficient parameters in RCV_INIT message !"},
        {"1 2 3 4 5 6 7 host 10 10 10 11 0 0", "[3] YRX::init() : Error creating display object "},
        {"1 2 3 4 5 6 7 host 10 10 -1 1 0 0", "[3] YRX::init() : Error creating display object "},
        {"1 2 3 4 5 6 7 host 10 10 100000 100000 0 0", "[3] YRX::init() : Error creating display object "},
    };
    for (const Case& c : cases) {
        voraRcvInit read;
        testing::internal::CaptureStderr();
        // The 3 passed here is the number that appears in brackets in the second-stage messages.
        EXPECT_EQ(read.parse(c.text, 3), -1) << c.text;
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.log), std::string::npos) << c.text << " logged " << log;
    }
}

TEST(RcvInit, HundredTilesFitAndCommasSeparateToo)
{
    // Commas, a tab, spaces and newlines all separate words. The 10 by 10 grid needs exactly 100
    // entries, and the last one, k = 99, has x = 990.
    std::string text = "1,2,3,4,5,6,7,host\t10 10 10 10 0 0";
    for (int k = 0; k < 100; k++)
        text += "\n" + std::to_string(k) + " " + std::to_string(k * 10) + " 0 0";
    voraRcvInit read;
    ASSERT_EQ(read.parse(text.c_str(), 0), 0);
    ASSERT_EQ(read.tiles.size(), 100u);
    EXPECT_EQ(read.tiles[99].x, 990);
    // Converting as well as parsing shows that the fixed tile table has room for index 99.
    voraDisplayConfig cfg;
    read.toDisplayConfig(cfg, 0);
    EXPECT_EQ(cfg.tileRect[99].x, 990);
}
