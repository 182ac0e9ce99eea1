// Block groups: queue of blocks, gather/scatter transfer with resumption after partial
// writes, and datagram transfer. The block count of a header from a peer is checked
// against the slots before it sizes any read.
#include "voraBlockGroup.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <poll.h>
#include <sys/socket.h>

#include "voraUtil.h"

namespace
{
// Sends and receives a fixed-length text header followed by equal-sized blocks, using one list of
// buffers. Entry 0 of iov is the header and entry i + 1 is block i; genIOV fills the list from the
// queue, and the stream and datagram methods work on it. blockNum tells how many blocks are in use
// and iovBlocks how many entries have a buffer, so blockNum must not exceed iovBlocks in a
// transfer. After a read, updateConfig turns the result back into a queue for front and next.
// MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
const int kSendFlags = MSG_NOSIGNAL;
}

int voraBlockGroup::slotsFor(int blockBytes, int groupBytes)
{
    if (blockBytes <= 0 || groupBytes <= 0)
        return 0;
    return groupBytes / blockBytes;
}

// One transfer takes at most IOV_MAX entries and the header needs one, so a limit of 1024 leaves
// 1023 blocks.
int voraBlockGroup::maxSlots() { return IOV_MAX - 1; }

voraBlockGroup::voraBlockGroup(int blockBytes, int groupBytes, int flags) : blockSize(blockBytes)
{
    slots = slotsFor(blockBytes, groupBytes);
    // Without slots, blocks stays null and iov empty, and the methods that need them test for
    // that.
    if (slots < 1)
        return;
    if (flags & RING_QUEUE)
        blocks.reset(new voraCircBufSingle(true));
    else
        blocks.reset(new voraSerialBuf());
    blocks->initArray(slots);
    if (flags & OWN_BLOCKS) {
        ownsBlocks = true;
        ownBlocks.reserve(slots);
        for (int i = 0; i < slots; i++) {
            voraPixelBlock* block = new (std::nothrow) voraPixelBlock(blockBytes);
            if (block == nullptr || block->buffer == nullptr) {
                vora::printLog("voraBlockGroup::voraBlockGroup : fail to create a new block");
                delete block;
                break;
            }
            // Through this pointer voraBlockBuf finds the group whose use counts apply when the
            // block is sent on.
            block->group = this;
            ownBlocks.push_back(block);
            if (!blocks->pushBack(reinterpret_cast<char*>(block))) {
                vora::printLog("voraBlockGroup::voraBlockGroup : fail to add a block");
                break;
            }
        }
    }
    if (flags & ENABLE_IOV) {
        if (slots > maxSlots()) {
            vora::printLog("voraBlockGroup::voraBlockGroup : %d blocks exceed the %d entries of one transfer", slots,
                           maxSlots());
            return;
        }
        iov.assign(slots + 1, iovec{nullptr, 0});
        iov[0].iov_base = header;
        iov[0].iov_len = VORA_GROUP_HEADER_SIZE;
        // A group that gets its blocks from elsewhere needs a genIOV call once they are queued.
        if (ownsBlocks)
            genIOV();
    }
}

voraBlockGroup::~voraBlockGroup()
{
    for (voraPixelBlock* block : ownBlocks)
        delete block;
}

// Has to run again after the queue is given other blocks, or transfers go on using the former
// buffers. Here 1 means success and 0 failure.
int voraBlockGroup::genIOV()
{
    if (!blocks) {
        vora::printLog("voraBlockGroup::genIOV : block buffer is NULL");
        return 0;
    }
    if (iov.empty()) {
        vora::printLog("voraBlockGroup::genIOV : iovec is not enabled");
        return 0;
    }
    int queued = blocks->getCount();
    for (int i = 0; i < queued; i++) {
        voraPixelBlock* block = reinterpret_cast<voraPixelBlock*>(blocks->queuedAt(i));
        // Each entry is given blockSize bytes, so a read would overrun a smaller buffer. One such
        // block sets both counts to 0, and the group then carries no blocks.
        if (block == nullptr || block->buffer == nullptr || block->bufSize < blockSize) {
            vora::printLog("voraBlockGroup::genIOV : block %d is smaller than %d bytes", i, blockSize);
            blockNum = iovBlocks = 0;
            return 0;
        }
        iov[i + 1].iov_base = block->buffer;
        iov[i + 1].iov_len = blockSize;
    }
    blockNum = iovBlocks = queued;
    return 1;
}

int voraBlockGroup::writeHeader()
{
    // Nothing of an earlier header is left behind the text.
    std::memset(header, 0, sizeof(header));
    // Three blocks of frame 41 with configID 2 give the text "3 41 2", and zeros fill the rest of
    // the fixed length.
    int n = std::snprintf(header, sizeof(header), "%d %d %d", blockNum, frameID, configID);
    return n > 0 && n < (int)sizeof(header) ? 0 : -1;
}

bool voraBlockGroup::parseHeader(const char* text, int& blocksOut, int& frame, int& config)
{
    char bounded[VORA_GROUP_HEADER_SIZE + 1];
    // Received text need not end in a zero byte, so a copy that does is parsed. The outputs stay
    // untouched on failure.
    std::memcpy(bounded, text, VORA_GROUP_HEADER_SIZE);
    bounded[VORA_GROUP_HEADER_SIZE] = '\0';
    int values[3];
    if (vora::scanInts(bounded, values, 3) != 3)
        return false;
    blocksOut = values[0];
    frame = values[1];
    config = values[2];
    return true;
}

// Moves total bytes through entries first to first + entries - 1, resuming after partial
// transfers on a copy of the remaining entries. Returns the bytes moved, 0 when a read
// met the end of the stream, -1 on failure.
int voraBlockGroup::transfer(int sock, bool sending, int first, int entries, long total)
{
    long done = 0;
    int end = first + entries;
    while (done < total) {
        msghdr msg{};
        if (done == 0) {
            msg.msg_iov = &iov[first];
            msg.msg_iovlen = entries;
        } else {
            long skip = done;
            // Passes over the entries already moved in full. With lengths 100, 1000 and 1000 and
            // 1300 bytes done, skip ends at 200 in the third entry, which goes on with its last
            // 800 bytes.
            int k = first;
            while (k < end && skip >= (long)iov[k].iov_len) {
                skip -= iov[k].iov_len;
                k++;
            }
            // iov itself must stay unchanged for the next transfer. An entry is left at this point
            // because both callers pass the summed length of their entries as total, and done is
            // still below it.
            resumeIov.assign(iov.begin() + k, iov.begin() + end);
            resumeIov[0].iov_base = static_cast<char*>(resumeIov[0].iov_base) + skip;
            resumeIov[0].iov_len -= skip;
            msg.msg_iov = resumeIov.data();
            msg.msg_iovlen = resumeIov.size();
        }
        // A read waits for the whole rest in the kernel instead of returning each segment.
        ssize_t r = sending ? sendmsg(sock, &msg, kSendFlags) : recvmsg(sock, &msg, MSG_WAITALL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        // A send that moves nothing counts as failure, since repeating it might never end.
        if (r == 0)
            return sending ? -1 : 0;
        done += r;
    }
    return (int)done;
}

int voraBlockGroup::sendData(int sock)
{
    if (iov.empty()) {
        vora::printLog("voraBlockGroup::sendData : iovec is not enabled");
        return -1;
    }
    // blockNum may be lowered to send a partly filled group, but entries beyond iovBlocks have no
    // buffer behind them.
    if (blockNum < 0 || blockNum > iovBlocks)
        return -1;
    writeHeader();
    long total = VORA_GROUP_HEADER_SIZE + (long)blockNum * blockSize;
    int r = transfer(sock, true, 0, blockNum + 1, total);
    return r == total ? r : -1;
}

int voraBlockGroup::readData(int sock)
{
    if (iov.empty()) {
        vora::printLog("voraBlockGroup::readData : iovec is not enabled");
        return -1;
    }
    // The header is read on its own so that its block count is known, and checked,
    // before any block slot is filled.
    int got = vora::recv(sock, header, VORA_GROUP_HEADER_SIZE, MSG_WAITALL);
    // The stream ended between two groups, which is told apart from a header cut short.
    if (got == 0)
        return 0;
    if (got != VORA_GROUP_HEADER_SIZE)
        return -1;
    int count, frame, config;
    if (!parseHeader(header, count, frame, config)) {
        vora::printLog("voraBlockGroup::readData : unreadable group header");
        return -1;
    }
    if (count < 0 || count > iovBlocks) {
        vora::printLog("voraBlockGroup::readData : block count %d outside the %d slots of the group", count, iovBlocks);
        return -1;
    }
    // iovBlocks keeps its value, so a small group does not limit the next read. If the blocks then
    // fail to arrive, these fields already describe the new group, and the stream no longer stands
    // at a header.
    blockNum = count;
    frameID = frame;
    configID = config;
    if (count == 0)
        return VORA_GROUP_HEADER_SIZE;
    long total = (long)count * blockSize;
    int r = transfer(sock, false, 1, count, total);
    if (r != total) {
        vora::printLog("voraBlockGroup::readData : error in reading io_vec");
        return -1;
    }
    return VORA_GROUP_HEADER_SIZE + r;
}

int voraBlockGroup::sendDatagram(int sock)
{
    if (iov.empty()) {
        vora::printLog("voraBlockGroup::sendData : iovec is not enabled");
        return -1;
    }
    if (blockNum < 0 || blockNum > iovBlocks)
        return -1;
    writeHeader();
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = blockNum + 1;
    ssize_t r;
    do {
        // A datagram goes out whole or not at all, so there is no rest to resume; the loop repeats
        // interrupted calls.
        r = sendmsg(sock, &msg, kSendFlags);
    } while (r < 0 && errno == EINTR);
    return (int)r;
}

int voraBlockGroup::readDatagram(int sock)
{
    if (iov.empty()) {
        vora::printLog("voraBlockGroup::readDatagram : iovec is not enabled");
        return -1;
    }
    // One read per datagram into the header and every slot; the header decides
    // afterwards whether the datagram is kept.
    for (;;) {
        msghdr msg{};
        msg.msg_iov = iov.data();
        // A datagram cannot be read in two steps, since whatever one read leaves over is
        // discarded. All entries are therefore offered before the block count is known.
        msg.msg_iovlen = iovBlocks + 1;
        ssize_t r = recvmsg(sock, &msg, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            vora::printLog("voraBlockGroup::readDatagram : error in reading io_vec");
            std::printf("iov_num %d frameID %d\n", iovBlocks + 1, frameID);
            return -1;
        }
        if (r == 0) {
            // An empty datagram and a shut-down socket both read 0 bytes.
            pollfd p{sock, POLLRDHUP, 0};
            if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) {
                vora::printLog("voraBlockGroup::readDatagram : error in reading io_vec");
                std::printf("iov_num %d frameID %d\n", iovBlocks + 1, frameID);
                return -1;
            }
            continue;
        }
        if (r < VORA_GROUP_HEADER_SIZE)
            continue;
        int count, frame, config;
        if (!parseHeader(header, count, frame, config) || count < 0 || count > iovBlocks) {
            vora::printLog("voraBlockGroup::readDatagram : dropped a datagram with a bad group header");
            continue;
        }
        // Fewer bytes than the header promises mean an incomplete group: 3 blocks of 1000 need the
        // header and 3000 bytes. A dropped datagram leaves blockNum, frameID and configID alone,
        // though the block buffers may hold its bytes.
        if (r < VORA_GROUP_HEADER_SIZE + (long)count * blockSize)
            continue;
        blockNum = count;
        frameID = frame;
        configID = config;
        return (int)r;
    }
}

// Belongs after a read and before voraBlockBuf::pushBack, which looks at type. The queue is
// rebuilt from ownBlocks in the order the constructor used for the entries, so its first blockNum
// blocks are the ones just received. A group without blocks becomes a CONFIG_UPDATE with an empty
// queue.
int voraBlockGroup::updateConfig()
{
    if (!blocks) {
        vora::printLog("voraBlockGroup::updateConfig() : block buffer is NULL");
        return 0;
    }
    if (blockNum < 1) {
        type = CONFIG_UPDATE;
        blocks->reset();
        return 1;
    }
    type = PIXEL_DATA;
    int usable = ownsBlocks ? (int)ownBlocks.size() : 0;
    if (blockNum > usable)
        blockNum = usable;
    blocks->reset();
    for (int i = 0; i < blockNum; i++) {
        // clear leaves null entries behind for the blocks it has deleted.
        if (ownBlocks[i] == nullptr)
            continue;
        ownBlocks[i]->updateBlockConfig();
        blocks->pushBack(reinterpret_cast<char*>(ownBlocks[i]));
    }
    return 1;
}

int voraBlockGroup::pushBack(voraPixelBlock* block)
{
    if (!blocks) {
        vora::printLog("voraBlockGroup::pushBack : block buffer is NULL");
        return 0;
    }
    return blocks->pushBack(reinterpret_cast<char*>(block));
}

int voraBlockGroup::isFull()
{
    if (!blocks) {
        vora::printLog("voraBlockGroup::isFull : block buffer is NULL");
        return 0;
    }
    return blocks->isFull() ? 1 : 0;
}

voraPixelBlock* voraBlockGroup::front()
{
    if (!blocks) {
        vora::printLog("voraBlockGroup::front : block buffer is NULL");
        return nullptr;
    }
    return reinterpret_cast<voraPixelBlock*>(blocks->front());
}

int voraBlockGroup::next()
{
    if (!blocks) {
        vora::printLog("voraBlockGroup::next : block buffer is NULL");
        return 0;
    }
    if (blocks->isEmpty()) {
        vora::printLog("voraBlockGroup::next : block buffer is empty");
        return 1;
    }
    blocks->next();
    return 1;
}

// Leaves iov and iovBlocks as they are, so the group can take another read without a new genIOV.
int voraBlockGroup::resetGrp()
{
    if (!blocks) {
        vora::printLog("voraBlockGroup::resetGrp : block buffer is NULL");
        return 0;
    }
    blocks->reset();
    blockNum = 0;
    return 1;
}

int voraBlockGroup::resetIdx()
{
    if (!blocks) {
        vora::printLog("voraBlockGroup::resetIdx : block buffer is NULL");
        return 0;
    }
    blocks->resetIdx();
    return 1;
}

int voraBlockGroup::isEmpty()
{
    if (!blocks) {
        vora::printLog("voraBlockGroup::isEmpty : block buffer is NULL");
        // A missing queue counts as empty, so a loop that runs until the group is empty ends.
        return 1;
    }
    return blocks->isEmpty() ? 1 : 0;
}

int voraBlockGroup::size()
{
    if (!blocks) {
        vora::printLog("voraBlockGroup::size : block buffer is NULL");
        return -1;
    }
    return blocks->getLen();
}

// Counts the blocks in the queue, which can differ from blockNum, the number taken from a header
// or set by genIOV.
int voraBlockGroup::getBlockNum()
{
    if (!blocks) {
        vora::printLog("voraBlockGroup::getBlockNum : block buffer is NULL");
        return -1;
    }
    return blocks->getCount();
}

voraPixelBlock* voraBlockGroup::operator[](int index)
{
    if (!blocks) {
        vora::printLog("voraBlockGroup::operator[] : block buffer is NULL");
        return nullptr;
    }
    return reinterpret_cast<voraPixelBlock*>((*blocks)[index]);
}

// Starts a new round with both counts at 0. voraBlockBuf::addBlockUses then raises refCnt, and
// finished or dropped sends raise returnedCnt until the two meet.
int voraBlockGroup::setRefCnt()
{
    refCnt = 0;
    returnedCnt = 0;
    return 1;
}

// Here this group acts as a pool: blocks queued in group come back into its own queue once their
// refCount is used up. At 2 the first return leaves 1 and the second puts the block back. The
// result is the index of a block the queue refused, and -1 otherwise, even when all went back.
int voraBlockGroup::returnBlocks(voraBlockGroup* group)
{
    if (!blocks) {
        vora::printLog("voraBlockGroup::returnBlocks : block buffer is NULL");
        return -1;
    }
    if (group == nullptr || !group->blocks)
        return -1;
    int queued = group->blocks->getCount();
    for (int i = 0; i < queued; i++) {
        voraPixelBlock* block = reinterpret_cast<voraPixelBlock*>(group->blocks->queuedAt(i));
        if (block == nullptr)
            continue;
        if (--block->refCount > 0)
            continue;
        block->refCount = 0;
        if (!blocks->pushBack(reinterpret_cast<char*>(block)))
            return i;
    }
    return -1;
}

int voraBlockGroup::returnBG(voraBlockGroup* group) { return returnBlocks(group); }

int voraBlockGroup::clearBuffers()
{
    if (!blocks) {
        vora::printLog("voraBlockGroup::clearBuffers() : block buffer is NULL");
        return 0;
    }
    for (int i = 0; i < blocks->getLen(); i++) {
        voraPixelBlock* block = reinterpret_cast<voraPixelBlock*>((*blocks)[i]);
        if (block != nullptr && block->buffer != nullptr)
            std::memset(block->buffer, 0, block->bufSize);
    }
    return 1;
}

int voraBlockGroup::clear()
{
    if (!blocks)
        return 0;
    // Without this a waiting queue would block in front once it is empty, and the loop would not
    // end.
    blocks->setBlockingFlag(false);
    voraPixelBlock* block;
    while ((block = reinterpret_cast<voraPixelBlock*>(blocks->front())) != nullptr) {
        blocks->next();
        // The entry becomes null instead of being removed, so the destructor does not delete the
        // block a second time and the other entries keep their indexes for updateConfig.
        for (auto& own : ownBlocks) {
            if (own == block)
                own = nullptr;
        }
        delete block;
    }
    return 1;
}
