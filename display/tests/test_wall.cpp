// The whole wall on one machine: orvath starts two wendral nodes through "/usr/bin/ssh" on
// 127.0.0.2 and 127.0.0.3, each on an Xvfb of its own; the colour-pattern application
// streams a window across both tiles, a user interface moves and resizes it, and the
// screenshots of every tile show the application's pixels where the window is, at sync
// levels 1 and 2.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "voraChildProcess.h"
#include "voraFakeApplication.h"
#include "voraFakeUserInterface.h"
#include "voraManagerProcess.h"
#include "voraMessageCodes.h"
#include "voraWallRig.h"

namespace
{
const int TILE_W = 320, TILE_H = 240;
const int WIN_W = 200, WIN_H = 120;
const int kWait = 10000;

using shot = voraWallRig::tile;

int channelDelta(int a, int b) { return ((b - a) % 256 + 256) % 256; }

// The pattern moves one step per frame but keeps its slopes: red rises by one per column
// to the right, green by one per row upward (frame-independent, so any frame will do).
// Over 16 screen pixels they rise by riseX and riseY, 16 each when shown unscaled.
bool slopesAt(const shot& s, int x, int y, int riseX, int riseY)
{
    int dx = channelDelta(s.at(x, y)[0], s.at(x + 16, y)[0]);
    int dy = channelDelta(s.at(x, y)[1], s.at(x, y + 16)[1]);
    return dx >= riseX - 3 && dx <= riseX + 3 && dy >= riseY - 3 && dy <= riseY + 3;
}

// Where a channel wraps from 255 to 0 the JPEG file smears the edge over several pixels
// (into the other channels too), so one probe on such an edge misreads a right picture.
// Probes 40 pixels apart in both directions: one red and one green edge in view spoil at
// most three of the four, so the window shows the pattern when any of them reads it.
bool showsPattern(const shot& s, int x, int y, int riseX = 16, int riseY = 16)
{
    for (int dx = 0; dx <= 40; dx += 40)
        for (int dy = 0; dy <= 40; dy += 40)
            if (slopesAt(s, x + dx, y + dy, riseX, riseY))
                return true;
    return false;
}

std::string describe(const shot& s, int x, int y)
{
    std::string text;
    for (int k = 0; k <= 16; k += 16) {
        const unsigned char* p = s.at(x + k, y);
        const unsigned char* q = s.at(x, y + k);
        text += "(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + ")";
        text += "(" + std::to_string(q[0]) + "," + std::to_string(q[1]) + "," + std::to_string(q[2]) + ") ";
    }
    return text;
}

bool isBlack(const shot& s, int x, int y)
{
    const unsigned char* p = s.at(x, y);
    return p[0] < 24 && p[1] < 24 && p[2] < 24;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class wallTest : public ::testing::TestWithParam<int>
{
  protected:
    void SetUp() override
    {
        std::string why;
        if (!voraWallRig::available(why))
            GTEST_SKIP() << why;
        ASSERT_EQ(wall.prepare(2, TILE_W, TILE_H), 0) << wall.error;
    }

    void TearDown() override
    {
        if (app.running())
            app.stop();
        for (voraChildProcess& node : restarted)
            if (node.running())
                node.stop();
    }

    // Kills display node index with SIGKILL and returns how to start it again.
    void killNode(int index, voraWallRig::nodeLaunch& launch)
    {
        ASSERT_EQ(wall.killNode(index, launch), 0) << wall.error;
    }

    // Starts a killed node again as the manager had started it.
    void restartNode(int slot, const voraWallRig::nodeLaunch& launch)
    {
        ASSERT_EQ(wall.restartNode(launch, restarted[slot]), 0) << wall.error;
    }

    // A screenshot of one tile only (the other node may be gone), asked through via or,
    // when null, through the wall's user interface.
    void tileShot(const std::string& dir, int tile, shot& out, voraFakeUserInterface* via = nullptr)
    {
        ASSERT_EQ(wall.tileScreenshot(dir, tile, out, via), 0) << wall.error << "\n"
                                                               << mgr.proc.stderrText() << "\n--- restarted node\n"
                                                               << restarted[tile].stderrText() << "\n--- application\n"
                                                               << app.stderrText();
    }

    // The tile shows the window's pattern at (x, y) in some picture, and two pictures in a
    // row differ there: the window is shown and its frames go on. (A node catching up may
    // show a picture made of two frames' blocks for a moment.)
    void expectLiveTile(int tile, int x, int y, const std::string& name, voraFakeUserInterface* via = nullptr)
    {
        shot before, after;
        bool pattern = false, changed = false;
        for (int attempt = 0; attempt < 8 && !(pattern && changed); attempt++) {
            tileShot(name + "a" + std::to_string(attempt), tile, before, via);
            if (HasFatalFailure())
                return;
            usleep(300000);
            tileShot(name + "b" + std::to_string(attempt), tile, after, via);
            if (HasFatalFailure())
                return;
            pattern = pattern || showsPattern(before, x, y) || showsPattern(after, x, y);
            changed = changed || (!isBlack(after, x, y) && memcmp(before.at(x, y), after.at(x, y), 3) != 0);
            if (!(pattern && changed))
                usleep(700000);
        }
        EXPECT_TRUE(pattern && changed) << name << " tile " << tile << " (pattern " << pattern << ", changed "
                                        << changed << "): " << describe(before, x, y) << " then "
                                        << describe(after, x, y) << "\n"
                                        << mgr.proc.stderrText() << "\n--- restarted node\n"
                                        << restarted[tile].stderrText();
    }

    // Starts orvath with both nodes at the given sync level, a user interface, and the
    // pattern application straddling the two tiles (x 220 .. 420 of a 640-pixel desktop).
    void startWall(int level)
    {
        ASSERT_EQ(wall.startManager(level), 0) << wall.error;
        std::string settings =
            mgr.dir.write("pattern.conf", wall.applicationSettings(std::string("WINX 220\nWINY 60\n") +
                                                                   (wholeFrames ? "ASYNCUPDATE false\n" : "")));
        ASSERT_EQ(app.start(voraBuildPath("bin/colourPattern"), {std::to_string(WIN_W), std::to_string(WIN_H), "0"},
                            {"VORA_APP_CONFIG=" + settings}),
                  0);
        voraFakeMessage msg;
        ASSERT_TRUE(ui.waitFor(UI_APP_INFO, msg, 30000)) << mgr.proc.stderrText() << app.stderrText();
        usleep(1500000);  // past the fade-in
    }

    void stopWall()
    {
        EXPECT_EQ(wall.shutdown(kWait), 0) << mgr.proc.stderrText();
        if (getenv("VORA_WALL_LOG"))
            fprintf(stderr, "%s\n--- app\n%s\n", mgr.proc.stderrText().c_str(), app.stderrText().c_str());
        EXPECT_GE(app.waitExit(kWait), 0);
    }

    // Asks for screenshots and reads both tiles' files once they are whole.
    void screenshots(const std::string& dir, shot tiles[2])
    {
        std::vector<shot> read;
        ASSERT_EQ(wall.screenshots(dir, read), 0) << wall.error;
        tiles[0] = read[0];
        tiles[1] = read[1];
    }

    voraWallRig wall;
    voraManagerProcess& mgr = wall.mgr;
    voraFakeUserInterface& ui = wall.ui;
    voraChildProcess app;
    voraChildProcess restarted[2];
    // The application hands over whole frames (it never draws into the frame being sent),
    // so that a picture never mixes two frames however slow the stream gets.
    bool wholeFrames = false;
};

TEST_P(wallTest, applicationShownAcrossTilesAndMoved)
{
    int level = GetParam();
    startWall(level);
    if (HasFatalFailure())
        return;

    shot tiles[2];
    screenshots("first", tiles);
    EXPECT_TRUE(showsPattern(tiles[0], 240, 100)) << describe(tiles[0], 240, 100);  // left part of the window
    EXPECT_TRUE(showsPattern(tiles[1], 40, 100)) << describe(tiles[1], 40, 100);    // right part, on the second node
    EXPECT_TRUE(isBlack(tiles[0], 100, 100));
    EXPECT_TRUE(isBlack(tiles[1], 200, 100));
    EXPECT_TRUE(isBlack(tiles[0], 260, 200));  // above the window

    // Moved wholly onto the second tile: the first shows nothing of it any more.
    ASSERT_EQ(ui.send(0, MOVE_WINDOW, "0 200 0"), 0);
    usleep(2000000);
    screenshots("moved", tiles);
    EXPECT_TRUE(isBlack(tiles[0], 240, 100));
    EXPECT_TRUE(isBlack(tiles[0], 300, 100));
    EXPECT_TRUE(showsPattern(tiles[1], 120, 100)) << describe(tiles[1], 120, 100);
    EXPECT_TRUE(isBlack(tiles[1], 40, 100));

    stopWall();
}

// Resized to 400x180 from x 120, y 30: the application still sends 200x120 frames, which
// the nodes scale into the new rectangle, so the slopes halve across and drop by a third
// upward, and the pixels reach where the old window was not.
TEST_P(wallTest, applicationResizedAcrossTiles)
{
    startWall(GetParam());
    if (HasFatalFailure())
        return;
    ASSERT_EQ(ui.send(0, RESIZE_WINDOW, "0 120 520 30 210"), 0);
    usleep(2000000);
    shot tiles[2];
    struct probe {
        int tile, x, y;
    } inside[] = {{0, 140, 40}, {0, 240, 150}, {1, 40, 100}, {1, 130, 40}};
    screenshots("resized", tiles);
    for (const probe& p : inside)
        EXPECT_TRUE(showsPattern(tiles[p.tile], p.x, p.y, 8, 11))
            << "tile " << p.tile << " at " << p.x << "," << p.y << ": " << describe(tiles[p.tile], p.x, p.y);
    // Just outside the new rectangle on each side.
    EXPECT_TRUE(isBlack(tiles[0], 110, 100));
    EXPECT_TRUE(isBlack(tiles[1], 210, 100));
    EXPECT_TRUE(isBlack(tiles[0], 200, 20));
    EXPECT_TRUE(isBlack(tiles[1], 100, 220));
    stopWall();
}

// An application that comes the moment the user-interface port opens finds every node
// listening: the streams it opens at once, to the nodes the manager names, are all taken,
// without a retry. Repeated on fresh walls.
TEST_P(wallTest, applicationStreamingAtOnceIsAcceptedEverywhere)
{
    if (GetParam() != 1)
        GTEST_SKIP() << "the start-up order does not depend on the sync level";
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        voraManagerProcess fresh;
        ASSERT_EQ(wall.adopt(fresh), 0) << wall.error;
        ASSERT_EQ(fresh.startWith(wall.layout(), voraWallRig::managerSettings(1)), 0);
        ASSERT_TRUE(fresh.waitUiListener(30000)) << fresh.proc.stderrText() << wall.rig.daemonLog();
        voraFakeApplication streaming;
        ASSERT_EQ(streaming.connectTo("127.0.0.1", fresh.systemPort), 0);
        voraFakeAppFields fields;
        fields.x = 220;
        fields.y = 60;
        fields.width = fields.imageWidth = WIN_W;
        fields.height = fields.imageHeight = WIN_H;
        ASSERT_EQ(streaming.registerApp(fields), 0);
        voraFakeMessage nodes;
        ASSERT_TRUE(streaming.waitFor(TESK_CONNECT_TO_RCV_PORT, nodes, kWait)) << fresh.proc.stderrText();
        // "port count", then "address port id" per node.
        std::istringstream list(nodes.payload);
        int defaultPort = 0, count = 0;
        list >> defaultPort >> count;
        ASSERT_EQ(count, 2) << nodes.payload;
        for (int n = 0; n < count; n++) {
            std::string address;
            int port = 0, id = 0;
            list >> address >> port >> id;
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in peer{};
            peer.sin_family = AF_INET;
            peer.sin_port = htons((uint16_t)port);
            inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
            EXPECT_EQ(connect(fd, (sockaddr*)&peer, sizeof(peer)), 0)
                << address << ":" << port << " " << strerror(errno);
            close(fd);
        }
        voraFakeUserInterface watcher;
        ASSERT_EQ(watcher.connectTo("127.0.0.1", fresh.uiPort), 0);
        ASSERT_EQ(watcher.registerUI(), 0);
        ASSERT_EQ(watcher.sendEmpty(0, VORA_SHUTDOWN), 0);
        EXPECT_EQ(fresh.proc.waitExit(kWait), 0) << fresh.proc.stderrText();
    }
}

// Node 1 killed mid-stream: the application streams on, node 0 keeps showing new frames,
// and the manager names the node it lost.
TEST_P(wallTest, lostNodeLeavesTheOthersStreaming)
{
    startWall(GetParam());
    if (HasFatalFailure())
        return;
    voraWallRig::nodeLaunch launch;
    killNode(1, launch);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(mgr.proc.waitForStderr("lost display node 1 of desktop 0 (127.0.0.3)", kWait));
    expectLiveTile(0, 240, 100, "alone");
    EXPECT_TRUE(app.running()) << app.stderrText();
    EXPECT_TRUE(mgr.proc.running());
    stopWall();
}

// The sync master (node 0) killed and started again: node 1 joins it again and both show
// new frames of the window.
TEST_P(wallTest, lostSyncMasterIsJoinedAgain)
{
    wholeFrames = true;
    startWall(GetParam());
    if (HasFatalFailure())
        return;
    voraWallRig::nodeLaunch launch;
    killNode(0, launch);
    if (HasFatalFailure())
        return;
    usleep(500000);
    restartNode(0, launch);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(restarted[0].waitForStderr("All 2 sync clients have connected", 20000))
        << restarted[0].stderrText() << mgr.proc.stderrText();
    expectLiveTile(1, 40, 100, "node1");
    expectLiveTile(0, 240, 100, "node0");
    stopWall();
    EXPECT_GE(restarted[0].waitExit(kWait), 0);
}

// orvath killed and started again while the nodes run: they register with the new
// manager and drop the old manager's windows, so a new application, numbered 0 again,
// shows on both tiles, and no report names a window that is gone.
TEST_P(wallTest, restartedManagerShowsNewApplications)
{
    startWall(GetParam());
    if (HasFatalFailure())
        return;
    std::string layoutText = fileText(mgr.dir.path("tiles.conf"));
    std::string settingsText = fileText(mgr.dir.path("orvath.conf"));
    mgr.proc.stop(SIGKILL);
    app.waitExit(kWait);

    voraManagerProcess again;
    again.systemPort = mgr.systemPort;
    again.uiPort = mgr.uiPort;
    ASSERT_EQ(wall.adopt(again), 0) << wall.error;
    ASSERT_EQ(again.start(layoutText, settingsText), 0);
    ASSERT_TRUE(again.waitUiListener(30000)) << again.proc.stderrText();
    voraFakeUserInterface watcher;
    ASSERT_EQ(watcher.connectTo("127.0.0.1", again.uiPort), 0);
    ASSERT_EQ(watcher.registerUI(), 0);
    std::string settings = again.dir.write(
        "pattern.conf", "FSIP 127.0.0.1\nFSPORT " + std::to_string(again.systemPort) + "\nWINX 220\nWINY 60\n");
    voraChildProcess second;
    ASSERT_EQ(second.start(voraBuildPath("bin/colourPattern"), {std::to_string(WIN_W), std::to_string(WIN_H), "0"},
                           {"VORA_APP_CONFIG=" + settings}),
              0);
    voraFakeMessage msg;
    ASSERT_TRUE(watcher.waitFor(UI_APP_INFO, msg, 30000)) << again.proc.stderrText() << second.stderrText();
    EXPECT_EQ(msg.payload.find("colourPattern 0 "), 0u) << msg.payload;
    usleep(1500000);
    expectLiveTile(0, 240, 100, "newleft", &watcher);
    expectLiveTile(1, 40, 100, "newright", &watcher);
    usleep(2500000);
    EXPECT_LE(again.proc.countStderr("doesn't exist"), 1) << again.proc.stderrText();
    ASSERT_EQ(watcher.sendEmpty(0, VORA_SHUTDOWN), 0);
    EXPECT_EQ(again.proc.waitExit(kWait), 0) << again.proc.stderrText();
    EXPECT_GE(second.waitExit(kWait), 0);
}

INSTANTIATE_TEST_SUITE_P(syncLevels, wallTest, ::testing::Values(1, 2));

}  // namespace
