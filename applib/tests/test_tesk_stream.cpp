// A single-node application streaming to two loopback receivers over TCP: the first frame
// waits for the first layout, frames arrive whole with an end-of-frame group, rows keep
// their order, layouts apply one per frame, pacing follows 30105, and 33000 ends it all;
// receivers that are lost, or whose host does not answer, hold no frame of the others.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "loopbackPeer.h"
#include "tesk.h"
#include "teskTestConfig.h"
#include "teskTestPeers.h"
#include "voraMessage.h"
#include "voraSilentListener.h"

namespace
{
const int W = 640;
const int H = 480;
const int BLOCK = 160;  // the block side init chooses for 640 x 480
const int COLS = W / BLOCK;

// The pixel at image column px and row py (counted from the bottom) in frame f.
void patternAt(int px, int py, int f, unsigned char* rgb)
{
    rgb[0] = (unsigned char)(px * 7 + f);
    rgb[1] = (unsigned char)(py * 3);
    rgb[2] = (unsigned char)(f * 11);
}

void drawFrame(tesk& t, int f, int rowOrder)
{
    unsigned char* pixels = (unsigned char*)t.getBuffer();
    ASSERT_NE(pixels, nullptr);
    for (int line = 0; line < H; line++) {
        int py = rowOrder == 1 ? line : H - 1 - line;
        for (int px = 0; px < W; px++)
            patternAt(px, py, f, pixels + (line * W + px) * 3);
    }
}

// Block ids of the cells under the image columns [x0, x1).
std::set<int> cellsOfColumns(int x0, int x1)
{
    std::set<int> ids;
    for (int row = 0; row < H / BLOCK; row++)
        for (int col = x0 / BLOCK; col < (x1 + BLOCK - 1) / BLOCK; col++)
            ids.insert(row * COLS + col);
    return ids;
}

// Checks every pixel of every block against the pattern of the frame the block claims.
void expectWholeFrame(const receivedFrame& frame, const std::set<int>& cells, int f)
{
    std::set<int> seen;
    for (const receivedBlock& block : frame.blocks) {
        seen.insert(block.blockID);
        int cellX = BLOCK * (block.blockID % COLS) + block.x;
        int cellY = BLOCK * (block.blockID / COLS) + block.y;
        ASSERT_GE((int)block.pixels.size(), block.width * block.height * 3);
        for (int j = 0; j < block.height; j++) {
            for (int i = 0; i < block.width; i++) {
                unsigned char want[3];
                patternAt(cellX + i, cellY + j, f, want);
                const unsigned char* got = &block.pixels[(j * block.width + i) * 3];
                if (memcmp(want, got, 3) != 0) {
                    ADD_FAILURE() << "block " << block.blockID << " pixel " << i << "," << j << " of frame " << f;
                    return;
                }
            }
        }
    }
    EXPECT_EQ(seen, cells);
}

class teskStream : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(manager.start(), 0);
        ASSERT_GT(left.getPort(), 0);
        ASSERT_GT(right.getPort(), 0);
    }

    void startApp(int rowOrder, int frameRate = 60)
    {
        teskConfig cfg = makeTestConfig(manager.port(), W, H);
        cfg.rowOrder = rowOrder;
        cfg.frameRate = frameRate;
        // Two frame slots: the test draws the next frame while the last one is sent.
        cfg.asyncUpdate = false;
        app.reset(new tesk());
        ASSERT_EQ(app->init(cfg), 0);
        peerMessage reg;
        ASSERT_TRUE(manager.waitFor(REG_APP, reg));
        manager.send(VORA_INIT_MSG, "7 8388608 65536 9000");
        char list[256];
        snprintf(list, sizeof(list), "%d 2 127.0.0.1 %d 0 127.0.0.1 %d 1", left.getPort(), left.getPort(),
                 right.getPort());
        manager.send(TESK_CONNECT_TO_RCV_PORT, list);
    }

    // Left receiver shows columns [0, split), the right one the rest.
    void sendLayout(int split)
    {
        char text[256];
        snprintf(text, sizeof(text), "100 100 %d %d 0 100 100 %d %d 0 %d 100 %d %d 1 ", W, H, split, H, 100 + split,
                 W - split, H);
        manager.send(TESK_STREAM_INFO, text);
    }

    fakeManager manager;
    fakePixelReceiver left;
    fakePixelReceiver right;
    std::unique_ptr<tesk> app;
};
}  // namespace

TEST_F(teskStream, FirstFrameWaitsForLayoutThenFramesArriveWhole)
{
    startApp(1);
    drawFrame(*app, 1, 1);
    app->swapBuffer(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(left.groupsSeen(), 0);
    EXPECT_EQ(right.groupsSeen(), 0);
    EXPECT_EQ(app->getWinID(), 7);

    sendLayout(320);
    ASSERT_TRUE(left.waitForFrames(1));
    ASSERT_TRUE(right.waitForFrames(1));
    for (int f = 2; f <= 4; f++) {
        drawFrame(*app, f, 1);
        app->swapBuffer(1);
    }
    ASSERT_TRUE(left.waitForFrames(4));
    ASSERT_TRUE(right.waitForFrames(4));
    std::vector<receivedFrame> leftFrames = left.frames();
    std::vector<receivedFrame> rightFrames = right.frames();
    for (int f = 1; f <= 4; f++) {
        SCOPED_TRACE("frame " + std::to_string(f));
        EXPECT_EQ(leftFrames[f - 1].frameID, f);
        EXPECT_EQ(leftFrames[f - 1].configID, 1);
        expectWholeFrame(leftFrames[f - 1], cellsOfColumns(0, 320), f);
        expectWholeFrame(rightFrames[f - 1], cellsOfColumns(320, 640), f);
    }
    // The registration names the window and the block geometry.
    std::string reg = left.registration();
    EXPECT_EQ(reg.find("103 60 7 "), 0u) << reg;
}

TEST_F(teskStream, FlippedRowOrderReadsTheBufferBottomUp)
{
    startApp(0);
    sendLayout(320);
    drawFrame(*app, 1, 0);
    app->swapBuffer(1);
    ASSERT_TRUE(left.waitForFrames(1));
    ASSERT_TRUE(right.waitForFrames(1));
    expectWholeFrame(left.frames()[0], cellsOfColumns(0, 320), 1);
    expectWholeFrame(right.frames()[0], cellsOfColumns(320, 640), 1);
}

TEST_F(teskStream, FramesDrawnBackToBackArriveWhole)
{
    // The test draws into a slot as soon as the library hands it back: a slot handed back
    // before its blocks hold their pixels would show in a later frame's colours.
    startApp(1, 10000);
    sendLayout(200);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int frames = 30;
    for (int f = 1; f <= frames; f++) {
        drawFrame(*app, f, 1);
        app->swapBuffer(1);
    }
    ASSERT_TRUE(left.waitForFrames(frames));
    ASSERT_TRUE(right.waitForFrames(frames));
    std::vector<receivedFrame> leftFrames = left.frames();
    std::vector<receivedFrame> rightFrames = right.frames();
    for (int f = 1; f <= frames; f++) {
        SCOPED_TRACE("frame " + std::to_string(f));
        expectWholeFrame(leftFrames[f - 1], cellsOfColumns(0, 200), f);
        expectWholeFrame(rightFrames[f - 1], cellsOfColumns(200, 640), f);
    }
}

TEST_F(teskStream, LayoutsApplyOnePerFrameWithRisingIds)
{
    startApp(1);
    sendLayout(320);
    drawFrame(*app, 1, 1);
    app->swapBuffer(1);
    ASSERT_TRUE(left.waitForFrames(1));
    // Two moves queued at once: the next frames take them one at a time.
    sendLayout(160);
    sendLayout(480);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int f = 2; f <= 4; f++) {
        drawFrame(*app, f, 1);
        app->swapBuffer(1);
    }
    ASSERT_TRUE(left.waitForFrames(4));
    std::vector<receivedFrame> frames = left.frames();
    std::vector<int> ids;
    for (const receivedFrame& frame : frames)
        ids.push_back(frame.configID);
    EXPECT_EQ(ids, std::vector<int>({1, 2, 3, 3}));
    expectWholeFrame(frames[1], cellsOfColumns(0, 160), 2);
    expectWholeFrame(frames[3], cellsOfColumns(0, 480), 4);
}

TEST_F(teskStream, FrameRateOrderPacesTheHandOver)
{
    startApp(1, 30);
    sendLayout(320);
    manager.send(TESK_FRAME_RATE, "25");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int f = 1; f <= 30; f++)
        app->swapBuffer(1);
    ASSERT_TRUE(left.waitForFrames(25));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(left.frames().size(), 25u);

    manager.send(TESK_FRAME_RATE, "-1");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int f = 1; f <= 6; f++)
        app->swapBuffer(1);
    ASSERT_TRUE(left.waitForFrames(31));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(left.frames().size(), 31u);
}

TEST_F(teskStream, QuitShutsDownBeforeTheApplicationSeesIt)
{
    startApp(1);
    sendLayout(320);
    app->swapBuffer(1);
    ASSERT_TRUE(left.waitForFrames(1));
    manager.sendBare(APP_QUIT);
    peerMessage bye;
    ASSERT_TRUE(manager.waitFor(NOTIFY_APP_SHUTDOWN, bye));
    EXPECT_EQ(bye.text, "7");
    voraMessage msg;
    ASSERT_EQ(app->checkMsg(msg, true), 1);
    EXPECT_EQ(msg.getCode(), APP_QUIT);
    msg.destroy();
    EXPECT_FALSE(app->running);
    // The stream is down: swaps return at once in both modes.
    app->swapBuffer(1);
    app->swapBuffer(1);
    EXPECT_EQ(app->swapBuffer(2), 1);
}

TEST_F(teskStream, LayoutWithoutStreamsHoldsTheStream)
{
    startApp(1);
    manager.send(TESK_STREAM_INFO, "100 100 640 480 0 ");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int f = 0; f < 3; f++)
        EXPECT_EQ(app->swapBuffer(1), 0);
    EXPECT_FALSE(app->streamFailed());
    sendLayout(320);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    drawFrame(*app, 9, 1);
    app->swapBuffer(1);
    ASSERT_TRUE(left.waitForFrames(1));
    EXPECT_EQ(left.frames().back().configID, 2);
}

// A receiver that takes nothing holds the stream, and shutting down still ends it.
TEST(teskStreamFailure, ShutdownEndsWhileAReceiverTakesNothing)
{
    fakeManager manager;
    ASSERT_EQ(manager.start(), 0);
    loopbackPeer silent;
    teskConfig cfg = makeTestConfig(manager.port(), W, H);
    cfg.asyncUpdate = false;
    cfg.frameRate = 10000;
    std::unique_ptr<tesk> app(new tesk());
    ASSERT_EQ(app->init(cfg), 0);
    peerMessage reg;
    ASSERT_TRUE(manager.waitFor(REG_APP, reg));
    manager.send(VORA_INIT_MSG, "7 65536 65536 9000");
    char text[256];
    snprintf(text, sizeof(text), "%d 1 127.0.0.1 %d 0", silent.port, silent.port);
    manager.send(TESK_CONNECT_TO_RCV_PORT, text);
    ASSERT_TRUE(silent.acceptPeer());
    manager.send(TESK_STREAM_INFO, "0 0 640 480 0 0 0 640 480 0 ");
    // Frames until the socket buffers are full and the library no longer takes them.
    int refused = 0;
    for (int i = 0; i < 2000 && refused < 20; i++) {
        if (app->swapBuffer(2) == 1)
            refused++;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(refused, 20);
    auto start = std::chrono::steady_clock::now();
    app->shutdown();
    app.reset();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The close lets each connection write for up to 2 s before it cuts it off.
    EXPECT_LT(seconds, 10.0);
}

// A receiver that goes away is dropped: the application streams on without it, and a
// layout after the receiver came back on its port connects to it again.
TEST(teskStreamFailure, LostReceiverIsDroppedAndTakenBackAfterTheNextLayout)
{
    fakeManager manager;
    ASSERT_EQ(manager.start(), 0);
    std::unique_ptr<fakePixelReceiver> receiver(new fakePixelReceiver());
    int port = receiver->getPort();
    ASSERT_GT(port, 0);
    teskConfig cfg = makeTestConfig(manager.port(), W, H);
    cfg.asyncUpdate = false;
    cfg.frameRate = 200;
    tesk app;
    ASSERT_EQ(app.init(cfg), 0);
    peerMessage reg;
    ASSERT_TRUE(manager.waitFor(REG_APP, reg));
    manager.send(VORA_INIT_MSG, "7 8388608 65536 9000");
    char text[256];
    snprintf(text, sizeof(text), "%d 1 127.0.0.1 %d 0", port, port);
    manager.send(TESK_CONNECT_TO_RCV_PORT, text);
    const char* layout = "0 0 640 480 0 0 0 640 480 0 ";
    manager.send(TESK_STREAM_INFO, layout);
    app.swapBuffer(1);
    ASSERT_TRUE(receiver->waitForFrames(1));

    receiver.reset();
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(app.swapBuffer(1), 0);
    EXPECT_FALSE(app.streamFailed());
    EXPECT_TRUE(app.running);

    receiver.reset(new fakePixelReceiver(port));
    ASSERT_EQ(receiver->getPort(), port);
    manager.send(TESK_STREAM_INFO, layout);
    for (int i = 0; i < 400 && receiver->frames().empty(); i++) {
        app.swapBuffer(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(receiver->waitForFrames(1));
    // It starts at a frame's first group, under the layout that took it back.
    receivedFrame first = receiver->frames().front();
    EXPECT_EQ(first.configID, 2);
    EXPECT_EQ(first.blocks.size(), (size_t)(W / BLOCK) * (H / BLOCK));
    // The registration of a first connection: type, rate, instance id.
    EXPECT_EQ(receiver->registration().substr(0, 10), "103 200 7 ");
}

// A receiver whose host never answers (its SYNs go unanswered, as for a machine that is
// off): while the attempts to connect it again are pending, the other receiver gets its
// frames at the frame rate; a blocking attempt would hold each frame for its whole 3 s
// bound. When a receiver comes up at that address, a pending attempt connects it again
// without a new layout.
TEST(teskStreamFailure, SilentReceiverHoldsNoFrameOfTheOthersAndIsTakenOnceItAnswers)
{
    fakeManager manager;
    ASSERT_EQ(manager.start(), 0);
    fakePixelReceiver live(0, "127.0.0.2");
    ASSERT_GT(live.getPort(), 0);
    std::unique_ptr<voraSilentListener> silent(new voraSilentListener("127.0.0.3"));
    ASSERT_TRUE(silent->ready());
    int silentPort = silent->port;
    teskConfig cfg = makeTestConfig(manager.port(), W, H);
    cfg.asyncUpdate = false;
    cfg.frameRate = 100;
    tesk app;
    ASSERT_EQ(app.init(cfg), 0);
    peerMessage reg;
    ASSERT_TRUE(manager.waitFor(REG_APP, reg));
    manager.send(VORA_INIT_MSG, "7 8388608 65536 9000");
    char list[256];
    snprintf(list, sizeof(list), "%d 2 127.0.0.2 %d 0 127.0.0.3 %d 1", live.getPort(), live.getPort(), silentPort);
    manager.send(TESK_CONNECT_TO_RCV_PORT, list);
    // Left half on the live receiver, right half on the silent one.
    char layout[256];
    snprintf(layout, sizeof(layout), "100 100 %d %d 0 100 100 %d %d 0 %d 100 %d %d 1 ", W, H, W / 2, H, 100 + W / 2,
             W / 2, H);
    manager.send(TESK_STREAM_INFO, layout);
    // The first connect to the silent receiver takes its whole bound in initNetworks.
    for (int i = 0; i < 2000 && live.framesEnded() == 0; i++) {
        app.swapBuffer(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(live.framesEnded(), 0);

    // The first layout started the attempts (eight, each bounded at 3 s); one is pending
    // all through this window.
    auto start = std::chrono::steady_clock::now();
    int before = live.framesEnded();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(2500))
        ASSERT_EQ(app.swapBuffer(1), 0);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int during = live.framesEnded() - before;
    printf("live receiver: %d frames in %.1f s while an attempt was pending\n", during, seconds);
    // About 250 at 100 per second; a blocking attempt lets through one frame per 3 s.
    EXPECT_GT(during, 10) << "frames in " << seconds << " s";
    EXPECT_EQ(live.frames().back().blocks.size(), cellsOfColumns(0, W / 2).size());
    EXPECT_FALSE(app.streamFailed());

    // The host answers again: a receiver listens where the silent one was.
    silent.reset();
    fakePixelReceiver back(silentPort, "127.0.0.3");
    ASSERT_EQ(back.getPort(), silentPort);
    int liveBefore = live.framesEnded();
    for (int i = 0; i < 3000 && back.framesEnded() == 0; i++) {
        ASSERT_EQ(app.swapBuffer(1), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(back.waitForFrames(1));
    receivedFrame first = back.frames().front();
    EXPECT_EQ(first.configID, 1) << "taken back under the first layout";
    std::set<int> ids;
    for (const receivedBlock& block : first.blocks)
        ids.insert(block.blockID);
    EXPECT_EQ(ids, cellsOfColumns(W / 2, W));
    EXPECT_EQ(back.registration().substr(0, 10), "103 100 7 ");
    EXPECT_GT(live.framesEnded(), liveBefore);
}
