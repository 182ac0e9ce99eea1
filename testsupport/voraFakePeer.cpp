// Fake control connection: plain loopback TCP with poll-based time-outs, messages built
// and framed by voraMessage.
#include "voraFakePeer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "voraMessage.h"
#include "voraSocketBytes.h"

namespace
{

// Deadlines built on the steady clock don't move when the system time is changed.
long long nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string voraMessageRawBytes(int dest, int code, const std::string& payload, int appCode)
{
    // An empty payload goes in as a null pointer with size 0. The bytes are copied into a string
    // of their own before destroy(), so the result does not depend on the message's buffer.
    voraMessage msg;
    if (msg.init(dest, code, appCode, (int)payload.size(), payload.empty() ? nullptr : payload.data()) < 0)
        return "";
    std::string bytes(msg.getBuffer(), msg.totalLength);
    msg.destroy();
    return bytes;
}

std::string voraMessageBytes(int dest, int code, const std::string& text, int appCode)
{
    // size() + 1 takes in the string's terminating NUL: "dim" becomes 4 payload bytes, and an
    // empty text still makes a payload of one byte, unlike sendEmpty().
    return voraMessageRawBytes(dest, code, std::string(text.c_str(), text.size() + 1), appCode);
}

voraFakePeer::voraFakePeer() : fd(-1), closedByPeer(false) {}

voraFakePeer::~voraFakePeer() { disconnect(); }

int voraFakePeer::connectTo(const std::string& host, int port, int timeoutMs)
{
    disconnect();
    long long end = nowMs() + timeoutMs;
    // The loop body runs before the deadline is checked, so a timeoutMs of 0 still gets one
    // attempt. Each attempt uses a new socket, because a socket whose connect failed can't be
    // relied on for another.
    do {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0)
            return -1;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons((uint16_t)port);
        // Only a dotted IPv4 address is accepted; host names are not resolved. A bad address fails
        // at once, since retrying can't mend it.
        if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
            close(s);
            return -1;
        }
        if (::connect(s, (sockaddr*)&addr, sizeof(addr)) == 0) {
            int one = 1;
            // Small control messages go out at once instead of waiting to be merged with later
            // ones.
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            fd = s;
            closedByPeer = false;
            return 0;
        }
        close(s);
        usleep(20000);
    } while (nowMs() < end);
    return -1;
}

void voraFakePeer::adoptSocket(int socket)
{
    // Takes ownership of the socket. The old connection's queued messages are dropped below, so
    // they can't pass for messages of the new one.
    disconnect();
    fd = socket;
    closedByPeer = false;
    backlog.clear();
}

void voraFakePeer::disconnect()
{
    if (fd >= 0)
        close(fd);
    // Resetting fd makes a second call harmless, as when the destructor runs after an explicit
    // disconnect().
    fd = -1;
}

int voraFakePeer::sendRaw(const std::string& bytes)
{
    if (fd < 0)
        return -1;
    return voraWriteAll(fd, bytes.data(), bytes.size()) ? 0 : -1;
}

int voraFakePeer::send(int dest, int code, const std::string& text, int appCode)
{
    std::string bytes = voraMessageBytes(dest, code, text, appCode);
    return bytes.empty() ? -1 : sendRaw(bytes);
}

int voraFakePeer::sendEmpty(int dest, int code)
{
    std::string bytes = voraMessageRawBytes(dest, code, "");
    return bytes.empty() ? -1 : sendRaw(bytes);
}

bool voraFakePeer::readExact(char* buf, int length, int timeoutMs)
{
    voraReadResult result = voraReadExactWithin(fd, buf, (size_t)length, timeoutMs);
    // A time-out returns false as well but leaves the flag alone, so peerClosed() tells the two
    // apart.
    if (result == voraReadResult::closed)
        closedByPeer = true;
    return result == voraReadResult::read;
}

bool voraFakePeer::readOne(voraFakeMessage& msg, int timeoutMs)
{
    if (fd < 0 || closedByPeer)
        return false;
    char header[VORA_MESSAGE_HEADER_SIZE + 1];
    if (!readExact(header, VORA_MESSAGE_SLOT_SIZE, timeoutMs))
        return false;
    // The first slot holds the total length, which says how much is still to be read. With an
    // unreadable length the start of the next message can't be found, so the connection counts as
    // closed from here on.
    int total = voraMessage::parseTotalLength(header);
    if (total < 0) {
        closedByPeer = true;
        return false;
    }
    std::string rest((size_t)(total - VORA_MESSAGE_SLOT_SIZE), '\0');
    // A begun message is read whole, however long the caller was willing to wait.
    if (!readExact(&rest[0], (int)rest.size(), timeoutMs + 5000))
        return false;
    voraMessage m;
    m.init(total);
    // The first slot was read separately, so the rest goes in behind it, at its offset on the
    // wire.
    memcpy(m.getBuffer() + VORA_MESSAGE_SLOT_SIZE, rest.data(), rest.size());
    // Clears whatever the caller's object held, so a message without payload doesn't keep the text
    // of an earlier one.
    msg = voraFakeMessage();
    msg.dest = m.getDest();
    msg.code = m.getCode();
    msg.appCode = m.getAppCode();
    msg.hasPayload = m.getData() != nullptr;
    if (msg.hasPayload) {
        msg.raw.assign(m.getData(), (size_t)(total - VORA_MESSAGE_HEADER_SIZE));
        // Assigning from c_str() stops at the first NUL: payload bytes a, NUL, b give a raw of 3
        // bytes and the payload "a".
        msg.payload.assign(msg.raw.c_str());
    }
    m.destroy();
    return true;
}

bool voraFakePeer::receive(voraFakeMessage& msg, int timeoutMs)
{
    // Messages set aside by waitFor() or waitClosed() arrived earlier, so they are handed out
    // before the socket is read.
    if (!backlog.empty()) {
        msg = backlog.front();
        backlog.pop_front();
        return true;
    }
    return readOne(msg, timeoutMs);
}

bool voraFakePeer::waitFor(int code, voraFakeMessage& msg, int timeoutMs)
{
    // The backlog is searched before any waiting, so a message already read is found even with a
    // timeoutMs of 0.
    for (auto it = backlog.begin(); it != backlog.end(); ++it) {
        if (it->code == code) {
            msg = *it;
            backlog.erase(it);
            return true;
        }
    }
    long long end = nowMs() + timeoutMs;
    for (;;) {
        // One deadline covers the whole wait, so messages of other codes don't extend it: with
        // 1000 ms, one that arrives after 300 ms leaves 700.
        long long left = end - nowMs();
        if (left < 0)
            return false;
        voraFakeMessage m;
        if (!readOne(m, (int)left))
            return false;
        if (m.code == code) {
            msg = m;
            return true;
        }
        backlog.push_back(m);
    }
}

std::vector<voraFakeMessage> voraFakePeer::collect(int code, int timeoutMs)
{
    std::vector<voraFakeMessage> out;
    long long end = nowMs() + timeoutMs;
    voraFakeMessage m;
    for (;;) {
        long long left = end - nowMs();
        // Past the deadline the wait becomes zero, not negative, and the loop goes on until
        // waitFor() finds nothing more. A closed connection ends it early.
        if (left < 0)
            left = 0;
        if (!waitFor(code, m, (int)left))
            break;
        out.push_back(m);
    }
    return out;
}

bool voraFakePeer::waitClosed(int timeoutMs)
{
    long long end = nowMs() + timeoutMs;
    // A close is noticed only by reading, so messages that arrive before it are read and kept in
    // the backlog. A peer without a socket counts as closed.
    while (!closedByPeer && fd >= 0) {
        long long left = end - nowMs();
        if (left < 0)
            return false;
        voraFakeMessage m;
        if (readOne(m, (int)left))
            backlog.push_back(m);
    }
    return true;
}
