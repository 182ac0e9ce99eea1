// What both pixel transports share: socket lists guarded against the connection thread
// growing them while another thread reads, bounded registration and port texts, and
// the listener.
#include "streamProtocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "voraUtil.h"

// Hands out sockets by index from lists guarded by listMutex, and gathers new peers until their
// opening text is whole. init supplies the port and buffer sizes that openListener uses, and
// nextWholeText then accepts from listenSock into pending. A socket that fails in use is shut down
// but parked in retiredFds, so that a thread still holding its number can't meet a reused
// descriptor; releaseFrom or the destructor closes it. A closed entry becomes -1 instead of being
// removed, which keeps the other indices valid.
streamProtocol::streamProtocol(int id, const char* name, bool logToStdout)
    : protocolID(id), className(name), optsToStdout(logToStdout)
{
}

// Tries each option even after one has failed, and returns 1 only if all were accepted, otherwise
// 0.
int streamProtocol::setSockOpts(int fd, bool noDelay)
{
    FILE* out = optsToStdout ? stdout : stderr;
    int ok = 1;
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
        std::fprintf(out, "%s::SetSockOpts(): Cannot set SO_REUSEADDR on socket\n", className);
        ok = 0;
    }
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &nwCfg.sendBufSize, sizeof(int)) != 0) {
        std::fprintf(out, "%s::SetSockOpts(): Error setting SO_SNDBUF to %d bytes\n", className, nwCfg.sendBufSize);
        ok = 0;
    }
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &nwCfg.rcvBufSize, sizeof(int)) != 0) {
        std::fprintf(out, "%s::SetSockOpts(): Error setting SO_RCVBUF to %d bytes\n", className, nwCfg.rcvBufSize);
        ok = 0;
    }
    if (noDelay && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) != 0) {
        std::fprintf(out, "%s::setSockOpts(): Error switching off Nagle's algorithm.\n", className);
        ok = 0;
    }
    std::fflush(out);
    return ok;
}

streamProtocol::~streamProtocol()
{
    for (const pendingConn& conn : pending) {
        // With a slot of 0 or more, fd is left open here, while the udp socket is closed in either
        // case.
        if (conn.slot < 0)
            ::close(conn.fd);
        if (conn.udp >= 0)
            ::close(conn.udp);
    }
    for (const retiredSocket& retired : retiredFds)
        ::close(retired.fd);
}

int streamProtocol::init(voraStreamMode streamMode, int listenPort, const voraNwConfig& settings)
{
    std::lock_guard<std::mutex> lock(listMutex);
    mode = streamMode;
    port = listenPort;
    nwCfg = settings;
    sendSockets.clear();
    rcvSockets.clear();
    return 0;
}

// Returns -2 for an index outside the list and -1 for an entry already closed, so that
// receiveGroup can report them differently. The lock covers the lookup alone, not the use of the
// descriptor.
int streamProtocol::socketAt(const std::vector<int>& list, int index)
{
    std::lock_guard<std::mutex> lock(listMutex);
    if (index < 0 || index >= (int)list.size())
        return -2;
    return list[index];
}

int streamProtocol::openSocketAt(const std::vector<int>& list, int index)
{
    int fd = socketAt(list, index);
    return fd < 0 ? -1 : fd;
}

int streamProtocol::getSendSockFd(int index) { return openSocketAt(sendSockets, index); }

// The caller chooses the group's reading method through the member pointer. The read runs on a
// copied descriptor without listMutex, so a blocked one doesn't stop other threads from using the
// lists.
int streamProtocol::receiveGroup(std::vector<int>& list, int index, voraBlockGroup* group,
                                 int (voraBlockGroup::*read)(int))
{
    int fd = socketAt(list, index);
    if (fd == -2) {
        vora::printLog("%s::recv() : invalid sender ID", className);
        return -1;
    }
    if (group == nullptr) {
        vora::printLog("%s::recvGrp - block group ptr is null", className);
        return -1;
    }
    if (fd < 0) {
        vora::printLog("%s::recvGrp : the socket is closed", className);
        return -1;
    }
    int r = (group->*read)(fd);
    // Zero, the end of the stream, is treated like an error. The loss is marked in rcvSockets as
    // well as in the list used, which relies on an index meaning the same peer in both.
    if (r <= 0) {
        markClosed(rcvSockets, index);
        if (&list != &rcvSockets)
            markClosed(list, index);
        return -1;
    }
    group->updateConfig();
    return r;
}

void streamProtocol::retire(int fd)
{
    // The null list and index -1 match no entry in releaseFrom, so this descriptor stays open
    // until the destructor.
    if (fd >= 0)
        retiredFds.push_back({nullptr, -1, fd});
}

void streamProtocol::markClosed(std::vector<int>& list, int index)
{
    std::lock_guard<std::mutex> lock(listMutex);
    // An entry that is already -1 is skipped, so two threads noticing the same loss can't retire
    // one descriptor twice.
    if (index < 0 || index >= (int)list.size() || list[index] < 0)
        return;
    // Wakes a thread blocked on the socket while its number stays reserved.
    shutdown(list[index], SHUT_RDWR);
    retiredFds.push_back({&list, index, list[index]});
    list[index] = -1;
}

// The caller must hold listMutex and have checked the index. This really closes the live socket
// and those retired from the same place, so no thread may still be using them.
void streamProtocol::releaseFrom(std::vector<int>& list, int index)
{
    if (list[index] >= 0) {
        shutdown(list[index], SHUT_RDWR);
        ::close(list[index]);
        list[index] = -1;
    }
    for (size_t i = 0; i < retiredFds.size();) {
        if (retiredFds[i].list == &list && retiredFds[i].index == index) {
            ::close(retiredFds[i].fd);
            // The next element moves into position i, so i advances only when nothing was erased.
            retiredFds.erase(retiredFds.begin() + (long)i);
        } else {
            i++;
        }
    }
}

int streamProtocol::release(int index)
{
    std::lock_guard<std::mutex> lock(listMutex);
    if (index < 0 || index >= (int)rcvSockets.size())
        return -1;
    releaseFrom(rcvSockets, index);
    return 0;
}

int streamProtocol::close(int index, int closeMode)
{
    // -1 selects the object's own mode. Modes 0 and 1 act on the receiving socket and 2 on the
    // sending one.
    if (closeMode == -1)
        closeMode = mode;
    std::lock_guard<std::mutex> lock(listMutex);
    // Only a shutdown: a blocked reader wakes, but the entry keeps its descriptor, so the number
    // can't be reused under that reader.
    if ((closeMode == 0 || closeMode == 1) && index >= 0 && index < (int)rcvSockets.size() && rcvSockets[index] >= 0)
        shutdown(rcvSockets[index], SHUT_RDWR);
    if (closeMode == 2 && index >= 0 && index < (int)sendSockets.size() && sendSockets[index] >= 0)
        shutdown(sendSockets[index], SHUT_RDWR);
    return 0;
}

void streamProtocol::fillRegistration(char* out, const char* registration)
{
    std::memset(out, 0, VORA_REG_MSG_SIZE);
    // strncpy adds no terminator when the text fills its limit. Stopping one byte short leaves the
    // last zero of the memset in place.
    if (registration != nullptr)
        std::strncpy(out, registration, VORA_REG_MSG_SIZE - 1);
}

// text must have VORA_PORT_MSG_SIZE writable bytes, because the last one is overwritten to end the
// string. Characters after the number are accepted: "5000 x" gives 5000, while "0", "65536" and
// "x" give -1.
int streamProtocol::parsePortText(char* text)
{
    text[VORA_PORT_MSG_SIZE - 1] = '\0';
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (end == text || errno != 0 || value < 1 || value > 65535)
        return -1;
    return (int)value;
}

int streamProtocol::formatConnInfo(char* buf, int size, int index, char* reg)
{
    if (buf == nullptr || size < 1 || reg == nullptr)
        return -1;
    // Writes one byte past the registration text, so reg needs room for VORA_REG_MSG_SIZE + 1
    // bytes.
    reg[VORA_REG_MSG_SIZE] = '\0';
    // The result is the length needed, so a value of size or more means the text was cut.
    return std::snprintf(buf, size, "%d %s", index, reg);
}

int streamProtocol::openListener(bool noDelay)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        vora::printLog("%s::init(): Creating TCP socket failed", className);
        return -1;
    }
    // Done before listen, as accepted sockets on Linux inherit the buffer sizes and TCP_NODELAY. A
    // refused option is logged but does not stop the listener.
    setSockOpts(fd, noDelay);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons((uint16_t)port);
    // The range test comes first because the 16-bit cast above wraps: 65537 would otherwise bind
    // port 1.
    if (port < 0 || port > 65535 || bind(fd, (sockaddr*)&addr, sizeof(addr)) != 0 || listen(fd, 5) != 0) {
        vora::printLog("%s::init() : error in binding socket to port %d: %s", className, port, std::strerror(errno));
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof(addr);
    // With port 0 the system picks a free one, and this reads back which.
    if (getsockname(fd, (sockaddr*)&addr, &len) == 0)
        port = ntohs(addr.sin_port);
    listenSock = fd;
    return fd;
}

// Returns the position in pending of the first peer whose text has the length want asks for, or
// -1. That entry stays in pending, so the caller has to take it out, or the next call may return
// it again. A blocking call also returns -1 once a peer is dropped, so it does not promise a peer.
int streamProtocol::nextWholeText(unsigned flags, const std::function<size_t(const pendingConn&)>& want,
                                  const std::function<void(pendingConn&)>& accepted,
                                  const std::function<void(pendingConn&, bool timedOut)>& dropped)
{
    for (;;) {
        double now = vora::getTime();
        bool droppedOne = false;
        for (size_t i = 0; i < pending.size();) {
            // Times are in microseconds. Expired peers go first, so none of them is polled or
            // counted against the limit below.
            if (pending[i].deadline > now) {
                i++;
                continue;
            }
            dropped(pending[i], true);
            pending.erase(pending.begin() + i);
            droppedOne = true;
        }
        if (droppedOne)
            return -1;
        // With the list full the listener is left out of the poll, and new peers wait in the
        // kernel's queue. fds[0] is then a pending peer, which is why listening is tested again
        // before accepting.
        bool listening = pending.size() < (size_t)VORA_MAX_PENDING_CONNECTIONS;
        std::vector<pollfd> fds;
        if (listening)
            fds.push_back({listenSock, POLLIN, 0});
        double firstDeadline = 0;
        for (const pendingConn& conn : pending) {
            fds.push_back({conn.fd, POLLIN, 0});
            if (firstDeadline == 0 || conn.deadline < firstDeadline)
                firstDeadline = conn.deadline;
        }
        // Without pending peers the wait has no end; otherwise it lasts until the earliest
        // deadline, rounded up: 1500 microseconds give 2 ms. Rounding down would wake too early
        // and then spin with a wait of 0.
        int waitMs = -1;
        if (flags & VORA_NW_NONBLOCK)
            waitMs = 0;
        else if (!pending.empty())
            waitMs = (int)((firstDeadline - now + 999) / 1000);
        int ready = poll(fds.data(), fds.size(), waitMs < 0 ? -1 : waitMs);
        if (ready < 0 && errno != EINTR) {
            vora::printLog("%s::checkConnections : waiting for connections failed: %s", className,
                           std::strerror(errno));
            return -1;
        }
        if (listening && ready > 0 && fds[0].revents != 0) {
            int fd;
            do {
                fd = accept4(listenSock, nullptr, nullptr, SOCK_CLOEXEC);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0) {
                if (errno != EINVAL)  // EINVAL: close() shut the listener
                    vora::printLog("%s::checkConnections : accept failed: %s", className, std::strerror(errno));
                return -1;
            }
            pendingConn conn;
            conn.fd = fd;
            // Fixed at the accept and not extended by arriving bytes, so a peer that sends slowly
            // is dropped on time too.
            conn.deadline = vora::getTime() + VORA_REGISTRATION_WAIT_MS * 1000.0;
            // Called before conn is copied into pending, so that what the callback changes in it
            // is kept.
            accepted(conn);
            pending.push_back(conn);
        }
        // Every pending peer is read, whatever the wait said: a new one's text may be there.
        for (size_t i = 0; i < pending.size();) {
            pendingConn& conn = pending[i];
            size_t length = want(conn);
            bool closed = false;
            while (conn.bytes.size() < length) {
                char buf[1024];
                // Never reads beyond the wanted length: whatever the peer sends after its text
                // stays in the socket for the next reader.
                size_t room = std::min(sizeof(buf), length - conn.bytes.size());
                // The accepted sockets are blocking, so MSG_DONTWAIT keeps one silent peer from
                // holding up the others.
                ssize_t n = ::recv(conn.fd, buf, room, MSG_DONTWAIT);
                if (n > 0) {
                    conn.bytes.append(buf, (size_t)n);
                    continue;
                }
                if (n < 0 && (errno == EINTR))
                    continue;
                // Zero means the peer has closed. EAGAIN only means nothing more has arrived yet,
                // so the bytes so far are kept for the next pass.
                closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
                break;
            }
            if (conn.bytes.size() >= length)
                return (int)i;
            if (closed) {
                dropped(conn, false);
                // The erase invalidates conn, so dropped has to run before it.
                pending.erase(pending.begin() + i);
                droppedOne = true;
                continue;
            }
            i++;
        }
        if (droppedOne || (flags & VORA_NW_NONBLOCK))
            return -1;
    }
}
