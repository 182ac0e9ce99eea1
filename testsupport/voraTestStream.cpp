// Known-pixel frames through a transport and back, for the transport and receiver tests.
#include "voraTestStream.h"

#include <cstring>
#include <thread>

// Sends frames whose bytes can all be recomputed through a transport and checks what arrives. The
// sender fills a frame from testPixel, cuts it into blocks and ends with a control group; the
// assembler copies blocks into its image until that group arrives, and mismatches then compares
// the image with testPixel. crossFrame runs both ends at once. Both sides need the same frame and
// block sizes, because the assembler finds a block's place by looking its ID up in its own
// partition.
voraNwConfig testGroupConfig(int blockSide, int blocksPerGroup)
{
    voraNwConfig cfg;
    // For blockSide 64 and 4 blocks per group this is 64 * 64 * 3 = 12288 pixel bytes plus the
    // header, and a group is four times that.
    cfg.blockSize = blockSide * blockSide * 3 + VORA_BLOCK_HEADER_SIZE;
    cfg.groupSize = cfg.blockSize * blocksPerGroup;
    return cfg;
}

testCrossing crossFrame(testFrameSender& source, streamProtocol& sender, int receiverIndex, testFrameAssembler& sink,
                        streamProtocol& receiver, int senderIndex, voraBlockGroup& group, int frameID, int configID)
{
    testCrossing seen;
    // Sending overlaps with receiving, so a frame larger than the transport can buffer does not
    // wait for a reader that has not started.
    std::thread writer([&] { seen.sent = source.sendFrame(sender, receiverIndex, frameID, configID); });
    seen.placed = sink.receiveFrame(receiver, senderIndex, group, seen.ended);
    // The thread writes seen.sent by reference, so seen is complete only after the join.
    writer.join();
    return seen;
}

unsigned char testPixel(int frame, int c, int r, int channel)
{
    // The sum wraps at 256: frame 1, c 10, r 20, channel 2 give 70 + 260 + 142 + 29 = 501, stored
    // as 245. The frame term shifts each byte by 29 per frame, so pixels left from the frame
    // before count as mismatches.
    return (unsigned char)(c * 7 + r * 13 + channel * 71 + frame * 29);
}

testFrameSender::testFrameSender(int width, int height, int blockWidth, int blockHeight, int poolBlocks)
    : frame(width, height, 3), partition(blockWidth, blockHeight, width, height),
      bytesPerBlock(blockWidth * blockHeight * 3 + VORA_BLOCK_HEADER_SIZE)
{
    frame.initFrame(partition);
    pool.reset(new voraBlockGroup(bytesPerBlock, bytesPerBlock * poolBlocks,
                                  voraBlockGroup::OWN_BLOCKS | voraBlockGroup::RING_QUEUE));
}

int testFrameSender::sendFrame(streamProtocol& nw, int receiver, int frameID, int configID)
{
    for (int r = 0; r < frame.height; r++)
        for (int c = 0; c < frame.width; c++)
            for (int k = 0; k < 3; k++)
                frame.pixels[(long)r * frame.lineBytes + c * 3 + k] = (char)testPixel(frameID, c, r, k);
    int sent = 0;
    for (;;) {
        voraPixelBlock* block = pool->front();
        if (block == nullptr)
            return -1;
        pool->next();
        int more = frame.extractPixelBlock(block, 1);
        block->frameID = frameID;
        block->refCount = 1;
        block->updateBufferHeader();
        if (nw.sendGrp(receiver, block, configID) < 0)
            return -1;
        sent++;
        // A result of 0 comes with the last block, which still had to be sent, hence the test
        // after sendGrp.
        if (more == 0)
            break;
    }
    if (nw.sendControl(receiver, frameID, configID) < 0)
        return -1;
    return sent;
}

testFrameAssembler::testFrameAssembler(int w, int h, int blockWidth, int blockHeight)
    : width(w), height(h), partition(blockWidth, blockHeight, w, h), image((size_t)w * h * 3, 0)
{
}

int testFrameAssembler::receiveFrame(streamProtocol& nw, int sender, voraBlockGroup& group, int& frameOut)
{
    int placed = 0;
    for (;;) {
        if (nw.recvGrp(sender, &group) <= 0)
            return -1;
        if (group.type != voraBlockGroup::PIXEL_DATA) {
            frameOut = group.frameID;
            return placed;
        }
        int blocks = placeGroup(group);
        if (blocks < 0)
            return -1;
        placed += blocks;
    }
}

int testFrameAssembler::placeGroup(voraBlockGroup& group)
{
    for (int i = 0; i < group.blockNum; i++) {
        voraPixelBlock* block = group[i];
        voraPixelBlock cell(VORA_BLOCK_HEADER_SIZE);
        if (block == nullptr || partition.getBlock(block->blockID, &cell) != 0)
            return -1;
        // The block's x and y are offsets inside its cell: a cell at 128 and a block x of 16 give
        // column 144.
        int x0 = cell.x + block->x;
        int y0 = cell.y + block->y;
        if (x0 < 0 || y0 < 0 || x0 + block->width > width || y0 + block->height > height ||
            (long)block->width * block->height * 3 > block->bufSize - VORA_BLOCK_HEADER_SIZE)
            return -1;
        for (int j = 0; j < block->height; j++)
            std::memcpy(&image[((size_t)(y0 + j) * width + x0) * 3], block->pixels + (long)j * block->width * 3,
                        (size_t)block->width * 3);
    }
    return group.blockNum;
}

// Counts colour bytes, so a pixel wrong in all three channels adds 3.
long testFrameAssembler::mismatches(int frame) const
{
    long bad = 0;
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++)
            for (int k = 0; k < 3; k++)
                if (image[((size_t)r * width + c) * 3 + k] != testPixel(frame, c, r, k))
                    bad++;
    return bad;
}
