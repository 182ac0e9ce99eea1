// The pixel downloader fed by hand through its block buffer: layouts taken by configuration
// id, frames held for their release, a cleared layout with frame sync keeping the window
// until the next swap, and the bandwidth figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pixelDownloader.h"
#include "rcvSharedData.h"
#include "voraBlockBuf.h"
#include "voraBlockGroup.h"
#include "voraDisplay.h"
#include "voraTimer.h"
#include "xvfbFixture.h"

namespace
{
using displayTest::WINDOW_H;
using displayTest::WINDOW_W;

const int BLOCK = 64;
const int BLOCK_BYTES = 128 + BLOCK * BLOCK * 3;

struct downloaderTest : public ::testing::Test {
    std::unique_ptr<dispSharedData> shared;
    std::unique_ptr<voraDisplay> display;
    std::unique_ptr<pixelDownloader> app;

    void SetUp() override
    {
        std::string why;
        if (!displayTest::ready(why))
            GTEST_SKIP() << why;
        voraDisplayConfig cfg = displayTest::windowConfig();
        shared.reset(new dispSharedData());
        shared->nodeID = 0;
        shared->context = &displayTest::context();
        display.reset(new voraDisplay(shared->context, cfg));
        shared->displayObj = display.get();
    }
    void TearDown() override
    {
        app.reset();
        display.reset();
    }
    void start(bool sync, int level = 1, int groupBlocks = 4)
    {
        app.reset(new pixelDownloader(3));
        char text[160];
        snprintf(text, sizeof(text), "0 103 30 3 %d %d 1 5 %d %d 128 128 0 0", BLOCK_BYTES * groupBlocks, BLOCK_BYTES,
                 BLOCK, BLOCK);
        ASSERT_EQ(app->init(text, shared.get(), nullptr, sync, level), 0);
    }
    void control(int type, int frame, int config)
    {
        voraBlockGroup* group = app->blockBuf->getCtrlGroup(type);
        ASSERT_NE(group, nullptr);
        group->frameID = frame;
        group->configID = config;
        ASSERT_EQ(app->blockBuf->pushBack(group), 1);
    }
    // One group of the given blocks of a 128 x 128 frame, every byte value.
    void pixelGroup(int frame, int config, int value, int firstBlock, int blocks)
    {
        voraBlockGroup* group = app->blockBuf->getFreeBlocks();
        ASSERT_NE(group, nullptr);
        group->resetGrp();
        group->type = voraBlockGroup::PIXEL_DATA;
        group->frameID = frame;
        group->configID = config;
        std::vector<voraPixelBlock*> slots;
        for (int i = 0; i < blocks; i++)
            slots.push_back((*group)[i]);
        for (int i = 0; i < blocks; i++) {
            voraPixelBlock* block = slots[i];
            ASSERT_NE(block, nullptr);
            int id = firstBlock + i;
            block->x = (id % 2) * BLOCK;
            block->y = (id / 2) * BLOCK;
            block->width = block->height = BLOCK;
            block->blockID = id;
            block->frameID = frame;
            memset(block->pixels, value, (size_t)BLOCK * BLOCK * 3);
            ASSERT_EQ(group->pushBack(block), 1);
        }
        group->blockNum = blocks;
        ASSERT_EQ(app->blockBuf->pushBack(group), 1);
    }
    // One group of the four blocks of a 128 x 128 frame, then its end marker as the receiver
    // queues it. The window has one sender, so the frame is whole with its last block; the
    // marker stays in the buffer until the next fetch takes it.
    void pixels(int frame, int config, int value = 0x80)
    {
        pixelGroup(frame, config, value, 0, 4);
        control(voraBlockGroup::END_FRAME, frame, config);
    }
    // A release as the node handles it: a window that waits for it takes its groups again at
    // once (the buffer here has a single control group, held by the last frame's marker).
    int release(int frame)
    {
        app->processSync(frame, 0);
        if (app->status == PDL_WAIT_SYNC)
            app->fetchVoraBlocks();
        return app->status;
    }
    // A group with the frame's top left block alone.
    void cornerBlock(int frame, int value) { pixelGroup(frame, 1, value, 0, 1); }
    // The largest byte of the window's texture on tile 0, as the card holds it (the rest of
    // the image stays cleared).
    int shownValue()
    {
        voraTexture* texture = app->montagePairs[0].montage->texture;
        std::vector<unsigned char> image((size_t)texture->width * texture->height * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glBindTexture(GL_TEXTURE_2D, texture->texID);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, image.data());
        return *std::max_element(image.begin(), image.end());
    }
    // Events waiting in the node's queue, taken out.
    int takeEvents(int type)
    {
        int count = 0;
        while (shared->eventQueue->size() > 0) {
            voraEvent* event = shared->eventQueue->getEvent();
            count += event->eventType == type;
            delete event;
        }
        return count;
    }
};

TEST_F(downloaderTest, layoutsAreTakenByConfigurationId)
{
    start(false);
    EXPECT_FLOAT_EQ(app->montagePairs[0].getDepth(), 0.97f);
    app->enqueConfig("0 0 10 10 1 0");
    app->enqueConfig("0 0 128 128 1 0");
    // The first group names configuration 2: text 1 is passed over, text 2 applied.
    control(voraBlockGroup::CONFIG_UPDATE, 1, 2);
    EXPECT_EQ(app->fetchVoraBlocks(), PDL_WAIT_DATA);
    EXPECT_EQ(app->appliedConfigs, 2);
    EXPECT_EQ(app->layout.width, 128);
    EXPECT_TRUE(app->montagePairs[0].active);
    // Configuration 3 was never queued: the fetch waits, the next layout is applied as 3.
    control(voraBlockGroup::CONFIG_UPDATE, 1, 3);
    EXPECT_EQ(app->fetchVoraBlocks(), PDL_WAIT_CONFIG);
    app->enqueConfig("0 0 64 64 1 0");
    EXPECT_EQ(app->fetchVoraBlocks(), PDL_WAIT_DATA);
    EXPECT_EQ(app->dispConfigID, 3);
    EXPECT_EQ(app->layout.width, 64);
}

TEST_F(downloaderTest, framesWaitForTheirRelease)
{
    start(true);
    app->enqueConfig("0 0 128 128 1 0");
    pixels(1, 1, 0x10);
    EXPECT_EQ(app->fetchVoraBlocks(), PDL_WAIT_SYNC);  // frame 1 complete, reported
    EXPECT_EQ(app->curFrame, 1);
    EXPECT_FALSE(app->montagePairs[0].montage->visible);
    EXPECT_EQ(release(1), PDL_WAIT_DATA);
    EXPECT_TRUE(app->montagePairs[0].montage->visible);
    EXPECT_EQ(shownValue(), 0x10);
    // Frame 3 while only frame 1 is released stays in the buffer until frame 2 is.
    pixels(3, 1, 0x30);
    EXPECT_EQ(app->fetchVoraBlocks(), PDL_WAIT_SYNC);
    EXPECT_EQ(app->curFrame, 1);
    EXPECT_EQ(release(2), PDL_WAIT_SYNC);
    EXPECT_EQ(app->curFrame, 3);
    // Frame 3 is in and reported; it waits for its own release while frame 1 is shown.
    EXPECT_EQ(shownValue(), 0x10);
    EXPECT_EQ(release(3), PDL_WAIT_DATA);
    EXPECT_EQ(shownValue(), 0x30);
}

TEST_F(downloaderTest, clearedLayoutWithSyncWaitsForTheNextSwap)
{
    start(true);
    app->enqueConfig("0 0 128 128 1 0");
    app->enqueConfig("0 0 0 0 0 0");
    pixels(1, 1);
    app->fetchVoraBlocks();
    release(1);
    ASSERT_TRUE(app->montagePairs[0].active);
    control(voraBlockGroup::CONFIG_UPDATE, 2, 2);
    app->fetchVoraBlocks();
    EXPECT_TRUE(app->montagePairs[0].active);  // still shown
    EXPECT_TRUE(app->montagePairs[0].clearPending);
    release(2);
    EXPECT_FALSE(app->montagePairs[0].active);
    EXPECT_EQ(display->montages[0][0], nullptr);
}

TEST_F(downloaderTest, bandwidthFiguresCoverTheReportInterval)
{
    start(false);
    app->enqueConfig("0 0 128 128 1 0");
    pixels(1, 1);
    app->fetchVoraBlocks();
    char* rate = nullptr;
    char* bandwidth = nullptr;
    app->evalPerformance(&rate, &bandwidth);
    EXPECT_EQ(rate, nullptr);  // less than a second so far
    EXPECT_EQ(bandwidth, nullptr);
    // Two seconds with fifty million bytes and nothing missing.
    app->perfTimer.startTime -= 2000000;
    app->bytesReceived = 50000000;
    app->missingBytes = 0;
    // The figures divide by the timer's reading, which also holds the real time the test takes:
    // it lies between these two bounds.
    voraTimer probe;
    probe.reset();
    double shortest = app->perfTimer.getTimeUS();
    ASSERT_GE(shortest, 2000000.0);
    app->evalPerformance(&rate, &bandwidth);
    double longest = shortest + probe.getTimeUS();
    ASSERT_NE(bandwidth, nullptr);
    ASSERT_NE(rate, nullptr);
    int id = 0, expected = 0;
    float received = 0, missing = -1, fps = 0;
    ASSERT_EQ(sscanf(bandwidth, "%d %f %f %d", &id, &received, &missing, &expected), 4) << bandwidth;
    EXPECT_EQ(id, 3);
    // Printed with two decimals.
    EXPECT_LE(received, 50000000 * 8.0 / shortest + 0.005);
    EXPECT_GE(received, 50000000 * 8.0 / longest - 0.005);
    EXPECT_FLOAT_EQ(missing, 0);
    EXPECT_EQ(expected, 4 * BLOCK_BYTES);
    ASSERT_EQ(sscanf(rate, "%d %f", &id, &fps), 2);
    EXPECT_LE(fps, 1000000.0 / shortest + 1e-6);
    EXPECT_GE(fps, 1000000.0 / longest - 1e-6);
    delete[] rate;
    delete[] bandwidth;
}

}  // namespace

// Under a move the wall may release a frame without this node's report (its node count
// changed), or pass over the frame waiting here: a whole frame is shown either way, and a
// release older than one already applied changes nothing.
TEST_F(downloaderTest, wholeFramesAreShownWhenTheWallMovesPastThem)
{
    start(true);
    app->enqueConfig("0 0 128 128 1 0");
    pixels(1, 1);
    app->fetchVoraBlocks();
    release(1);
    ASSERT_TRUE(app->montagePairs[0].montage->visible);

    // Frame 2 is released before it is whole here: it is shown once complete.
    release(2);
    display->dirty = false;
    pixels(2, 1);
    EXPECT_EQ(app->fetchVoraBlocks(), PDL_WAIT_DATA);
    EXPECT_EQ(app->curFrame, 2);
    EXPECT_TRUE(display->dirty);

    // Frame 3 waits for its release; the wall releases 4: frame 3 is shown.
    pixels(3, 1);
    EXPECT_EQ(app->fetchVoraBlocks(), PDL_WAIT_SYNC);
    display->dirty = false;
    release(4);
    EXPECT_TRUE(display->dirty);

    // A late release of frame 3 neither moves the sync frame back nor shows anything.
    display->dirty = false;
    release(3);
    EXPECT_EQ(app->syncFrame, 4);
    EXPECT_FALSE(display->dirty);

    // Behind the wall (a node that came back): frame 5 waits while the wall is at 9.
    // Frame 5 is shown, 6 to 8 are passed over unreported, 9 is shown as it completes,
    // and 10 waits for its release again.
    pixels(5, 1);
    EXPECT_EQ(app->fetchVoraBlocks(), PDL_WAIT_SYNC);
    release(9);
    for (int frame = 6; frame <= 9; frame++) {
        pixels(frame, 1);
        display->dirty = false;
        EXPECT_EQ(app->fetchVoraBlocks(), PDL_WAIT_DATA) << frame;
        EXPECT_EQ(app->curFrame, frame);
    }
    EXPECT_TRUE(display->dirty) << "frame 9 is shown";
    // The release of 9 sent again for that node swaps nothing a second time.
    display->dirty = false;
    release(9);
    EXPECT_FALSE(display->dirty);
    pixels(10, 1);
    EXPECT_EQ(app->fetchVoraBlocks(), PDL_WAIT_SYNC);
    EXPECT_EQ(app->curFrame, 10);
}

// Without frame sync at a node with refresh ticks, the main thread takes one whole frame and
// then serves its queue (a sender that never pauses must not keep the ticks waiting); the
// texture gets the first frame after a tick at once and the newest whole one at the tick,
// never a frame that is only partly in.
TEST_F(downloaderTest, unsyncedFramesGoToTheTextureAtMostTwicePerTick)
{
    start(false, 0, 1);  // groups of one block: the buffer holds more than one
    app->enqueConfig("0 0 128 128 1 0");
    cornerBlock(1, 0x10);
    control(voraBlockGroup::END_FRAME, 1, 1);
    cornerBlock(2, 0x20);
    EXPECT_EQ(app->fetchVoraBlocks(), PDL_WAIT_DATA);
    EXPECT_EQ(app->curFrame, 1);
    EXPECT_NE(app->blockBuf->front(), nullptr);   // frame 2 waits
    EXPECT_EQ(takeEvents(EVENT_FRAME_READY), 1);  // for the queue to be served
    EXPECT_TRUE(app->montagePairs[0].montage->visible);
    EXPECT_EQ(shownValue(), 0x10);

    app->fetchVoraBlocks();
    control(voraBlockGroup::END_FRAME, 2, 1);
    app->fetchVoraBlocks();
    cornerBlock(3, 0x30);
    control(voraBlockGroup::END_FRAME, 3, 1);
    app->fetchVoraBlocks();
    EXPECT_EQ(app->curFrame, 3);
    EXPECT_EQ(shownValue(), 0x10);  // frames 2 and 3 wait for the tick
    app->refreshTick();
    EXPECT_EQ(shownValue(), 0x30);  // the newest whole frame; frame 2 never went up

    // The first frame after the tick goes up at once. Of the one after the next, only a
    // part is in at the tick: the texture keeps what it had.
    cornerBlock(4, 0x40);
    control(voraBlockGroup::END_FRAME, 4, 1);
    app->fetchVoraBlocks();
    EXPECT_EQ(shownValue(), 0x40);
    cornerBlock(5, 0x50);
    control(voraBlockGroup::END_FRAME, 5, 1);
    app->fetchVoraBlocks();
    cornerBlock(6, 0x60);
    EXPECT_EQ(app->fetchVoraBlocks(), PDL_WAIT_DATA);
    app->refreshTick();
    EXPECT_EQ(shownValue(), 0x40);
    takeEvents(EVENT_FRAME_READY);
}
