// Throughput of extractPixelBlock over a 1920x1080x3 frame in both line orientations,
// against one memcpy of the same number of bytes. Target: at least 0.5 of memcpy.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "voraBlockFrame.h"
#include "voraUtil.h"

namespace
{
double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}
}  // namespace

int main()
{
    vora::initUtil();
    const int width = 1920, height = 1080, rounds = 200;
    voraBlockFrame frame(width, height, 3);
    voraBlockPartition grid(64, 64, width, height);
    frame.initFrame(grid);
    // Writing every byte also touches the frame's memory before any timing starts.
    for (long i = 0; i < (long)width * height * 3; i++)
        frame.pixels[i] = (char)(i * 31);
    const int blockCount = frame.partition.visibleBlockNum;
    std::vector<voraPixelBlock*> blocks;
    // Room for a full 64x64 block of 3-byte pixels plus 128 bytes: 12288 + 128 = 12416.
    for (int i = 0; i < blockCount; i++)
        blocks.push_back(new voraPixelBlock(64 * 64 * 3 + 128));
    const double bytes = (double)width * height * 3;

    std::vector<char> target((size_t)bytes);
    auto t0 = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; r++) {
        std::memcpy(target.data(), frame.pixels, (size_t)bytes);
        // Makes the compiler assume the copied bytes are read, so it cannot drop the repeated
        // memcpy.
        asm volatile("" : : "r"(target.data()) : "memory");
    }
    double copyRate = bytes * rounds / seconds(t0);
    std::printf("memcpy            : %8.1f MB/s\n", copyRate / 1e6);

    for (int orientation : {1, 0}) {
        t0 = std::chrono::steady_clock::now();
        // Every round overwrites the same blocks, so no allocation is timed.
        for (int r = 0; r < rounds; r++)
            for (int b = 0; b < blockCount; b++)
                frame.extractPixelBlock(blocks[b], orientation);
        // Counts the frame's bytes, as the memcpy rate does, so the ratio is purely one of times:
        // 0.2 s for memcpy against 0.3 s here gives 0.67.
        double rate = bytes * rounds / seconds(t0);
        std::printf("extract orient. %d : %8.1f MB/s  ratio to memcpy %.2f (target >= 0.5)\n", orientation, rate / 1e6,
                    rate / copyRate);
    }
    std::printf("blocks per frame  : %d\n", blockCount);
    // The blocks are owned by this function and freed after the last extraction.
    for (auto* b : blocks)
        delete b;
    return 0;
}
