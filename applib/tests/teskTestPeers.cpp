// Loopback wall manager for the application library's tests.
#include "teskTestPeers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "voraMessage.h"
#include "voraSocketBytes.h"
#include "voraStreamRegistration.h"

namespace
{
int listenLoopback(int& portOut, const char* address = "127.0.0.1", int port = 0)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, address, &addr.sin_addr);
    addr.sin_port = htons(port);
    if (bind(fd, (sockaddr*)&addr, sizeof(addr)) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof(addr);
    getsockname(fd, (sockaddr*)&addr, &len);
    portOut = ntohs(addr.sin_port);
    return fd;
}

int acceptWithPoll(int listenFd, std::atomic<bool>& stopping)
{
    while (!stopping) {
        pollfd p{listenFd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0)
            return accept(listenFd, nullptr, nullptr);
    }
    return -1;
}
}  // namespace

bool sendFramedMessage(int fd, int dest, int code, const std::string* text)
{
    voraMessage msg;
    int length = text ? (int)text->size() + 1 : 0;
    if (msg.init(dest, code, 0, length, text ? text->c_str() : nullptr) < 0)
        return false;
    bool sent = voraWriteAll(fd, msg.getBuffer(), msg.totalLength);
    msg.destroy();
    return sent;
}

fakeManager::fakeManager() {}

fakeManager::~fakeManager()
{
    stopping = true;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (int fd : fds)
            if (fd >= 0)
                shutdown(fd, SHUT_RDWR);
    }
    if (acceptThread.joinable())
        acceptThread.join();
    for (std::thread& reader : readers)
        if (reader.joinable())
            reader.join();
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
    if (listenFd >= 0)
        close(listenFd);
}

int fakeManager::start(const char* address, int port)
{
    listenFd = listenLoopback(listenPort, address, port);
    if (listenFd < 0)
        return -1;
    acceptThread = std::thread(&fakeManager::acceptLoop, this);
    return 0;
}

void fakeManager::acceptLoop()
{
    while (!stopping) {
        int fd = acceptWithPoll(listenFd, stopping);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> guard(lock);
        int index = (int)fds.size();
        fds.push_back(fd);
        readers.emplace_back(&fakeManager::readLoop, this, fd, index);
        arrived.notify_all();
    }
}

void fakeManager::readLoop(int fd, int index)
{
    while (!stopping) {
        char lengthSlot[VORA_MESSAGE_SLOT_SIZE];
        if (!voraReadExact(fd, lengthSlot, sizeof(lengthSlot)))
            return;
        int total = voraMessage::parseTotalLength(lengthSlot);
        voraMessage wire;
        if (total < 0 || wire.init(total) < 0)
            return;
        bool whole = voraReadExact(fd, wire.getBuffer() + VORA_MESSAGE_SLOT_SIZE, total - VORA_MESSAGE_SLOT_SIZE);
        peerMessage msg;
        msg.dest = wire.getDest();
        msg.code = wire.getCode();
        msg.appCode = wire.getAppCode();
        msg.hasPayload = wire.getData() != nullptr;
        if (msg.hasPayload)
            msg.text = std::string(wire.getData(), strnlen(wire.getData(), wire.getSize()));
        wire.destroy();
        if (!whole)
            return;
        msg.connection = index;
        std::lock_guard<std::mutex> guard(lock);
        inbox.push_back(msg);
        counts[msg.code]++;
        arrived.notify_all();
    }
}

bool fakeManager::waitFor(int code, peerMessage& out, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        for (auto it = inbox.begin(); it != inbox.end(); ++it) {
            if (it->code == code) {
                out = *it;
                inbox.erase(it);
                return true;
            }
        }
        if (arrived.wait_until(guard, deadline) == std::cv_status::timeout)
            return false;
    }
}

int fakeManager::count(int code)
{
    std::lock_guard<std::mutex> guard(lock);
    return counts[code];
}

int fakeManager::connections()
{
    std::lock_guard<std::mutex> guard(lock);
    return (int)fds.size();
}

bool fakeManager::send(int code, const std::string& text, int connection)
{
    std::lock_guard<std::mutex> guard(lock);
    if (connection < 0 || connection >= (int)fds.size())
        return false;
    return sendFramedMessage(fds[connection], 0, code, &text);
}

bool fakeManager::sendBare(int code, int connection)
{
    std::lock_guard<std::mutex> guard(lock);
    if (connection < 0 || connection >= (int)fds.size())
        return false;
    return sendFramedMessage(fds[connection], 0, code, nullptr);
}

void fakeManager::dropConnections()
{
    std::lock_guard<std::mutex> guard(lock);
    for (int fd : fds)
        if (fd >= 0)
            shutdown(fd, SHUT_RDWR);
}
