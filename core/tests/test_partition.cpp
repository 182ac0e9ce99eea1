// Block grid figures, receiver lists, tile layouts, and cutting frames into blocks in
// both line orientations with every pixel checked, copied at once or later.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "voraBlockFrame.h"
#include "voraBlockPartition.h"
#include "voraCopyBatch.h"

namespace
{

voraRect rect(int x, int y, int w, int h)
{
    voraRect r;
    r.x = x;
    r.y = y;
    r.width = w;
    r.height = h;
    return r;
}

TEST(Partition, GridAndViewportFigures)
{
    voraBlockPartition p(64, 64, 1000, 500);
    // Partial cells count as full ones: 1000 / 64 rounds up to 16 and 500 / 64 to 8. Ids run row
    // by row from y = 0, so 17 is column 1 of row 1.
    EXPECT_EQ(16, p.cols);
    EXPECT_EQ(8, p.rows);
    EXPECT_EQ(128, p.blockNum);
    voraPixelBlock block(200);
    ASSERT_EQ(0, p.getBlock(17, &block));
    EXPECT_EQ(17, block.blockID);
    EXPECT_EQ(64, block.x);
    EXPECT_EQ(64, block.y);
    EXPECT_EQ(-1, p.getBlock(128, &block));

    // The viewport covers x 100..299 and y 30..129, that is columns 1..4 and rows 0..2, 12 blocks
    // together.
    p.setViewPort(rect(100, 30, 200, 100));
    EXPECT_EQ(1, p.firstCol);
    EXPECT_EQ(0, p.firstRow);
    EXPECT_EQ(4, p.visCols);
    EXPECT_EQ(3, p.visRows);
    EXPECT_EQ(12, p.visibleBlockNum);
    EXPECT_EQ(1, p.getVisibleBlockID(0));
    EXPECT_EQ(4, p.getVisibleBlockID(3));
    // Visible indexes run through the viewport row by row, so index 4 starts the second row at 1 +
    // 16 = 17.
    EXPECT_EQ(17, p.getVisibleBlockID(4));
    EXPECT_EQ(-1, p.getVisibleBlockID(12));
    // Block 1 spans x 64..127 and y 0..63. Clipped to the viewport it starts at (100, 30) and
    // keeps 128 - 100 = 28 columns and 64 - 30 = 34 rows.
    ASSERT_EQ(0, p.getVisibleBlock(0, &block));
    EXPECT_EQ(1, block.blockID);
    EXPECT_EQ(100, block.x);
    EXPECT_EQ(30, block.y);
    EXPECT_EQ(28, block.width);
    EXPECT_EQ(34, block.height);
    // Changes image coordinates into an offset within the block's own cell: 100 - 64 = 36. The
    // call alters the block, so image positions must be read before it.
    p.adjustBlockCoord(&block);
    EXPECT_EQ(36, block.x);
    EXPECT_EQ(30, block.y);
}

TEST(Partition, ViewportBeyondTheImageStaysInsideTheGrid)
{
    voraBlockPartition p(64, 64, 1000, 500);
    // One viewport runs over the far edges, one lies before the origin and one beyond the right
    // edge. Whatever count results, each visible id must index a real block.
    for (const voraRect& r : {rect(900, 400, 500, 500), rect(-100, -100, 50, 50), rect(2000, 0, 10, 10)}) {
        p.setViewPort(r);
        for (int i = 0; i < p.visibleBlockNum; i++) {
            int id = p.getVisibleBlockID(i);
            ASSERT_GE(id, 0);
            ASSERT_LT(id, p.blockNum);
        }
    }
    // A zero block width cannot be divided by, so the grid is empty, and a later viewport must not
    // revive it.
    voraBlockPartition zero(0, 64, 1000, 500);
    EXPECT_EQ(0, zero.blockNum);
    zero.setViewPort(rect(0, 0, 100, 100));
    EXPECT_EQ(0, zero.visibleBlockNum);
}

TEST(Partition, ReceiverListsKeepOneEntryPerReceiver)
{
    voraBlockPartition p(64, 64, 1000, 500);
    EXPECT_EQ(nullptr, p.getBlockMap(1));
    // Before initBlockTable() there is no table, so nothing is inserted. The entry is handed over
    // with a bare new and not deleted here, so the call has to own it even when it returns 0.
    EXPECT_EQ(0, p.insertBlockMap(new pixelBlockMap(1, 3)));
    p.initBlockTable();
    // Returns the number of entries added, one for each of the 4 x 3 blocks in view. Inserting
    // receiver 3 at block 1 again therefore adds 0.
    EXPECT_EQ(12, p.setStreamInfo(3, rect(100, 30, 200, 100)));
    EXPECT_EQ(0, p.insertBlockMap(new pixelBlockMap(1, 3)));
    EXPECT_EQ(12, p.mapCount);
    // The range end 500 is cut to the last block, 127, giving 128 entries. A range that runs
    // backwards, as on the next call, is refused.
    EXPECT_EQ(128, p.setStreamInfo(5, 0, 500));
    EXPECT_EQ(-1, p.setStreamInfo(5, 9, 2));
    pixelBlockMap* head = p.getBlockMap(1);
    ASSERT_NE(nullptr, head);
    // The list keeps insertion order, with receiver 3 ahead of 5, and its head carries the count.
    EXPECT_EQ(2, head->count);
    EXPECT_EQ(3, head->rcvID);
    ASSERT_NE(nullptr, head->next);
    EXPECT_EQ(5, head->next->rcvID);
    EXPECT_EQ(1, p.getBlockMap(0)->count);
    // mapCount counts blocks that have a list, not entries: 12 + 128 entries still make 128.
    EXPECT_EQ(128, p.mapCount);

    // The copy needs lists of its own, because clearing the original releases the entries it
    // holds.
    voraBlockPartition copy(p);
    p.clearBlockTable();
    EXPECT_EQ(nullptr, p.getBlockMap(1));
    EXPECT_EQ(2, copy.getBlockMap(1)->count);
}

TEST(Partition, TileTableAndTileLayout)
{
    voraBlockPartition p(64, 64, 1000, 500);
    p.initBlockTable();
    p.windowRect = rect(1000, 0, 500, 250);
    // The 500 x 250 window shows the 1000 x 500 image, so window pixels count double: the tile
    // starts 250 into the window, which is 500 in the image, and column 500 / 64 = 7.
    ASSERT_EQ(0, p.setTileLayout(rect(1250, 0, 250, 250)));
    EXPECT_EQ(500, p.viewPort.x);
    EXPECT_EQ(500, p.viewPort.width);
    EXPECT_EQ(500, p.viewPort.height);
    EXPECT_EQ(7, p.firstCol);
    EXPECT_EQ(p.visibleBlockNum, p.genBlockTable(2));
    // Index visCols + 1 is the second block of the second row. Its position is counted in whole
    // cells from the first visible block, hence 64 and 64, not from the viewport's edge at 500.
    auto* entry = dynamic_cast<tileBlockMap*>(p.getBlockMap(p.getVisibleBlockID(p.visCols + 1)));
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(2, entry->rcvID);
    EXPECT_EQ(64, entry->x);
    EXPECT_EQ(64, entry->y);
    // The scale comes from the window size, so an empty window is refused.
    p.windowRect = rect(0, 0, 0, 0);
    EXPECT_EQ(-1, p.setTileLayout(rect(0, 0, 10, 10)));
}

// Image pixel value at column c, row r (rows counted upward from y = 0).
unsigned char shade(int c, int r, int channel) { return (unsigned char)(c * 3 + r * 11 + channel * 101); }

// With orientation 1 the first line in the buffer is the bottom row of the image; otherwise the
// first line is the top row. Either way shade() sees the same image coordinates, so one set of
// expected pixels serves both.
void fillFrame(voraBlockFrame& frame, int orientation)
{
    for (int r = 0; r < frame.height; r++) {
        int line = orientation == 1 ? r : frame.height - 1 - r;
        for (int c = 0; c < frame.width; c++)
            for (int k = 0; k < 3; k++)
                frame.pixels[(long)line * frame.lineBytes + c * 3 + k] = shade(c, r, k);
    }
}

TEST(BlockFrame, ExtractsEveryPixelInBothOrientations)
{
    for (int orientation : {1, 0}) {
        // Sizes that do not divide by 64 give clipped cells: columns of 64, 64 and 2 pixels, rows
        // of 64 and 6. Lines are 130 * 3 = 390 bytes, without padding.
        voraBlockFrame frame(130, 70, 3);
        voraBlockPartition grid(64, 64, 130, 70);
        frame.initFrame(grid);
        ASSERT_EQ(6, frame.partition.visibleBlockNum);
        ASSERT_EQ(390, frame.lineBytes);
        fillFrame(frame, orientation);
        std::vector<int> results;
        for (int n = 0; n < 6; n++) {
            // The buffer size includes the 128 byte header ahead of the pixels.
            voraPixelBlock block(64 * 64 * 3 + 128);
            // Each call takes the next block and returns 1 while more remain. The last returns 0
            // and sets the cursor back, so the next call starts over.
            results.push_back(frame.extractPixelBlock(&block, orientation));
            int cellX = 64 * (block.blockID % 3);
            int cellY = 64 * (block.blockID / 3);
            EXPECT_EQ(0, block.x);
            EXPECT_EQ(0, block.y);
            EXPECT_EQ(cellX + 64 <= 130 ? 64 : 130 - cellX, block.width);
            EXPECT_EQ(cellY + 64 <= 70 ? 64 : 70 - cellY, block.height);
            // Block pixels run from the block's bottom row upward.
            const unsigned char* px = reinterpret_cast<unsigned char*>(block.pixels);
            for (int j = 0; j < block.height; j++)
                for (int i = 0; i < block.width; i++)
                    for (int k = 0; k < 3; k++)
                        ASSERT_EQ(shade(cellX + i, cellY + j, k), px[(j * block.width + i) * 3 + k])
                            << "orientation " << orientation << " block " << block.blockID;
        }
        EXPECT_EQ((std::vector<int>{1, 1, 1, 1, 1, 0}), results);
        EXPECT_EQ(0, frame.blockCursor);
    }
}

TEST(BlockFrame, FirstBlockStartsWithFirstOrLastLine)
{
    voraBlockFrame frame(64, 64, 3);
    frame.initFrame(voraBlockPartition(64, 64, 64, 64));
    // Marks each line with its own number, so the first pixel of the block tells which buffer line
    // was read first.
    for (int line = 0; line < 64; line++)
        frame.pixels[(long)line * frame.lineBytes] = (char)line;
    voraPixelBlock block(64 * 64 * 3 + 128);
    EXPECT_EQ(0, frame.extractPixelBlock(&block, 1));
    EXPECT_EQ(0, block.pixels[0]);
    EXPECT_EQ(0, frame.extractPixelBlock(&block, 0));
    EXPECT_EQ(63, block.pixels[0]);
}

TEST(BlockFrame, FrameAwayFromTheOriginReadsItsOwnBuffer)
{
    // A node holding columns 64..127 of a 192 x 64 image.
    voraBlockFrame frame(64, 64, 3);
    // The position has to be set before initFrame(), which picks the blocks this frame holds.
    // Block 1 covers columns 64..127, yet its pixels start at byte 0 of the buffer.
    frame.x = 64;
    frame.initFrame(voraBlockPartition(64, 64, 192, 64));
    ASSERT_EQ(1, frame.partition.visibleBlockNum);
    for (int i = 0; i < 64 * 64 * 3; i++)
        frame.pixels[i] = (char)(i % 251);
    voraPixelBlock block(64 * 64 * 3 + 128);
    EXPECT_EQ(0, frame.extractPixelBlock(&block, 1));
    EXPECT_EQ(1, block.blockID);
    for (int i = 0; i < 64 * 64 * 3; i++)
        ASSERT_EQ((char)(i % 251), block.pixels[i]);

    voraPixelBlock tooSmall(1000);
    frame.extractPixelBlock(&tooSmall, 1);
    EXPECT_EQ(-1, frame.extractPixelBlock(nullptr, 1));
}

TEST(BlockFrame, DeferredCopyGivesTheBytesOfACopyMadeAtOnce)
{
    // Clipped edge blocks and both orientations: what a deferred block holds once copied is
    // what the same block copied at once holds, header and pixels.
    const int blockBytes = 64 * 64 * 3 + 128;
    for (int orientation : {1, 0}) {
        voraBlockFrame frame(130, 70, 3);
        frame.initFrame(voraBlockPartition(64, 64, 130, 70));
        fillFrame(frame, orientation);
        // Declared before the blocks, so it is destroyed after them and outlives any copy still
        // registered with it.
        voraCopyBatch batch;
        std::vector<std::unique_ptr<voraPixelBlock>> now, later;
        for (int n = 0; n < 6; n++) {
            now.emplace_back(new voraPixelBlock(blockBytes));
            frame.extractPixelBlock(now.back().get(), orientation);
        }
        for (int n = 0; n < 6; n++) {
            // The first six calls brought the cursor back to the start, so later[n] is the same
            // block as now[n].
            later.emplace_back(new voraPixelBlock(blockBytes));
            std::memset(later.back()->pixels, 0x5a, blockBytes - 128);
            frame.extractPixelBlock(later.back().get(), orientation, &batch);
        }
        EXPECT_EQ(6, batch.outstanding());
        EXPECT_EQ(0x5a, (unsigned char)later[0]->pixels[0]) << "nothing is copied before it is asked for";
        for (int n = 0; n < 6; n++) {
            voraPixelBlock& a = *now[n];
            voraPixelBlock& b = *later[n];
            b.finishCopy();
            // The header fields reach the buffer only through this call, and memcmp below compares
            // header and pixels together.
            a.updateBufferHeader();
            b.updateBufferHeader();
            // Compares only the header and the clipped pixels; behind them one buffer still holds
            // the 0x5a filling.
            long used = 128 + (long)a.width * a.height * 3;
            EXPECT_EQ(0, std::memcmp(a.buffer, b.buffer, used)) << "orientation " << orientation << " block " << n;
            EXPECT_FALSE(b.tryCopy()) << "made once";
        }
        EXPECT_EQ(0, batch.outstanding());
        EXPECT_TRUE(batch.waitAll(0));
    }
}

TEST(BlockFrame, DeferredCopyIsMadeOnceByTheThreadsThatShareIt)
{
    const int blockBytes = 64 * 64 * 3 + 128;
    voraBlockFrame frame(64, 64, 3);
    frame.initFrame(voraBlockPartition(64, 64, 64, 64));
    fillFrame(frame, 1);
    voraPixelBlock copied(blockBytes);
    frame.extractPixelBlock(&copied, 1);
    for (int round = 0; round < 50; round++) {
        voraCopyBatch batch;
        voraPixelBlock shared(blockBytes);
        frame.extractPixelBlock(&shared, 1, &batch);
        // Two connections of receivers that show the same block, and the network thread.
        std::thread first([&] { shared.finishCopy(); });
        std::thread second([&] { shared.finishCopy(); });
        // Any of the three threads may win the copy, so the result of tryCopy() is ignored. The
        // rounds are repeated to vary who gets there first; the count must end at 0 and the pixels
        // be whole each time.
        shared.tryCopy();
        first.join();
        second.join();
        ASSERT_EQ(0, batch.outstanding()) << "round " << round;
        ASSERT_EQ(0, std::memcmp(copied.pixels, shared.pixels, 64 * 64 * 3)) << "round " << round;
    }

    // A block that goes to nobody is settled without a copy; a block copied at once has
    // nothing left to copy, even after a deferred use.
    voraCopyBatch batch;
    voraPixelBlock unused(blockBytes);
    std::memset(unused.pixels, 0x5a, blockBytes - 128);
    frame.extractPixelBlock(&unused, 1, &batch);
    // The batch must be settled here as well, or a waiter would stay until its timeout for a block
    // nobody sends. The filling shows that no pixel was written.
    unused.dropCopy();
    EXPECT_EQ(0, batch.outstanding());
    EXPECT_EQ(0x5a, (unsigned char)unused.pixels[0]);
    frame.extractPixelBlock(&unused, 1, &batch);
    // Copying at once replaces the pending copy from the line above, so tryCopy() finds nothing
    // left to do.
    frame.extractPixelBlock(&unused, 1);
    EXPECT_FALSE(unused.tryCopy());
    EXPECT_EQ(0, std::memcmp(copied.pixels, unused.pixels, 64 * 64 * 3));
}

TEST(CopyBatch, WaitEndsWithTheLastCopyOrAtItsTimeout)
{
    voraCopyBatch batch;
    EXPECT_TRUE(batch.waitAll(0));
    batch.add();
    batch.add();
    // Two copies are pending and no thread is there to finish them, so only the timeout can end
    // this wait.
    EXPECT_FALSE(batch.waitAll(10));
    std::thread copier([&] {
        batch.done();
        // The pause leaves one copy open for a while; a wait that ended on the first done() would
        // return with work outstanding.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        batch.done();
    });
    // The long limit only bounds a failing run; normally the second done() ends the wait.
    EXPECT_TRUE(batch.waitAll(5000));
    copier.join();
    EXPECT_EQ(0, batch.outstanding());
}

}  // namespace
