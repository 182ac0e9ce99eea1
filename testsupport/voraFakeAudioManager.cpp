// The fake audio manager: one poll thread serves the listener, every control connection,
// the scripted (late and split) writes and the UDP receivers of each confirmed source.
// Its OSC and SLIP coding are written here on purpose, apart from the library's.
#include "voraFakeAudioManager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "voraLoopbackPair.h"
#include "voraSocketBytes.h"

namespace
{
// Plays the manager's side of a TCP control protocol and measures the UDP streams that result. The
// start method launches loop, which polls all the sockets and, holding the lock, passes control
// bytes through readConnection, parseOsc and handleMessage to answer, which writes a reply now or
// queues the bytes in delayed. A confirmed register request also opens a Receiver, whose packets
// readRtp and readRtcp check and tally. The public methods run on the test's thread, take the same
// lock and return copies, or wait on changed. A script must be in place before the request it
// should answer arrives, because it is read when that request is handled.
const unsigned char frameEnd = 0xC0;
const unsigned char frameEsc = 0xDB;
const unsigned char escapedEnd = 0xDC;
const unsigned char escapedEsc = 0xDD;

double nowSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint32_t be32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Appends at least one NUL even when the size is already a multiple of 4, since an OSC string must
// be terminated: "abc" grows to 4 bytes, "abcd" to 8. It pads the whole buffer, so the string just
// appended must itself have begun on a 4-byte boundary.
void padTo4(std::string& out)
{
    do
        out.push_back('\0');
    while (out.size() % 4);
}

// Decodes one OSC message; false when it is not well formed.
bool parseOsc(const std::string& bytes, voraFakeAudioManager::Message& message)
{
    size_t end = bytes.find('\0');
    if (bytes.empty() || bytes[0] != '/' || end == std::string::npos)
        return false;
    message.address = bytes.substr(0, end);
    // Steps to the first multiple of 4 past the terminator. For "/ruv/app/register" the NUL is at
    // 17, so the tags begin at (17 / 4 + 1) * 4 = 20.
    size_t pos = (end / 4 + 1) * 4;
    // An address with nothing after it passes as a message without arguments; any byte other than
    // a comma here is a failure.
    if (pos >= bytes.size() || bytes[pos] != ',')
        return pos >= bytes.size();
    size_t tagsEnd = bytes.find('\0', pos);
    if (tagsEnd == std::string::npos)
        return false;
    message.tags = bytes.substr(pos + 1, tagsEnd - pos - 1);
    pos = (tagsEnd / 4 + 1) * 4;
    for (char type : message.tags) {
        voraFakeAudioManager::Arg arg;
        arg.type = type;
        if (type == 'i' || type == 'f') {
            if (pos + 4 > bytes.size())
                return false;
            // Both i and f are filled from the same 32 bits, and type tells the reader which one
            // counts.
            uint32_t bits = be32(reinterpret_cast<const unsigned char*>(bytes.data() + pos));
            arg.i = int32_t(bits);
            memcpy(&arg.f, &bits, 4);
            pos += 4;
        } else if (type == 's') {
            size_t stringEnd = bytes.find('\0', pos);
            if (stringEnd == std::string::npos)
                return false;
            arg.s = bytes.substr(pos, stringEnd - pos);
            pos = (stringEnd / 4 + 1) * 4;
            // A string whose padding is cut short is refused, even though its text was complete.
            if (pos > bytes.size())
                return false;
        } else {
            return false;
        }
        message.args.push_back(arg);
    }
    // Leftover bytes after the last tagged argument also fail the message. On any failure the
    // fields decoded so far stay filled in, so the caller has to mark the message itself.
    return pos == bytes.size();
}

// Reverses the SLIP escapes: DB DC becomes C0 and DB DD becomes DB. An escape before any other
// byte yields that byte, and an escape that ends the frame is kept as it is.
std::string unescape(const std::string& frame)
{
    std::string out;
    for (size_t k = 0; k < frame.size(); ++k) {
        unsigned char c = frame[k];
        if (c == frameEsc && k + 1 < frame.size()) {
            unsigned char next = frame[k + 1];
            out.push_back(char(next == escapedEnd ? frameEnd : next == escapedEsc ? frameEsc : next));
            ++k;
        } else {
            out.push_back(char(c));
        }
    }
    return out;
}

std::string hex(const std::string& bytes)
{
    std::string out;
    char two[4];
    for (unsigned char c : bytes) {
        snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

int bindUdp(const std::string& address, int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        close(fd);
        return -1;
    }
    // Asks for 4 MiB, so that packets can queue while the single thread is busy with other
    // sockets; the kernel may grant less.
    int buffer = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    return fd;
}
}  // namespace

// One accepted control connection. It stays in the list with fd -1 after it closes, which keeps
// indexes unique and lets connectionsAccepted simply return the list's size.
struct voraFakeAudioManager::Connection {
    int fd = -1;
    int index = 0;
    // Bytes of the current frame, still escaped, carried over from one recv to the next.
    std::string partial;
    // False until the first frame end byte, so anything sent before it is dropped.
    bool inFrame = false;
    // Taken from the latest register request and handed to the receiver opened for it.
    int channels = 1;
};

// The two UDP sockets of one confirmed source and their running tally. It owns both sockets and
// lives until the fake is destroyed.
struct voraFakeAudioManager::Receiver {
    int id = -1;
    int rtpFd = -1, rtcpFd = -1;
    int channels = 1;
    Stream stream;
};

voraFakeAudioManager::voraFakeAudioManager() = default;

// The thread is stopped and joined before anything is freed, because loop uses these sockets and
// lists until it returns. If start was never called, there is no pipe to write to and no thread to
// join.
voraFakeAudioManager::~voraFakeAudioManager()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    if (wakeFd[1] >= 0) {
        char c = 1;
        // The result needs no handling: if the wake byte is not written, poll still returns within
        // 100 ms and loop sees the flag.
        if (write(wakeFd[1], &c, 1) < 0) {
        }
    }
    if (worker.joinable())
        worker.join();
    for (Connection* c : connections) {
        if (c->fd >= 0)
            close(c->fd);
        delete c;
    }
    for (Receiver* r : receivers) {
        close(r->rtpFd);
        close(r->rtcpFd);
        delete r;
    }
    if (listenFd >= 0)
        close(listenFd);
    for (int fd : wakeFd)
        if (fd >= 0)
            close(fd);
}

int voraFakeAudioManager::start(const std::string& address, int port)
{
    listenAddress = address;
    listenFd = voraListenLoopback(listenPort, address.c_str(), port);
    if (listenFd < 0)
        return -1;
    // Non-blocking, so that the drain in loop ends once the pipe is empty instead of hanging the
    // thread.
    if (pipe2(wakeFd, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    // Started last, since loop reads listenFd and wakeFd without checking that they are set.
    worker = std::thread(&voraFakeAudioManager::loop, this);
    return listenPort;
}

void voraFakeAudioManager::scriptRegister(const Script& script)
{
    std::lock_guard<std::mutex> guard(lock);
    registerScript = script;
}

void voraFakeAudioManager::scriptType(const Script& script)
{
    std::lock_guard<std::mutex> guard(lock);
    typeScript = script;
}

std::vector<voraFakeAudioManager::Message> voraFakeAudioManager::messages()
{
    std::lock_guard<std::mutex> guard(lock);
    return received;
}

int voraFakeAudioManager::count(const std::string& address)
{
    std::lock_guard<std::mutex> guard(lock);
    int n = 0;
    for (const Message& m : received)
        n += m.address == address;
    return n;
}

bool voraFakeAudioManager::waitForMessage(const std::string& address, int timeoutMs, Message* out, int nth)
{
    std::unique_lock<std::mutex> guard(lock);
    // Counts from the start of the log, so a message that arrived before the call satisfies the
    // wait at once. Frames that failed to parse can be awaited under the address "(malformed)".
    auto found = [&] {
        int n = 0;
        for (const Message& m : received)
            if (m.address == address && ++n == nth) {
                if (out)
                    *out = m;
                return true;
            }
        return false;
    };
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), found);
}

std::string voraFakeAudioManager::log()
{
    std::lock_guard<std::mutex> guard(lock);
    std::string text;
    for (const Message& m : received)
        text += std::to_string(m.connection) + " " + m.address + " " + hex(m.frame) + "\n";
    return text;
}

bool voraFakeAudioManager::waitForClosed(int closed, int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return closedCount >= closed; });
}

int voraFakeAudioManager::connectionsAccepted()
{
    std::lock_guard<std::mutex> guard(lock);
    return int(connections.size());
}

bool voraFakeAudioManager::waitForDelayedWrites(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(lock);
    // An empty queue is true immediately, so first wait for the request that causes the delayed
    // write. That is enough, because the request is logged and its reply queued under one hold of
    // the lock.
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return delayed.empty(); });
}

bool voraFakeAudioManager::sendRaw(const std::string& bytes)
{
    std::lock_guard<std::mutex> guard(lock);
    if (connections.empty())
        return false;
    // Only the last accepted connection is tried; if it has closed, the result is false even when
    // older ones are still open.
    return writeTo(connections.back()->index, bytes);
}

voraFakeAudioManager::Arg voraFakeAudioManager::intArg(int32_t value)
{
    Arg arg;
    arg.type = 'i';
    arg.i = value;
    return arg;
}

// Encodes each argument by its own type and does not compare it with tags, so the caller must keep
// the two in step. Empty tags still produce a comma and three NULs.
std::string voraFakeAudioManager::oscBytes(const std::string& address, const std::string& tags,
                                           const std::vector<Arg>& args)
{
    std::string out = address;
    padTo4(out);
    out += "," + tags;
    padTo4(out);
    for (const Arg& arg : args) {
        uint32_t bits = uint32_t(arg.i);
        if (arg.type == 'f')
            memcpy(&bits, &arg.f, 4);
        if (arg.type == 's') {
            out += arg.s;
            padTo4(out);
            continue;
        }
        char word[4] = {char(bits >> 24), char(bits >> 16), char(bits >> 8), char(bits)};
        out.append(word, 4);
    }
    return out;
}

// Puts an end byte on both sides, so a receiver can discard stray bytes that came before. Inside,
// C0 is sent as DB DC and DB as DB DD, which leaves C0 free to mean only a frame boundary.
std::string voraFakeAudioManager::frameOf(const std::string& address, const std::string& tags,
                                          const std::vector<Arg>& args)
{
    std::string out(1, char(frameEnd));
    for (unsigned char c : oscBytes(address, tags, args)) {
        if (c == frameEnd) {
            out.push_back(char(frameEsc));
            out.push_back(char(escapedEnd));
        } else if (c == frameEsc) {
            out.push_back(char(frameEsc));
            out.push_back(char(escapedEsc));
        } else {
            out.push_back(char(c));
        }
    }
    out.push_back(char(frameEnd));
    return out;
}

voraFakeAudioManager::Stream voraFakeAudioManager::stream(int id)
{
    std::lock_guard<std::mutex> guard(lock);
    if (id < 0)
        id = lastId;
    for (Receiver* r : receivers)
        if (r->id == id)
            return r->stream;
    // An unknown id gives an empty Stream with id -1 and zero counts, so the waits below can begin
    // before the source is confirmed.
    return Stream();
}

// Polls a fresh copy every 10 ms because readRtp does not signal changed. Only packets that passed
// its checks count.
bool voraFakeAudioManager::waitForPackets(int id, uint64_t packets, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (stream(id).packets >= packets)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Polls like waitForPackets, since readRtcp does not signal either; rejected reports are left out
// of the count.
bool voraFakeAudioManager::waitForReports(int id, size_t reports, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (stream(id).reports.size() >= reports)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int voraFakeAudioManager::lastBasePort()
{
    std::lock_guard<std::mutex> guard(lock);
    return lastBase;
}

// Called with the lock held.
bool voraFakeAudioManager::writeTo(int index, const std::string& bytes)
{
    for (Connection* c : connections) {
        if (c->index != index || c->fd < 0)
            continue;
        return voraWriteAll(c->fd, bytes.data(), bytes.size());
    }
    return false;
}

// Called with the lock held: binds the source's RTP and RTCP ports and checks that the port
// the client binds for RTCP is free; returns the base port used, or -1.
int voraFakeAudioManager::openReceivers(int id, int basePort)
{
    // Seeded from the clock and the process id, so that test processes running side by side are
    // unlikely to try the same ports.
    std::mt19937 pick(uint32_t(nowSeconds() * 1000) ^ uint32_t(getpid()));
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Clearing the low two bits makes a picked base a multiple of 4, from 20000 to 49996. A
        // scripted base is used unchanged.
        int base = basePort ? basePort : int(20000 + pick() % 30000) & ~3;
        // Each source has a block of four ports: with base 20000 and id 2, RTP is 20008, RTCP
        // 20009 and the client's RTCP port 20011.
        int rtp = base + 4 * id, rtcp = rtp + 1, clientRtcp = rtp + 3;
        if (clientRtcp > 65535)
            return -1;
        int rtpFd = bindUdp(listenAddress, rtp);
        int rtcpFd = rtpFd >= 0 ? bindUdp(listenAddress, rtcp) : -1;
        // Binds on all interfaces, so a holder of the port on any local address makes it fail. The
        // probe is closed at once to leave the port to the client.
        int probe = rtcpFd >= 0 ? bindUdp("0.0.0.0", clientRtcp) : -1;
        if (probe >= 0) {
            close(probe);
            Receiver* r = new Receiver;
            r->id = id;
            r->rtpFd = rtpFd;
            r->rtcpFd = rtcpFd;
            r->stream.id = id;
            r->stream.rtpPort = rtp;
            r->stream.rtcpPort = rtcp;
            // Must go at the back: handleMessage sets the channel count through receivers.back().
            receivers.push_back(r);
            return base;
        }
        if (rtpFd >= 0)
            close(rtpFd);
        if (rtcpFd >= 0)
            close(rtcpFd);
        // A scripted base would fail the same way again, so only picked bases are retried.
        if (basePort)
            return -1;
    }
    return -1;
}

// Called with the lock held.
void voraFakeAudioManager::answer(Connection& connection, const Script& script, const std::string& frame)
{
    switch (script.how) {
    // Both are a plain write, since handleMessage has already built the confirming or refusing
    // frame.
    case Reply::Confirm:
    case Reply::Deny:
        writeTo(connection.index, frame);
        break;
    case Reply::Silent:
        break;
    case Reply::Late:
        // Stores the connection's index rather than a pointer; if the client has gone by the due
        // time, writeTo finds no open socket and the bytes are dropped.
        delayed.push_back({connection.index, frame, nowSeconds() + script.delayMs / 1000.0});
        break;
    case Reply::Split: {
        // Cuts by byte count, so the break falls inside the message: a 46-byte confirmation goes
        // out as 23 bytes and, after pauseMs, the other 23.
        size_t half = frame.size() / 2;
        writeTo(connection.index, frame.substr(0, half));
        delayed.push_back({connection.index, frame.substr(half), nowSeconds() + script.pauseMs / 1000.0});
        break;
    }
    case Reply::JunkBefore:
        writeTo(connection.index, script.rawReply + frame);
        break;
    case Reply::TwoFrames:
        writeTo(connection.index, frame + script.extraFrame);
        break;
    case Reply::Malformed:
        writeTo(connection.index, script.rawReply);
        break;
    }
}

// Called with the lock held.
void voraFakeAudioManager::handleMessage(Connection& connection, const Message& message)
{
    // The tags must match exactly, which guarantees that args[1] exists. Any other message is
    // logged but gets no reply.
    if (message.address == "/ruv/app/register" && message.tags == "siiiiiiii") {
        connection.channels = message.args[1].i;
        Script script = registerScript;
        std::string reply;
        if (script.how == Reply::Deny) {
            reply = frameOf("/ruv/app/regdeny", "i", {intArg(script.denyCode)});
        } else {
            int base = script.basePort;
            // Receivers are opened before the reply leaves, so the client cannot send to a port
            // that is not yet bound. This happens for Silent and Late too, but not for Malformed,
            // nor when a test scripts a negative id or base to send those values as they are.
            if (script.how != Reply::Malformed && script.id >= 0 && script.basePort >= 0) {
                int opened = openReceivers(script.id, script.basePort);
                if (opened > 0) {
                    base = opened;
                    // Replaces the default of 1 while the lock is still held, so readRtp never
                    // judges a packet by the wrong channel count.
                    receivers.back()->channels = connection.channels;
                    lastId = script.id;
                }
            }
            lastBase = base;
            reply = frameOf("/ruv/app/regconfirm", "iiii",
                            {intArg(script.id), intArg(script.sampleRate), intArg(script.bufferSize), intArg(base)});
        }
        answer(connection, script, reply);
    } else if (message.address == "/ruv/set/type" && message.tags == "iii") {
        Script script = typeScript;
        std::string reply;
        if (script.how == Reply::Deny)
            reply = frameOf("/ruv/type/deny", "i", {intArg(script.denyCode)});
        else
            reply = frameOf("/ruv/type/confirm", "i",
                            {intArg(script.confirmType >= 0 ? script.confirmType : message.args[1].i)});
        answer(connection, script, reply);
    }
}

void voraFakeAudioManager::readConnection(Connection& connection)
{
    char buffer[65536];
    // The accepted socket is a blocking one, so this flag keeps a wakeup without data from
    // stalling the whole thread. Whatever exceeds the buffer is picked up on the next pass.
    ssize_t n = recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    // Zero means the client closed its side. Errors other than the two below count as a close as
    // well.
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        close(connection.fd);
        connection.fd = -1;
        ++closedCount;
        changed.notify_all();
        return;
    }
    for (ssize_t k = 0; k < n; ++k) {
        unsigned char c = buffer[k];
        if (c == frameEnd) {
            // One end byte both closes a frame and opens the next, so frames may share a boundary
            // or have one each. The empty frame between two adjacent end bytes is skipped.
            if (connection.inFrame && !connection.partial.empty()) {
                Message message;
                message.frame = connection.partial;
                message.bytes = unescape(connection.partial);
                message.connection = connection.index;
                // The placeholder replaces whatever address was decoded, so handleMessage matches
                // no request while the raw bytes stay in the log.
                if (!parseOsc(message.bytes, message))
                    message.address = "(malformed)";
                received.push_back(message);
                handleMessage(connection, message);
                changed.notify_all();
            }
            connection.partial.clear();
            connection.inFrame = true;
        } else if (connection.inFrame) {
            connection.partial.push_back(char(c));
        }
    }
}

void voraFakeAudioManager::readRtp(Receiver& r)
{
    unsigned char packet[65536];
    for (;;) {
        ssize_t n = recv(r.rtpFd, packet, sizeof packet, MSG_DONTWAIT);
        if (n < 0)
            return;
        Stream& s = r.stream;
        const int sampleBytes = 2;
        int payload = int(n) - 12;
        // Needs a 12-byte header without padding, extension or contributing sources, payload type
        // 96 with the marker bit ignored, the source id as SSRC, and whole frames of 16-bit
        // samples: with 2 channels, a multiple of 4 bytes.
        if (n <= 12 || packet[0] != 0x80 || (packet[1] & 0x7F) != 96 || be32(packet + 8) != uint32_t(r.id) ||
            payload % (sampleBytes * r.channels) != 0) {
            // A rejected packet leaves the last sequence and timestamp alone, so the next good one
            // is compared with the last good one.
            ++s.badPackets;
            continue;
        }
        uint16_t sequence = uint16_t((packet[2] << 8) | packet[3]);
        uint32_t timestamp = be32(packet + 4);
        uint32_t frames = uint32_t(payload / (sampleBytes * r.channels));
        double now = nowSeconds();
        if (s.packets == 0) {
            s.firstSequence = sequence;
            s.firstTimestamp = timestamp;
            s.firstPacketSeconds = now;
        } else {
            // The 16-bit cast handles the wrap: 65535 to 0 is a step of 1. A step from 10 to 13 is
            // 3 and adds 2 missing packets, while a repeated number adds none.
            uint16_t step = uint16_t(sequence - s.lastSequence);
            if (step != 1)
                s.sequenceGaps += step == 0 ? 0 : uint16_t(step - 1);
            // Scales the last packet's frame count by the step, so loss alone is not a jump: after
            // 1024 bytes of stereo (256 frames) and a step of 3, the timestamp should have moved
            // by 768.
            if (timestamp != s.lastTimestamp + uint32_t(s.lastPayloadBytes / (sampleBytes * r.channels)) * step)
                ++s.timestampJumps;
        }
        bool silent = true;
        for (int k = 12; k < n; ++k)
            silent = silent && packet[k] == 0;
        if (!silent)
            ++s.nonZeroPayloads;
        (void)frames;
        s.lastSequence = sequence;
        s.lastTimestamp = timestamp;
        s.lastPayloadBytes = payload;
        s.lastPayload.assign(reinterpret_cast<char*>(packet + 12), size_t(payload));
        s.lastPacketSeconds = now;
        ++s.packets;
    }
}

void voraFakeAudioManager::readRtcp(Receiver& r)
{
    unsigned char packet[2048];
    for (;;) {
        ssize_t n = recv(r.rtcpFd, packet, sizeof packet, MSG_DONTWAIT);
        if (n < 0)
            return;
        // A sender report without report blocks is 28 bytes, or 7 words, and its length field
        // holds the words minus one, hence 6.
        if (n != 28 || packet[0] != 0x80 || packet[1] != 200 || packet[2] != 0 || packet[3] != 6) {
            ++r.stream.badReports;
            continue;
        }
        SenderReport report;
        report.ssrc = be32(packet + 4);
        report.ntpSeconds = be32(packet + 8);
        report.ntpFraction = be32(packet + 12);
        report.rtpTimestamp = be32(packet + 16);
        report.packetCount = be32(packet + 20);
        report.octetCount = be32(packet + 24);
        r.stream.reports.push_back(report);
    }
}

void voraFakeAudioManager::accept()
{
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    Connection* c = new Connection;
    c->fd = fd;
    // Numbered from 1; the list never shrinks, so an index is not reused.
    c->index = int(connections.size()) + 1;
    connections.push_back(c);
    changed.notify_all();
}

// Rebuilds the poll set on each pass, since handling a message can add receivers and connections
// come and go. The lock is released only around poll, which is when the test's thread gets its
// turn.
void voraFakeAudioManager::loop()
{
    for (;;) {
        std::vector<pollfd> fds;
        int timeoutMs = 100;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (stopping)
                return;
            fds.push_back({wakeFd[0], POLLIN, 0});
            fds.push_back({listenFd, POLLIN, 0});
            for (Connection* c : connections)
                if (c->fd >= 0)
                    fds.push_back({c->fd, POLLIN, 0});
            for (Receiver* r : receivers) {
                fds.push_back({r->rtpFd, POLLIN, 0});
                fds.push_back({r->rtcpFd, POLLIN, 0});
            }
            double now = nowSeconds();
            // Shortens the wait to the earliest due write. Adding 1 rounds up, so that poll does
            // not return just short of the time and spin: 12.5 ms becomes 13. An overdue write
            // gives 0.
            for (const Delayed& d : delayed)
                timeoutMs = std::min(timeoutMs, std::max(0, int((d.due - now) * 1000) + 1));
        }
        poll(fds.data(), fds.size(), timeoutMs);
        std::lock_guard<std::mutex> guard(lock);
        if (stopping)
            return;
        double now = nowSeconds();
        // Erasing moves the next entry into place k, so k advances only past entries that are
        // kept. An entry is removed even if its write failed, which lets waitForDelayedWrites
        // finish.
        for (size_t k = 0; k < delayed.size();) {
            if (delayed[k].due <= now) {
                writeTo(delayed[k].connection, delayed[k].bytes);
                delayed.erase(delayed.begin() + long(k));
                changed.notify_all();
            } else {
                ++k;
            }
        }
        for (const pollfd& p : fds) {
            // Hang-ups and errors are passed on as well, because it is the recv in readConnection
            // that turns them into a counted close.
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            if (p.fd == wakeFd[0]) {
                char drain[16];
                while (read(wakeFd[0], drain, sizeof drain) > 0) {
                }
            } else if (p.fd == listenFd) {
                accept();
            } else {
                // Looks the socket up again instead of keeping a pointer from the snapshot; a
                // connection closed earlier in the pass has fd -1 and no longer matches.
                for (Connection* c : connections)
                    if (c->fd == p.fd)
                        readConnection(*c);
                for (Receiver* r : receivers) {
                    if (r->rtpFd == p.fd)
                        readRtp(*r);
                    if (r->rtcpFd == p.fd)
                        readRtcp(*r);
                }
            }
        }
    }
}
