// A tesk against the real wall manager with two stand-in display nodes and loopback stream
// receivers on their addresses: registration and its answers, frames at both receivers,
// a move applied one layout per frame, and the end through the user interface.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "tesk.h"
#include "teskTestConfig.h"
#include "teskTestPeers.h"
#include "voraFakeDisplayNode.h"
#include "voraFakeUserInterface.h"
#include "voraFreePort.h"
#include "voraManagerProcess.h"
#include "voraMessage.h"

namespace
{
// Brings up a manager process, two display nodes and a user interface, then runs one tesk inside
// the test; a step waits for the answer to the one before it. Pixels are computed from position
// and frame number, so pixelsMatch can tell from received bytes whether a block belongs to its
// cell and its frame. The counter f runs on through both drawing loops, which keeps the pattern
// equal to the frame id the receivers report.
const int kWait = 5000;
const int W = 400;
const int H = 300;
const int BLOCK = 100;  // init's choice for 400 x 300
const int COLS = W / BLOCK;

// Values wrap at 256: column 300, row 10, frame 2 gives 302 - 256 = 46, then 50 and 26. The last
// byte depends on the frame alone and differs for frames 1 to 12.
void patternAt(int px, int py, int f, unsigned char* rgb)
{
    rgb[0] = (unsigned char)(px + f);
    rgb[1] = (unsigned char)(py * 5);
    rgb[2] = (unsigned char)(f * 13);
}

void draw(tesk& t, int f)
{
    // Asks for the buffer again for each frame, since a swap may hand out another slot. Rows are W
    // * 3 bytes without padding.
    unsigned char* pixels = (unsigned char*)t.getBuffer();
    for (int line = 0; line < H; line++)
        for (int px = 0; px < W; px++)
            patternAt(px, line, f, pixels + (line * W + px) * 3);
}

// Every pixel of the frame's blocks matches the pattern of its frame number.
bool pixelsMatch(const receivedFrame& frame, int f)
{
    for (const receivedBlock& block : frame.blocks) {
        // Ids count along the rows of cells: id 6 with 4 columns is column 2, row 1, so its cell
        // starts at pixel 200, 100. block.x and block.y are offsets inside that cell.
        int cellX = BLOCK * (block.blockID % COLS) + block.x;
        int cellY = BLOCK * (block.blockID / COLS) + block.y;
        for (int j = 0; j < block.height; j++)
            for (int i = 0; i < block.width; i++) {
                unsigned char want[3];
                patternAt(cellX + i, cellY + j, f, want);
                if (memcmp(want, &block.pixels[(j * block.width + i) * 3], 3) != 0)
                    return false;
            }
    }
    return true;
}
}  // namespace

TEST(teskWithOrvath, RegistersStreamsFollowsAMoveAndQuits)
{
    int streamPort = voraFreePort();
    // Both receivers share one port because the manager is given a single stream port; the
    // loopback address tells the tiles apart.
    fakePixelReceiver left(streamPort, "127.0.0.2"), right(streamPort, "127.0.0.3");
    ASSERT_GT(left.getPort(), 0);
    ASSERT_GT(right.getPort(), 0);

    voraManagerProcess mgr;
    ASSERT_EQ(mgr.startWith(voraManagerProcess::rowLayout(2), "receiverStreamPort " + std::to_string(streamPort)), 0);
    ASSERT_TRUE(mgr.waitListening());
    std::vector<std::unique_ptr<voraFakeDisplayNode>> nodes;
    for (int i = 0; i < 2; i++) {
        nodes.emplace_back(new voraFakeDisplayNode());
        ASSERT_EQ(nodes.back()->connectTo("127.0.0.1", mgr.systemPort), 0);
        ASSERT_EQ(nodes.back()->registerNode(i, 0), 0);
        voraRcvInit init;
        ASSERT_TRUE(nodes.back()->waitInit(init));
    }
    ASSERT_TRUE(mgr.waitUiListener()) << mgr.proc.stderrText();
    voraFakeUserInterface ui;
    ASSERT_EQ(ui.connectTo("127.0.0.1", mgr.uiPort), 0);
    ASSERT_EQ(ui.registerUI(), 0);
    voraFakeMessage msg;
    ASSERT_TRUE(ui.waitFor(UI_DISPLAY_INFO, msg, kWait));

    // The window straddles the two tiles (the second starts at x 2020).
    teskConfig cfg = makeTestConfig(mgr.systemPort, W, H, "pattern");
    // The window covers x 1900 to 2299, so 2020 - 1900 = 120 columns fall on the first tile and
    // 280 on the second.
    cfg.winX = 1900;
    cfg.winY = 20;
    cfg.winWidth = W;
    cfg.winHeight = H;
    cfg.rowOrder = 1;
    cfg.asyncUpdate = false;
    cfg.frameRate = 60;
    tesk app;
    ASSERT_EQ(app.init(cfg), 0);
    for (auto& node : nodes) {
        ASSERT_TRUE(node->waitFor(RCV_UPDATE_DISPLAY, msg, kWait));
        EXPECT_EQ(msg.payload, "0 1900 20 400 300 2 0");
    }
    // Waits up to 3 s until both receivers have a registration, so the connections exist before
    // the first frame is drawn.
    for (int i = 0; i < 300 && (left.registration().empty() || right.registration().empty()); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(left.registration().empty());
    EXPECT_EQ(app.getWinID(), 0);

    int f = 1;
    for (; f <= 3; f++) {
        draw(app, f);
        app.swapBuffer(1);
    }
    ASSERT_TRUE(left.waitForFrames(3));
    ASSERT_TRUE(right.waitForFrames(3));
    for (fakePixelReceiver* receiver : {&left, &right}) {
        std::vector<receivedFrame> frames = receiver->frames();
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(frames[i].frameID, i + 1);
            EXPECT_EQ(frames[i].configID, 1);
            EXPECT_TRUE(pixelsMatch(frames[i], i + 1));
        }
    }
    // Columns 0..119 are on the first tile, 120..399 on the second.
    std::vector<receivedFrame> leftFrames = left.frames();
    std::vector<receivedFrame> rightFrames = right.frames();
    // The seam at column 120 cuts block column 1 (100 to 199), which therefore may show up at both
    // receivers: the left one may hold columns 0 and 1, the right one 1 to 3.
    for (const receivedBlock& block : leftFrames[0].blocks)
        EXPECT_LT(block.blockID % COLS, 2);
    for (const receivedBlock& block : rightFrames[0].blocks)
        EXPECT_GE(block.blockID % COLS, 1);

    // A move comes as several layouts; each frame takes the next one.
    ASSERT_EQ(ui.send(0, MOVE_WINDOW, "0 100 -50"), 0);
    // Gives the layouts of the move time to queue up before frame 4 is drawn.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (; f <= 12; f++) {
        draw(app, f);
        app.swapBuffer(1);
    }
    ASSERT_TRUE(right.waitForFrames(12));
    std::vector<receivedFrame> frames = right.frames();
    // Index 3 is frame 4, compared with frame 3 under layout 1. A step of 0 is allowed because the
    // nine frames outnumber the layouts; a step of 2 would mean one was skipped.
    for (size_t i = 3; i < frames.size(); i++) {
        int step = frames[i].configID - frames[i - 1].configID;
        EXPECT_TRUE(step == 0 || step == 1) << "frame " << frames[i].frameID;
        EXPECT_TRUE(pixelsMatch(frames[i], frames[i].frameID));
    }
    // Layout 1 plus five from the move; frames 4 to 12 are enough to take them one at a time.
    EXPECT_EQ(frames.back().configID, 6);

    ASSERT_EQ(ui.send(0, SHUTDOWN_APP, "0"), 0);
    ASSERT_TRUE(nodes[0]->waitFor(RCV_SHUTDOWN_APP, msg, kWait));
    EXPECT_EQ(msg.payload, "0");
    voraMessage quit;
    // Blocks until the quit order arrives; a return of 1 means quit holds a message that has to be
    // destroyed.
    ASSERT_EQ(app.checkMsg(quit, true), 1);
    EXPECT_EQ(quit.getCode(), APP_QUIT);
    quit.destroy();
}
