// Cutting a frame into blocks: one memcpy per block line, with every line checked
// against both buffers; the copy is made at once or left to the thread that writes the block.
#include "voraBlockFrame.h"

#include <cmath>
#include <cstring>

#include "voraUtil.h"

// Hands out the visible blocks of a frame one per call, each with the lines it covers. initFrame
// must run before the first extractPixelBlock and again when the frame's rectangle changes,
// because it sets the viewport, the line size and the cursor that the extraction relies on. The
// caller then repeats extractPixelBlock until it returns 0.
voraBlockFrame::voraBlockFrame(int frameWidth, int frameHeight, int pixelSize, float compressX, float compressY)
{
    width = frameWidth;
    height = frameHeight;
    flag = VORA_PIXEL_BLOCK;
    bytesPerPixel = pixelSize;
    // A factor of zero or less becomes 1, since byte and line counts are later divided by it.
    compX = compressX > 0.0f ? compressX : 1.0f;
    compY = compressY > 0.0f ? compressY : 1.0f;
    initBuffer();
}

int voraBlockFrame::initFrame(const voraBlockPartition& source)
{
    partition = source;
    voraRect self;
    self.x = x;
    self.y = y;
    self.width = width;
    self.height = height;
    self.left = left;
    self.right = right;
    self.bottom = bottom;
    self.top = top;
    self.rotation = rotation;
    partition.setViewPort(self);
    // Rounded up to whole bytes: 3 bytes per pixel at compX 2 give 2, so a line of 1920 pixels
    // takes 3840.
    pixelBytes = (int)std::ceil(bytesPerPixel / compX);
    lineBytes = pixelBytes * width;
    blockCursor = 0;
    return 0;
}

int voraBlockFrame::extractPixelBlock(voraPixelBlock* block, int orientation, voraCopyBatch* deferTo)
{
    if (block == nullptr) {
        vora::printLog("voraBlockFrame::extractPixelBlock : block is NULL");
        return -1;
    }
    if (partition.visibleBlockNum < 1 || pixels == nullptr)
        return -1;
    if (blockCursor >= partition.visibleBlockNum)
        blockCursor = 0;
    partition.getVisibleBlock(blockCursor, block);
    // A block copied now has nothing deferred left from an earlier use.
    block->deferCopy(nullptr, 0, 0, 0, nullptr);

    // Block position inside this frame's buffer.
    int bx = block->x - x;
    int by = block->y - y;
    int lines = (int)std::ceil(block->height / compY);
    long copyBytes = (long)pixelBytes * block->width;
    long column = (long)pixelBytes * bx;
    long frameBytes = (long)bufSize - VORA_BLOCK_HEADER_SIZE;
    long blockBytes = (long)block->bufSize - VORA_BLOCK_HEADER_SIZE;
    int frameLines = (int)std::ceil(height / compY);
    int line;
    int step;
    if (orientation == 1) {
        line = (int)std::ceil(by / compY);
        step = 1;
    } else {
        line = (int)std::ceil((height - by - 1) / compY);
        step = -1;
    }
    bool fits = bx >= 0 && by >= 0 && copyBytes >= 0 && column + copyBytes <= lineBytes &&
                (long)lines * copyBytes <= blockBytes && block->pixels != nullptr;
    if (fits) {
        int lastLine = line + step * (lines - 1);
        // When stepping back, the first line is the highest one, so the two ends are sorted before
        // they are checked against the buffer.
        int low = line < lastLine ? line : lastLine;
        int high = line < lastLine ? lastLine : line;
        fits = low >= 0 && high < frameLines && (long)(high + 1) * lineBytes <= frameBytes;
    }
    if (fits) {
        const char* first = pixels + (long)line * lineBytes + column;
        const long stride = (long)step * lineBytes;
        if (deferTo != nullptr)
            block->deferCopy(first, stride, copyBytes, lines, deferTo);
        else
            voraPixelBlock::copyLines(block->pixels, first, stride, copyBytes, lines);
    } else if (lines > 0) {
        vora::printLog("voraBlockFrame::extractPixelBlock : block %d does not fit the frame", block->blockID);
    }
    // Comes after the copy is set up, because bx and by need the coordinates as getVisibleBlock
    // gave them.
    partition.adjustBlockCoord(block);

    if (++blockCursor >= partition.visibleBlockNum) {
        blockCursor = 0;
        return 0;
    }
    return 1;
}
