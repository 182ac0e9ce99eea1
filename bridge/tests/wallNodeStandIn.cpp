// The display-node stand-in of the bridge's tests.
#include "wallNodeStandIn.h"

#include <chrono>
#include <cstring>

#include "voraBlock.h"
#include "voraBlockGroup.h"
#include "voraFreePort.h"
#include "voraUtil.h"

// If the UDP port cannot be opened, construction stops with port still 0, so ok() is false and
// there is no reader thread. The thread starts last because acceptAndRead uses both transport and
// blockBuf.
wallNodeStandIn::wallNodeStandIn(int block, int group, int senderCount, int udpPort)
    : blockBytes(block), senders(senderCount)
{
    voraNwConfig cfg;
    cfg.blockSize = block;
    cfg.groupSize = group;
    cfg.rcvBufSize = 4 << 20;
    transport.reset(new voraUdpModule());
    if (transport->init(VORA_STREAM_RECEIVE, udpPort, cfg) != 0)
        return;
    port = transport->getPort();
    blockBuf.reset(new voraBlockBuf(64 * group, group, block, voraBlockBuf::OWN_BLOCKS | voraBlockBuf::CTRL_POOL));
    reader = std::thread([this] { acceptAndRead(); });
}

// The order matters. stopping is set before the transport closes, so a reader coming back from
// checkConnections sees it and leaves. The receiver was given plain pointers to the transport and
// the buffer, so it goes before either is destroyed. The join comes before the members that the
// reader uses are gone.
wallNodeStandIn::~wallNodeStandIn()
{
    stopping = true;
    if (transport)
        transport->close();
    receiver.reset();
    if (blockBuf)
        blockBuf->releaseLock();
    if (reader.joinable())
        reader.join();
}

// Collects the expected senders first: with senders at 2, no block is taken from the buffer until
// the second one has connected.
void wallNodeStandIn::acceptAndRead()
{
    for (int n = 0; n < senders; n++) {
        char connText[VORA_CONN_INFO_SIZE] = {};
        int index = transport->checkConnections(connText, 0, sizeof(connText));
        if (index < 0 || stopping)
            return;
        // One receiver serves all senders: it is built from the first registration text, and later
        // senders only add a stream.
        if (receiver == nullptr)
            receiver.reset(new voraPixelReceiver(connText, &shared, transport.get(), blockBuf.get()));
        receiver->addStream(index);
        std::lock_guard<std::mutex> guard(lock);
        registration = connText;
    }
    int inFrame = 0;
    while (!stopping) {
        voraBlockGroup* group = blockBuf->front();
        if (group == nullptr) {
            vora::usleep(1000);
            continue;
        }
        int counting = countOnly.load();
        if (counting > 0) {
            if (group->type == voraBlockGroup::PIXEL_DATA) {
                inFrame += group->getBlockNum();
                blockCount += group->getBlockNum();
            } else if (group->type == voraBlockGroup::END_FRAME) {
                endedCount++;
                // With counting at 100, groups of 60 and 40 blocks before END_FRAME make a
                // complete frame; 60 and 39 make one that only ended.
                if (inFrame >= counting)
                    completeCount++;
                inFrame = 0;
            }
        } else if (group->type == voraBlockGroup::PIXEL_DATA) {
            for (int b = 0; b < group->getBlockNum(); b++) {
                voraPixelBlock* block = (*group)[b];
                if (block == nullptr)
                    continue;
                // Every byte equals the first and the first is the block's: one overlapping
                // memcmp, since a byte loop in the instrumented builds reads slower than the
                // bridge sends, and the socket then drops datagrams.
                const unsigned char* pixels = (const unsigned char*)block->buffer + 128;
                size_t size = (size_t)blockBytes - 128;
                // For block id 300 each pixel byte must be 300 & 0xff = 44. The compare is one
                // byte short of size because its second pointer starts one byte later.
                bool intact =
                    pixels[0] == (unsigned char)(block->blockID & 0xff) && memcmp(pixels, pixels + 1, size - 1) == 0;
                if (!intact)
                    damaged++;
                std::lock_guard<std::mutex> guard(lock);
                frames[group->frameID].insert(block->blockID);
            }
        } else if (group->type == voraBlockGroup::END_FRAME) {
            std::lock_guard<std::mutex> guard(lock);
            // The groups ahead of this one are already recorded, so once waitForFrame returns
            // true, blocksOf gives the blocks that came before the frame's end.
            ended.insert(group->frameID);
        }
        blockBuf->next();
        blockBuf->returnBG(group);
    }
}

std::string wallNodeStandIn::waitForRegistration(int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!registration.empty())
                return registration;
        }
        vora::usleep(10000);
    }
    return "";
}

// Times out for frames read while counting is on, since that branch does not fill ended.
bool wallNodeStandIn::waitForFrame(int frame, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (ended.count(frame) > 0)
                return true;
        }
        vora::usleep(10000);
    }
    return false;
}

std::set<int> wallNodeStandIn::blocksOf(int frame)
{
    std::lock_guard<std::mutex> guard(lock);
    // Returned as a copy, so the caller needs no lock; a frame never seen gives an empty set.
    return frames[frame];
}
