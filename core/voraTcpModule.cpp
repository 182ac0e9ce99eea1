// TCP pixel transport: connection set-up with the 128-byte registration, block groups
// per receiver written by one thread per connection, and reads that close a sender's
// socket when it goes away.
#include "voraTcpModule.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

#include "voraUtil.h"

namespace
{
// Groups handed on but not yet written, per connection, before the streamer waits.
const size_t MAX_QUEUED_GROUPS = 256;
// How long a close lets each connection write what was handed on before it.
const int CLOSE_DRAIN_MS = 2000;
}  // namespace

// Groups fill on the streamer's thread and are written in order on the connection's own
// thread, so the connections of a frame are written at the same time.
struct voraTcpModule::groupSender {
    // Guards everything below but thread (the streamer's thread handing groups on against
    // the connection's thread writing them; each waits on changed for the other).
    std::mutex mutex;
    std::condition_variable changed;
    std::unique_ptr<voraBlockGroup> filling;
    std::deque<std::unique_ptr<voraBlockGroup>> queued;
    std::vector<std::unique_ptr<voraBlockGroup>> spare;
    bool writing = false;
    bool failed = false;
    bool stopping = false;
    std::thread thread;
};

voraTcpModule::voraTcpModule() : streamProtocol(0, "voraTcpModule", true) {}

voraTcpModule::~voraTcpModule()
{
    close();
    if (listenSock >= 0)
        ::close(listenSock);
}

int voraTcpModule::init(voraStreamMode streamMode, int listenPort, const voraNwConfig& settings)
{
    streamProtocol::init(streamMode, listenPort, settings);
    if (streamMode == VORA_STREAM_SEND)
        return 0;
    if (streamMode != VORA_STREAM_RECEIVE && streamMode != VORA_STREAM_RECEIVE_CONNECT &&
        streamMode != VORA_STREAM_BOTH)
        return 1;
    return openListener(false) < 0 ? 1 : 0;
}

int voraTcpModule::setupBlockPool(voraBlockPool* pool, int)
{
    blockPool = pool;
    return 0;
}

int voraTcpModule::checkConnections(char* buf, unsigned flags, int bufSize)
{
    if (mode == VORA_STREAM_SEND) {
        std::printf("voraTcpModule::checkConnection() cannot be used for senders\n");
        return -1;
    }
    if (buf == nullptr || bufSize < 1) {
        vora::printLog("voraTcpModule::checkConnections() : registraion message buffer is NULL");
        return -1;
    }
    if (listenSock < 0)
        return -1;
    // A sender's slot is taken when it is accepted: one that fails keeps its slot closed.
    auto accepted = [this](pendingConn& conn) {
        setSockOpts(conn.fd, false);
        std::lock_guard<std::mutex> lock(listMutex);
        rcvSockets.push_back(conn.fd);
        conn.slot = (int)rcvSockets.size() - 1;
    };
    auto dropped = [this](pendingConn& conn, bool timedOut) {
        if (timedOut)
            vora::printLog("voraTcpModule::checkConnections : no whole registration within %d ms; connection dropped",
                           VORA_REGISTRATION_WAIT_MS);
        markClosed(rcvSockets, conn.slot);
    };
    int whole = nextWholeText(
        flags, [](const pendingConn&) { return (size_t)VORA_REG_MSG_SIZE; }, accepted, dropped);
    if (whole < 0)
        return -1;
    pendingConn conn = pending[whole];
    pending.erase(pending.begin() + whole);
    char reg[VORA_REG_MSG_SIZE + 1];
    memcpy(reg, conn.bytes.data(), VORA_REG_MSG_SIZE);
    reg[VORA_REG_MSG_SIZE] = '\0';
    formatConnInfo(buf, bufSize, conn.slot, reg);
    return conn.slot;
}

int voraTcpModule::connect(const char* address, const char* registration)
{
    if (mode == VORA_STREAM_RECEIVE) {
        std::printf("voraTcpModule::connect() cannot be used for receivers\n");
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    if (address == nullptr || inet_pton(AF_INET, address, &addr.sin_addr) != 1 || port < 1 || port > 65535) {
        vora::printLog("voraTcpModule::connect() : invalid receiver address %s port %d", address ? address : "(null)",
                       port);
        return -1;
    }
    bool grouped = nwCfg.blockSize > 0 && nwCfg.groupSize > 0;
    if (grouped) {
        int slots = voraBlockGroup::slotsFor(nwCfg.blockSize, nwCfg.groupSize);
        if (slots < 1 || slots > voraBlockGroup::maxSlots()) {
            vora::printLog("voraTcpModule::connect() : group size %d cannot hold blocks of %d bytes in one write",
                           nwCfg.groupSize, nwCfg.blockSize);
            return -1;
        }
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        perror("voraTcpModule::init(): Creating TCP socket failed");
        return -1;
    }
    // The short tail of a frame and its end-of-frame group must not wait for an ACK.
    setSockOpts(fd, true);
    int r = vora::connectWithin(fd, (sockaddr*)&addr, sizeof(addr), VORA_CONNECT_WAIT_MS);
    if (r != 0) {
        if (r == VORA_CONNECT_TIMED_OUT)
            vora::printLog("voraTcpModule::connect() : %s:%d did not answer within %d ms", address, port,
                           VORA_CONNECT_WAIT_MS);
        else
            perror("voraTcpModule::connect()");
        ::close(fd);
        return -1;
    }
    std::unique_ptr<groupSender> sender;
    if (grouped) {
        vora::printLog("voraTcpModule::connect() : creating voraBlockGroup object with blocksize %d, groupsize %d",
                       nwCfg.blockSize, nwCfg.groupSize);
        sender.reset(new groupSender());
        sender->filling.reset(new voraBlockGroup(nwCfg.blockSize, nwCfg.groupSize, voraBlockGroup::ENABLE_IOV));
    }
    if (registration != nullptr) {
        char reg[VORA_REG_MSG_SIZE];
        fillRegistration(reg, registration);
        if (vora::send(fd, reg, VORA_REG_MSG_SIZE) != VORA_REG_MSG_SIZE) {
            perror("voraTcpModule::send()");
            ::close(fd);
            return -1;
        }
    }
    std::lock_guard<std::mutex> lock(listMutex);
    sendSockets.push_back(fd);
    int index = (int)sendSockets.size() - 1;
    if (sender) {
        groupSender* own = sender.get();
        try {
            own->thread = std::thread(&voraTcpModule::runSender, this, own, index);
        } catch (const std::system_error&) {
            vora::printLog("voraTcpModule::connect() : cannot start the sending thread");
            sendSockets[index] = -1;
            retire(fd);
            senders.push_back(nullptr);
            return -1;
        }
    }
    senders.push_back(std::move(sender));
    return index;
}

int voraTcpModule::send(int index, voraBlock* block, unsigned flags)
{
    int fd = socketAt((flags & VORA_NW_REVERSE) ? rcvSockets : sendSockets, index);
    if (fd == -2) {
        vora::printLog("voraTcpModule::send() : invalid receiver ID %d", index);
        return -1;
    }
    if (block == nullptr || block->buffer == nullptr || fd < 0)
        return -1;
    // Never between the bytes of a group the connection's thread is writing.
    if (!(flags & VORA_NW_REVERSE)) {
        groupSender* sender = senderAt(index);
        if (sender && waitIdle(sender) < 0)
            return -1;
    }
    int r = vora::send(fd, block->buffer, block->bufSize);
    return r == block->bufSize ? r : -1;
}

int voraTcpModule::sendpixelonly(int index, voraBlockFrame* frame)
{
    int fd = socketAt(sendSockets, index);
    if (fd == -2) {
        vora::printLog("voraTcpModule::%s() : invalid receiver ID %d", "sendpixelonly", index);
        return -1;
    }
    if (frame == nullptr || frame->buffer == nullptr) {
        vora::printLog("voraTcpModule::%s() : null vora block", "sendpixelonly");
        return -1;
    }
    long total = (long)frame->bufSize - VORA_BLOCK_HEADER_SIZE;
    if (total <= 0)
        return 0;
    if (fd < 0)
        return -1;
    groupSender* sender = senderAt(index);
    if (sender && waitIdle(sender) < 0)
        return -1;
    long piece = nwCfg.groupSize > 0 ? nwCfg.groupSize : total;
    for (long sent = 0; sent < total;) {
        int n = (int)(total - sent < piece ? total - sent : piece);
        if (vora::send(fd, frame->pixels + sent, n) != n)
            return -1;
        sent += n;
    }
    return (int)total;
}

int voraTcpModule::recv(int index, voraBlock* block, unsigned flags)
{
    std::vector<int>& list = (flags & VORA_NW_REVERSE) ? sendSockets : rcvSockets;
    int fd = socketAt(list, index);
    if (fd == -2) {
        vora::printLog("voraTcpModule::recv() : invalid sender ID");
        return -1;
    }
    if (block == nullptr || block->buffer == nullptr) {
        vora::printLog("voraTcpModule::recv - block buffer is null");
        return -1;
    }
    if (fd < 0)
        return -1;
    if (flags & VORA_NW_NONBLOCK) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            return 0;
    }
    int r = vora::recv(fd, block->buffer, block->bufSize, 0);
    if (r <= 0) {
        markClosed(list, index);
        return -1;
    }
    block->updateBlockConfig();
    return r;
}

// Deferred pixel copies of the group's blocks, made on the calling thread.
static void finishCopies(voraBlockGroup* group)
{
    if (!group->blocks)
        return;
    int queued = group->blocks->getCount();
    for (int i = 0; i < queued; i++) {
        voraPixelBlock* block = reinterpret_cast<voraPixelBlock*>(group->blocks->queuedAt(i));
        if (block != nullptr)
            block->finishCopy();
    }
}

void voraTcpModule::returnGroupBlocks(voraBlockGroup* group)
{
    // A block goes back only with its copy settled: the sender counts on every copy.
    finishCopies(group);
    voraBlockPool* pool = blockPool;
    if (pool == nullptr) {
        vora::printLog("voraTcpModule::sendGrp : no block return place");
    } else {
        std::lock_guard<std::mutex> lock(poolMutex);
        int r = pool->returnBlocks(group);
        // A group pool reports the first block it could not take back; -1 means all.
        if (r != -1 && dynamic_cast<voraBlockGroup*>(pool) != nullptr)
            vora::printLog("voraTcpModule::sendGrp : block pool overflow...");
    }
    group->resetGrp();
}

voraTcpModule::groupSender* voraTcpModule::senderAt(int index)
{
    std::lock_guard<std::mutex> lock(listMutex);
    if (index < 0 || index >= (int)senders.size())
        return nullptr;
    return senders[index].get();
}

void voraTcpModule::runSender(groupSender* sender, int index)
{
    std::unique_lock<std::mutex> lock(sender->mutex);
    for (;;) {
        sender->changed.wait(lock, [sender] { return !sender->queued.empty() || sender->stopping; });
        // What was handed on before the close still goes out.
        if (sender->queued.empty())
            return;
        std::unique_ptr<voraBlockGroup> group = std::move(sender->queued.front());
        sender->queued.pop_front();
        sender->writing = true;
        bool skip = sender->failed;
        lock.unlock();
        // Also for a group that is not written: the sender waits for the copies of its frame.
        finishCopies(group.get());
        int r = -1;
        if (!skip) {
            int fd = socketAt(sendSockets, index);
            // A group whose entries cannot be made would go out as an empty, end-of-frame header.
            bool described = group->genIOV() == 1;
            r = fd >= 0 && described ? group->sendData(fd) : -1;
        }
        returnGroupBlocks(group.get());
        lock.lock();
        if (r < 0)
            sender->failed = true;
        sender->spare.push_back(std::move(group));
        sender->writing = false;
        sender->changed.notify_all();
    }
}

int voraTcpModule::waitIdle(groupSender* sender)
{
    std::unique_lock<std::mutex> lock(sender->mutex);
    sender->changed.wait(lock, [sender] { return sender->queued.empty() && !sender->writing; });
    return sender->failed ? -1 : 0;
}

// Queues the filling group for the connection's thread; the bytes the group takes on
// the wire, or -1 when an earlier write failed.
int voraTcpModule::handOn(groupSender* sender, int frame, int configID)
{
    std::unique_lock<std::mutex> lock(sender->mutex);
    sender->changed.wait(lock, [sender] { return sender->stopping || sender->queued.size() < MAX_QUEUED_GROUPS; });
    voraBlockGroup* group = sender->filling.get();
    if (sender->failed || sender->stopping) {
        lock.unlock();
        returnGroupBlocks(group);
        return -1;
    }
    int bytes = VORA_GROUP_HEADER_SIZE + group->getBlockNum() * group->blockSize;
    group->frameID = frame;
    group->configID = configID;
    sender->queued.push_back(std::move(sender->filling));
    if (sender->spare.empty()) {
        sender->filling.reset(new voraBlockGroup(nwCfg.blockSize, nwCfg.groupSize, voraBlockGroup::ENABLE_IOV));
    } else {
        sender->filling = std::move(sender->spare.back());
        sender->spare.pop_back();
    }
    sender->changed.notify_all();
    return bytes;
}

int voraTcpModule::sendGrp(int index, voraPixelBlock* block, int configID)
{
    groupSender* sender = groupedSender(index);
    if (sender == nullptr)
        return -1;
    if (block == nullptr) {
        vora::printLog("voraTcpModule::sendGrp() : null vora block");
        return -1;
    }
    // Only this thread touches the filling group.
    voraBlockGroup* group = sender->filling.get();
    if (!group->pushBack(block))
        return -1;
    if (!group->isFull())
        return 0;
    return handOn(sender, block->frameID, configID);
}

voraTcpModule::groupSender* voraTcpModule::groupedSender(int index)
{
    if (socketAt(sendSockets, index) == -2) {
        vora::printLog("voraTcpModule::send() : invalid receiver ID %d", index);
        return nullptr;
    }
    groupSender* sender = senderAt(index);
    if (nwCfg.groupSize <= 0 || sender == nullptr) {
        vora::printLog("voraTcpModule::sendGrp() : group transfer is not enabled");
        return nullptr;
    }
    return sender;
}

int voraTcpModule::flush(int index, int configID)
{
    groupSender* sender = groupedSender(index);
    if (sender == nullptr)
        return -1;
    int bytes = 0;
    voraBlockGroup* group = sender->filling.get();
    if (!group->isEmpty())
        bytes = handOn(sender, group->front()->frameID, configID);
    if (bytes < 0 || waitIdle(sender) < 0)
        return -1;
    return bytes;
}

int voraTcpModule::sendControl(int index, int frame, int configID)
{
    groupSender* sender = groupedSender(index);
    if (sender == nullptr || socketAt(sendSockets, index) < 0)
        return -1;
    // The partly filled group, then an empty group: the end-of-frame header, in order
    // behind the frame's blocks.
    int bytes = 0;
    if (!sender->filling->isEmpty())
        bytes = handOn(sender, sender->filling->front()->frameID, configID);
    int control = bytes < 0 ? -1 : handOn(sender, frame, configID);
    return control < 0 ? -1 : bytes + control;
}

int voraTcpModule::recvGrp(int index, voraBlockGroup* group)
{
    return receiveGroup(rcvSockets, index, group, &voraBlockGroup::readData);
}

int voraTcpModule::getRcvSockFd(int index) { return openSocketAt(rcvSockets, index); }

void voraTcpModule::stopSenders()
{
    std::vector<std::pair<groupSender*, int>> running;
    {
        std::lock_guard<std::mutex> lock(listMutex);
        for (size_t i = 0; i < senders.size(); i++)
            if (senders[i])
                running.emplace_back(senders[i].get(), (int)i);
    }
    for (auto& entry : running) {
        groupSender* sender = entry.first;
        bool drained;
        {
            std::unique_lock<std::mutex> lock(sender->mutex);
            sender->stopping = true;
            sender->changed.notify_all();
            drained = sender->changed.wait_for(lock, std::chrono::milliseconds(CLOSE_DRAIN_MS),
                                               [sender] { return sender->queued.empty() && !sender->writing; });
        }
        // A peer that stopped reading must not hold the close: its write is cut off.
        if (!drained) {
            vora::printLog("voraTcpModule::close : receiver %d did not take its last groups", entry.second);
            int fd = socketAt(sendSockets, entry.second);
            if (fd >= 0)
                shutdown(fd, SHUT_RDWR);
        }
        if (sender->thread.joinable())
            sender->thread.join();
    }
}

int voraTcpModule::dropReceiver(int index)
{
    std::unique_ptr<groupSender> sender;
    {
        std::lock_guard<std::mutex> lock(listMutex);
        if (index < 0 || index >= (int)sendSockets.size())
            return -1;
        // Cuts a write the connection's thread may be blocked in.
        if (sendSockets[index] >= 0)
            shutdown(sendSockets[index], SHUT_RDWR);
        if (index < (int)senders.size())
            sender = std::move(senders[index]);
    }
    if (sender) {
        {
            std::lock_guard<std::mutex> lock(sender->mutex);
            sender->failed = true;
            sender->stopping = true;
            sender->changed.notify_all();
        }
        if (sender->thread.joinable())
            sender->thread.join();
        if (sender->filling && !sender->filling->isEmpty())
            returnGroupBlocks(sender->filling.get());
    }
    std::lock_guard<std::mutex> lock(listMutex);
    releaseFrom(sendSockets, index);
    return 0;
}

int voraTcpModule::close()
{
    // A thread still writing finishes its group first: the socket stays open until then.
    stopSenders();
    std::lock_guard<std::mutex> lock(listMutex);
    if (mode != VORA_STREAM_SEND) {
        if (listenSock >= 0)
            shutdown(listenSock, SHUT_RDWR);
        for (int fd : rcvSockets) {
            if (fd >= 0) {
                shutdown(fd, SHUT_RDWR);
                retire(fd);
            }
        }
        rcvSockets.clear();
    }
    if (mode != VORA_STREAM_RECEIVE && mode != VORA_STREAM_RECEIVE_CONNECT) {
        for (int fd : sendSockets) {
            if (fd >= 0) {
                shutdown(fd, SHUT_RDWR);
                retire(fd);
            }
        }
        sendSockets.clear();
        senders.clear();
    }
    return 0;
}
