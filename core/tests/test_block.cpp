// Pixel and audio block headers: the exact text, reading it back, and headers from a
// peer that are not what they claim.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "voraBlock.h"

namespace
{

TEST(PixelBlockHeader, WritesTextThenZeros)
{
    voraPixelBlock block(12416);
    block.x = 128;
    block.y = 64;
    block.width = 64;
    block.height = 64;
    block.frameID = 7;
    block.blockID = 12;
    // The filler makes old bytes visible: the header write has to clear everything from the end of
    // the text up to byte 128, not just add one terminator.
    std::memset(block.buffer, 'x', 128);
    ASSERT_EQ(0, block.updateBufferHeader());
    // The order is buffer size, flag, x, y, width, height, frameID and blockID.
    const std::string text = "12416 1 128 64 64 64 7 12";
    EXPECT_EQ(text, std::string(block.buffer));
    for (size_t i = text.size(); i < 128; i++)
        ASSERT_EQ(0, block.buffer[i]) << "byte " << i;

    voraPixelBlock back(12416);
    // Only the 128 header bytes move across, so every value checked below must have come from the
    // text.
    std::memcpy(back.buffer, block.buffer, 128);
    ASSERT_EQ(1, back.updateBlockConfig());
    EXPECT_EQ(128, back.x);
    EXPECT_EQ(64, back.y);
    EXPECT_EQ(64, back.width);
    EXPECT_EQ(64, back.height);
    EXPECT_EQ(7, back.frameID);
    EXPECT_EQ(12, back.blockID);
    EXPECT_EQ(1, back.flag);
}

TEST(PixelBlockHeader, CopyConstructorReadsHeaderBack)
{
    voraPixelBlock block(300);
    block.width = 5;
    block.blockID = 3;
    block.frameID = 9;
    // The header text has to be current before the copy is made, because the copy takes its fields
    // from there. The pixel set afterwards shows that the bytes behind the header are copied as
    // well.
    block.updateBufferHeader();
    block.pixels[0] = 42;
    voraPixelBlock copy(block);
    EXPECT_EQ(300, copy.bufSize);
    EXPECT_EQ(5, copy.width);
    EXPECT_EQ(3, copy.blockID);
    EXPECT_EQ(9, copy.frameID);
    EXPECT_EQ(42, copy.pixels[0]);
    // With a shared buffer, a write through one block would change the other.
    EXPECT_NE(block.buffer, copy.buffer);
}

TEST(PixelBlockHeader, PeerHeadersCannotReachBeyondTheBuffer)
{
    struct Case {
        const char* name;
        std::string header;
        int parsed;
    };
    // The oversized claim still parses, because its eight numbers are well formed; what matters is
    // that bufSize stays 200 afterwards.
    const Case cases[] = {
        {"no terminator anywhere", std::string(128, '7'), 0},
        {"size larger than the buffer", "999999999 1 0 0 64 64 1 1", 1},
        {"not numbers", "hello world", 0},
        {"too few numbers", "200 1 0 0", 0},
    };
    for (const Case& c : cases) {
        voraPixelBlock block(200);
        // With digits in the whole buffer, the 128 sevens run on into fives without a zero byte,
        // so a reader that ignores the header's end would leave the buffer.
        std::memset(block.buffer, '5', 200);
        std::memcpy(block.buffer, c.header.data(), c.header.size() < 128 ? c.header.size() : 128);
        // Without this zero, the fives behind a short header would join its last word or number.
        if (c.header.size() < 128)
            block.buffer[c.header.size()] = '\0';
        EXPECT_EQ(c.parsed, block.updateBlockConfig()) << c.name;
        EXPECT_EQ(200, block.bufSize) << c.name;
    }
}

TEST(PixelBlock, WithoutBufferRefusesHeaders)
{
    voraPixelBlock block(256);
    block.releaseBuffer();
    EXPECT_EQ(nullptr, block.buffer);
    // The two calls report a missing buffer differently: writing gives -1, while reading gives 0,
    // the same as for a header that does not parse.
    EXPECT_EQ(-1, block.updateBufferHeader());
    EXPECT_EQ(0, block.updateBlockConfig());
}

TEST(PixelData, InitBufferSizesFromRectangleAndCompression)
{
    struct Case {
        int width, height, bytes;
        float comp;
        int expected;  // buffer bytes, or -1
    };
    // The size is width * height * bytes, divided by both compression factors, plus the 128-byte
    // header. The second case is 32768 / 16 = 2048, so 2176 in all. An empty rectangle is refused
    // instead of getting a buffer with only a header.
    const Case cases[] = {
        {64, 64, 3, 1.0f, 64 * 64 * 3 + 128},
        {64, 64, 8, 4.0f, 64 * 64 * 8 / 16 + 128},
        {3, 3, 8, 4.0f, 5 + 128},  // 72 / 16 = 4.5 rounds up
        {0, 64, 3, 1.0f, -1},
    };
    for (const Case& c : cases) {
        // The block starts with room for a header only, so initBuffer has to replace the buffer
        // and move pixels to the new one.
        voraPixelBlock block(128);
        block.width = c.width;
        block.height = c.height;
        block.bytesPerPixel = c.bytes;
        block.compX = block.compY = c.comp;
        int r = block.initBuffer();
        if (c.expected < 0) {
            EXPECT_EQ(-1, r);
        } else {
            ASSERT_EQ(0, r);
            EXPECT_EQ(c.expected, block.bufSize);
            EXPECT_EQ(block.buffer + 128, block.pixels);
        }
    }
}

TEST(AudioBlockHeader, RoundTripWithWideRateAndTrailingText)
{
    voraAudioBlock block;
    ASSERT_EQ(0, block.initBuffer(1152));
    EXPECT_EQ(block.buffer + 128, block.data);
    block.sampleFmt = VORA_SAMPLE_INT16;
    // Five billion does not fit in 32 bits, so a rate narrowed anywhere on the way out or back
    // would show.
    block.sampleRate = 5000000000LL;
    block.channels = 2;
    block.framesPerBuffer = 256;
    block.frameID = 11;
    block.gFrameID = 12;
    block.tileID = 3;
    block.extra = -1;
    ASSERT_EQ(0, block.updateBufferHeader());
    // The last seven numbers are rate, channels, frames per buffer, frameID, gFrameID, tileID and
    // extra.
    EXPECT_STREQ("1152 5 1 5000000000 2 256 11 12 3 -1", block.buffer);

    voraAudioBlock back;
    back.initBuffer(1152);
    // Text after the last number is kept: headerRest points at its first word, past the blank.
    std::strcpy(back.buffer, "1152 5 1 5000000000 2 256 11 12 3 -1 tail text");
    ASSERT_EQ(1, back.updateBlockConfig());
    EXPECT_EQ(5000000000LL, back.sampleRate);
    EXPECT_EQ(VORA_SAMPLE_INT16, back.sampleFmt);
    EXPECT_EQ(256, back.framesPerBuffer);
    EXPECT_EQ(12, back.getgFrameID());
    EXPECT_EQ(3, back.getTileID());
    ASSERT_NE(nullptr, back.headerRest);
    EXPECT_STREQ("tail text", back.headerRest);

    // The same block is used again on purpose: headerRest must go back to null, or it would still
    // point to where the earlier tail began.
    std::strcpy(back.buffer, "1152 5 1 48000 2 256 11 12 3 -1");
    ASSERT_EQ(1, back.updateBlockConfig());
    EXPECT_EQ(nullptr, back.headerRest);
}

}  // namespace
