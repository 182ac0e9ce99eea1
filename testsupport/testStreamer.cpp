// Test streamer: the block path of a real streamer without the application's double buffer.
#include "testStreamer.h"

#include <cstring>

#include "voraBlockFrame.h"
#include "voraBlockGroup.h"
#include "voraBlockPartition.h"
#include "voraUtil.h"

namespace
{
// Pool of own blocks kept in a blocking ring, safe between the sender and the transport.
const int POOL_FLAGS = 3;
}  // namespace

// Runs a send loop driven by a count: the test's thread raises owed, and the network thread works
// it off one frame at a time, applying queued layouts in between. For each block the sender takes
// a buffer from the pool, fills it from the frame and hands it to the connected receivers that the
// partition lists for it. The network object borrows the pool, which this object owns, so the
// network thread has to be joined before either is torn down.
testStreamer::testStreamer(const streamerConfig& cfg)
{
    config = cfg;
    interval = 1000000.0 / (config.frameRate > 0 ? config.frameRate : 30);
    blockBytes = config.blockBytes();
    partition = new voraBlockPartition(config.blockWidth, config.blockHeight, config.imageWidth, config.imageHeight);
    partition->initBlockTable();
    frame = std::make_unique<voraBlockFrame>(config.imageWidth, config.imageHeight, 3);
    frame->initFrame(*partition);
    if (frame->pixels != nullptr)
        memset(frame->pixels, 0x5a, static_cast<size_t>(frame->bufSize - 128));
    nwCfg.blockSize = blockBytes;
    nwCfg.groupSize = config.groupSize;
    // Two frames' worth of blocks, so partly filled groups never starve the pool.
    long poolBytes = 2L * partition->blockNum * blockBytes;
    pool = std::make_unique<voraBlockGroup>(blockBytes, static_cast<int>(poolBytes), POOL_FLAGS);
}

testStreamer::~testStreamer()
{
    // The network thread uses nwObj and partition until it ends, so it is joined before they are
    // deleted.
    shutdown();
    delete nwObj;
    nwObj = nullptr;
    delete partition;
    partition = nullptr;
}

int testStreamer::shutdown()
{
    voraStreamer::shutdown();
    joinNetworkThread();
    return 0;
}

int testStreamer::setupBlockPool()
{
    if (nwObj != nullptr)
        nwObj->setupBlockPool(pool.get(), -1);
    return 0;
}

void testStreamer::sendFrames(int n) { owed += n; }

int testStreamer::sendFrame()
{
    frame->blockCursor = 0;
    int more;
    do {
        voraPixelBlock* block = pool->front();
        // Waits for a block to come free; testing running lets a shutdown end the wait, and the
        // frame then fails with -1.
        while (block == nullptr && running) {
            vora::usleep(200);
            block = pool->front();
        }
        if (block == nullptr)
            return -1;
        pool->next();
        more = frame->extractPixelBlock(block, config.rowOrder);
        block->frameID = frameID;
        block->updateBufferHeader();
        pixelBlockMap* entry = partition->getBlockMap(block->blockID);
        block->refCount = entry ? entry->count : 0;
        if (entry == nullptr) {
            // No receiver shows this block, so no send will hand it on and it goes straight back.
            // The continue jumps to the test of more, not past it.
            pool->pushBack(block);
            continue;
        }
        for (; entry != nullptr; entry = entry->next) {
            rcvInfo& rcv = rcvTable[static_cast<size_t>(entry->rcvID)];
            if (rcv.connIdx < 0)
                continue;
            rcv.served = true;
            int result = nwObj->sendGrp(rcv.connIdx, block, configID);
            if (result < 0)
                return -1;
            bytesSent += static_cast<uint64_t>(result);
        }
    } while (more == 1);
    // Connected receivers get the frame end even when none of this frame's blocks went to them.
    for (rcvInfo& rcv : rcvTable) {
        if (rcv.connIdx < 0)
            continue;
        int result = nwObj->sendControl(rcv.connIdx, frameID, configID);
        if (result < 0)
            return -1;
        bytesSent += static_cast<uint64_t>(result);
    }
    frameID += 1;
    framesStreamed += 1;
    return 0;
}

int testStreamer::streamLoop()
{
    while (running) {
        // At most one layout is taken per pass and only between frames, so a frame is never sent
        // under two layouts.
        if (char* text = dequeMsg()) {
            reconfigureStreams(text);
            delete[] text;
            ++applied;
        }
        if (owed <= 0 || activeRcvNum <= 0) {
            vora::usleep(500);
            continue;
        }
        checkInterval();
        if (sendFrame() != 0)
            break;
        // Reached only after a whole frame; a failed one ends the loop uncounted.
        --owed;
        ++sent;
    }
    return 0;
}
