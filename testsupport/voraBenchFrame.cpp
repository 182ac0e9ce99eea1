// Builds the groups and the frame end of one node's share of a benchmark frame.
#include "voraBenchFrame.h"

#include <cstdio>
#include <cstring>

// Lays the whole share out in one byte vector, filling a reusable group buffer block by block and
// appending it whenever it is full. A block of side 64 takes 128 + 64 * 64 * 3 = 12416 bytes.
std::vector<char> voraBenchFrameBytes(const voraBenchRegion& region, int frame)
{
    const int blockBytes = 128 + region.block * region.block * 3;
    std::vector<char> bytes;
    std::vector<char> group(32 + (size_t)blockBytes * region.groupBlocks);
    int inGroup = 0;
    auto flush = [&]() {
        if (inGroup == 0)
            return;
        // The header holds the number of blocks really filled, and only those are copied, so 5
        // blocks in groups of 2 give groups of 2, 2 and 1.
        snprintf(group.data(), 32, "%d %d 1", inGroup, frame);
        bytes.insert(bytes.end(), group.begin(), group.begin() + 32 + (size_t)inGroup * blockBytes);
        inGroup = 0;
    };
    for (int r = 0; r < region.blocksY; r++) {
        for (int c = 0; c < region.blocksX; c++) {
            int col = region.firstCol + c, row = region.firstRow + r;
            char* block = group.data() + 32 + (size_t)inGroup * blockBytes;
            memset(block, 0, 128);
            snprintf(block, 128, "%d %d %d %d %d %d %d %d", blockBytes, 1, col * region.block, row * region.block,
                     region.block, region.block, frame, row * region.imageCols + col);
            memset(block + 128, (col * 8 + row * 4 + frame) & 0xff, (size_t)region.block * region.block * 3);
            if (++inGroup == region.groupBlocks)
                flush();
        }
    }
    // Sends out the last, partly filled group; it adds nothing when the count divides evenly.
    flush();
    char end[32] = {};
    snprintf(end, sizeof(end), "0 %d 1", frame);
    bytes.insert(bytes.end(), end, end + 32);
    return bytes;
}
