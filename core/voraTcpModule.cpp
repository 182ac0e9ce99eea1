// TCP pixel transport: connection set-up with the 128-byte registration, block groups
// per receiver, and reads that close a sender's socket when it goes away.
#include "voraTcpModule.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "voraUtil.h"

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
    if (streamMode != VORA_STREAM_RECEIVE && streamMode != VORA_STREAM_RECEIVE_CONNECT && streamMode != VORA_STREAM_BOTH)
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
    if (flags & VORA_NW_NONBLOCK) {
        pollfd p{listenSock, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            return -1;
    }
    int fd;
    do {
        fd = accept(listenSock, nullptr, nullptr);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        perror("voraTcpModule::checkConnections()");
        return -1;
    }
    setSockOpts(fd, false);
    int index;
    {
        std::lock_guard<std::mutex> lock(listMutex);
        rcvSockets.push_back(fd);
        index = (int)rcvSockets.size() - 1;
    }
    char reg[VORA_REG_MSG_SIZE + 1];
    if (vora::recv(fd, reg, VORA_REG_MSG_SIZE, 0) != VORA_REG_MSG_SIZE) {
        markClosed(rcvSockets, index);
        return -1;
    }
    reg[VORA_REG_MSG_SIZE] = '\0';
    formatConnInfo(buf, bufSize, index, reg);
    return index;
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
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        perror("voraTcpModule::init(): Creating TCP socket failed");
        return -1;
    }
    setSockOpts(fd, false);
    int r;
    do {
        r = ::connect(fd, (sockaddr*)&addr, sizeof(addr));
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        perror("voraTcpModule::connect()");
        ::close(fd);
        return -1;
    }
    std::unique_ptr<voraBlockGroup> group;
    if (grouped) {
        vora::printLog("voraTcpModule::connect() : creating voraBlockGroup object with blocksize %d, groupsize %d",
                       nwCfg.blockSize, nwCfg.groupSize);
        group.reset(new voraBlockGroup(nwCfg.blockSize, nwCfg.groupSize, voraBlockGroup::ENABLE_IOV));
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
    groups.push_back(std::move(group));
    return (int)sendSockets.size() - 1;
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

void voraTcpModule::returnGroupBlocks(voraBlockGroup* group)
{
    if (blockPool == nullptr) {
        vora::printLog("voraTcpModule::sendGrp : no block return place");
    } else {
        int r = blockPool->returnBlocks(group);
        // A group pool reports the first block it could not take back; -1 means all.
        if (r != -1 && dynamic_cast<voraBlockGroup*>(blockPool) != nullptr)
            vora::printLog("voraTcpModule::sendGrp : block pool overflow...");
    }
    group->resetGrp();
}

voraBlockGroup* voraTcpModule::groupAt(int index)
{
    std::lock_guard<std::mutex> lock(listMutex);
    if (index < 0 || index >= (int)groups.size())
        return nullptr;
    return groups[index].get();
}

int voraTcpModule::sendGroup(int index, int frame, int configID)
{
    voraBlockGroup* group = groupAt(index);
    int fd = socketAt(sendSockets, index);
    group->genIOV();
    group->frameID = frame;
    group->configID = configID;
    int r = fd >= 0 ? group->sendData(fd) : -1;
    returnGroupBlocks(group);
    return r;
}

int voraTcpModule::sendGrp(int index, voraPixelBlock* block, int configID)
{
    if (socketAt(sendSockets, index) == -2) {
        vora::printLog("voraTcpModule::send() : invalid receiver ID %d", index);
        return -1;
    }
    if (block == nullptr) {
        vora::printLog("voraTcpModule::sendGrp() : null vora block");
        return -1;
    }
    voraBlockGroup* group = groupAt(index);
    if (nwCfg.groupSize <= 0 || group == nullptr) {
        vora::printLog("voraTcpModule::sendGrp() : group transfer is not enabled");
        return -1;
    }
    if (!group->pushBack(block))
        return -1;
    if (!group->isFull())
        return 0;
    return sendGroup(index, block->frameID, configID);
}

int voraTcpModule::flush(int index, int configID)
{
    if (socketAt(sendSockets, index) == -2) {
        vora::printLog("voraTcpModule::send() : invalid receiver ID %d", index);
        return -1;
    }
    voraBlockGroup* group = groupAt(index);
    if (nwCfg.groupSize <= 0 || group == nullptr) {
        vora::printLog("voraTcpModule::sendGrp() : group transfer is not enabled");
        return -1;
    }
    if (group->isEmpty())
        return 0;
    return sendGroup(index, group->front()->frameID, configID);
}

int voraTcpModule::sendControl(int index, int frame, int configID)
{
    if (flush(index, configID) < 0)
        return -1;
    int fd = socketAt(sendSockets, index);
    if (fd < 0)
        return -1;
    char header[VORA_GROUP_HEADER_SIZE] = {};
    std::snprintf(header, sizeof(header), "0 %d %d", frame, configID);
    return vora::send(fd, header, VORA_GROUP_HEADER_SIZE) == VORA_GROUP_HEADER_SIZE ? VORA_GROUP_HEADER_SIZE : -1;
}

int voraTcpModule::recvGrp(int index, voraBlockGroup* group)
{
    int fd = socketAt(rcvSockets, index);
    if (fd == -2) {
        vora::printLog("voraTcpModule::recv() : invalid sender ID");
        return -1;
    }
    if (group == nullptr) {
        vora::printLog("voraTcpModule::recvGrp - block group ptr is null");
        return -1;
    }
    if (fd < 0) {
        vora::printLog("voraTcpModule::recvGrp : the socket is closed");
        return -1;
    }
    int r = group->readData(fd);
    if (r <= 0) {
        // A closed peer or a refused header: the stream cannot be resynchronised.
        markClosed(rcvSockets, index);
        return -1;
    }
    group->updateConfig();
    return r;
}

int voraTcpModule::getRcvSockFd(int index)
{
    int fd = socketAt(rcvSockets, index);
    return fd < 0 ? -1 : fd;
}

int voraTcpModule::close()
{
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
        groups.clear();
    }
    return 0;
}
