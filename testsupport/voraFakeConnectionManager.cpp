// Fake connection manager: one thread accepts a connection at a time and reads whole
// blocks from it until it closes.
#include "voraFakeConnectionManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "voraLoopbackPair.h"

// Collects the byte stream of one client at a time into fixed-size blocks for a test to inspect.
// The start method opens the listener and runs serve on a worker thread, which records connections
// and blocks under the lock and signals changed for the waiting methods. The atomic flags running
// and dropRequested are how stop and dropConnection reach that thread, which alone closes the
// accepted socket.
voraFakeConnectionManager::voraFakeConnectionManager(int bytes)
    : blockBytes(bytes), listenFd(-1), listenPort(-1), clientFd(-1), running(false), dropRequested(false),
      connectionCount(0)
{
}

voraFakeConnectionManager::~voraFakeConnectionManager() { stop(); }

int voraFakeConnectionManager::start(const char* address, int port)
{
    listenFd = voraListenLoopback(listenPort, address, port);
    if (listenFd < 0)
        return -1;
    // Set before the thread starts, or serve could find it false and return at once.
    running = true;
    worker = std::thread(&voraFakeConnectionManager::serve, this);
    return listenPort;
}

void voraFakeConnectionManager::serve()
{
    while (running) {
        struct pollfd p = {listenFd, POLLIN, 0};
        // The 50 ms limit lets the loop notice stop while no client connects.
        if (poll(&p, 1, 50) <= 0)
            continue;
        int fd = accept(listenFd, nullptr, nullptr);
        if (fd < 0)
            continue;
        {
            std::lock_guard<std::mutex> guard(lock);
            connectionCount++;
            clientFd = fd;
            changed.notify_all();
        }
        // Local to the connection, so an incomplete block is discarded when it closes and never
        // joined to the next client's bytes.
        std::string block;
        while (running && !dropRequested) {
            struct pollfd c = {fd, POLLIN, 0};
            if (poll(&c, 1, 50) <= 0)
                continue;
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0)
                break;
            block.append(buf, (size_t)n);
            // One recv may complete several blocks or none: with 2048-byte blocks, 4096 bytes give
            // two, and 904 bytes wait for more.
            while ((int)block.size() >= blockBytes) {
                std::lock_guard<std::mutex> guard(lock);
                received.push_back(block.substr(0, (size_t)blockBytes));
                block.erase(0, (size_t)blockBytes);
                changed.notify_all();
            }
        }
        // Cleared once the connection ends, so one request drops no more than one connection.
        dropRequested = false;
        clientFd = -1;
        close(fd);
    }
}

void voraFakeConnectionManager::dropConnection() { dropRequested = true; }

// Joins before closing the listener, because serve still polls it. A second call, such as the
// destructor's, finds nothing left to do.
void voraFakeConnectionManager::stop()
{
    running = false;
    if (worker.joinable())
        worker.join();
    if (listenFd >= 0)
        close(listenFd);
    listenFd = -1;
}

bool voraFakeConnectionManager::waitBlocks(int n, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return (int)received.size() >= n; });
}

bool voraFakeConnectionManager::waitConnections(int n, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return connectionCount >= n; });
}

std::vector<std::string> voraFakeConnectionManager::blocks()
{
    std::lock_guard<std::mutex> guard(lock);
    return received;
}

int voraFakeConnectionManager::connections()
{
    std::lock_guard<std::mutex> guard(lock);
    return connectionCount;
}
