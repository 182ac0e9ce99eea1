// Pixel stream receiver: waits for every sender of a window, then reads their block groups
// into the window's block buffer, holding back a sender that is ahead until the others catch up.
#include "voraPixelReceiver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <system_error>

#include "streamProtocol.h"
#include "voraBlock.h"
#include "voraBlockBuf.h"
#include "voraBlockGroup.h"
#include "voraUtil.h"

voraPixelReceiver::voraPixelReceiver(const char* connText, rcvSharedData* sharedData, streamProtocol* transport,
                                     voraBlockBuf* buffer)
    : nwObj(transport), shared(sharedData), blockBuf(buffer)
{
    if (!checkRegistration(connText))
        return;
    streams.resize(streamNum);
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        vora::printLog("voraPixelReceiver : can't create wake-up pipe: %s", strerror(errno));
        wakePipe[0] = wakePipe[1] = -1;
        return;
    }
    valid = true;
    if (pthread_create(&thread, nullptr, voraReceiver::nwReadThread, static_cast<voraReceiver*>(this)) != 0) {
        vora::printLog("voraPixelReceiver : can't create network reading thread");
        valid = false;
        return;
    }
    threadStarted = true;
}

bool voraPixelReceiver::checkRegistration(const char* connText)
{
    voraStreamRegistration reg;
    int connIdx = 0;
    if (reg.parseConnection(connText, connIdx) != 0) {
        vora::printLog("voraPixelReceiver : unreadable stream registration \"%s\"", connText ? connText : "");
        return false;
    }
    instID = reg.winID;
    groupSize = reg.groupSize;
    blockSize = reg.blockBytes;
    streamNum = reg.nodeNum;
    // Everything below is sized or divided by these numbers, so they are checked here, once.
    if (!reg.transferValid()) {
        vora::printLog("voraPixelReceiver : refused stream registration: instance %d, group %d, block %d, senders %d",
                       instID, groupSize, blockSize, streamNum);
        return false;
    }
    return true;
}

voraPixelReceiver::~voraPixelReceiver()
{
    stopFlag = true;
    {
        std::lock_guard<std::mutex> lock(mutex);
        cond.notify_all();
    }
    if (wakePipe[1] >= 0) {
        char wake = 1;
        (void)!write(wakePipe[1], &wake, 1);
    }
    if (blockBuf != nullptr)
        blockBuf->releaseLock();
    if (nwObj != nullptr) {
        for (int i = 0; i < addedStreams; i++)
            nwObj->close(streams[i].connIdx, -1);
    }
    {
        // Locked only now: a stream thread may hold the lock while it waits for a control
        // group, which releaseLock has just ended.
        std::lock_guard<std::mutex> lock(frameMutex);
        readmitCond.notify_all();
        finishCond.notify_all();
    }
    if (threadStarted)
        pthread_join(thread, nullptr);
    // No one waits on the streams now: their descriptors go back at once, not with the
    // transport.
    if (nwObj != nullptr) {
        for (int i = 0; i < addedStreams; i++)
            nwObj->release(streams[i].connIdx);
    }
    returnHeldGroups();
    for (int fd : wakePipe) {
        if (fd >= 0)
            ::close(fd);
    }
    vora::printLog("<voraPixelReceiver shutdown>");
}

int voraPixelReceiver::addStream(int connIdx)
{
    if (!valid) {
        vora::printLog("voraPixelReceiver::addStream : receiver is not initialized");
        return -1;
    }
    int count;
    bool complete;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (addedStreams >= streamNum) {
            vora::printLog("voraPixelReceiver::addStream : stream number exceeded correct number");
            return -1;
        }
        int sockFd = nwObj != nullptr ? nwObj->getRcvSockFd(connIdx) : -1;
        if (sockFd < 0) {
            vora::printLog("voraPixelReceiver::addStream : no open socket for sender %d", connIdx);
            return -1;
        }
        streamRecord& record = streams[addedStreams];
        record.connIdx = connIdx;
        record.sockFd = sockFd;
        count = ++addedStreams;
        complete = count == streamNum;
        if (complete) {
            waitingForStreams = false;
            cond.notify_one();
        }
    }
    if (complete && shared != nullptr)
        shared->eventQueue->sendEvent(EVENT_STREAMS_CONNECTED, instID, nullptr);
    return count;
}

int voraPixelReceiver::checkStreams()
{
    // One stream to wait on waits in its own read, saving a poll per group; the destructor's
    // close of the stream wakes that read as it would wake the poll.
    int waitingOn = -1;
    int inSet = 0;
    for (int i = 0; i < (int)streams.size() && inSet < 2; i++) {
        if (streams[i].inReadSet) {
            waitingOn = i;
            inSet++;
        }
    }
    if (inSet == 1) {
        if (stopFlag)
            return 0;
        streams[waitingOn].readable = true;
        return 1;
    }
    // poll has no limit on socket numbers; slot 0 is the wake-up pipe.
    std::vector<pollfd> fds;
    std::vector<int> owners;
    fds.reserve(streams.size() + 1);
    fds.push_back(pollfd{wakePipe[0], POLLIN, 0});
    for (int i = 0; i < (int)streams.size(); i++) {
        if (!streams[i].inReadSet)
            continue;
        fds.push_back(pollfd{streams[i].sockFd, POLLIN, 0});
        owners.push_back(i);
    }
    if (owners.empty()) {
        vora::printLog("voraPixelReceiver::checkStreams : no stream to wait on");
        return -1;
    }
    int ready = pollWithWake(fds.data(), fds.size());
    if (ready <= 0)
        return ready;
    for (size_t k = 1; k < fds.size(); k++) {
        // A hang-up or error is readable too: the read then fails and ends the receiver.
        if (fds[k].revents != 0)
            streams[owners[k - 1]].readable = true;
    }
    return 1;
}

bool voraPixelReceiver::queueGroup(voraBlockGroup* group)
{
    if (blockBuf->pushBack(group))
        return true;
    blockBuf->returnBG(group);
    return false;
}

voraBlockGroup* voraPixelReceiver::makeConfigUpdate(int frame)
{
    // Taking a control group may wait for the reader, which must have been told first.
    notifyReader();
    voraBlockGroup* update = blockBuf->getCtrlGroup(voraBlockGroup::CONFIG_UPDATE);
    if (update == nullptr)
        return nullptr;
    update->frameID = frame;
    update->configID = configID;
    update->blockNum = 0;
    return update;
}

bool voraPixelReceiver::nextGroupQueued()
{
    for (const streamRecord& record : streams) {
        if (record.inReadSet && groupQueuedOn(record.sockFd))
            return true;
    }
    return false;
}

void voraPixelReceiver::notifyReader()
{
    if (shared != nullptr && blockBuf->isWaitingForData())
        shared->eventQueue->sendEvent(EVENT_FRAME_READY, instID, nullptr);
}

bool voraPixelReceiver::advanceFrame(int minNext)
{
    if (minNext == INT_MAX || minNext <= curFrame)
        return false;
    curFrame = minNext;
    if (framePixels) {
        notifyReader();
        blockBuf->finishFrame();
        notifyReader();
    }
    framePixels = false;
    // Only senders that reached the new frame are read again; one still ahead keeps its
    // parked group and stays out until the frame catches up with it.
    for (streamRecord& record : streams) {
        if (record.nextFrame > curFrame)
            continue;
        record.inReadSet = true;
        voraBlockGroup* parked = record.parkedGroup;
        if (parked == nullptr)
            continue;
        record.parkedGroup = nullptr;
        bool pixels = parked->type == voraBlockGroup::PIXEL_DATA;
        if (queueGroup(parked) && pixels)
            framePixels = true;
    }
    notifyReader();
    return true;
}

int voraPixelReceiver::acceptGroup(streamRecord& record, voraBlockGroup* group)
{
    int frame = group->frameID;
    bool pixels = group->type == voraBlockGroup::PIXEL_DATA;
    if (frame == curFrame && pixels) {
        if (curFrame == 1 && configID == 0)
            configID = group->configID;
        if (queueGroup(group))
            framePixels = true;
        return 1;
    }
    if (frame < curFrame) {
        vora::printLog("voraPixelReceiver::readData() : blocks arrived out of order. frame ID I receved %d, "
                       "but curFrame is %d",
                       frame, curFrame.load());
        return 0;
    }
    // The rest ends the stream's part of the current frame or reaches past it: the stream
    // is not read again until the frame catches up.
    record.inReadSet = false;
    if (frame == curFrame) {
        record.nextFrame = frame + 1;
        if (group->configID > configID) {
            configID = group->configID;
            voraBlockGroup* update = makeConfigUpdate(frame);
            if (update == nullptr)
                return -1;
            queueGroup(update);
        }
        return 0;
    }
    record.nextFrame = frame;
    if (pixels) {
        record.parkedGroup = group;
        if (group->configID > configID)
            configID = group->configID;
        return 1;
    }
    if (group->configID > configID) {
        configID = group->configID;
        record.parkedGroup = makeConfigUpdate(frame);
        if (record.parkedGroup == nullptr)
            return -1;
    }
    return 0;
}

int voraPixelReceiver::lowestNextFrame(const streamRecord* except) const
{
    int lowest = INT_MAX;
    for (const streamRecord& record : streams) {
        if (&record != except && record.nextFrame < lowest)
            lowest = record.nextFrame;
    }
    return lowest;
}

int voraPixelReceiver::readData()
{
    if (shared == nullptr) {
        vora::printLog("voraPixelReceiver::readData : shared object is null");
        return -1;
    }
    if (nwObj == nullptr) {
        vora::printLog("voraPixelReceiver::readData : network object is null");
        return -1;
    }
    if (blockBuf == nullptr) {
        vora::printLog("voraPixelReceiver::readData : block buffer is null");
        return -1;
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait(lock, [this] { return !waitingForStreams || stopFlag; });
    }
    int result = streams.size() > 1 && !stopFlag ? readInParallel() : readInTurn();
    returnHeldGroups();
    ended = true;
    // Pools released and streams closed by the destructor are a stop, not a failure.
    return stopFlag ? 0 : result;
}

int voraPixelReceiver::readInTurn()
{
    int result = 0;
    bool running = true;
    while (running && !stopFlag) {
        int checked = checkStreams();
        if (checked <= 0) {
            result = checked;
            break;
        }
        const streamRecord* failed = nullptr;
        for (streamRecord& record : streams) {
            if (!record.readable)
                continue;
            record.readable = false;
            if (spareGroup == nullptr) {
                // An empty pool fills only once the reader, told of what is queued, gives groups back.
                if (!blockBuf->hasFreeBlocks())
                    notifyReader();
                spareGroup = blockBuf->getFreeBlocks();
            }
            if (spareGroup == nullptr) {
                result = -1;
                running = false;
                failed = &record;
                break;
            }
            if (nwObj->recvGrp(record.connIdx, spareGroup) <= 0) {
                if (!stopFlag)
                    vora::printLog(
                        "voraPixelReceiver::readData : stream of sender %d failed, instance %d stops receiving",
                        record.connIdx, instID);
                result = -1;
                running = false;
                failed = &record;
                break;
            }
            int kept = acceptGroup(record, spareGroup);
            if (kept < 0) {
                result = -1;
                running = false;
                failed = &record;
                break;
            }
            if (kept > 0)
                spareGroup = nullptr;
        }
        advanceFrame(lowestNextFrame(failed));
        // One post per pass over the streams rather than one per group.
        if (notifyDue(nextGroupQueued(), kMaxDeferredPasses))
            notifyReader();
    }
    return result;
}

int voraPixelReceiver::readInParallel()
{
    try {
        for (streamRecord& record : streams)
            streamThreads.emplace_back(&voraPixelReceiver::readStream, this, std::ref(record));
    } catch (const std::system_error&) {
        vora::printLog("voraPixelReceiver::readData : can't create stream reading thread");
        std::lock_guard<std::mutex> lock(frameMutex);
        finishReading(-1, nullptr);
    }
    {
        std::unique_lock<std::mutex> lock(frameMutex);
        finishCond.wait(lock, [this] { return finished || stopFlag; });
        if (!finished)
            finishReading(0, nullptr);
    }
    // A stream thread in the middle of a group finishes it first, as a single reader would.
    for (std::thread& t : streamThreads)
        t.join();
    streamThreads.clear();
    return finishResult;
}

void voraPixelReceiver::finishReading(int result, const streamRecord* failed)
{
    if (finished)
        return;
    finished = true;
    finishResult = result;
    advanceFrame(lowestNextFrame(failed));
    notifyReader();
    if (wakePipe[1] >= 0) {
        char wake = 1;
        (void)!write(wakePipe[1], &wake, 1);
    }
    readmitCond.notify_all();
    finishCond.notify_all();
}

bool voraPixelReceiver::groupQueuedOn(int sockFd)
{
    int queued = 0;
    return ioctl(sockFd, FIONREAD, &queued) == 0 && queued >= VORA_GROUP_HEADER_SIZE;
}

int voraPixelReceiver::waitReadable(const streamRecord& record)
{
    int queued = 0;
    if (ioctl(record.sockFd, FIONREAD, &queued) == 0 && queued > 0)
        return 1;
    pollfd fds[2] = {{wakePipe[0], POLLIN, 0}, {record.sockFd, POLLIN, 0}};
    // A hang-up or error is readable too: the read then fails and ends the receiver.
    return pollWithWake(fds, 2);
}

int voraPixelReceiver::pollWithWake(pollfd* fds, size_t count)
{
    int ready;
    do {
        ready = poll(fds, count, -1);
    } while (ready < 0 && errno == EINTR && !stopFlag);
    if (stopFlag || (fds[0].revents & POLLIN))
        return 0;
    if (ready <= 0) {
        vora::printLog("voraPixelReceiver::checkStreams : error in stream checking");
        return -1;
    }
    return 1;
}

voraBlockGroup* voraPixelReceiver::takeFreeGroup()
{
    std::lock_guard<std::mutex> lock(poolMutex);
    // An empty pool fills only once the reader, told of what is queued, gives groups back.
    if (!blockBuf->hasFreeBlocks())
        notifyReader();
    return blockBuf->getFreeBlocks();
}

bool voraPixelReceiver::notifyDue(bool nextQueued, int deferLimit)
{
    // None while the next group is already queued on a socket being read, for a few groups
    // at most.
    if (deferredPasses < deferLimit && nextQueued) {
        deferredPasses++;
        return false;
    }
    deferredPasses = 0;
    return true;
}

void voraPixelReceiver::readStream(streamRecord& record)
{
    voraBlockGroup* group = nullptr;
    // The last read saw the next group's header waiting on the socket.
    bool nextQueued = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(frameMutex);
            readmitCond.wait(lock, [&] { return finished || stopFlag || record.inReadSet; });
            if (finished || stopFlag)
                break;
        }
        int readable = nextQueued ? 1 : waitReadable(record);
        if (readable < 0) {
            std::lock_guard<std::mutex> lock(frameMutex);
            finishReading(-1, &record);
            break;
        }
        if (readable == 0)
            continue;
        if (group == nullptr)
            group = takeFreeGroup();
        if (group == nullptr) {
            std::lock_guard<std::mutex> lock(frameMutex);
            finishReading(-1, &record);
            break;
        }
        // The copy into the group runs beside the other streams' copies; only placing the
        // group takes the frame lock, and the reader is told after it.
        int got = nwObj->recvGrp(record.connIdx, group);
        nextQueued = got > 0 && groupQueuedOn(record.sockFd);
        bool notify = false;
        {
            std::lock_guard<std::mutex> lock(frameMutex);
            if (finished || stopFlag)
                break;
            if (got <= 0) {
                vora::printLog("voraPixelReceiver::readData : stream of sender %d failed, instance %d stops receiving",
                               record.connIdx, instID);
                finishReading(-1, &record);
                break;
            }
            int kept = acceptGroup(record, group);
            if (kept < 0) {
                finishReading(-1, &record);
                break;
            }
            if (kept > 0)
                group = nullptr;
            if (!record.inReadSet && group != nullptr) {
                // A stream that waits for the others holds no group meanwhile.
                blockBuf->returnBG(group);
                group = nullptr;
            }
            if (advanceFrame(lowestNextFrame(nullptr)))
                readmitCond.notify_all();
            // A pass over the streams read one group of each.
            notify = notifyDue(nextQueued && record.inReadSet, kMaxDeferredPasses * streamNum);
        }
        if (notify)
            notifyReader();
    }
    if (group != nullptr)
        blockBuf->returnBG(group);
}

void voraPixelReceiver::returnHeldGroups()
{
    if (blockBuf == nullptr)
        return;
    if (spareGroup != nullptr)
        blockBuf->returnBG(spareGroup);
    spareGroup = nullptr;
    for (streamRecord& record : streams) {
        if (record.parkedGroup != nullptr)
            blockBuf->returnBG(record.parkedGroup);
        record.parkedGroup = nullptr;
    }
}
