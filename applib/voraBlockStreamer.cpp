// The block streamer: frames cut into recycled pixel blocks, sent in groups per display
// node and ended with a control group to every receiver, on the streamer's network thread.
#include "voraBlockStreamer.h"

#include <cmath>

#include "streamProtocol.h"
#include "voraBlockFrame.h"
#include "voraBlockGroup.h"
#include "voraBlockPartition.h"
#include "voraBuf.h"
#include "voraCopyBatch.h"
#include "voraDoubleBuf.h"
#include "voraSyncClient.h"
#include "voraUtil.h"

namespace
{
// While the pool is empty the network thread waits this long before asking again.
const int EMPTY_POOL_WAIT_US = 500;
// How often the wait for a frame's pixel copies looks whether the streamer is stopping.
const int COPY_WAIT_SLICE_MS = 100;
// Slices (1 s) after which a frame held up by a receiver that takes nothing is logged.
const int STALL_LOG_SLICES = 10;
}  // namespace

voraBlockStreamer::voraBlockStreamer(streamerConfig& cfg, int pixelBytes) : bytesPerPixel(pixelBytes)
{
    config = cfg;
    interval = config.frameRate > 0 ? 1000000.0 / config.frameRate : 1000000.0 / 30;
    createDoubleBuffer();
    // Parallel nodes take their layouts from the sync releases, not from the queue: their
    // network thread starts at once.
    if (config.nodeNum >= 2)
        openGate();
}

voraBlockStreamer::~voraBlockStreamer()
{
    shutdown();
    delete nwObj;
    nwObj = nullptr;
    delete doubleBuf;
    doubleBuf = nullptr;
    delete blockSource;
    blockSource = nullptr;
    delete partition;
    partition = nullptr;
}

int voraBlockStreamer::createDoubleBuffer()
{
    if (doubleBuf) {
        vora::printLog("voraStreamer::createDoubleBuffer : double buffer exist already");
        return -1;
    }
    if (isCompressedFormat(config.pixFmt)) {
        compX = compY = 4.0f;
        ratio = 16.0f;
    }
    voraPixelData* frames[2];
    voraBlockFrame* first = new voraBlockFrame(config.renderBufX, config.renderBufY, bytesPerPixel, compX, compY);
    first->voraRect::operator=(config.imageMap);
    frames[0] = first;
    if (config.asyncUpdate) {
        frames[1] = first;
    } else {
        voraBlockFrame* second = new voraBlockFrame(config.renderBufX, config.renderBufY, bytesPerPixel, compX, compY);
        second->voraRect::operator=(config.imageMap);
        frames[1] = second;
    }
    doubleBuf = new voraDoubleBuf();
    doubleBuf->init(frames);
    return 0;
}

int voraBlockStreamer::setNwConfig(voraNwConfig& cfg)
{
    nwCfg = cfg;
    if (config.nwProtocol == 1 && config.autoBlockSize) {
        double pixelsPerDatagram = (double)(nwCfg.mtu - VORA_BLOCK_HEADER_SIZE) / bytesPerPixel * ratio;
        if (!(pixelsPerDatagram >= 1.0)) {
            vora::printLog("voraBlockStreamer::setNwConfig : MTU %d leaves no room for a block", nwCfg.mtu);
            return -1;
        }
        int width = (int)floor(sqrt(pixelsPerDatagram));
        int height;
        int fmt = config.pixFmt;
        if (isCompressedFormat(fmt) || fmt == PF_YUV422) {
            width -= width % 4;
            height = width > 0 ? (int)floor(pixelsPerDatagram / width) : 0;
            if (fmt != PF_YUV422)
                height -= height % 4;
        } else {
            height = (int)floor(pixelsPerDatagram / width);
        }
        config.blockWidth = width;
        config.blockHeight = height;
        vora::printLog("voraBlockStreamer::setNwConfig> autoBlockSize: %d x %d", width, height);
    }
    if (config.blockWidth <= 0 || config.blockHeight <= 0 || config.imageWidth <= 0 || config.imageHeight <= 0) {
        vora::printLog("voraBlockStreamer::setNwConfig : blocks of %d x %d over %d x %d are not usable",
                       config.blockWidth, config.blockHeight, config.imageWidth, config.imageHeight);
        return -1;
    }
    delete partition;
    partition = new voraBlockPartition(config.blockWidth, config.blockHeight, config.imageWidth, config.imageHeight);
    static_cast<voraBlockFrame*>(doubleBuf->getBuffer(0))->initFrame(*partition);
    if (doubleBuf->getBuffer(1) != doubleBuf->getBuffer(0))
        static_cast<voraBlockFrame*>(doubleBuf->getBuffer(1))->initFrame(*partition);

    blockBytes =
        (int)ceilf((float)config.blockWidth * config.blockHeight * bytesPerPixel / ratio) + VORA_BLOCK_HEADER_SIZE;
    partition->initBlockTable();

    // A group needs room for at least one block, or nothing could ever be sent.
    if (config.groupSize < blockBytes) {
        vora::printLog("voraBlockStreamer::setNwConfig : groupSize %d raised to one block, %d", config.groupSize,
                       blockBytes);
        config.groupSize = blockBytes;
    }
    nwCfg.blockSize = blockBytes;
    nwCfg.groupSize = config.groupSize;
    nwCfg.maxBandWidth = config.maxBandWidth * 0.125;
    nwCfg.maxCheckInterval = config.maxCheckInterval;
    nwCfg.flowWindow = config.flowWindow;

    // Two frames' worth of blocks, and never fewer than two per block of the image: blocks
    // wait in partly filled groups of every receiver, so a pool smaller than one frame's
    // blocks could run dry with nobody left to return one.
    long poolBytes = doubleBuf->bufSize();
    long gridBytes = 2L * partition->blockNum * blockBytes;
    if (poolBytes < gridBytes)
        poolBytes = gridBytes;
    delete blockSource;
    blockSource =
        new voraBlockGroup(blockBytes, (int)poolBytes, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::RING_QUEUE);
    return 0;
}

int voraBlockStreamer::setupBlockPool()
{
    if (nwObj && blockSource)
        nwObj->setupBlockPool(blockSource, -1);
    return 0;
}

voraPixelBlock* voraBlockStreamer::takeFreeBlock()
{
    while (running) {
        voraPixelBlock* block = blockSource->front();
        if (block) {
            blockSource->next();
            return block;
        }
        vora::printLog("voraBlockStreamer::streamPixelData : pixel block is NULL");
        vora::usleep(EMPTY_POOL_WAIT_US);
    }
    return nullptr;
}

int voraBlockStreamer::sendPixelBlock(voraPixelBlock* block)
{
    if (!partition) {
        vora::printLog("voraBlockStreamer::sendPixelBlock : block partition is not initialized");
        return -1;
    }
    pixelBlockMap* map = partition->getBlockMap(block->blockID);
    int receivers = 0;
    for (pixelBlockMap* entry = map; entry; entry = entry->next)
        if (entry->rcvID >= 0 && entry->rcvID < rcvNum && rcvTable[entry->rcvID].connIdx >= 0)
            receivers++;
    if (receivers == 0) {
        block->dropCopy();
        blockSource->pushBack(block);
        return 0;
    }
    block->refCount = receivers;
    block->frameID = frameID;
    block->updateBufferHeader();
    int taken = 0;
    for (pixelBlockMap* entry = map; entry; entry = entry->next) {
        if (entry->rcvID < 0 || entry->rcvID >= rcvNum || rcvTable[entry->rcvID].connIdx < 0)
            continue;
        rcvTable[entry->rcvID].served = true;
        int result = nwObj->sendGrp(rcvTable[entry->rcvID].connIdx, block, configID);
        if (result < 0) {
            // One display node gone must not stop the others' streams.
            vora::printLog("voraBlockStreamer::sendPixelBlock : fail to send pixel block");
            dropReceiver(entry->rcvID);
            continue;
        }
        taken++;
        bytesSent += result;
    }
    // A block no connection holds is never copied by one; the frame must not wait for it.
    if (taken == 0)
        block->dropCopy();
    return 0;
}

int voraBlockStreamer::sendControlBlock(int, int type)
{
    for (int i = 0; i < rcvNum; i++) {
        bool wanted = type == 0 || (type == 1 && rcvTable[i].served) || (type == 2 && !rcvTable[i].served);
        if (!wanted || rcvTable[i].connIdx < 0)
            continue;
        int result = nwObj->sendControl(rcvTable[i].connIdx, frameID, configID);
        if (result < 0) {
            vora::printLog("voraBlockStreamer::sendControlBlock : fail to send control block");
            dropReceiver(i);
            continue;
        }
        bytesSent += result;
    }
    return 0;
}

int voraBlockStreamer::streamPixelData(voraBlockFrame* frame)
{
    if (activeRcvNum <= 0) {
        vora::printLog("voraBlockStreamer::streamPixelData : No Active Streams");
        return -1;
    }
    frame->blockCursor = 0;
    // Where the transport makes the copies, each connection's thread copies its blocks
    // just before writing them: the copies run side by side instead of one after another
    // on this thread, and the bytes are still in that core's cache when the kernel reads them.
    voraCopyBatch* copies = nwObj->makesDeferredCopies() ? &frameCopies : nullptr;
    int more;
    do {
        voraPixelBlock* block = takeFreeBlock();
        if (!block)
            return -1;
        more = frame->extractPixelBlock(block, config.rowOrder, copies);
        if (copies != nullptr)
            deferred.push_back(block);
        if (sendPixelBlock(block) < 0) {
            block->dropCopy();
            deferred.clear();
            return -1;
        }
    } while (more);
    // The partly filled groups go out inside sendControl, ahead of the end-of-frame
    // groups.
    if (sendControlBlock(0, 0) < 0)
        return -1;
    // The frame goes back to the application once every block holds its copy; the blocks
    // may still be on their way. Meanwhile this thread copies from the frame's end, which
    // the connections reach last, so a connection still writing an earlier group does not
    // hold the frame back.
    for (auto at = deferred.rbegin(); at != deferred.rend(); ++at)
        (*at)->tryCopy();
    deferred.clear();
    int slices = 0;
    while (copies != nullptr && !copies->waitAll(COPY_WAIT_SLICE_MS) && running) {
        if (++slices == STALL_LOG_SLICES)
            vora::printLog("voraBlockStreamer::streamPixelData : frame %d still waits for a receiver to take its "
                           "blocks",
                           frameID);
    }
    frameID += 1;
    framesStreamed += 1;
    return 0;
}

void voraBlockStreamer::stopOnFailure()
{
    failed = true;
    running = false;
}

int voraBlockStreamer::syncWithNodes()
{
    voraSyncClient* sync = config.syncClient;
    if (!sync)
        return -1;
    if (sync->sendSlaveUpdate(frameID, 0, 0, 2, -1) != 0)
        return -1;
    char* layoutText = nullptr;
    if (sync->waitForSyncData(layoutText) < 0)
        return -1;
    if (layoutText) {
        reconfigureStreams(layoutText);
        delete[] layoutText;
    }
    return 0;
}

void voraBlockStreamer::applyQueuedLayout()
{
    char* text = dequeMsg();
    if (text) {
        reconfigureStreams(text);
        delete[] text;
    }
}

int voraBlockStreamer::streamLoop()
{
    while (running) {
        voraBlockFrame* frame = static_cast<voraBlockFrame*>(doubleBuf->getBackBuffer());
        if (!running || !frame) {
            doubleBuf->releaseBackBuffer();
            break;
        }
        if (config.swexp) {
            if (nwObj->sendpixelonly(0, frame) <= 0)
                stopOnFailure();
            doubleBuf->releaseBackBuffer();
            frameID += 1;
            framesStreamed += 1;
            continue;
        }
        if (config.nodeNum < 2) {
            applyQueuedLayout();
        } else if (syncWithNodes() != 0) {
            vora::printLog("voraBlockStreamer::streamLoop : lost the application's sync server");
            stopOnFailure();
            doubleBuf->releaseBackBuffer();
            break;
        }
        // A layout without streams (a window no display node shows) holds the stream: the
        // frame is dropped and the next layout starts it again.
        if (activeRcvNum <= 0) {
            doubleBuf->releaseBackBuffer();
            continue;
        }
        if (config.nodeNum == 1)
            checkInterval();
        // Between frames, so a receiver taken back starts at a frame's first group.
        reconnectReceivers();
        if (streamPixelData(frame) < 0)
            stopOnFailure();
        doubleBuf->releaseBackBuffer();
    }
    if (config.nodeNum >= 2 && config.syncClient)
        config.syncClient->sendSlaveUpdate(frameID, 0, 0, 2, -1);
    // The drawing thread must never wait for a frame this thread will not take.
    doubleBuf->releaseLocks();
    vora::printLog("voraStreamer : network thread exit");
    return 0;
}

int voraBlockStreamer::shutdown()
{
    voraStreamer::shutdown();
    // The network thread may wait for a free block while it holds the double buffer's
    // lock for its frame: the pool wakes it first, or the double buffer could not be taken.
    if (blockSource && blockSource->blocks)
        blockSource->blocks->releaseLock();
    if (doubleBuf)
        doubleBuf->releaseLocks();
    joinNetworkThread();
    return 0;
}
