// The bridge's re-streamer: frames from the block buffer, cut at its end-of-frame groups,
// sent block by block to the wall's display nodes without copying pixels.
#include "bridgeStreamer.h"

#include <cstring>

#include "syncGroup.h"
#include "voraBlockBuf.h"
#include "voraBlockGroup.h"
#include "voraBlockPartition.h"
#include "voraSyncClient.h"
#include "voraUtil.h"

namespace
{

// Microseconds an idle re-streamer sleeps before it looks at the buffer again.
const long IDLE_WAIT_US = 2000;
// The transport's frame rate as a multiple of the stream's: a frame may go out to a receiver
// in half a frame interval.
const double TRANSPORT_RATE_HEADROOM = 2.0;

}  // namespace

bridgeStreamer::bridgeStreamer(const streamerConfig& settings, voraBlockBuf* buffer, bridgeSharedData* sharedData)
    : blockBuf(buffer), shared(sharedData)
{
    config = settings;
    nwObj = shared != nullptr ? shared->sendNwObj : nullptr;
    blockBytes = config.blockThreshold;
    partition = new voraBlockPartition(config.blockWidth, config.blockHeight, config.imageWidth, config.imageHeight);
    partition->initBlockTable();
    int start = blockBuf != nullptr ? blockBuf->addReader(config, 0) : -1;
    frameNumber = start > 0 ? start : 0;
    updateType = config.readerID > 0 ? 3 : 2;
    interval = 1000000.0 / (config.frameRate > 0 ? config.frameRate : 30);
}

bridgeStreamer::~bridgeStreamer()
{
    shutdown();
    delete partition;
    partition = nullptr;
    // The base must not close a transport it does not own.
    nwObj = nullptr;
}

bool bridgeStreamer::usesSync() const
{
    return config.nodeNum >= 2 && config.syncClient != nullptr && config.syncGroupID >= 0;
}

int bridgeStreamer::storeStreamConfig(const char* text)
{
    if (text == nullptr)
        return -1;
    // Without a sync group every node applies its layouts on its own.
    if (!usesSync()) {
        enqueMsg(text);
        return 0;
    }
    if (config.master && config.syncGroupPtr != nullptr) {
        config.syncGroupPtr->enqueSyncMsg(text);
        config.syncGroupPtr->unblockSync();
    }
    return 0;
}

int bridgeStreamer::initNetworks(char* list, bool withPorts)
{
    if (nwObj == nullptr) {
        vora::printLog("bridgeStreamer::initNetworks : network object is NULL");
        return -1;
    }
    if (list == nullptr || nwThreadStarted)
        return -1;
    voraToken tokens(list);
    char token[VORA_TOKEN_SIZE];
    tokens.getToken(token, sizeof(token));
    char* end = nullptr;
    long basePort = strtol(token, &end, 10);
    if (*end != '\0' || basePort < 1 || basePort > 65534) {
        vora::printLog("bridgeStreamer::initNetworks : invalid base port [%s] in the receiver list", token);
        return -1;
    }
    // Flows take their block and group sizes when they connect, and the transport reads them
    // nowhere else; connects run on the main thread only, as these writes do, so they hold
    // for this streamer's receivers and race with no other streamer's sends.
    nwObj->port = (int)basePort + 1;
    if (blockBytes > 0)
        nwObj->nwCfg.blockSize = blockBytes;
    if (config.groupSize > 0) {
        long fitting = blockBytes > 0 ? (long)((VORA_MAX_DATAGRAM - VORA_GROUP_HEADER_SIZE) / blockBytes) * blockBytes
                                      : config.groupSize;
        nwObj->nwCfg.groupSize = (int)(config.groupSize < fitting ? config.groupSize : fitting);
    }
    if (connectToRcv(tokens, withPorts) != 0)
        return -1;
    setupBlockPool();
    // The loop paces the frames to the stream's rate; the transport, which releases each
    // receiver's groups no faster than the rate it is given, gets headroom to make up the
    // time a frame waited for the buffer, or every late frame would be lost for good.
    for (const rcvInfo& rcv : rcvTable)
        if (rcv.connIdx >= 0)
            nwObj->setFrameRate(config.frameRate * TRANSPORT_RATE_HEADROOM, rcv.connIdx);
    timer.reset();
    // With sync the layouts come with the releases, not through the start gate.
    if (usesSync())
        openGate();
    if (pthread_create(&nwThreadID, nullptr, nwThread, this) != 0) {
        vora::printLog("voraBlockStreamer : can't create nwThread");
        return -1;
    }
    nwThreadStarted = true;
    fprintf(stderr, "bridgeStreamer::%s() : streaming channel (bridge - displayWall) established. rcvPort %d, [%s]\n",
            "initNetworks", (int)basePort + 1, list);
    return 0;
}

int bridgeStreamer::setupBlockPool()
{
    if (nwObj == nullptr)
        return -1;
    for (const rcvInfo& rcv : rcvTable)
        if (rcv.connIdx >= 0)
            nwObj->setupBlockPool(blockBuf, rcv.connIdx);
    return 0;
}

void bridgeStreamer::applyQueuedLayout()
{
    char* text = dequeMsg();
    if (text == nullptr)
        return;
    fprintf(stderr, "bridgeStreamer::%s() : will reconfigure stream with [%s]\n", "streamLoop", text);
    reconfigureStreams(text);
    delete[] text;
}

int bridgeStreamer::streamLoop()
{
    fprintf(stderr,
            "bridgeStreamer::%s() : streamer rank %d, streamLoop has started. tableEntryNum %d, totalBlockNum %d\n",
            "streamLoop", config.nodeID, partition != nullptr ? partition->mapCount : 0,
            partition != nullptr ? partition->blockNum : 0);
    while (running) {
        if (usesSync()) {
            voraSyncClient* sync = config.syncClient;
            sync->sendSlaveUpdate(frameNumber, config.syncGroupID, config.nodeNum, updateType, -1);
            updateType = 2;
            syncMsg* release = sync->waitForSync(config.syncGroupID);
            if (release == nullptr)
                break;
            frameNumber = release->frame;
            if (release->text != nullptr) {
                reconfigureStreams(release->text);
                delete[] release->text;
            }
            delete release;
        } else {
            applyQueuedLayout();
            checkInterval();
        }
        if (!running || streamPixelData() < 0)
            break;
    }
    running = false;
    vora::printLog("bridgeStreamer::%s() : network thread exit", "streamLoop");
    return 0;
}

int bridgeStreamer::sendPixelBlock(voraPixelBlock* block)
{
    if (partition == nullptr) {
        vora::printLog("bridgeStreamer::sendPixelBlock : block partition is not initialized");
        return -1;
    }
    pixelBlockMap* map = partition->getBlockMap(block->blockID);
    int receivers = 0;
    for (pixelBlockMap* entry = map; entry != nullptr; entry = entry->next)
        if (entry->rcvID >= 0 && entry->rcvID < rcvNum && rcvTable[entry->rcvID].connIdx >= 0)
            receivers++;
    if (receivers == 0)
        return 0;
    blockBuf->addBlockUses(block, receivers);
    int queued = 0;
    for (pixelBlockMap* entry = map; entry != nullptr; entry = entry->next) {
        if (entry->rcvID < 0 || entry->rcvID >= rcvNum || rcvTable[entry->rcvID].connIdx < 0)
            continue;
        rcvTable[entry->rcvID].served = true;
        int result = nwObj->sendGrp(rcvTable[entry->rcvID].connIdx, block, configID);
        if (result < 0) {
            // The sends that will not happen must not hold the group for ever: the failed
            // flow keeps this block's use with the others it holds, and gives them back as
            // it is dropped.
            blockBuf->dropBlockUses(block, receivers - queued - 1);
            nwObj->dropReceiver(rcvTable[entry->rcvID].connIdx);
            rcvTable[entry->rcvID].connIdx = -1;
            vora::printLog("voraBlockStreamer::sendPixelBlock : fail to send pixel block");
            return -1;
        }
        queued++;
        bytesCount += (uint64_t)result;
    }
    return 0;
}

int bridgeStreamer::sendControlBlock(int kind)
{
    for (rcvInfo& rcv : rcvTable) {
        bool wanted = kind == 0 || (kind == 1 && rcv.served) || (kind == 2 && !rcv.served);
        if (!wanted || rcv.connIdx < 0)
            continue;
        int result = nwObj->sendControl(rcv.connIdx, frameNumber, configID);
        if (result < 0) {
            vora::printLog("bridgeStreamer::sendControlBlock : fail to send control block");
            return -1;
        }
        bytesCount += (uint64_t)result;
    }
    return 0;
}

int bridgeStreamer::streamPixelData()
{
    if (activeRcvNum <= 0) {
        vora::printLog("bridgeStreamer::streamPixelData : No Active Streams");
        return -1;
    }
    int reader = config.readerID;
    int sent = 0;
    int lastFrame = -1;
    // A frame ends at the buffer's end-of-frame group, which the receiver queues once every
    // sender has finished the frame: a lost datagram costs one frame, never the framing.
    for (;;) {
        voraBlockGroup* group = blockBuf->front(reader, frameNumber);
        while (group == nullptr && running) {
            vora::usleep(IDLE_WAIT_US);
            group = blockBuf->front(reader, frameNumber);
        }
        if (group == nullptr)
            return -1;
        applyQueuedLayout();
        if (group->type == voraBlockGroup::END_FRAME) {
            if (lastFrame < 0)
                lastFrame = group->frameID;
            blockBuf->next(reader);
            break;
        }
        if (group->type == voraBlockGroup::PIXEL_DATA) {
            lastFrame = group->frameID;
            int blocks = group->getBlockNum();
            for (int b = 0; b < blocks; b++) {
                voraPixelBlock* block = (*group)[b];
                if (block == nullptr)
                    continue;
                if (sendPixelBlock(block) < 0) {
                    blockBuf->next(reader);
                    return -1;
                }
                sent++;
            }
        }
        blockBuf->next(reader);
    }
    int endedFrame = lastFrame;
    frameNumber = lastFrame;
    if (sendControlBlock(2) < 0)
        return -1;
    frameNumber = endedFrame + 1;
    if (firstFrame) {
        firstFrame = false;
        timer.reset();
    }
    frameCount++;
    for (rcvInfo& rcv : rcvTable) {
        if (rcv.connIdx < 0)
            continue;
        if (!rcv.served)
            nwObj->setFrameSize(rcv.connIdx, blockBytes);
        if (nwObj->flush(rcv.connIdx, configID) < 0) {
            vora::printLog("bridgeStreamer::streamPixelData : fail to flush pixel block group");
            return -1;
        }
        rcv.served = false;
    }
    return sent;
}

int bridgeStreamer::shutdown()
{
    running = false;
    voraStreamer::shutdown();
    if (closed)
        return 0;
    closed = true;
    if (usesSync())
        config.syncClient->removeSyncGroup(config.syncGroupID);
    if (blockBuf != nullptr)
        blockBuf->removeReader(config.readerID);
    joinNetworkThread();
    if (nwObj != nullptr) {
        // The transport outlives this streamer: a drop gives the groups it still holds back
        // to the block buffer before the pool stops pointing there, or the buffer could go
        // first.
        for (const rcvInfo& rcv : rcvTable)
            if (rcv.connIdx >= 0)
                nwObj->dropReceiver(rcv.connIdx);
        for (const rcvInfo& rcv : rcvTable)
            if (rcv.connIdx >= 0)
                nwObj->setupBlockPool(nullptr, rcv.connIdx);
    }
    vora::printLog("< bridgeStreamer shutdown >");
    return 0;
}
