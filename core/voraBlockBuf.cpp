// Block buffer: building the pools from checked sizes, queueing and reading groups for
// one or several readers, frame ends and recycling of groups and blocks.
#include "voraBlockBuf.h"

#include <cstdio>
#include <new>

#include "streamerConfig.h"
#include "voraUtil.h"

// Moves block groups round a loop: getFreeBlocks takes one from dataPool, pushBack queues it for
// reading and returnBG brings it back, while control groups make a like round through ctrlPool. A
// single reader hands its groups back itself; with several, next does so once the ring gives a
// group up. If blocks of that group are still being sent on, it is parked in vacantPool until
// returnBlocks or dropBlockUses brings its open uses to zero. recycleMutex guards those counts and
// the walks of vacantPool. allGroups owns the groups throughout, so the queues pass plain
// pointers.
voraBlockBuf::voraBlockBuf(int bufferBytes, int groupBytes, int blockBytes, int flags)
{
    if (bufferBytes < 1 || groupBytes < 1 || blockBytes < 1) {
        refuseParameters(bufferBytes, groupBytes, blockBytes, "error in buffer parameter");
        return;
    }
    if (groupBytes < blockBytes) {
        refuseParameters(bufferBytes, groupBytes, blockBytes, "group is smaller than one block");
        return;
    }
    if (groupBytes > bufferBytes) {
        refuseParameters(bufferBytes, groupBytes, blockBytes, "group is larger than the buffer");
        return;
    }
    int slots = groupBytes / blockBytes;
    if (slots > voraBlockGroup::maxSlots()) {
        refuseParameters(bufferBytes, groupBytes, blockBytes, "group has more blocks than one transfer carries");
        return;
    }
    // Divides by the bytes the blocks really fill, not by groupBytes: a buffer of 1000 with groups
    // of 350 and blocks of 100 has 3 slots per group and n = 1000 / 300 = 3, where 1000 / 350
    // would give 2.
    int n = bufferBytes / (blockBytes * slots);
    groupNum = n;

    bool withCtrl = (flags & CTRL_POOL) != 0;
    if (withCtrl) {
        ctrlPool.reset(new voraCircBufSingle(true));
        ctrlPool->initArray(n);
    }
    // Leaves room for the n data groups and the n control groups to be queued at the same time.
    int dataSlots = withCtrl ? 2 * n : n;
    dataPool.reset(new voraCircBufSingle(true));
    dataPool->initArray(n);
    if (flags & MULTI_READER) {
        multiReader = true;
        vacantPool.reset(new voraRAB(n));
        dataBuffer.reset(new voraCircBufMulti(true));
    } else {
        bool blocking = (flags & BLOCKING) != 0;
        dataBuffer.reset(new voraCircBufSingle(blocking));
        waitingForData = !blocking;
    }
    dataBuffer->initArray(dataSlots);

    groupsOwnBlocks = (flags & OWN_BLOCKS) != 0;
    int groupFlags = voraBlockGroup::ENABLE_IOV | (groupsOwnBlocks ? voraBlockGroup::OWN_BLOCKS : 0);
    allGroups.reserve(withCtrl ? 2 * n : n);
    for (int i = 0; i < n; i++) {
        voraBlockGroup* group = new (std::nothrow) voraBlockGroup(blockBytes, groupBytes, groupFlags);
        if (group == nullptr) {
            vora::printLog("voraBlockBuf::voraBlockBuf : fail to create a new block group");
            break;
        }
        allGroups.emplace_back(group);
        if (!dataPool->pushBack(reinterpret_cast<char*>(group))) {
            vora::printLog("voraBlockBuf::voraBlockBuf : fail to add a block group");
            break;
        }
    }
    if (withCtrl) {
        for (int i = 0; i < n; i++) {
            // A group size of 0 gives no slots and so no block queue, which is how returnBG later
            // tells this group from a data group.
            voraBlockGroup* group = new (std::nothrow) voraBlockGroup(blockBytes, 0, 0);
            if (group == nullptr) {
                vora::printLog("voraBlockBuf::voraBlockBuf : fail to create a new block group");
                break;
            }
            group->type = voraBlockGroup::END_FRAME;
            allGroups.emplace_back(group);
            if (!ctrlPool->pushBack(reinterpret_cast<char*>(group))) {
                vora::printLog("voraBlockBuf::voraBlockBuf : fail to add a ctrl group");
                break;
            }
        }
    }
}

int voraBlockBuf::refuseParameters(int bufferBytes, int groupBytes, int blockBytes, const char* why)
{
    vora::printLog("voraBlockBuf::voraBlockBuf : %s", why);
    vora::printLog("buffer size : %d   group size : %d  block size : %d", bufferBytes, groupBytes, blockBytes);
    return -1;
}

voraBlockBuf::~voraBlockBuf()
{
    // Queues hold plain pointers; the groups themselves go with allGroups.
    dataBuffer.reset();
    dataPool.reset();
    vacantPool.reset();
    ctrlPool.reset();
    allGroups.clear();
}

// Looking and taking are two queue calls, so one thread alone may take free groups; two could get
// the same group before either moved on. Fields such as blockNum and frameID are not reset here or
// in returnBG.
voraBlockGroup* voraBlockBuf::getFreeBlocks()
{
    if (!dataPool)
        return nullptr;
    voraBlockGroup* group = reinterpret_cast<voraBlockGroup*>(dataPool->front());
    if (group != nullptr)
        dataPool->next();
    return group;
}

bool voraBlockBuf::hasFreeBlocks() { return dataPool && !dataPool->isEmpty(); }

int voraBlockBuf::pushBack(voraBlockGroup* group)
{
    if (!dataBuffer) {
        vora::printLog("voraBlockBuf::pushBack : buf is NULL");
        return 0;
    }
    if (group == nullptr)
        return 0;
    // The use counts are cleared before the group is visible in the queue. A reader may call
    // addBlockUses as soon as it sees the group, and a later reset would wipe out those uses.
    if (multiReader)
        group->setRefCnt();
    if (!dataBuffer->pushBack(reinterpret_cast<char*>(group))) {
        vora::printLog("voraBlockBuf::pushBack : error in pushing back to buffer");
        return 0;
    }
    if (group->type == voraBlockGroup::PIXEL_DATA)
        lastFrameID = group->frameID;
    // The first average starts at the first group, so idle time before the stream is left out.
    if (firstPush) {
        firstPush = false;
        frameTimer.reset();
    }
    return 1;
}

voraBlockGroup* voraBlockBuf::getCtrlGroup(int type)
{
    if (!ctrlPool) {
        vora::printLog("voraBlockBuf::getCtrlGroup : control group pool is disabled");
        return nullptr;
    }
    voraBlockGroup* group = reinterpret_cast<voraBlockGroup*>(ctrlPool->front());
    if (group == nullptr)
        return nullptr;
    ctrlPool->next();
    // A recycled control group still has the type of its last use.
    group->type = type;
    return group;
}

int voraBlockBuf::finishFrame()
{
    if (!ctrlPool) {
        vora::printLog("voraBlockBuf::finishFrame : control group pool is disabled");
        return 0;
    }
    voraBlockGroup* group = getCtrlGroup(voraBlockGroup::END_FRAME);
    if (group == nullptr)
        return 0;
    group->frameID = lastFrameID;
    group->blockNum = 0;
    if (!dataBuffer->pushBack(reinterpret_cast<char*>(group))) {
        vora::printLog("voraBlockBuf::finishFrame : error in pushing back to buffer");
        // Without this the control group would be lost to the pool, and getCtrlGroup would in time
        // find none.
        ctrlPool->pushBack(reinterpret_cast<char*>(group));
        return 0;
    }
    // The average is renewed once per 100 frame ends: 2,000,000 timer units give 20000.0. Until
    // the first hundred is complete, the initial 100000.0 stands.
    if (++frameCount >= 100) {
        avgFrameInterval = frameTimer.getTimeUS(true) / 100.0;
        frameCount = 0;
    }
    return 1;
}

voraBlockGroup* voraBlockBuf::readerFront(int reader)
{
    if (multiReader)
        return reinterpret_cast<voraBlockGroup*>(dataBuffer->front(reader));
    return reinterpret_cast<voraBlockGroup*>(dataBuffer->front());
}

// With one reader both arguments are ignored. With several, older frames are passed until a
// control group or a group of the wanted frame or a later one is in front: asked for 7 with 5 in
// front, the loop passes 5 and then 6.
voraBlockGroup* voraBlockBuf::front(int reader, int frame)
{
    if (!dataBuffer)
        return nullptr;
    if (!multiReader) {
        // The flag goes up before the look: a writer that pushes after an empty look then
        // sees it and wakes the reader, instead of finding it still down.
        waitingForData = true;
        voraBlockGroup* group = readerFront(0);
        if (group != nullptr)
            waitingForData = false;
        return group;
    }
    auto* ring = static_cast<voraCircBufMulti*>(dataBuffer.get());
    if (!ring->isActiveReader(reader))
        return nullptr;
    // The decision rests on the group actually at the front, so a frame that has not
    // arrived yet is waited for instead of being skipped.
    voraBlockGroup* group = readerFront(reader);
    while (group != nullptr && group->type == voraBlockGroup::PIXEL_DATA && group->frameID < frame) {
        if (findNextFrame(reader) < 0)
            return nullptr;
        group = readerFront(reader);
    }
    return group;
}

// With one reader the group just leaves the queue and still has to be handed to returnBG. With
// several, returnBG may run here, so a reader must not touch the group after next unless it has
// counted uses with addBlockUses.
int voraBlockBuf::next(int reader)
{
    if (!dataBuffer)
        return 0;
    if (!multiReader) {
        dataBuffer->next();
        return 1;
    }
    auto* ring = static_cast<voraCircBufMulti*>(dataBuffer.get());
    if (!ring->isActiveReader(reader))
        return 0;
    char* passed = ring->next(reader);
    if (passed != nullptr)
        returnBG(reinterpret_cast<voraBlockGroup*>(passed));
    return 1;
}

int voraBlockBuf::findNextFrame(int reader)
{
    if (!dataBuffer)
        return -1;
    voraCircBufMulti* ring = multiReader ? static_cast<voraCircBufMulti*>(dataBuffer.get()) : nullptr;
    if (ring != nullptr && !ring->isActiveReader(reader))
        return -1;
    for (;;) {
        voraBlockGroup* group = readerFront(reader);
        if (group == nullptr)
            return 1;
        // Both values are read before next, which may recycle the group; the network thread could
        // then refill it with another frame.
        bool frameEnd = group->type == voraBlockGroup::END_FRAME;
        int endedFrame = group->frameID;
        if (ring != nullptr)
            next(reader);
        else
            dataBuffer->next();
        if (!frameEnd)
            continue;
        // The frame after the end, whether or not its first group has come yet.
        bool more = ring != nullptr ? ring->pending(reader) > 0 : !dataBuffer->isEmpty();
        // With nothing queued behind the end the number is derived instead of read: the end of
        // frame 41 gives 42, while a group of frame 43 already waiting gives 43 below.
        if (!more)
            return endedFrame + 1;
        group = readerFront(reader);
        return group != nullptr ? group->frameID : endedFrame + 1;
    }
}

int voraBlockBuf::addReader(int readerID, bool asyncUpdate, int frame)
{
    if (!dataBuffer) {
        vora::printLog("voraBlockBuf::addReader : buffer is NULL");
        return -1;
    }
    if (!multiReader) {
        vora::printLog("voraBlockBuf::addReader : can't add reader to a single reader buffer");
        return -1;
    }
    auto* ring = static_cast<voraCircBufMulti*>(dataBuffer.get());
    if (ring->addReader(readerID) != 0) {
        vora::printLog("voraBlockBuf::addReader : invalid reader id %d", readerID);
        return -1;
    }
    if (readerID <= 0)
        return 1;
    // The reader is not moved here; passing the same frame to front later skips the older pixel
    // groups.
    if (asyncUpdate)
        return frame;
    // Passes the rest of the frame under way, so that the reader starts at a frame boundary.
    return findNextFrame(readerID);
}

int voraBlockBuf::addReader(const streamerConfig& settings, int frame)
{
    return addReader(settings.readerID, settings.asyncUpdate, frame);
}

int voraBlockBuf::removeReader(int readerID)
{
    if (!dataBuffer || !multiReader)
        return -1;
    return static_cast<voraCircBufMulti*>(dataBuffer.get())->removeReader(readerID);
}

int voraBlockBuf::returnBG(voraBlockGroup* group)
{
    if (group == nullptr) {
        vora::printLog("voraBlockBuf::returnBG : returned group is NULL");
        return -1;
    }
    // Control groups are the ones without block slots.
    if (!group->blocks) {
        // The type could not serve for this test, because updateConfig also gives CONFIG_UPDATE to
        // data groups that arrive with no blocks.
        if (!ctrlPool || !ctrlPool->pushBack(reinterpret_cast<char*>(group)))
            vora::printLog("voraBlockBuf::returnBG : error in pushing back to control pool");
        return 0;
    }
    if (!dataPool)
        return -1;
    // Testing the counts and parking the group form one step under the lock. If the last use were
    // dropped in between, dropBlockUses would not find the group in vacantPool, and it could stay
    // parked with no uses left.
    std::lock_guard<std::mutex> lock(recycleMutex);
    // With refCnt 3 and returnedCnt 1 two sends are open and the group is parked; at 3 and 3 it is
    // free. With one reader the counts are not consulted.
    bool free = !multiReader || group->refCnt - group->returnedCnt <= 0;
    if (free) {
        if (!dataPool->pushBack(reinterpret_cast<char*>(group)))
            vora::printLog("voraBlockBuf::returnBG : error in pushing back to data pool");
    } else if (!vacantPool->insert(reinterpret_cast<char*>(group))) {
        char info[256];
        getBufInfo(info, sizeof(info));
        vora::printLog("voraBlockBuf::returnBG : error in pushing back to vacant pool");
        std::printf("%s\n", info);
    }
    return 0;
}

// Counts each block queued in group as one finished send and credits it to the group named in
// block->group. The counts are per owner, not per block: two blocks of one owner, sent 3 times and
// once, make refCnt 4, and the fourth return uses it up. The passed group itself is neither
// emptied nor put into a pool.
int voraBlockBuf::returnBlocks(voraBlockGroup* group)
{
    if (group == nullptr) {
        vora::printLog("voraBlockBuf : group pointer is NULL");
        return -1;
    }
    if (!vacantPool) {
        vora::printLog("voraBlockBuf : vacant block group pool is NULL");
        return -1;
    }
    int queued = group->getBlockNum();
    std::lock_guard<std::mutex> lock(recycleMutex);
    for (int i = 0; i < queued; i++) {
        voraPixelBlock* block = reinterpret_cast<voraPixelBlock*>(group->blocks->queuedAt(i));
        if (block == nullptr || block->group == nullptr)
            continue;
        voraBlockGroup* owner = block->group;
        owner->returnedCnt++;
        if (owner->refCnt - owner->returnedCnt > 0)
            continue;
        // The walk remembers the slot before the current one, because remove needs it to unlink;
        // -1 stands for no predecessor.
        int prev = -1;
        for (int slot = vacantPool->getUsedHead(); slot >= 0;) {
            auto* parked = reinterpret_cast<voraBlockGroup*>((*vacantPool)[slot]);
            int following = slot;
            vacantPool->next(following);
            if (parked == owner || (parked != nullptr && parked->refCnt - parked->returnedCnt <= 0)) {
                vacantPool->remove(slot, prev);
                if (!dataPool->pushBack(reinterpret_cast<char*>(parked)))
                    vora::printLog("voraBlockBuf::garbageCollection : error in pushing back to data pool");
                break;
            }
            prev = slot;
            slot = following;
        }
    }
    return 0;
}

// Has to run while the reader still holds the group, before its next: once the group is back in
// dataPool, the coming pushBack clears the counts for another round.
int voraBlockBuf::addBlockUses(voraPixelBlock* block, int uses)
{
    if (block == nullptr || block->group == nullptr || uses < 0)
        return -1;
    std::lock_guard<std::mutex> lock(recycleMutex);
    block->group->refCnt += uses;
    return 0;
}

int voraBlockBuf::dropBlockUses(voraPixelBlock* block, int uses)
{
    if (block == nullptr || block->group == nullptr || uses < 0 || !vacantPool)
        return -1;
    voraBlockGroup* owner = block->group;
    std::lock_guard<std::mutex> lock(recycleMutex);
    owner->returnedCnt += uses;
    // If the owner is not parked yet, its readers have not all passed it. The walk then finds
    // nothing, and returnBG later sees the settled counts and frees the group directly.
    if (owner->refCnt - owner->returnedCnt <= 0) {
        // A group its readers have passed waits in the vacant pool for its last use.
        int prev = -1;
        for (int slot = vacantPool->getUsedHead(); slot >= 0;) {
            int following = slot;
            vacantPool->next(following);
            if (reinterpret_cast<voraBlockGroup*>((*vacantPool)[slot]) == owner) {
                vacantPool->remove(slot, prev);
                if (!dataPool->pushBack(reinterpret_cast<char*>(owner)))
                    vora::printLog("voraBlockBuf::dropBlockUses : error in pushing back to data pool");
                break;
            }
            prev = slot;
            slot = following;
        }
    }
    return 0;
}

// Different threads may wait on different queues, the network thread on the pools and the readers
// on the data buffer, so one release would not reach them all.
void voraBlockBuf::releaseLock()
{
    if (dataBuffer)
        dataBuffer->releaseLock();
    if (dataPool)
        dataPool->releaseLock();
    if (vacantPool)
        vacantPool->releaseLock();
    if (ctrlPool)
        ctrlPool->releaseLock();
}

int voraBlockBuf::percent(voraBuf* queue)
{
    if (queue == nullptr || queue->getLen() == 0)
        return 0;
    // Multiplied before dividing to keep the fraction: 5 of 8 gives 500 / 8 = 62, while 5 / 8
    // alone would be 0.
    return queue->getCount() * 100 / queue->getLen();
}

// returnBG calls this with recycleMutex held, so taking that mutex here would deadlock. The levels
// are read one after the other and may belong to slightly different moments. As with snprintf, a
// result of size or more means the text was cut.
int voraBlockBuf::getBufInfo(char* text, int size)
{
    if (text == nullptr || size < 1)
        return -1;
    return std::snprintf(text, size, "data buffer : %d%% , data pool : %d%% , ctrl pool : %d%% , vacant pool : %d%%",
                         percent(dataBuffer.get()), percent(dataPool.get()), percent(ctrlPool.get()),
                         percent(vacantPool.get()));
}
