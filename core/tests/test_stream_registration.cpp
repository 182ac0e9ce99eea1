// The stream registration text: the writer's bytes, the reader's refusals, and the range and
// size checks a receiver applies before it sizes anything from a registration.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "voraStreamRegistration.h"

namespace
{
// Checks a registration in the two stages a receiver needs: first the text must yield thirteen
// ints, then the ints must describe something that can be received. The helper returns a
// registration whose block size fits its dimensions, 128 header bytes plus three per pixel, so 64
// x 64 gives 12416. The later tests change a field or the dimensions of such a registration, which
// ties each refusal to that change.
voraStreamRegistration window(int w, int h, int blockW, int blockH)
{
    voraStreamRegistration reg;
    reg.winID = 4;
    reg.groupSize = 32768;
    reg.blockBytes = 128 + blockW * blockH * 3;
    reg.blockWidth = blockW;
    reg.blockHeight = blockH;
    reg.imageWidth = w;
    reg.imageHeight = h;
    return reg;
}
}  // namespace

TEST(StreamRegistration, WritesThirteenValuesInA128ByteBufferAndReadsThemBack)
{
    voraStreamRegistration reg = window(640, 480, 64, 64);
    reg.streamType = VORA_BLOCK_NO_SYNC;
    reg.frameRate = 60;
    reg.nodeNum = 2;
    reg.asyncUpdate = 1;
    reg.regExtra = 9;
    char buf[VORA_REG_MSG_SIZE];
    // Filled with x so that the loop below can tell that format clears everything after the text,
    // not just one terminating byte.
    std::memset(buf, 'x', sizeof(buf));
    ASSERT_EQ(reg.format(buf, sizeof(buf)), 0);
    // In order: stream type, frame rate, window, group size, block bytes, senders, pixel format,
    // block width and height, image width and height, asyncUpdate, regExtra. The 5 is the default
    // format, which window leaves alone.
    EXPECT_STREQ(buf, "100 60 4 32768 12416 2 5 64 64 640 480 1 9");
    for (size_t i = std::strlen(buf); i < sizeof(buf); i++)
        ASSERT_EQ(buf[i], '\0') << i;

    voraStreamRegistration back;
    ASSERT_EQ(back.parse(buf), 0);
    EXPECT_EQ(back.text(), reg.text());
    int connIdx = -1;
    // The connection form puts one more int, the connection index, before the thirteen values.
    ASSERT_EQ(back.parseConnection(("17 " + reg.text()).c_str(), connIdx), 0);
    EXPECT_EQ(connIdx, 17);
    EXPECT_EQ(back.nodeNum, 2);

    // Thirteen values of eleven characters each do not fit.
    voraStreamRegistration wide;
    // -2000000000 still fits an int but takes eleven characters: 13 * 11 plus 12 blanks is 155,
    // more than the 128 bytes of the message.
    wide.streamType = wide.frameRate = wide.winID = wide.groupSize = wide.blockBytes = wide.nodeNum = -2000000000;
    wide.pixFmt = wide.blockWidth = wide.blockHeight = wide.imageWidth = wide.imageHeight = -2000000000;
    wide.asyncUpdate = wide.regExtra = -2000000000;
    EXPECT_EQ(wide.format(buf, sizeof(buf)), -1);
    EXPECT_EQ(wide.text(), "");
    char small[64];
    // The text is only 42 characters long and would fit in 64 bytes, so it is the buffer's size
    // that is refused, not the text's length.
    EXPECT_EQ(reg.format(small, sizeof(small)), -1);
}

TEST(StreamRegistration, RefusesTextsThatDoNotHoldThirteenInts)
{
    const char* texts[] = {
        "",
        "100 30 4 32768 12416 1 5 64 64 640 480 0",            // twelve values
        "100 30 4 32768 12416 1 5 64 64 640 x 0 0",            // a word
        "100 30 4 32768 12416 1 5 64 64 640 2147483648 0 0",   // past int
        "100 30 4 32768 12416 1 5 64 64 640 -2147483649 0 0",  // below int
        "100 30 4 32768 12416 1 5 64 64 640 99999999999999999999 0 0",
    };
    for (const char* text : texts) {
        voraStreamRegistration reg;
        // The texts with a bad number hold ten good values before it, window 4 among them. Finding
        // 77 afterwards shows that parse stores nothing until the whole text is accepted.
        reg.winID = 77;
        EXPECT_EQ(reg.parse(text), -1) << text;
        EXPECT_EQ(reg.winID, 77) << "fields stay as they were: " << text;
    }
    voraStreamRegistration reg;
    int connIdx = 5;
    EXPECT_EQ(reg.parse(nullptr), -1);
    // Thirteen values are one too few here: 100 would be taken as the index, leaving twelve.
    EXPECT_EQ(reg.parseConnection("100 30 4 32768 12416 1 5 64 64 640 480 0 0", connIdx), -1);
    EXPECT_EQ(connIdx, 5);
    EXPECT_EQ(reg.parseConnection(nullptr, connIdx), -1);
}

TEST(StreamRegistration, TransferAndGridChecks)
{
    struct Case {
        const char* what;
        // Lambdas without captures convert to plain function pointers, so each row can carry its
        // own change.
        void (*change)(voraStreamRegistration&);
        bool transfer, grid;
    } cases[] = {
        {"a plain window", [](voraStreamRegistration&) {}, true, true},
        {"no senders", [](voraStreamRegistration& r) { r.nodeNum = 0; }, false, true},
        {"too many senders", [](voraStreamRegistration& r) { r.nodeNum = VORA_MAX_STREAMS + 1; }, false, true},
        {"negative window", [](voraStreamRegistration& r) { r.winID = -1; }, false, true},
        {"block of its header alone", [](voraStreamRegistration& r) { r.blockBytes = 128; }, false, true},
        {"group below one block", [](voraStreamRegistration& r) { r.groupSize = r.blockBytes - 1; }, false, true},
        {"more blocks than one read", [](voraStreamRegistration& r) { r.groupSize = 1 << 30; }, false, true},
        {"zero block width", [](voraStreamRegistration& r) { r.blockWidth = 0; }, true, false},
        {"negative image height", [](voraStreamRegistration& r) { r.imageHeight = -480; }, true, false},
    };
    // The two checks are independent: every changed row fails exactly one of them. The group of 1
    // << 30 bytes would mean 86480 blocks of 12416 bytes.
    for (const Case& c : cases) {
        voraStreamRegistration reg = window(640, 480, 64, 64);
        c.change(reg);
        EXPECT_EQ(reg.transferValid(), c.transfer) << c.what;
        EXPECT_EQ(reg.gridValid(), c.grid) << c.what;
    }
}

TEST(StreamRegistration, SizesAreHeldAgainstTheLimitsIn64Bits)
{
    // Longest side, bytes per frame and number of cells. Reaching a limit is allowed: 4096 x 4096
    // in 4 x 4 blocks is 1024 * 1024 cells, exactly 1 << 20, while 16385 is one past the side
    // limit.
    const voraStreamLimits limits{16384, (int64_t)1 << 30, (int64_t)1 << 20};
    struct Case {
        int w, h, blockW, blockH;
        bool refused;
    } cases[] = {
        {1920, 1080, 64, 64, false},
        {16384, 16384, 64, 64, false},  // 768 MiB in format 5
        {16385, 64, 64, 64, true},
        {46341, 46341, 1, 1, true},  // its cell count wraps a 32-bit int
        {1000000, 1000000, 64, 64, true},
        {1000000000, 1000000000, 64, 64, true},
        {2147483647, 2147483647, 1, 1, true},
        {4096, 4096, 1, 1, true},  // 16 million cells
        {4096, 4096, 4, 4, false},
    };
    for (const Case& c : cases) {
        voraStreamRegistration reg = window(c.w, c.h, c.blockW, c.blockH);
        // exceeds returns null when everything fits.
        EXPECT_EQ(reg.exceeds(limits) != nullptr, c.refused) << c.w << "x" << c.h << " in " << c.blockW;
    }
    EXPECT_EQ(window(46341, 46341, 1, 1).blockCount(), (int64_t)46341 * 46341);
    // Partial blocks count as whole ones: 1000 / 64 rounds up to 16 and 500 / 64 to 8, giving 128.
    EXPECT_EQ(window(1000, 500, 64, 64).blockCount(), 128);
    EXPECT_EQ(window(0, 500, 64, 64).blockCount(), 0);
    // DXT1 works on 4 x 4 pixel squares, so 5 x 5 pixels need 2 x 2 of them.
    EXPECT_EQ(voraFrameBytes(PF_DXT1, 5, 5), 4 * getPixelSize(PF_DXT1));
    // Past 2^63 the size saturates instead of wrapping to a small or negative one.
    EXPECT_EQ(voraFrameBytes(PF_RGB888, 2147483647, 2147483647), INT64_MAX);
    EXPECT_EQ(voraFrameBytes(PF_RGB888, -1, 10), 0);
}
