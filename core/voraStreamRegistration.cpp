// The stream registration text: written by every pixel sender, read by every receiver, with
// the receiver's range and size checks beside the reader so no receiver sizes from a value
// it has not checked.
#include "voraStreamRegistration.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "voraBlock.h"
#include "voraBlockGroup.h"

namespace
{
// Carries a stream's settings as thirteen integers in a text of fixed order. A sender fills the
// record with fromConfig and writes it with format or text; a receiver reads it with parse, or
// with parseConnection when a connection index comes first. Parsing accepts any ints, so the
// receiver has to run transferValid, gridValid and exceeds before it sizes anything. The order in
// format and the indexes in parse must change together.
const int REG_VALUES = 13;

// Reads one base-10 int at *cursor and moves past it; false when there is none or it does not
// fit an int.
bool readInt(const char*& cursor, int& value)
{
    char* end = nullptr;
    // strtol does not reset errno on success, so an old ERANGE would reject a good number. The INT
    // limits matter where long is wider than int.
    errno = 0;
    long parsed = std::strtol(cursor, &end, 10);
    if (end == cursor || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = (int)parsed;
    cursor = end;
    return true;
}

}  // namespace

voraStreamRegistration voraStreamRegistration::fromConfig(const streamerConfig& config, int winID, int blockBytes)
{
    voraStreamRegistration reg;
    reg.streamType = config.streamType;
    reg.frameRate = config.frameRate;
    reg.winID = winID;
    reg.groupSize = config.groupSize;
    reg.blockBytes = blockBytes;
    reg.nodeNum = config.nodeNum;
    reg.pixFmt = static_cast<int>(config.pixFmt);
    reg.blockWidth = config.blockWidth;
    reg.blockHeight = config.blockHeight;
    reg.imageWidth = config.imageWidth;
    reg.imageHeight = config.imageHeight;
    reg.asyncUpdate = config.asyncUpdate ? 1 : 0;
    reg.regExtra = config.regExtra;
    return reg;
}

// Demands room for the full message size even for short text, because the whole block is zeroed;
// bytes after the text are then NULs and not old memory.
int voraStreamRegistration::format(char* buf, size_t size) const
{
    if (buf == nullptr || size < (size_t)VORA_REG_MSG_SIZE)
        return -1;
    std::memset(buf, 0, VORA_REG_MSG_SIZE);
    int written = std::snprintf(buf, VORA_REG_MSG_SIZE, "%d %d %d %d %d %d %d %d %d %d %d %d %d", streamType, frameRate,
                                winID, groupSize, blockBytes, nodeNum, pixFmt, blockWidth, blockHeight, imageWidth,
                                imageHeight, asyncUpdate, regExtra);
    return written < 0 || written >= VORA_REG_MSG_SIZE ? -1 : 0;
}

std::string voraStreamRegistration::text() const
{
    char buf[VORA_REG_MSG_SIZE];
    return format(buf, sizeof(buf)) == 0 ? std::string(buf) : std::string();
}

int voraStreamRegistration::parse(const char* text)
{
    if (text == nullptr)
        return -1;
    int v[REG_VALUES];
    const char* cursor = text;
    // Values are gathered in a local array, so text that breaks off early leaves the record
    // unchanged. Anything after the thirteenth value is ignored.
    for (int& value : v) {
        if (!readInt(cursor, value))
            return -1;
    }
    streamType = v[0];
    frameRate = v[1];
    winID = v[2];
    groupSize = v[3];
    blockBytes = v[4];
    nodeNum = v[5];
    pixFmt = v[6];
    blockWidth = v[7];
    blockHeight = v[8];
    imageWidth = v[9];
    imageHeight = v[10];
    asyncUpdate = v[11];
    regExtra = v[12];
    return 0;
}

int voraStreamRegistration::parseConnection(const char* text, int& connIdx)
{
    if (text == nullptr)
        return -1;
    const char* cursor = text;
    int index = 0;
    // readInt moves the cursor, so parse starts at the second number. connIdx is set only when all
    // fourteen have been read.
    if (!readInt(cursor, index) || parse(cursor) != 0)
        return -1;
    connIdx = index;
    return 0;
}

bool voraStreamRegistration::transferValid() const
{
    // The test on blockBytes comes before the division that uses it. A group must hold at least
    // one block and no more than maxSlots.
    return winID >= 0 && nodeNum >= 1 && nodeNum <= VORA_MAX_STREAMS && blockBytes > VORA_BLOCK_HEADER_SIZE &&
           groupSize >= blockBytes && groupSize / blockBytes <= voraBlockGroup::maxSlots();
}

bool voraStreamRegistration::gridValid() const
{
    return blockWidth > 0 && blockHeight > 0 && imageWidth > 0 && imageHeight > 0 && groupSize > 0 && blockBytes > 0;
}

int64_t voraFrameBytes(voraPixFmt format, int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    int64_t pixel = getPixelSize(format);
    // Compressed formats are counted in 4 x 4 blocks, rounded up: 10 x 5 pixels take 3 * 2 = 6
    // units.
    int64_t units =
        isCompressedFormat(format) ? (((int64_t)width + 3) / 4) * (((int64_t)height + 3) / 4) : (int64_t)width * height;
    // Two int sides multiply to at most 2^62; the pixel size could still carry that past 2^63.
    return units > INT64_MAX / pixel ? INT64_MAX : units * pixel;
}

int64_t voraStreamRegistration::frameBytes() const
{
    return voraFrameBytes(static_cast<voraPixFmt>(pixFmt), imageWidth, imageHeight);
}

int64_t voraStreamRegistration::blockCount() const
{
    if (blockWidth <= 0 || blockHeight <= 0 || imageWidth <= 0 || imageHeight <= 0)
        return 0;
    // Rounds up so that a partly filled last column counts: width 1000 with blocks of 256 gives 4.
    // Widening first keeps the sum from overflowing int.
    int64_t cols = ((int64_t)imageWidth + blockWidth - 1) / blockWidth;
    int64_t rows = ((int64_t)imageHeight + blockHeight - 1) / blockHeight;
    return cols * rows;
}

// Returns the reason for the first limit passed, or null when all hold. An enormous frame is held
// at INT64_MAX by voraFrameBytes, so it compares as too large and does not wrap to a small number.
const char* voraStreamRegistration::exceeds(const voraStreamLimits& limits) const
{
    if (imageWidth > limits.maxImageSide || imageHeight > limits.maxImageSide)
        return "image larger than this node shows";
    if (frameBytes() > limits.maxFrameBytes)
        return "frame larger than the memory cap";
    if (blockCount() > limits.maxBlocks)
        return "more blocks than the memory cap";
    return nullptr;
}
