// The wendral program against a fake wall manager: launch-line and RCV_INIT refusals with
// their exit status, and a node of two stacked tiles that receives a window's stream, shows
// it in the right rows, reports its figures, writes screenshots and shuts down on request.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fakePixelSender.h"
#include "jpegReader.h"
#include "voraChildProcess.h"
#include "voraDisplayConfig.h"
#include "voraFakeWallManager.h"
#include "voraFreePort.h"
#include "voraMessageCodes.h"
#include "voraStreamRegistration.h"
#include "voraTempDir.h"
#include "xvfbServer.h"

namespace
{

const int TILE = 128;  // square tiles
const int BLOCK = 64;  // square blocks
const int BLOCK_BYTES = 128 + BLOCK * BLOCK * 3;
const int GROUP_BYTES = BLOCK_BYTES * 8;

std::vector<std::string> launchArgs(int managerPort, int node, int level = 0, int syncPort = 0)
{
    return {
        "127.0.0.1", std::to_string(managerPort), std::to_string(node), std::to_string(syncPort), "0", "0", "0", "60",
        "0",         std::to_string(level)};
}

unsigned lowerRedUpperBlue(int, int row) { return row < 2 ? 0xff0000u : 0x0000ffu; }
unsigned allRed(int, int) { return 0xff0000u; }
unsigned allBlue(int, int) { return 0x0000ffu; }

// The registration of a TCP stream of one sender for a window of w x h pixels.
std::string registration(int window, int w, int h)
{
    return fakePixelSender::registration(window, GROUP_BYTES, BLOCK_BYTES, 1, BLOCK, w, h);
}

// Descriptors a process holds.
int openDescriptors(pid_t pid)
{
    int count = 0;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d))
            count += entry->d_name[0] != '.';
        closedir(d);
    }
    return count;
}

// The process's peak resident memory in kB.
long peakResidentKB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// The colour at the middle of the screen once it has settled to one of the expected values.
uint32_t settledCentre(xvfbServer& screen, uint32_t wanted)
{
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    uint32_t seen = 0xffffffffu;
    for (int wait = 0; wait < 50; wait++) {
        if (screen.readScreen(pixels, w, h))
            seen = pixels[(size_t)(TILE / 2) * w + TILE / 2];
        if (seen == wanted)
            break;
        usleep(100000);
    }
    return seen;
}

struct wendralTest : public ::testing::Test {
    voraFakeWallManager manager;
    voraChildProcess node;
    int managerPort = -1;
    void SetUp() override { managerPort = manager.listenOn(); }
    // Starts the node and reads its registration.
    void startNode(int nodeIndex, const std::vector<std::string>& env) { startNode(node, nodeIndex, env); }
    void startNode(voraChildProcess& process, int nodeIndex, const std::vector<std::string>& env, bool registers = true)
    {
        ASSERT_EQ(process.start(voraBuildPath("bin/wendral"), launchArgs(managerPort, nodeIndex), env), 0);
        if (!registers)
            return;
        ASSERT_TRUE(manager.acceptNode(10000)) << process.stderrText();
        voraFakeMessage reg;
        ASSERT_TRUE(manager.waitFor(REG_GRCV, reg, 10000));
        EXPECT_EQ(reg.payload, std::to_string(nodeIndex) + " 0");
    }
    // Starts node 0 on screen with a column of rows tiles and waits until it takes streams on
    // streamPort (a free pair).
    void startShowingNode(const xvfbServer& screen, int rows, int& streamPort, std::vector<std::string> env = {})
    {
        streamPort = voraFreePortPair();
        ASSERT_GT(streamPort, 0);
        env.push_back("DISPLAY=" + screen.display);
        startNode(0, env);
        if (HasFatalFailure())
            return;
        ASSERT_EQ(manager.send(0, RCV_INIT, voraTestNodeInit(streamPort, TILE, rows)), 0);
        ASSERT_TRUE(node.waitForStderr("is waiting TCP connections on port", 10000)) << node.stderrText();
    }
    // Starts node 0 as the sync master (sync level 1) of a desktop of two nodes whose other
    // node never comes, and waits until its sync thread runs.
    void startLoneSyncMaster(const xvfbServer& screen)
    {
        ASSERT_EQ(node.start(voraBuildPath("bin/wendral"), launchArgs(managerPort, 0, 1, voraFreePort()),
                             {"DISPLAY=" + screen.display}),
                  0);
        ASSERT_TRUE(manager.acceptNode(10000)) << node.stderrText();
        voraFakeMessage reg;
        ASSERT_TRUE(manager.waitFor(REG_GRCV, reg, 10000));
        ASSERT_EQ(manager.send(0, RCV_INIT, voraTestNodeInit(voraFreePortPair(), TILE, 1, 2)), 0);
        ASSERT_TRUE(node.waitForStderr("wendral::syncCheckThread() has started", 15000)) << node.stderrText();
    }
};

TEST(wendralLaunch, tooFewArgumentsFail)
{
    voraChildProcess node;
    ASSERT_EQ(node.start(voraBuildPath("bin/wendral"), {"127.0.0.1", "1", "2"}), 0);
    EXPECT_EQ(node.waitExit(10000), 1);
    EXPECT_NE(node.stderrText().find("VORA receiver : More arguments are needed"), std::string::npos);
}

TEST_F(wendralTest, refusedConfigurationsEndTheNodeWithFailure)
{
    std::string full = voraTestNodeInit(5000, TILE, 1);
    // Seven fields, fourteen without a tile record, and a grid above the tile limit.
    std::string seven = "1048576 65536 9000 5000 8 0 1";
    std::string fourteen = "1048576 65536 9000 5000 8 0 1 127.0.0.1 128 128 1 1 0 0";
    std::string tooLarge = "1048576 65536 9000 5000 8 0 1 127.0.0.1 128 128 10 11 0 0";
    struct {
        std::string init;
        const char* text;
    } cases[] = {
        {seven, "wendral::init() : insufficient parameters in RCV_INIT message"},
        {fourteen, "[1] YRX::init() : insufficient parameters in RCV_INIT message !"},
        {tooLarge, "[1] YRX::init() : Error creating display object "},
    };
    if (!xvfbServer::available())
        GTEST_SKIP() << "no Xvfb";
    xvfbServer screen;
    ASSERT_EQ(screen.start(TILE, TILE), 0);
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        voraChildProcess refused;
        startNode(refused, 1, {"DISPLAY=" + screen.display});
        ASSERT_EQ(manager.send(0, RCV_INIT, c.init), 0);
        EXPECT_TRUE(refused.waitForStderr(c.text, 10000)) << refused.stderrText();
        EXPECT_EQ(refused.waitExit(10000), 1);
    }
}

TEST_F(wendralTest, stackedTilesShowAStreamedWindow)
{
    if (!xvfbServer::available())
        GTEST_SKIP() << "no Xvfb";
    xvfbServer screen;
    ASSERT_EQ(screen.start(TILE * 2, TILE * 2), 0);
    voraTempDir root;
    root.makeDir("shots");
    int streamPort = 0;
    startShowingNode(screen, 2, streamPort, {"VORA_SCREENSHOT_ROOT=" + root.path()});
    if (HasFatalFailure())
        return;

    // The layout comes before the stream: it is kept and applied with the first frame.
    const int window = 7;
    ASSERT_EQ(manager.send(0, RCV_UPDATE_DISPLAY, "7 0 0 128 256 1 0"), 0);
    fakePixelSender stream(BLOCK_BYTES, GROUP_BYTES);
    ASSERT_EQ(0, stream.connectTo("127.0.0.1", streamPort, registration(window, TILE, TILE * 2), 5000));
    voraFakeMessage msg;
    ASSERT_TRUE(manager.waitFor(RCV_STREAMS_CONNECTED, msg, 10000)) << node.stderrText();
    EXPECT_EQ(msg.payload, "7");
    ASSERT_EQ(0, stream.sendColourFrame(1, 1, 2, 4, BLOCK, lowerRedUpperBlue));
    ASSERT_EQ(0, stream.sendColourFrame(2, 1, 2, 4, BLOCK, lowerRedUpperBlue));

    // Figures of the window: frames shown and bytes taken, once a second.
    ASSERT_TRUE(manager.waitFor(RCV_BANDWIDTH, msg, 5000));
    int id = -1, expected = -1;
    float received = 0, missing = 0;
    ASSERT_EQ(sscanf(msg.payload.c_str(), "%d %f %f %d", &id, &received, &missing, &expected), 4);
    EXPECT_EQ(id, window);
    EXPECT_EQ(expected, 8 * BLOCK_BYTES);
    EXPECT_GT(received, 0);
    ASSERT_TRUE(manager.waitFor(RCV_FRAME_RATE, msg, 5000));
    EXPECT_EQ(msg.payload.rfind("7 ", 0), 0u);

    // After the fade-in: the real screen shows the upper tile on top.
    usleep(1000000);
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    ASSERT_TRUE(screen.readScreen(pixels, w, h));
    EXPECT_EQ(pixels[(size_t)(TILE / 2) * w + TILE / 2], 0x0000ffu);
    EXPECT_EQ(pixels[(size_t)(TILE + TILE / 2) * w + TILE / 2], 0xff0000u);

    // Screenshots, one per tile, named by the tile's place on the desktop.
    ASSERT_EQ(manager.send(0, SAVE_SCREENSHOT, "shots 0 0 0"), 0);
    std::vector<unsigned char> rgb;
    int jw = 0, jh = 0;
    std::string lower = root.path("shots/screen-0-0.jpg"), upper = root.path("shots/screen-0-1.jpg");
    for (int wait = 0; wait < 50 && access(upper.c_str(), F_OK) != 0; wait++)
        usleep(100000);
    usleep(200000);
    ASSERT_TRUE(readJpeg(lower, rgb, jw, jh));
    EXPECT_EQ(jw, TILE);
    EXPECT_EQ(jh, TILE);
    EXPECT_GT(meanChannel(rgb, jw, 16, 16, 96, 96, 0), 240);
    EXPECT_LT(meanChannel(rgb, jw, 16, 16, 96, 96, 2), 15);
    ASSERT_TRUE(readJpeg(upper, rgb, jw, jh));
    EXPECT_GT(meanChannel(rgb, jw, 16, 16, 96, 96, 2), 240);
    EXPECT_LT(meanChannel(rgb, jw, 16, 16, 96, 96, 0), 15);

    // A directory that escapes the root or does not exist is refused, saying why and where
    // screenshots may go; the node goes on.
    struct {
        const char* dir;
        const char* says;
    } refusals[] = {
        {"../outside", "../outside refused: \"..\" leads out of the screenshot root; screenshots are written below "
                       "VORA_SCREENSHOT_ROOT or VORA_DIRECTORY"},
        {"shots/../..", "shots/../.. refused: \"..\" leads out of the screenshot root"},
        {"/tmp", "/tmp refused: absolute path; screenshots are written below VORA_SCREENSHOT_ROOT or VORA_DIRECTORY"},
        {"missing", "Image error: missing/screen-0-0.jpg: No such file or directory"},
    };
    for (auto& refusal : refusals) {
        ASSERT_EQ(manager.send(0, SAVE_SCREENSHOT, std::string(refusal.dir) + " 0 0 0"), 0);
        EXPECT_TRUE(node.waitForStderr(refusal.says, 5000)) << node.stderrText();
    }
    EXPECT_TRUE(node.running());

    // The window goes: its pixels leave the screen.
    ASSERT_EQ(manager.send(0, RCV_SHUTDOWN_APP, "7"), 0);
    ASSERT_EQ(manager.send(0, RCV_SHUTDOWN_APP, "9"), 0);
    ASSERT_TRUE(node.waitForStderr("wendral::shutdownApp() : no apps to be shutdown", 5000));
    usleep(300000);
    ASSERT_TRUE(screen.readScreen(pixels, w, h));
    EXPECT_EQ(pixels[(size_t)(TILE / 2) * w + TILE / 2], 0u);

    ASSERT_EQ(manager.sendEmpty(0, RCV_SHUTDOWN), 0);
    EXPECT_EQ(node.waitExit(10000), 0) << node.stderrText();
}

// No X server answers: the node tries a bounded number of times, says so each time, and
// ends with a failure without ever registering.
TEST_F(wendralTest, aMissingXDisplayEndsTheNodeUnregistered)
{
    startNode(node, 2, {"DISPLAY=:invalid"}, false);
    EXPECT_EQ(node.waitExit(20000), 1) << node.stderrText();
    std::string log = node.stderrText();
    EXPECT_EQ(node.countStderr("cannot open the X display :invalid (attempt "), 4) << log;  // five attempts
    EXPECT_NE(log.find("wendral::wendral : node 2 cannot open the X display :invalid after 5 attempts; it ends"),
              std::string::npos)
        << log;
    EXPECT_FALSE(manager.acceptNode(200));
}

TEST_F(wendralTest, registersAgainWhenTheManagerConnectionDrops)
{
    if (!xvfbServer::available())
        GTEST_SKIP() << "no Xvfb";
    xvfbServer screen;
    ASSERT_EQ(screen.start(TILE, TILE), 0);
    startNode(2, {"DISPLAY=" + screen.display});
    manager.disconnect();
    ASSERT_TRUE(manager.acceptNode(10000)) << node.stderrText();
    voraFakeMessage reg;
    ASSERT_TRUE(manager.waitFor(REG_GRCV, reg, 10000));
    EXPECT_EQ(reg.payload, "2 0");
}

TEST_F(wendralTest, syncMasterServesItsQueueWhileWaitingForNodes)
{
    if (!xvfbServer::available())
        GTEST_SKIP() << "no Xvfb";
    xvfbServer screen;
    ASSERT_EQ(screen.start(TILE * 2, TILE * 2), 0);
    // Two nodes in the desktop, but only this one ever joins the sync server.
    startLoneSyncMaster(screen);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(manager.send(0, RCV_SHUTDOWN_APP, "4"), 0);
    EXPECT_TRUE(node.waitForStderr("wendral::shutdownApp() : no apps to be shutdown", 5000)) << node.stderrText();
    ASSERT_EQ(manager.sendEmpty(0, RCV_SHUTDOWN), 0);
    EXPECT_EQ(node.waitExit(10000), 0) << node.stderrText();
}

// A terminated master that waits for a node that never comes ends at once, although its
// event queue is idle meanwhile.
TEST_F(wendralTest, terminationEndsANodeWaitingForItsSyncPeers)
{
    if (!xvfbServer::available())
        GTEST_SKIP() << "no Xvfb";
    xvfbServer screen;
    ASSERT_EQ(screen.start(TILE * 2, TILE * 2), 0);
    startLoneSyncMaster(screen);
    if (HasFatalFailure())
        return;
    auto start = std::chrono::steady_clock::now();
    kill(node.pid(), SIGTERM);
    EXPECT_EQ(node.waitExit(4000), 0) << node.stderrText();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_TRUE(node.waitForStderr("wendral : signal 15, shutting down", 100));
}

TEST_F(wendralTest, hostileRegistrationsAreRefusedAndClosedBeforeAnythingIsSized)
{
    if (!xvfbServer::available())
        GTEST_SKIP() << "no Xvfb";
    xvfbServer screen;
    ASSERT_EQ(screen.start(TILE * 2, TILE * 2), 0);
    int streamPort = 0;
    startShowingNode(screen, 1, streamPort);
    if (HasFatalFailure())
        return;
    usleep(200000);
    int descriptors = openDescriptors(node.pid());
    long peakBefore = peakResidentKB(node.pid());
    ASSERT_GT(descriptors, 0);

    // Sizes whose products wrap 32 bits or ask for gigabytes, and a text that is no
    // registration at all.
    struct {
        int side, block;
    } sizes[] = {{46341, 1}, {1000000, 64}, {1000000000, 64}};
    std::vector<std::string> hostile;
    for (auto& s : sizes) {
        voraStreamRegistration reg;
        reg.winID = 3;
        reg.blockWidth = reg.blockHeight = s.block;
        reg.blockBytes = 128 + s.block * s.block * 3;
        reg.groupSize = reg.blockBytes * 8;
        reg.imageWidth = reg.imageHeight = s.side;
        hostile.push_back(reg.text());
    }
    hostile.push_back("one two three");
    for (int i = 0; i < 20; i++) {
        SCOPED_TRACE(hostile[i % hostile.size()]);
        fakePixelSender stream(BLOCK_BYTES, GROUP_BYTES);
        ASSERT_EQ(0, stream.connectTo("127.0.0.1", streamPort, hostile[i % hostile.size()], 5000));
        EXPECT_TRUE(stream.closedByPeer(10000)) << node.stderrText();
    }
    EXPECT_TRUE(node.waitForStderr("PDL::init() : refused stream of 46341x46341 in blocks of 1x1", 5000));
    EXPECT_TRUE(node.waitForStderr("wendral::initStreams : malformed stream registration", 5000));
    usleep(200000);
    EXPECT_LE(openDescriptors(node.pid()), descriptors);
    EXPECT_LT(peakResidentKB(node.pid()) - peakBefore, 64 * 1024) << "kB grown by the refusals";

    // The node goes on serving: a window that fits is taken and shown.
    ASSERT_EQ(manager.send(0, RCV_UPDATE_DISPLAY, "7 0 0 128 128 1 0"), 0);
    fakePixelSender good(BLOCK_BYTES, GROUP_BYTES);
    ASSERT_EQ(0, good.connectTo("127.0.0.1", streamPort, registration(7, TILE, TILE), 5000));
    voraFakeMessage msg;
    ASSERT_TRUE(manager.waitFor(RCV_STREAMS_CONNECTED, msg, 10000)) << node.stderrText();
    EXPECT_EQ(msg.payload, "7");
    ASSERT_EQ(0, good.sendColourFrame(1, 1, 2, 2, BLOCK, allRed));
    EXPECT_EQ(settledCentre(screen, 0xff0000u), 0xff0000u) << node.stderrText();
    ASSERT_EQ(manager.sendEmpty(0, RCV_SHUTDOWN), 0);
    EXPECT_EQ(node.waitExit(10000), 0) << node.stderrText();
}

TEST_F(wendralTest, overlappingWindowsFollowTheDepthOrder)
{
    if (!xvfbServer::available())
        GTEST_SKIP() << "no Xvfb";
    xvfbServer screen;
    ASSERT_EQ(screen.start(TILE * 2, TILE * 2), 0);
    int streamPort = 0;
    startShowingNode(screen, 1, streamPort);
    if (HasFatalFailure())
        return;
    // Window 7 red and window 8 blue over the whole tile; the later id starts in front.
    fakePixelSender red(BLOCK_BYTES, GROUP_BYTES), blue(BLOCK_BYTES, GROUP_BYTES);
    ASSERT_EQ(manager.send(0, RCV_UPDATE_DISPLAY, "7 0 0 128 128 1 0"), 0);
    ASSERT_EQ(manager.send(0, RCV_UPDATE_DISPLAY, "8 0 0 128 128 1 0"), 0);
    ASSERT_EQ(0, red.connectTo("127.0.0.1", streamPort, registration(7, TILE, TILE), 5000));
    ASSERT_EQ(0, blue.connectTo("127.0.0.1", streamPort, registration(8, TILE, TILE), 5000));
    ASSERT_EQ(0, red.sendColourFrame(1, 1, 2, 2, BLOCK, allRed));
    ASSERT_EQ(0, blue.sendColourFrame(1, 1, 2, 2, BLOCK, allBlue));
    EXPECT_EQ(settledCentre(screen, 0x0000ffu), 0x0000ffu);
    // The manager puts 7 in front (smaller depth is nearer).
    ASSERT_EQ(manager.send(0, RCV_CHANGE_DEPTH, "2 7 0 8 1"), 0);
    EXPECT_EQ(settledCentre(screen, 0xff0000u), 0xff0000u);
    // A window cleared from this node's desktop leaves the one behind it showing.
    ASSERT_EQ(manager.send(0, RCV_UPDATE_DISPLAY, "7 0 0 0 0 0 0"), 0);
    ASSERT_EQ(0, red.sendColourFrame(2, 2, 2, 2, BLOCK, allRed));
    EXPECT_EQ(settledCentre(screen, 0x0000ffu), 0x0000ffu);
    ASSERT_EQ(manager.sendEmpty(0, RCV_SHUTDOWN), 0);
    EXPECT_EQ(node.waitExit(10000), 0) << node.stderrText();
}

}  // namespace
