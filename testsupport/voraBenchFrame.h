// Pixel-stream bytes of one node's share of a frame, as a sender puts them on the wire: groups of
// square RGB blocks cut from a region of the block grid, then the end-of-frame group. The
// benchmarks that drive display nodes directly use it.
#ifndef VORA_BENCH_FRAME_H
#define VORA_BENCH_FRAME_H

#include <vector>

struct voraBenchRegion {
    int block;      // block side in pixels
    int imageCols;  // blocks per row of the whole image (block IDs run row by row)
    int firstCol;   // first block column and row of the region
    int firstRow;
    int blocksX;  // region size in blocks
    int blocksY;
    int groupBlocks;  // blocks per pixel-data group
};

// Each block's pixels are a flat value from its grid place and the frame number.
std::vector<char> voraBenchFrameBytes(const voraBenchRegion& region, int frame);

#endif
