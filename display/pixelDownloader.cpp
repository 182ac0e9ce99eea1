// The per-window downloader: received groups are taken on the main thread, layouts applied
// by configuration id, blocks copied into each tile's texture, and frames shown or reported
// to the sync server once complete.
#include "pixelDownloader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "rcvSharedData.h"
#include "streamGroup.h"
#include "voraBlockBuf.h"
#include "voraBlockGroup.h"
#include "voraDisplay.h"
#include "voraPerfReport.h"
#include "voraPixelReceiver.h"
#include "voraSyncClient.h"
#include "voraSyncTypes.h"
#include "voraUtil.h"

// Turns the block groups queued in blockBuf into pictures on the node's tiles. init checks the
// registration and builds the partition, one montage per tile, the buffer and the receiver, in
// that order. fetchVoraBlocks then drains groups, applies a queued layout through reconfigDisplay
// when a group carries a newer configuration id, and copies blocks into the montages. A finished
// frame passes through frameComplete: without sync it is swapped in at once or left for
// refreshTick, with sync it is reported and waits until processSync releases it. The counters
// curFrame, updatedFrame and syncFrame tie these steps together.
void montagePair::init(displayContext* context, voraPixFmt format, int tile, float depth, int windowID, int)
{
    montage.reset(new voraMontage(context, format));
    montage->winID = windowID;
    montage->tileIdx = tile;
    montage->depth = depth;
}

// renewPending is set by reconfigDisplay, so uploadTexture runs on the first swap after a new
// layout. For later frames this does nothing, and swapMontages goes on to replaceMontage alone.
void montagePair::swapMontage()
{
    if (renewPending && montage) {
        montage->uploadTexture();
        renewPending = false;
    }
}

void montagePair::setDepth(float depth)
{
    if (montage)
        montage->depth = depth;
}

float montagePair::getDepth() { return montage ? montage->depth : 0.0f; }

void montagePair::setLocalTileIdx(int tile)
{
    if (montage)
        montage->tileIdx = tile;
}

void montagePair::deleteMontage()
{
    if (montage)
        montage->deleteTexture();
}

pixelDownloader::pixelDownloader(int instanceID) : instID(instanceID) {}

pixelDownloader::~pixelDownloader()
{
    // The receiver goes first so that its thread no longer fills the buffer.
    delete receiver;
    receiver = nullptr;
    voraDisplay* display = shared ? shared->displayObj : nullptr;
    // The display was given raw montage pointers, so each is withdrawn before its texture is
    // deleted and before clear() destroys the object.
    for (montagePair& pair : montagePairs) {
        if (display && pair.montage)
            display->removeMontage(pair.montage.get());
        pair.deleteMontage();
    }
    if (display && !montagePairs.empty())
        display->dirty = true;
    montagePairs.clear();
    delete blockBuf;
    delete partition;
}

// Larger ids get smaller depths: id 25 gives 0.75, and ids above 100 are held at 0 instead of
// going negative.
float pixelDownloader::initialDepth(int instanceID)
{
    float depth = 1.0f - (float)instanceID * 0.01f;
    return depth < 0.0f ? 0.0f : depth;
}

int64_t pixelDownloader::bufferBytes(voraPixFmt format, int width, int height, int groupBytes)
{
    if (width <= 0 || height <= 0)
        return -1;
    int64_t bytes = voraFrameBytes(format, width, height);
    // The raise to one group comes before the upper limit, so an oversized group size is refused
    // as well as an oversized image. The limit of 2^30 also lets init cast the result to int.
    if (bytes < groupBytes) {
        vora::printLog("pixelDownloader::init: receiver buffer size can't be smaller than group size");
        bytes = groupBytes;
    }
    if (bytes > VORA_MAX_WINDOW_BUFFER)
        return -1;
    return bytes;
}

voraStreamLimits pixelDownloader::streamLimits(const voraDisplayConfig& config)
{
    // A tile's texture holds the image's part on that tile, up to the whole image; a node
    // whose tiles together are larger than the largest texture may show an image that large.
    int64_t side = VORA_MAX_TEXTURE_SIDE;
    // The cast comes before the multiplication so that the product is computed in 64 bits. Five
    // columns of 3840 pixels give 19200, which replaces the 16384 default; a smaller grid leaves
    // the default in place.
    side = std::max<int64_t>(side, (int64_t)config.tileWidth * config.tileCols);
    side = std::max<int64_t>(side, (int64_t)config.tileHeight * config.tileRows);
    return voraStreamLimits{side, VORA_MAX_WINDOW_BUFFER, VORA_MAX_WINDOW_BLOCKS};
}

// A step that fails returns -1 with initialised still false. Fields already filled in keep their
// values, and objects still held by a member are freed by the destructor.
int pixelDownloader::init(char* text, dispSharedData* sharedData, streamProtocol* protocol, bool sync, int level)
{
    if (!text || !sharedData || !sharedData->displayObj) {
        vora::printLog("pixelDownloader::init : no stream text or display");
        return -1;
    }
    voraStreamRegistration reg;
    int connIdx = 0;
    if (reg.parseConnection(text, connIdx) != 0) {
        vora::printLog("[%d,%d] PDL::init() : stream registration is too short", sharedData->nodeID, instID);
        return -1;
    }
    // The window id in the registration replaces the one given to the constructor; the montages,
    // the depth and the later log lines use it.
    instID = reg.winID;
    groupSize = reg.groupSize;
    blockSize = reg.blockBytes;
    pixelFormat = (voraPixFmt)reg.pixFmt;
    int imageW = reg.imageWidth, imageH = reg.imageHeight;
    regExtra = reg.regExtra;
    shared = sharedData;
    if (!reg.gridValid()) {
        vora::printLog("[%d,%d] PDL::init() : unable to create block partition", shared->nodeID, instID);
        return -1;
    }
    if (!reg.transferValid()) {
        vora::printLog("[%d,%d] PDL::init() : refused stream registration: group %d, block %d, senders %d",
                       shared->nodeID, instID, groupSize, blockSize, reg.nodeNum);
        return -1;
    }
    // Nothing is sized before the registration is held against what this node can show.
    if (const char* why = reg.exceeds(streamLimits(shared->displayObj->config))) {
        vora::printLog("[%d,%d] PDL::init() : refused stream of %dx%d in blocks of %dx%d: %s", shared->nodeID, instID,
                       imageW, imageH, reg.blockWidth, reg.blockHeight, why);
        return -1;
    }
    partition = new voraBlockPartition(reg.blockWidth, reg.blockHeight, imageW, imageH);
    if (partition->initBlockTable() < 0 || partition->blockNum <= 0) {
        vora::printLog("[%d,%d] PDL::init() : unable to create block partition", shared->nodeID, instID);
        delete partition;
        // fetchVoraBlocks and the destructor both look at this pointer, so it must not keep the
        // deleted address.
        partition = nullptr;
        return -1;
    }
    syncOn = sync;
    syncLevel = level;
    voraDisplay* display = shared->displayObj;
    tileNum = display->tileNum;
    float depth = initialDepth(instID);
    // The index in this vector is the tile number. fetchVoraBlocks uses a block entry's rcvID as
    // that index, after checking it against tileNum.
    montagePairs.resize(tileNum);
    for (int i = 0; i < tileNum; i++)
        montagePairs[i].init(display->context, pixelFormat, i, depth, instID, reg.asyncUpdate);
    // Layouts queued before this point are dropped, so enqueueConfig has to follow init.
    configQueue.clear();
    int64_t bytes = bufferBytes(pixelFormat, imageW, imageH, groupSize);
    if (bytes < 0) {
        vora::printLog("[%d,%d] PDL::init() : a frame of %dx%d does not fit a block buffer", shared->nodeID, instID,
                       imageW, imageH);
        return -1;
    }
    blockBuf = new voraBlockBuf((int)bytes, groupSize, blockSize, voraBlockBuf::OWN_BLOCKS | voraBlockBuf::CTRL_POOL);
    if (!blockBuf->isValid()) {
        vora::printLog("[%d,%d] PDL::init() : block buffer refused", shared->nodeID, instID);
        return -1;
    }
    // Created last because it is handed the buffer, which must have proved valid. addStream takes
    // a non-null receiver as the sign that init got this far.
    receiver = new voraPixelReceiver(text, shared, protocol, blockBuf);
    display->updateAppDepth(instID, depth);
    initialised = true;
    perfTimer.reset();
    return 0;
}

int pixelDownloader::addStream(int connIdx)
{
    if (!receiver) {
        vora::printLog("pixelDownloader::addStream : receiver obj is NULL");
        return -1;
    }
    return receiver->addStream(connIdx) < 0 ? -1 : 0;
}

// Texts carry no id here: their order in the queue is their configuration id, counted by
// appliedConfigs. They must therefore be queued in the order the configurations were issued.
int pixelDownloader::enqueConfig(const char* layoutText)
{
    if (!layoutText)
        return -1;
    try {
        configQueue.emplace_back(layoutText);
    } catch (...) {
        vora::printLog("pixelDownloader::enqueConfig : unable to allocate memory");
        return -1;
    }
    return 0;
}

void pixelDownloader::markDirty()
{
    if (shared && shared->displayObj)
        shared->displayObj->dirty = true;
}

bool pixelDownloader::singleSender() const { return receiver && receiver->getStreamNum() == 1; }

bool pixelDownloader::shownAtTicks() const
{
    return !syncOn && (syncLevel == SYNC_NONE || syncLevel == SYNC_APP_SERVER);
}

void pixelDownloader::refreshTick()
{
    // When a later frame is already partly copied, hostWhole is false and the swap is skipped,
    // since it would show a mix of two frames. That later frame then goes up as soon as it
    // completes, because uploadedSinceTick is cleared below in either case.
    if (frameUnshown && hostWhole) {
        frameUnshown = false;
        swapMontages();
    }
    uploadedSinceTick = false;
}

bool pixelDownloader::frameComplete()
{
    int frame = updatedFrame;
    frameCount++;
    curFrame = frame;
    // Adds what this frame lacked: with 100 visible blocks of 12288 bytes and 98 received, 24576
    // bytes. The block count must be read before it is reset for the next frame.
    missingBytes += expectedBytes - (int64_t)blockSize * blocksInFrame;
    blocksInFrame = 0;
    if (!syncOn) {
        hostWhole = true;
        // If frames 5, 6 and 7 complete between two ticks, 5 is swapped at once while 6 and 7 only
        // set frameUnshown. The tick then uploads 7, and 6 is not shown.
        if (shownAtTicks() && uploadedSinceTick) {
            // A frame already waits in the texture for this tick; the tick takes the newest.
            frameUnshown = true;
            return false;
        }
        uploadedSinceTick = true;
        frameUnshown = false;
        swapMontages();
        return false;
    }
    if (frame > syncFrame) {
        voraSyncClient* client = shared ? shared->syncClient : nullptr;
        if (client) {
            if (syncLevel == -1)
                client->sendSlaveUpdate(frame, instID, rcvNum, updateType, -1);
            else
                client->sendSlaveUpdateToBBS(frame, instID, rcvNum, shared->nodeID, 0);
        }
        // A value of 1, set when the number of senders changed, goes out with a single report; the
        // reports after it carry 2 again.
        updateType = 2;
        status = PDL_WAIT_SYNC;
        frameWaiting = true;
        return true;
    } else if (frame == syncFrame) {
        // The wall released this frame before it was whole here (its node count changed
        // under a move): it is shown now rather than skipped.
        swapMontages();
    } else if (frame >= passOverUntil) {
        fprintf(stderr, "\nPDL::fetch() : [%d,%d] FatalError! updF %d , syncF %d\n", shared ? shared->nodeID : -1,
                instID, frame, syncFrame);
    }
    return false;
}

int pixelDownloader::fetchVoraBlocks()
{
    if (!blockBuf || !partition) {
        status = PDL_WAIT_DATA;
        return status;
    }
    while (true) {
        // front() leaves the group in the buffer. Every early return below relies on this: the
        // next call meets the same group and tests it again.
        voraBlockGroup* group = blockBuf->front();
        if (!group) {
            status = PDL_WAIT_DATA;
            return status;
        }
        if (firstGroup) {
            // A stream that was already running (a node that came back): its frames and
            // layouts are counted from where it is now, not from its start.
            firstGroup = false;
            // If the first group belongs to frame 500, syncFrame becomes 499. Otherwise the test
            // for frames too far ahead would hold this group back until a release of 499 or later
            // arrived.
            if (group->frameID > 1 && syncFrame < group->frameID - 1)
                syncFrame = group->frameID - 1;
            int held = (int)configQueue.size();
            // The layouts held are taken as the latest ones. With one queued and a group asking
            // for configuration 7, appliedConfigs becomes 6, so reconfigDisplay(7) pops that one
            // text and is done.
            if (appliedConfigs == 0 && held > 0 && group->configID > held) {
                appliedConfigs = group->configID - held;
                vora::printLog("[%d,%d] PDL : joining a running stream at frame %d, configuration %d",
                               shared ? shared->nodeID : -1, instID, group->frameID, group->configID);
            }
        }
        // Only the frame right after the last release may be loaded. With syncFrame at 10, groups
        // of frame 11 are taken and those of 12 wait, or they would overwrite frame 11 in the host
        // images before it is shown.
        if (syncOn && group->frameID > syncFrame + 1) {
            status = PDL_WAIT_SYNC;
            return status;
        }
        bool complete = false;
        // The layout must change before any block is copied, because it decides which tiles a
        // block goes to. Pixel groups of frames already completed skip both this and the copying,
        // and are just returned to the pool.
        if (group->type == voraBlockGroup::CONFIG_UPDATE ||
            (group->type == voraBlockGroup::PIXEL_DATA && group->frameID > curFrame)) {
            if (group->configID > dispConfigID) {
                if (!reconfigDisplay(group->configID)) {
                    status = PDL_WAIT_CONFIG;
                    return status;
                }
                dispConfigID = group->configID;
            }
        }
        if (group->type == voraBlockGroup::PIXEL_DATA && group->frameID > curFrame) {
            int blocks = group->getBlockNum();
            // Cleared before the first copy: from here until the frame completes, the host images
            // may hold parts of two frames.
            hostWhole = false;
            bytesReceived += (uint64_t)blocks * (uint64_t)group->blockSize + VORA_GROUP_HEADER_SIZE;
            updatedFrame = group->frameID;
            blocksInFrame += blocks;
            for (int b = 0; b < blocks; b++) {
                voraPixelBlock* block = (*group)[b];
                if (!block)
                    continue;
                pixelBlockMap* entry = partition->getBlockMap(block->blockID);
                int savedX = block->x, savedY = block->y;
                // A block that crosses a tile border has one entry per tile, each with its own
                // position there. The block's x and y are borrowed for each copy and then put
                // back, so the next tile and the pool see the original values.
                for (; entry; entry = entry->next) {
                    tileBlockMap* tileEntry = static_cast<tileBlockMap*>(entry);
                    if (tileEntry->rcvID < 0 || tileEntry->rcvID >= tileNum)
                        continue;
                    block->x = tileEntry->x;
                    block->y = tileEntry->y;
                    downloadPixelBlock(block, montagePairs[tileEntry->rcvID]);
                    block->x = savedX;
                    block->y = savedY;
                }
            }
            // Counting blocks can end a frame early only with a single sender and regExtra 0;
            // otherwise END_FRAME ends it. If END_FRAME follows a frame already ended by count,
            // curFrame equals updatedFrame and it does nothing.
            if (singleSender() && regExtra == 0 && blocksInFrame >= visibleBlocks)
                complete = true;
        } else if (group->type == voraBlockGroup::END_FRAME) {
            if (curFrame > updatedFrame)
                fprintf(stderr, "[%d,%d] PDL::fetch() : END_FRAME flag!!! FATAL_ERROR!!! curF %d, updF %d, syncF %d\n",
                        shared ? shared->nodeID : -1, instID, curFrame, updatedFrame, syncFrame);
            else if (curFrame < updatedFrame)
                complete = true;
        }
        bool waitForRelease = complete && frameComplete();
        // A single reader's group goes back to the pool by hand once passed.
        blockBuf->next();
        blockBuf->returnBG(group);
        if (waitForRelease)
            return status;
        if (complete && !syncOn) {
            // Without frame sync the texture now holds the newest whole frame. The node
            // serves the events queued meanwhile (refresh ticks above all) before it takes
            // the next frame, or a sender that never pauses would keep it here for good.
            status = PDL_WAIT_DATA;
            if (blockBuf->front() && shared && shared->eventQueue)
                shared->eventQueue->sendEvent(EVENT_FRAME_READY, instID, nullptr);
            return status;
        }
    }
}

bool pixelDownloader::reconfigDisplay(int configID)
{
    int nodeID = shared ? shared->nodeID : -1;
    if (appliedConfigs >= configID) {
        vora::printLog("[%d,%d] PDL::reconfigDisplay(%d) : configuration ID error", nodeID, instID, configID);
        return false;
    }
    std::string text;
    // Skipped layouts are popped and counted, and only the last is parsed. If 3 is wanted, 1 is
    // applied and only the text of 2 is queued, that text is consumed and false returned; the next
    // call needs just the text of 3.
    while (appliedConfigs < configID) {
        if (configQueue.empty())
            return false;
        text = configQueue.front();
        configQueue.pop_front();
        appliedConfigs++;
    }
    streamGroup received;
    received.parseRcvMsg(text.c_str());
    int previousRcvNum = rcvNum;
    rcvNum = received.rcvNum;
    displayActive = false;
    // A renewed texture starts from a cleared image.
    hostWhole = false;
    voraDisplay* display = shared ? shared->displayObj : nullptr;
    // An empty window means nothing to show. With sync the tiles are only marked, so they go blank
    // at a release; without it they are cleared now. The result is true either way, so the
    // configuration counts as applied.
    if (received.window.width <= 0 || received.window.height <= 0 || !display || !partition) {
        if (syncOn) {
            for (montagePair& pair : montagePairs)
                pair.clearPending = true;
        } else {
            clearScreen();
            markDirty();
        }
        return true;
    }
    layout = received.window;
    partition->windowRect = layout;
    // The table is emptied once, before the loop, and genBlockTable then fills it tile by tile.
    // Entries left from the old layout would send blocks to their former places.
    partition->clearBlockTable();
    for (int j = 0; j < tileNum; j++) {
        voraRect overlap;
        montagePair& pair = montagePairs[j];
        if (layout.isOverLap(display->config.tileRect[j], overlap)) {
            displayActive = true;
            // The partition holds the result for one tile at a time, so visibleArea, viewPort and
            // genBlockTable(j) must be used before the next tile's setTileLayout.
            partition->setTileLayout(overlap);
            voraRect visible = partition->visibleArea;
            voraRect viewport = partition->viewPort;
            // The viewport is made relative to the visible part: an x of 520 with a visible area
            // starting at 512 becomes 8.
            viewport.x -= visible.x;
            viewport.y -= visible.y;
            voraMontage* m = pair.montage.get();
            // active records whether the display holds this montage, so a layout change on a tile
            // already showing the window does not add it twice.
            if (!pair.active) {
                display->addMontage(m);
                pair.active = true;
                pair.clearPending = false;
            }
            // The cast assigns the rectangle part alone; depth, window id and tile number stay as
            // they were.
            static_cast<voraRect&>(*m) = overlap;
            m->init(viewport, visible, layout.rotation);
            pair.renewPending = true;
            partition->genBlockTable(j);
        } else if (syncOn) {
            pair.clearPending = true;
        } else {
            clearTile(j);
            markDirty();
        }
    }
    // Blocks the node needs over all its tiles, each counted once.
    visibleBlocks = partition->mapCount;
    // Widened before multiplying: 2^20 blocks of 4096 bytes make 2^32, more than an int holds.
    expectedBytes = (int64_t)blockSize * visibleBlocks;
    if (rcvNum != previousRcvNum)
        updateType = 1;
    return true;
}

void pixelDownloader::processSync(int frame, int)
{
    if (!syncOn)
        return;
    // Releases are handled newest first when several wait; an older one changes nothing,
    // and neither does one repeated for a node that was behind (it would swap again).
    if (frame <= syncFrame)
        return;
    syncFrame = frame;
    // The frame waiting here is released, or passed over by a release of a later one: it
    // is whole, so it is shown either way.
    if (frame == curFrame || (frameWaiting && frame > curFrame)) {
        // With frame 10 waiting and a release of 15, frame 10 is shown now. Frames 11 to 14 are
        // then dropped quietly as they complete, and 15, equal to syncFrame, is swapped in by
        // frameComplete.
        if (frame > curFrame + 1 && syncLevel != SYNC_APP_SERVER) {
            vora::printLog("[%d,%d] PDL : the wall is at frame %d, this node at %d; catching up",
                           shared ? shared->nodeID : -1, instID, frame, curFrame);
            passOverUntil = frame;
        }
        swapMontages();
        return;
    }
    // No whole frame is ready for this release, so no picture is swapped. Tiles the window has
    // left are still cleared here, since a hidden window may bring no further frame to do it.
    bool cleared = false;
    for (int j = 0; j < tileNum; j++) {
        if (montagePairs[j].clearPending) {
            clearTile(j);
            cleared = true;
        }
    }
    if (cleared)
        markDirty();
}

void pixelDownloader::swapMontages()
{
    frameWaiting = false;
    voraDisplay* display = shared ? shared->displayObj : nullptr;
    bool any = false;
    for (int j = 0; j < tileNum; j++) {
        montagePair& pair = montagePairs[j];
        if (!pair.active)
            continue;
        any = true;
        // A pending clear wins over the swap: the window no longer covers this tile under the
        // current layout.
        if (pair.clearPending) {
            clearTile(j);
        } else {
            pair.swapMontage();
            if (display)
                display->replaceMontage(pair.montage.get());
        }
    }
    if (any)
        markDirty();
}

// Takes the montage off the display but keeps the object and its texture, so a later layout can
// add it again. Callers mark the display dirty themselves.
void pixelDownloader::clearTile(int tile)
{
    if (tile < 0 || tile >= tileNum)
        return;
    montagePair& pair = montagePairs[tile];
    if (shared && shared->displayObj && pair.montage)
        shared->displayObj->removeMontage(pair.montage.get());
    pair.active = false;
    pair.clearPending = false;
}

void pixelDownloader::clearScreen()
{
    for (int j = 0; j < tileNum; j++)
        clearTile(j);
}

// The depth is kept both in each montage and in the display's record for the window, so both are
// updated together.
void pixelDownloader::setDepth(float depth)
{
    for (montagePair& pair : montagePairs)
        pair.setDepth(depth);
    if (shared && shared->displayObj)
        shared->displayObj->updateAppDepth(instID, depth);
}

void pixelDownloader::downloadPixelBlock(voraPixelBlock* block, montagePair& pair)
{
    if (pair.montage)
        pair.montage->loadPixelBlock(block);
}

int pixelDownloader::evalPerformance(char** rateText, char** bandwidthText)
{
    if (rateText)
        *rateText = nullptr;
    if (bandwidthText)
        *bandwidthText = nullptr;
    double elapsed = perfTimer.getTimeUS();
    // Before the interval is over, both texts stay null and the counters keep adding up. An
    // interval of 0 or less turns the reports off.
    if (reportInterval <= 0 || elapsed <= reportInterval * 1000000.0)
        return 0;
    if (bandwidthText) {
        *bandwidthText = new char[1024];
        voraBandwidthReport report;
        report.instID = instID;
        // Bits per microsecond equal megabits per second: 12,500,000 bytes in 1,000,000
        // microseconds give 100.
        report.receivedMbit = bytesReceived * 8.0 / elapsed;
        report.missingMbit = missingBytes * 8.0 / elapsed;
        report.expectedBytes = (long long)expectedBytes;
        report.format(*bandwidthText, 1024);
    }
    bytesReceived = 0;
    missingBytes = 0;
    if (displayActive) {
        if (rateText) {
            *rateText = new char[1024];
            voraFrameRateReport report;
            report.instID = instID;
            report.fps = frameCount * 1000000.0 / elapsed;
            report.format(*rateText, 1024);
        }
        frameCount = 0;
    }
    perfTimer.reset();
    return 0;
}
