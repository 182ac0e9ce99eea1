// Fake sync peer over loopback TCP for the frame synchronisation tests and benchmarks.
#include "fakeSyncNode.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "voraSocketBytes.h"

namespace
{
// Plays the peer of a sync server over two independent sockets, one for data and one for the
// barrier. Texts and barrier messages travel as fixed 1280-byte zero-padded buffers, while
// releases carry their own length followed by pairs of 32-bit integers in host order. Reads go
// through readWithin, so a silent server makes a test fail instead of hang. The matching connect
// call has to come before any traffic on a socket.
const int MSG_SIZE = 1280;

// A negative length is refused before the cast would turn it into a huge size. Timeout, close and
// error all come back as false.
bool readWithin(int fd, void* buffer, int length, int timeoutMS)
{
    return length >= 0 &&
           voraReadExactWithin(fd, buffer, static_cast<size_t>(length), timeoutMS) == voraReadResult::read;
}
}  // namespace

fakeSyncNode::~fakeSyncNode()
{
    closeData();
    closeBarrier();
}

// Returns a descriptor the caller owns, or -1 with nothing left open. A greeting of -1 sends
// nothing, so that value itself cannot be sent as a greeting.
int fakeSyncNode::connectTo(int port, int greeting)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    // Small messages leave at once instead of being held back to be merged with later ones.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    if (greeting != -1) {
        int32_t value = greeting;
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test process.
        if (send(fd, &value, sizeof(value), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(value))) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

bool fakeSyncNode::connectData(int port, int greeting)
{
    closeData();
    dataSock = connectTo(port, greeting);
    return dataSock >= 0;
}

bool fakeSyncNode::connectBarrier(int port, int greeting)
{
    closeBarrier();
    barrierSock = connectTo(port, greeting);
    return barrierSock >= 0;
}

bool fakeSyncNode::sendRaw(const void* data, int len)
{
    return len >= 0 && voraWriteAll(dataSock, data, static_cast<size_t>(len));
}

// Always puts 1280 bytes on the wire; text beyond 1279 characters is cut.
bool fakeSyncNode::sendText(const std::string& text)
{
    char msg[MSG_SIZE];
    memset(msg, 0, sizeof(msg));
    snprintf(msg, sizeof(msg), "%s", text.c_str());
    return sendRaw(msg, MSG_SIZE);
}

// The message is the two numbers as text, such as "3 7", and counts as sent only if one send takes
// all 1280 bytes.
bool fakeSyncNode::sendBarrierEntry(int argument, int id)
{
    char msg[MSG_SIZE];
    memset(msg, 0, sizeof(msg));
    snprintf(msg, sizeof(msg), "%d %d", argument, id);
    return send(barrierSock, msg, MSG_SIZE, MSG_NOSIGNAL) == MSG_SIZE;
}

int fakeSyncNode::readRelease(std::vector<std::pair<int, int>>& pairs, int timeoutMS)
{
    pairs.clear();
    int32_t length = 0;
    if (!readWithin(dataSock, &length, sizeof(length), timeoutMS))
        return -1;
    // The length counts its own 4 bytes, and each pair takes 8: 20 means two pairs and 4 means
    // none. The upper limit bounds the allocation below.
    if (length < 4 || (length - 4) % 8 != 0 || length > 1 << 20)
        return -1;
    std::vector<int32_t> rest((length - 4) / 4);
    if (!rest.empty() && !readWithin(dataSock, rest.data(), length - 4, timeoutMS))
        return -1;
    // Pairs of -1, -1 are skipped, yet the returned length still includes their bytes.
    for (size_t i = 0; i + 1 < rest.size(); i += 2)
        if (!(rest[i] == -1 && rest[i + 1] == -1))
            pairs.emplace_back(rest[i], rest[i + 1]);
    return length;
}

bool fakeSyncNode::readText(std::string& text, int timeoutMS)
{
    char msg[MSG_SIZE + 1];
    if (!readWithin(dataSock, msg, MSG_SIZE, timeoutMS))
        return false;
    msg[MSG_SIZE] = '\0';
    text = msg;
    return true;
}

// The caller must already know the length. Zero bytes inside the text are kept, whereas readText
// stops at the first one.
bool fakeSyncNode::readAttached(int length, std::string& text, int timeoutMS)
{
    std::vector<char> buf(static_cast<size_t>(length) + 1, '\0');
    if (!readWithin(dataSock, buf.data(), length, timeoutMS))
        return false;
    text.assign(buf.data(), static_cast<size_t>(length));
    return true;
}

bool fakeSyncNode::readBarrierRelease(std::string& text, int timeoutMS)
{
    char msg[MSG_SIZE + 1];
    if (!readWithin(barrierSock, msg, MSG_SIZE, timeoutMS))
        return false;
    msg[MSG_SIZE] = '\0';
    text = msg;
    return true;
}

// Data still queued is read and thrown away until the end of the stream shows. The time starts
// afresh for each byte, so a server that keeps sending can hold this longer than timeoutMS.
bool fakeSyncNode::dataClosed(int timeoutMS)
{
    char byte;
    for (;;) {
        pollfd entry{dataSock, POLLIN, 0};
        if (poll(&entry, 1, timeoutMS) != 1)
            return false;
        ssize_t n = recv(dataSock, &byte, 1, 0);
        // A reset also means the server has closed, for instance with unread data on its side.
        if (n == 0 || (n < 0 && errno == ECONNRESET))
            return true;
        if (n < 0)
            return false;
    }
}

void fakeSyncNode::closeData()
{
    if (dataSock >= 0)
        close(dataSock);
    dataSock = -1;
}

void fakeSyncNode::closeBarrier()
{
    if (barrierSock >= 0)
        close(barrierSock);
    barrierSock = -1;
}
