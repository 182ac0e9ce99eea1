// Exact-length reads and writes with plain recv/send and poll.
#include "voraSocketBytes.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

// Moves byte counts over a socket by looping on recv or send, as one call may transfer only part
// of what was asked. Each loop tracks its progress and stops at the full length, or at the first
// result of zero or less. The timed version waits in poll before each recv.
bool voraReadExact(int fd, void* buffer, size_t length)
{
    char* at = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < length) {
        ssize_t n = ::recv(fd, at + got, length - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

voraReadResult voraReadExactWithin(int fd, void* buffer, size_t length, int timeoutMs)
{
    using clock = std::chrono::steady_clock;
    // The deadline is fixed once, so a peer that trickles bytes cannot extend it.
    clock::time_point end = clock::now() + std::chrono::milliseconds(timeoutMs);
    char* at = static_cast<char*>(buffer);
    size_t got = 0;
    while (got < length) {
        long long left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
        pollfd entry{fd, POLLIN, 0};
        // With no time left poll gets 0 and still reports bytes that have already arrived.
        int ready = poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        // A signal only interrupts the wait; the time left is worked out afresh.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return voraReadResult::closed;
        if (ready == 0)
            return voraReadResult::timedOut;
        ssize_t n = ::recv(fd, at + got, length - got, 0);
        if (n <= 0)
            return voraReadResult::closed;
        got += static_cast<size_t>(n);
    }
    return voraReadResult::read;
}

std::string voraReadUpTo(int fd, size_t length)
{
    std::string bytes(length, '\0');
    size_t got = 0;
    while (got < length) {
        ssize_t n = ::recv(fd, &bytes[got], length - got, 0);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    // Cuts off the unused zero bytes, so the size tells how much arrived.
    bytes.resize(got);
    return bytes;
}

bool voraWriteAll(int fd, const void* data, size_t length)
{
    const char* at = static_cast<const char*>(data);
    size_t sent = 0;
    while (sent < length) {
        ssize_t n = ::send(fd, at + sent, length - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}
