// Sizes derived from the stream settings and the checks that keep a stream from dividing
// by zero or being built dead.
#include "streamerConfig.h"

#include "voraBlock.h"
#include "voraBlockGroup.h"
#include "voraUtil.h"

namespace
{
// Largest UDP payload over IPv4: 65535 less the IP and UDP headers.
const int MAX_DATAGRAM_BYTES = 65507;
}  // namespace

int streamerConfig::blockBytes() const
{
    long pixels = static_cast<long>(blockWidth) * blockHeight;
    long bytes = pixels * getPixelSize(pixFmt);
    // Compressed formats count their size per 4x4 block.
    if (isCompressedFormat(pixFmt))
        bytes = pixels / 16 * getPixelSize(pixFmt);
    bytes += VORA_BLOCK_HEADER_SIZE;
    return bytes > 0x7fffffffL ? -1 : static_cast<int>(bytes);
}

int streamerConfig::groupWireBytes() const
{
    int block = blockBytes();
    if (block <= 0 || groupSize < block)
        return -1;
    long bytes = VORA_GROUP_HEADER_SIZE + static_cast<long>(groupSize / block) * block;
    return bytes > 0x7fffffffL ? -1 : static_cast<int>(bytes);
}

int streamerConfig::checkValues() const
{
    int result = 0;
    if (frameRate < 1) {
        vora::printLog("streamerConfig::checkValues : frame rate %d is below 1", frameRate);
        result = -1;
    }
    if (blockWidth < 4 || blockHeight < 4) {
        vora::printLog("streamerConfig::checkValues : block size %d x %d is below 4", blockWidth, blockHeight);
        result = -1;
    } else if (blockBytes() < 0 || groupSize < blockBytes()) {
        vora::printLog("streamerConfig::checkValues : group size %d cannot hold one block of %d bytes", groupSize,
                       blockBytes());
        result = -1;
    } else if (nwProtocol == 1 && groupWireBytes() > MAX_DATAGRAM_BYTES) {
        vora::printLog("streamerConfig::checkValues : a block group of %d bytes does not fit one UDP datagram",
                       groupWireBytes());
        result = -1;
    }
    if (maxBandWidth <= 0) {
        vora::printLog("streamerConfig::checkValues : bandwidth %d Mbit/s is not above 0", maxBandWidth);
        result = -1;
    }
    return result;
}
