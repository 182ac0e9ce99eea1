// UDP pixel transport: the control connection and 1024-byte port exchange, connected
// UDP sockets, one datagram per block group, and the pacing thread with its sliding
// window rate estimation.
#include "voraUdpModule.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "voraUtil.h"

namespace
{

// Sleeps until the process clock reaches target microseconds, or until stop is set
// (looked at every 10 ms).
void sleepUntil(double target, const std::atomic<bool>& stop)
{
    // The remaining time is worked out afresh on each turn, so a nanosleep that a signal cuts
    // short just leads to another, shorter sleep. A target already in the past returns at once.
    for (;;) {
        double left = target - vora::getTime();
        if (left <= 0.0 || stop)
            return;
        if (left > 10000.0)
            left = 10000.0;
        // Splits microseconds into whole seconds and nanoseconds: 2500 us gives tv_sec 0 and
        // tv_nsec 2500000, which stays below the one second nanosleep accepts.
        timespec ts;
        ts.tv_sec = (time_t)(left / 1000000.0);
        ts.tv_nsec = (long)((left - ts.tv_sec * 1000000.0) * 1000.0);
        nanosleep(&ts, nullptr);
    }
}

// Milliseconds dropReceiver waits for the sending thread to give a flow's groups back.
const int DROP_DRAIN_WAIT_MS = 2000;

// Failures a receiver restart or a full socket buffer cause; the flow goes on.
bool transientSendError(int err)
{
    // ECONNREFUSED belongs here because a connected UDP socket reports an ICMP port unreachable
    // from an earlier datagram on a later call. It tells that the receiver's port was closed a
    // moment ago, not that this socket is broken.
    return err == ENOBUFS || err == EAGAIN || err == EWOULDBLOCK || err == ECONNREFUSED || err == EINTR ||
           err == EHOSTUNREACH || err == ENETUNREACH || err == ENOMEM;
}

}  // namespace

voraUdpModule::voraUdpModule() : streamProtocol(1, "voraUdpModule", false) {}

// The order matters. close() sets stopping and wakes the waits, so the join can end; the flows and
// descriptors go after the join because the sending thread works with raw flow pointers and socket
// numbers until it returns.
voraUdpModule::~voraUdpModule()
{
    close();
    if (threadStarted)
        pthread_join(sendThread, nullptr);
    flows.clear();
    // close() merely shuts the sockets down, so their descriptors are still open here. Slots
    // holding -1 were closed earlier or belong to a sender whose handshake failed.
    for (std::vector<int>* list : {&sendSockets, &rcvSockets, &udpSendSockets, &udpRcvSockets}) {
        for (int fd : *list) {
            if (fd >= 0)
                ::close(fd);
        }
        list->clear();
    }
    if (listenSock >= 0)
        ::close(listenSock);
}

long voraUdpModule::datagramBytes(int blockBytes, int groupBytes)
{
    // The slot count is widened to long before the multiplication, so a large group size is
    // computed without int overflow and can then be compared with VORA_MAX_DATAGRAM.
    return VORA_GROUP_HEADER_SIZE + (long)voraBlockGroup::slotsFor(blockBytes, groupBytes) * blockBytes;
}

// A group has to pass two limits: its slot count must lie within what voraBlockGroup can hold, and
// header plus all slots must fit one datagram, since a group is not split. The argument who just
// names the caller in the log.
bool voraUdpModule::checkGroupSizes(const char* who)
{
    int slots = voraBlockGroup::slotsFor(nwCfg.blockSize, nwCfg.groupSize);
    if (slots < 1 || slots > voraBlockGroup::maxSlots()) {
        vora::printLog("voraUdpModule::%s : group size %d cannot hold blocks of %d bytes", who, nwCfg.groupSize,
                       nwCfg.blockSize);
        return false;
    }
    long bytes = datagramBytes(nwCfg.blockSize, nwCfg.groupSize);
    if (bytes > VORA_MAX_DATAGRAM) {
        vora::printLog("voraUdpModule::%s : a group of %ld bytes does not fit one datagram of %d bytes", who, bytes,
                       VORA_MAX_DATAGRAM);
        return false;
    }
    return true;
}

int voraUdpModule::startThread()
{
    // Both init and connect come here, so a repeated call finds the flag set and returns 0 without
    // creating a second thread. The destructor joins on the same flag.
    if (threadStarted)
        return 0;
    if (pthread_create(&sendThread, nullptr, sendingThread, this) != 0) {
        vora::printLog("voraUdpModule::init() : can't create sendingThread");
        return -1;
    }
    threadStarted = true;
    return 0;
}

int voraUdpModule::init(voraStreamMode streamMode, int listenPort, const voraNwConfig& settings)
{
    // The base class takes the settings first; everything below reads nwCfg and not the settings
    // argument.
    streamProtocol::init(streamMode, listenPort, settings);
    bool grouped = nwCfg.blockSize > 0 && nwCfg.groupSize > 0;
    if (grouped && (streamMode == VORA_STREAM_SEND || streamMode == VORA_STREAM_BOTH) && !checkGroupSizes("init()"))
        return -1;
    // A pure sender opens no listener. Without block and group sizes there is nothing to pace, so
    // the thread is left out here; connect starts it if the sizes are set by then.
    if (streamMode == VORA_STREAM_SEND) {
        if (grouped)
            startThread();
        return 0;
    }
    if (streamMode != VORA_STREAM_RECEIVE && streamMode != VORA_STREAM_RECEIVE_CONNECT &&
        streamMode != VORA_STREAM_BOTH)
        return -1;
    if (openListener(true) < 0)
        return -1;
    if (grouped && streamMode == VORA_STREAM_BOTH)
        startThread();
    return 0;
}

streamFlowData* voraUdpModule::flowAt(int index)
{
    // The lock covers the lookup alone; the returned pointer is used after it is released. That
    // works because the vector holds unique_ptrs, so growing it moves the pointers and not the
    // flows. A null result means a bad index or a receiver connected without group transfer.
    std::lock_guard<std::mutex> lock(flowMutex);
    if (index < 0 || index >= (int)flows.size())
        return nullptr;
    return flows[index].get();
}

int voraUdpModule::setupBlockPool(voraBlockPool* pool, int index)
{
    // Index -1 sets the pool on every flow present at the time of the call; a receiver connected
    // later needs its own call. The pool is where recycleGroup and dropReceiver hand back the
    // blocks of finished groups.
    std::lock_guard<std::mutex> lock(flowMutex);
    if (index < -1 || index >= (int)flows.size()) {
        vora::printLog("voraUdpModule::setupBlockPool() : invalid receiver ID");
        return -1;
    }
    for (int i = 0; i < (int)flows.size(); i++) {
        if ((index == -1 || i == index) && flows[i])
            flows[i]->blockPool = pool;
    }
    return 0;
}

int voraUdpModule::setFrameSize(int index, int bytes)
{
    streamFlowData* flow = flowAt(index);
    if (flow == nullptr) {
        vora::printLog("voraUdpModule::setFrameSize() : invalid receiver ID");
        return -1;
    }
    // queueGroup copies this value into each group it queues, so a change reaches groups queued
    // from now on and leaves those already waiting as they are.
    flow->frameSize = bytes;
    return 0;
}

int voraUdpModule::setFrameRate(double fps, int index)
{
    // As in setupBlockPool, -1 addresses every present flow. Slots without a flow are passed over
    // and the call still returns 0.
    std::lock_guard<std::mutex> lock(flowMutex);
    if (index < -1 || index >= (int)flows.size()) {
        vora::printLog("voraUdpModule::setFrameRate() : invalid receiver ID");
        return -1;
    }
    for (int i = 0; i < (int)flows.size(); i++) {
        if ((index == -1 || i == index) && flows[i])
            flows[i]->frameRate = fps;
    }
    return 0;
}

int voraUdpModule::bindUdpSocket(int& udpPort)
{
    // Returns the bound socket, or -1, -2 or -3 for a failure in socket, bind or getsockname; the
    // callers turn these codes into their log texts. udpPort is written on success alone.
    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (udp < 0)
        return -1;
    setSockOpts(udp, false);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the kernel pick a free port, so several flows on one host do not collide. The
    // number is known only after bind, which is why getsockname reads it back before it is sent to
    // the peer.
    addr.sin_port = 0;
    if (bind(udp, (sockaddr*)&addr, sizeof(addr)) != 0) {
        ::close(udp);
        return -2;
    }
    socklen_t len = sizeof(addr);
    if (getsockname(udp, (sockaddr*)&addr, &len) != 0) {
        ::close(udp);
        return -3;
    }
    udpPort = ntohs(addr.sin_port);
    return udp;
}

// Runs the receiver's half of the handshake as a two-stage state machine over the pending
// connections. Stage 0 takes the registration and answers with a fresh UDP port; stage 1 takes the
// sender's port and connects the UDP socket. One call may advance several senders, and it returns
// the index of the first to finish, or -1 when one is refused or the wait fails.
int voraUdpModule::checkConnections(char* buf, unsigned flags, int bufSize)
{
    if (mode == VORA_STREAM_SEND) {
        std::fprintf(stderr, "voraUdpModule::checkConnection() cannot be used for senders\n");
        return -1;
    }
    if (buf == nullptr || bufSize < 1) {
        vora::printLog("voraUdpModule::checkConnections() : registraion message buffer is NULL");
        return -1;
    }
    if (listenSock < 0)
        return -1;
    // A sender that fails half-way leaves a closed slot in both lists, so later senders
    // keep matching indexes.
    auto closedSlot = [this]() {
        std::lock_guard<std::mutex> lock(listMutex);
        rcvSockets.push_back(-1);
        udpRcvSockets.push_back(-1);
    };
    // Once a connection has been taken off the pending list, every failure leaves through here. It
    // closes both descriptors, fills the slot with -1 and yields the -1 that the caller of
    // checkConnections sees.
    auto refuse = [&](pendingConn& conn, const char* why) {
        vora::printLog("voraUdpModule::checkConnections()%s", why);
        ::close(conn.fd);
        if (conn.udp >= 0)
            ::close(conn.udp);
        closedSlot();
        return -1;
    };
    auto accepted = [this](pendingConn& conn) { setSockOpts(conn.fd, true); };
    // Stage tells which text was outstanding. A peer that closes at stage 0 without a single byte
    // is treated as a port check, so it is closed without a log line but still takes a slot.
    auto dropped = [&](pendingConn& conn, bool timedOut) {
        if (timedOut)
            refuse(conn, conn.stage == 0 ? " : no whole registration in time; connection dropped"
                                         : " : no whole UDP port text in time; connection dropped");
        else if (conn.stage == 0 && conn.bytes.empty()) {
            // A connection that only checks the port is open.
            ::close(conn.fd);
            closedSlot();
        } else
            refuse(conn, conn.stage == 0 ? " : sender closed before its registration" : "");
    };
    auto want = [](const pendingConn& conn) {
        return (size_t)(conn.stage == 0 ? VORA_REG_MSG_SIZE : VORA_PORT_MSG_SIZE);
    };
    for (;;) {
        int whole = nextWholeText(flags, want, accepted, dropped);
        if (whole < 0)
            return -1;
        // The entry is copied before it is erased, because the code below may append to the same
        // vector. From here the local copy owns the descriptors until they are put back, stored in
        // the lists or closed by refuse.
        pendingConn conn = pending[whole];
        pending.erase(pending.begin() + whole);
        if (conn.stage == 0) {
            conn.registration = conn.bytes;
            std::fprintf(stderr, "voraUdpModule::%s() : received %d byte reg msg from sender [%s]\n",
                         "checkConnections", VORA_REG_MSG_SIZE, conn.registration.c_str());
            int udpPort = 0;
            int udp = bindUdpSocket(udpPort);
            if (udp == -1)
                return refuse(conn, ": Creating UDP socket failed");
            if (udp == -2)
                return refuse(conn, " : Error binding UDP socket");
            if (udp == -3)
                return refuse(conn, " : Error getting the name of UDP socket");
            conn.udp = udp;
            // The buffer is zeroed because the message has a fixed size: port 40001 is sent as its
            // five digits followed by zero bytes, not by leftover stack contents.
            char portText[VORA_PORT_MSG_SIZE] = {};
            std::snprintf(portText, sizeof(portText), "%d", udpPort);
            std::fprintf(stderr, "voraUdpModule::%s() : sending %d byte of receiver UDP port info. %d\n",
                         "checkConnections", VORA_PORT_MSG_SIZE, udpPort);
            if (vora::send(conn.fd, portText, VORA_PORT_MSG_SIZE) != VORA_PORT_MSG_SIZE)
                return refuse(conn, "");
            std::fprintf(stderr, "voraUdpModule::%s() : waiting %d byte of sender UDP port info\n", "checkConnections",
                         VORA_PORT_MSG_SIZE);
            // The port text is read beside the other pending peers, with a wait of its own.
            conn.stage = 1;
            conn.bytes.clear();
            conn.deadline = vora::getTime() + VORA_REGISTRATION_WAIT_MS * 1000.0;
            pending.push_back(conn);
            continue;
        }
        char senderText[VORA_PORT_MSG_SIZE];
        memcpy(senderText, conn.bytes.data(), VORA_PORT_MSG_SIZE);
        int senderPort = parsePortText(senderText);
        std::fprintf(stderr, "voraUdpModule::%s() : received %d byte of sender's UDP port info. %d\n",
                     "checkConnections", VORA_PORT_MSG_SIZE, senderPort);
        if (senderPort < 0)
            return refuse(conn, " : sender's UDP port is not a port number");
        sockaddr_in peer{};
        socklen_t len = sizeof(peer);
        // The text carries a port and no address, so the address is taken from the control
        // connection. A sender's datagrams must therefore come from the same address as its TCP
        // connection.
        if (getpeername(conn.fd, (sockaddr*)&peer, &len) != 0)
            return refuse(conn, "");
        peer.sin_port = htons((uint16_t)senderPort);
        // Connecting the UDP socket makes the kernel drop datagrams from other sources, and lets
        // the later recv calls work without an address.
        if (::connect(conn.udp, (sockaddr*)&peer, sizeof(peer)) != 0)
            return refuse(conn, "");
        std::fprintf(stderr, "voraUdpModule::%s() : UDP connection with sender has established\n", "checkConnections");
        int index;
        {
            // Both sockets of a sender are appended under one lock, so an index means the same
            // sender in both lists.
            std::lock_guard<std::mutex> lock(listMutex);
            rcvSockets.push_back(conn.fd);
            udpRcvSockets.push_back(conn.udp);
            if (rcvSockets.size() != udpRcvSockets.size()) {
                std::fprintf(stderr, "voraUdpModule::checkConnections() - Error : socket list index mismatch\n");
                return -1;
            }
            index = (int)rcvSockets.size() - 1;
        }
        // The registration arrives as a fixed number of bytes that need not contain a terminator,
        // so one is added before it is used as a string.
        char reg[VORA_REG_MSG_SIZE + 1];
        memcpy(reg, conn.registration.data(), VORA_REG_MSG_SIZE);
        reg[VORA_REG_MSG_SIZE] = '\0';
        formatConnInfo(buf, bufSize, index, reg);
        return index;
    }
}

// Runs the sender's half of the handshake in the order checkConnections expects: TCP connection,
// registration, receiver's port in, own port out. The flow is built and published last, so the
// sending thread does not see a receiver whose handshake failed. Returns the index to use in all
// later calls, or -1.
int voraUdpModule::connect(const char* address, const char* registration)
{
    if (mode == VORA_STREAM_RECEIVE) {
        std::fprintf(stderr, "voraUdpModule::connect() cannot be used for receivers\n");
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    if (address == nullptr || inet_pton(AF_INET, address, &addr.sin_addr) != 1 || port < 1 || port > 65535) {
        vora::printLog("voraUdpModule::connect() : invalid receiver address %s port %d", address ? address : "(null)",
                       port);
        return -1;
    }
    // The sizes are checked before a socket is opened, so a bad configuration costs the receiver
    // no slot.
    bool grouped = nwCfg.blockSize > 0 && nwCfg.groupSize > 0;
    if (grouped && !checkGroupSizes("connect()"))
        return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        vora::printLog("voraUdpModule::connect(): Creating TCP socket failed");
        return -1;
    }
    setSockOpts(fd, true);
    int udp = -1;
    // Captures by reference, so it closes udp as well once that has been opened; until then udp is
    // -1 and just the TCP socket is closed.
    auto refuse = [&](const char* text) {
        vora::printLog("%s", text);
        ::close(fd);
        if (udp >= 0)
            ::close(udp);
        return -1;
    };
    int r = vora::connectWithin(fd, (sockaddr*)&addr, sizeof(addr), VORA_CONNECT_WAIT_MS);
    if (r == VORA_CONNECT_TIMED_OUT) {
        vora::printLog("voraUdpModule::connect() : %s:%d did not answer within %d ms", address, port,
                       VORA_CONNECT_WAIT_MS);
        return refuse("voraUdpModule::connect()");
    }
    if (r != 0)
        return refuse("voraUdpModule::connect()");
    if (registration != nullptr) {
        char reg[VORA_REG_MSG_SIZE];
        fillRegistration(reg, registration);
        if (vora::send(fd, reg, VORA_REG_MSG_SIZE) != VORA_REG_MSG_SIZE)
            return refuse("voraUdpModule::connect()");
    }
    int udpPort = 0;
    udp = bindUdpSocket(udpPort);
    if (udp < 0) {
        int cause = udp;
        udp = -1;
        return refuse(cause == -1   ? "voraUdpModule::connect(): Creating UDP socket failed"
                      : cause == -2 ? "voraUdpModule::connect() : Error binding UDP socket"
                                    : "voraUdpModule::connect() : Error getting the name of UDP socket");
    }
    // A host that took the connection but whose receiver hangs must not hold the caller.
    char portText[VORA_PORT_MSG_SIZE];
    int got = vora::recvWithin(fd, portText, VORA_PORT_MSG_SIZE, VORA_CONNECT_WAIT_MS);
    if (got == VORA_RECV_TIMED_OUT) {
        vora::printLog("voraUdpModule::connect() : %s:%d sent no UDP port within %d ms", address, port,
                       VORA_CONNECT_WAIT_MS);
        return refuse("voraUdpModule::connect()");
    }
    if (got != VORA_PORT_MSG_SIZE)
        return refuse("voraUdpModule::connect()");
    int receiverPort = parsePortText(portText);
    if (receiverPort < 0)
        return refuse("voraUdpModule::connect() : receiver's UDP port is not a port number");
    // Same host as the control connection, with the port the receiver has just reported.
    sockaddr_in peer = addr;
    peer.sin_port = htons((uint16_t)receiverPort);
    if (::connect(udp, (sockaddr*)&peer, sizeof(peer)) != 0)
        return refuse("voraUdpModule::connect()");
    char ownText[VORA_PORT_MSG_SIZE] = {};
    std::snprintf(ownText, sizeof(ownText), "%d", udpPort);
    if (vora::send(fd, ownText, VORA_PORT_MSG_SIZE) != VORA_PORT_MSG_SIZE)
        return refuse("voraUdpModule::connect() - error in sending UDP port");

    std::unique_ptr<streamFlowData> flow;
    if (grouped) {
        // Header bytes are taken off because the queue is sized in block data. If two groups come
        // to 16384 bytes and sendBufSize is 10000, the queue gets 16384.
        long twoGroups = 2 * (datagramBytes(nwCfg.blockSize, nwCfg.groupSize) - VORA_GROUP_HEADER_SIZE);
        // The queue always holds two groups: one being filled while the other is sent.
        int queueBytes = (int)std::max<long>(nwCfg.sendBufSize, twoGroups);
        flow.reset(new streamFlowData(nwCfg.flowWindow, queueBytes, nwCfg.groupSize, nwCfg.blockSize));
        if (!flow->queue->isValid() || flow->curGroup == nullptr)
            return refuse("voraUdpModule::connect() : cannot build the flow's queue");
        // The flow borrows the descriptor; udpSendSockets owns and closes it. Since the sending
        // thread uses this copy without looking at the list, the list entry must not be closed
        // while the flow can still send.
        flow->udpSocket = udp;
    }
    int index;
    {
        std::lock_guard<std::mutex> lock(listMutex);
        sendSockets.push_back(fd);
        udpSendSockets.push_back(udp);
        index = (int)sendSockets.size() - 1;
    }
    {
        // Connects on other threads may have taken the indexes around this one.
        std::lock_guard<std::mutex> lock(flowMutex);
        // The lists and the flows have separate locks, so a later index can get here first. With
        // one flow stored, index 2 grows the vector to three and slot 1 stays null until its own
        // connect fills it.
        if ((int)flows.size() <= index)
            flows.resize(index + 1);
        flows[index] = std::move(flow);
        // The first flow releases the sending thread from its initial wait. The flag is changed
        // under flowMutex, the lock that wait uses, so the wake-up cannot be missed.
        if (waitingForFlow && flows[index]) {
            waitingForFlow = false;
            startCond.notify_one();
        }
    }
    if (grouped)
        startThread();
    return index;
}

int voraUdpModule::send(int index, voraBlock* block, unsigned flags)
{
    if (block == nullptr || block->buffer == nullptr) {
        vora::printLog("voraUdpModule::send() : null vora block");
        return -1;
    }
    // Control messages take the TCP connection and consist of the block header alone.
    // VORA_NW_REVERSE sends them from a receiver back to its sender, so the index then refers to
    // the list of accepted connections.
    if (flags & VORA_NW_CONTROL) {
        int fd = socketAt((flags & VORA_NW_REVERSE) ? rcvSockets : sendSockets, index);
        if (fd == -2) {
            vora::printLog("voraUdpModule::send() : invalid receiver ID");
            return -1;
        }
        if (fd < 0 || block->bufSize < VORA_BLOCK_HEADER_SIZE)
            return -1;
        return vora::send(fd, block->buffer, VORA_BLOCK_HEADER_SIZE) == VORA_BLOCK_HEADER_SIZE ? VORA_BLOCK_HEADER_SIZE
                                                                                               : -1;
    }
    // A plain block goes straight to the socket as one datagram, passing by the flow's queue and
    // its pacing. socketAt's -2 marks an index out of range and is logged; another negative value
    // is a closed slot and fails quietly.
    int fd = socketAt(udpSendSockets, index);
    if (fd == -2) {
        vora::printLog("voraUdpModule::send() : invalid receiver ID");
        return -1;
    }
    if (fd < 0)
        return -1;
    if (block->bufSize > VORA_MAX_DATAGRAM) {
        vora::printLog("voraUdpModule::send() : a block of %d bytes does not fit one datagram", block->bufSize);
        return -1;
    }
    ssize_t r;
    do {
        r = ::send(fd, block->buffer, block->bufSize, MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    return r == block->bufSize ? (int)r : -1;
}

int voraUdpModule::sendpixelonly(int index, voraBlockFrame* frame)
{
    int fd = socketAt(udpSendSockets, index);
    if (fd == -2) {
        vora::printLog("voraUdpModule::%s() : invalid receiver ID %d", "sendpixelonly", index);
        return -1;
    }
    if (frame == nullptr || frame->buffer == nullptr) {
        vora::printLog("voraUdpModule::%s() : null vora block", "sendpixelonly");
        return -1;
    }
    // The header is left out of the datagram, so its size is taken off bufSize and the send starts
    // at pixels. A frame with nothing beyond its header returns 0 and sends nothing.
    long total = (long)frame->bufSize - VORA_BLOCK_HEADER_SIZE;
    if (total <= 0)
        return 0;
    if (total > VORA_MAX_DATAGRAM) {
        vora::printLog("voraUdpModule::sendpixelonly() : a frame of %ld bytes does not fit one datagram", total);
        return -1;
    }
    if (fd < 0)
        return -1;
    ssize_t r;
    do {
        r = ::send(fd, frame->pixels, total, MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    return r == total ? (int)r : -1;
}

int voraUdpModule::recv(int index, voraBlock* block, unsigned flags)
{
    int fd = socketAt(udpRcvSockets, index);
    if (fd == -2) {
        vora::printLog("voraUdpModule::recv() : invalid sender ID");
        return -1;
    }
    if (block == nullptr || block->buffer == nullptr) {
        vora::printLog("voraUdpModule::recv - block buffer is null");
        return -1;
    }
    if (fd < 0)
        return -1;
    // A poll with zero timeout asks whether a datagram is waiting. Return 0 means nothing to read
    // for now, which callers must tell apart from -1.
    if (flags & VORA_NW_NONBLOCK) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            return 0;
    }
    ssize_t r;
    do {
        r = ::recv(fd, block->buffer, block->bufSize, 0);
    } while (r < 0 && errno == EINTR);
    // A datagram shorter than a header, or a shut down socket, counts as a failure, so
    // updateBlockConfig runs only when a full header has been received.
    if (r < VORA_BLOCK_HEADER_SIZE)
        return -1;
    block->updateBlockConfig();
    return (int)r;
}

// Stamps the group being filled, hands it to the sending thread and takes a free one in its place.
// Everything must be written before pushBack, because from then on the group belongs to the
// sending thread. If no free group comes back, curGroup is null and groupFlow refuses further
// sends on this flow.
int voraUdpModule::queueGroup(streamFlowData* flow, int frame, int configID)
{
    voraBlockGroup* group = flow->curGroup;
    if (group == nullptr)
        return -1;
    group->genIOV();
    group->frameID = frame;
    group->configID = configID;
    group->frameSize = flow->frameSize;
    if (!flow->queue->pushBack(group))
        return -1;
    {
        // sendLoop sets idle before it scans the queues and waits only if it is still set.
        // Clearing it under the same lock after the push means a group that arrives behind the
        // scan cancels the wait instead of sitting until the timeout.
        std::lock_guard<std::mutex> lock(flowMutex);
        idle = false;
        dataCond.notify_one();
    }
    flow->curGroup = flow->queue->getFreeBlocks();
    return 0;
}

// Shared checks for sendGrp and flush; withBlock is false for flush, which has no block to pass. A
// flow that the sending thread or close has stopped also yields null.
streamFlowData* voraUdpModule::groupFlow(int index, const voraPixelBlock* block, bool withBlock)
{
    if (socketAt(sendSockets, index) == -2) {
        vora::printLog("voraUdpModule::send() : invalid receiver ID");
        return nullptr;
    }
    if (withBlock && block == nullptr) {
        vora::printLog("voraUdpModule::send() : null vora block");
        return nullptr;
    }
    // A flow exists only for a receiver connected with group transfer; nwCfg is not read
    // here, since a sender may change its sizes between connects while other flows send.
    streamFlowData* flow = flowAt(index);
    if (flow == nullptr) {
        vora::printLog("voraUdpModule::sendGrp() : group transfer is not enabled");
        return nullptr;
    }
    if (!flow->active || flow->curGroup == nullptr)
        return nullptr;
    return flow;
}

// A return of bufSize means the block was accepted into the current group, not that it has been
// sent. The datagram goes out later from sendLoop, so the block must stay untouched until its
// group is recycled.
int voraUdpModule::sendGrp(int index, voraPixelBlock* block, int configID)
{
    streamFlowData* flow = groupFlow(index, block, true);
    if (flow == nullptr) {
        // A flow the sending thread stopped: the caller counted this block for it.
        streamFlowData* failed = block != nullptr && socketAt(sendSockets, index) >= 0 ? flowAt(index) : nullptr;
        // The block is parked in the unfinished group of the stopped flow although it will not be
        // sent: dropReceiver returns that group's blocks to the pool, so the caller's count comes
        // out right. The call still reports -1.
        if (failed != nullptr && !failed->active && failed->curGroup != nullptr && !failed->curGroup->isFull())
            failed->curGroup->pushBack(block);
        return -1;
    }
    if (!flow->curGroup->pushBack(block))
        return -1;
    if (flow->curGroup->isFull() && queueGroup(flow, block->frameID, configID) != 0)
        return -1;
    return block->bufSize;
}

int voraUdpModule::flush(int index, int configID)
{
    streamFlowData* flow = groupFlow(index, nullptr, false);
    if (flow == nullptr)
        return -1;
    // Needed at the end of a frame, when the last blocks do not fill a group. With 4 slots and 10
    // blocks, sendGrp queues two groups by itself and flush queues the remaining 2 blocks. An
    // empty group is a success with nothing queued.
    if (flow->curGroup->isEmpty())
        return 0;
    return queueGroup(flow, flow->curGroup->front()->frameID, configID);
}

int voraUdpModule::sendControl(int index, int frame, int configID)
{
    // Pixels still waiting are queued first, so the control message follows them in the queue. It
    // is a group without blocks, which is why the result is the header size.
    if (flush(index, configID) < 0)
        return -1;
    // flush may have replaced curGroup, or failed to find a free one, so it is looked up and
    // checked again.
    streamFlowData* flow = flowAt(index);
    if (flow == nullptr || flow->curGroup == nullptr)
        return -1;
    flow->curGroup->resetGrp();
    if (queueGroup(flow, frame, configID) != 0)
        return -1;
    return VORA_GROUP_HEADER_SIZE;
}

int voraUdpModule::recvGrp(int index, voraBlockGroup* group)
{
    return receiveGroup(udpRcvSockets, index, group, &voraBlockGroup::readDatagram);
}

int voraUdpModule::getRcvSockFd(int index) { return openSocketAt(udpRcvSockets, index); }

// Shuts sockets down without closing them. A thread blocked on one wakes up, while the descriptor
// number stays reserved and cannot be reused under a thread that still holds it; release,
// dropReceiver or the destructor close it. A closeMode of 0 or 1 picks the receiving side, 2 the
// sending side and -1 the module's own mode.
int voraUdpModule::close(int index, int closeMode)
{
    if (closeMode == -1)
        closeMode = mode;
    {
        std::lock_guard<std::mutex> lock(listMutex);
        if ((closeMode == 0 || closeMode == 1) && index >= 0 && index < (int)rcvSockets.size()) {
            if (rcvSockets[index] >= 0)
                shutdown(rcvSockets[index], SHUT_RDWR);
            if (udpRcvSockets[index] >= 0)
                shutdown(udpRcvSockets[index], SHUT_RDWR);
        }
        if (closeMode == 2 && index >= 0 && index < (int)sendSockets.size()) {
            if (sendSockets[index] >= 0)
                shutdown(sendSockets[index], SHUT_RDWR);
            if (udpSendSockets[index] >= 0)
                shutdown(udpSendSockets[index], SHUT_RDWR);
        }
    }
    // Clearing active makes sendLoop drain the flow on its next pass and then set closed, which
    // dropReceiver and isDrained look for.
    if (closeMode == 2) {
        streamFlowData* flow = flowAt(index);
        if (flow != nullptr)
            flow->active = false;
    }
    return 0;
}

// First stops the flow, then waits for the sending thread to empty its queue, and only then takes
// back the group still being filled, which that thread has not been given. No other thread may be
// sending to this index meanwhile, as curGroup is used without a lock.
int voraUdpModule::dropReceiver(int index)
{
    if (socketAt(sendSockets, index) == -2)
        return -1;
    close(index, VORA_STREAM_SEND);
    streamFlowData* flow = flowAt(index);
    bool drained = true;
    if (flow != nullptr) {
        // The sending thread gives the queued groups back within a pass.
        for (int waited = 0; !flow->closed && !stopping && waited < DROP_DRAIN_WAIT_MS; waited++)
            vora::usleep(1000);
        drained = flow->closed;
        voraBlockGroup* filling = flow->curGroup;
        if (filling != nullptr && !filling->isEmpty()) {
            // poolMutex is shared with recycleGroup, so blocks from this thread and from the
            // sending thread do not enter the pool at the same time.
            std::lock_guard<std::mutex> lock(poolMutex);
            voraBlockPool* pool = flow->blockPool;
            if (pool != nullptr)
                pool->returnBlocks(filling);
            filling->resetGrp();
        }
    }
    // The sending thread may still hold the data socket of a flow it has not drained.
    std::lock_guard<std::mutex> lock(listMutex);
    releaseFrom(sendSockets, index);
    // If the wait ran out or the module is stopping, the UDP descriptor is left in its list and
    // the destructor closes it after the join. Closing it now could let the number be reused while
    // sendOne still writes to it.
    if (drained && index < (int)udpSendSockets.size())
        releaseFrom(udpSendSockets, index);
    return 0;
}

bool voraUdpModule::isDrained(int index)
{
    streamFlowData* flow = flowAt(index);
    // A receiver without a flow has nothing queued and counts as drained. Otherwise both flags are
    // needed: inactive alone means the queue may still hold groups.
    return flow == nullptr || (!flow->active && flow->closed.load());
}

int voraUdpModule::release(int index)
{
    std::lock_guard<std::mutex> lock(listMutex);
    if (index < 0 || index >= (int)rcvSockets.size())
        return -1;
    // Closes what close(index) merely shut down, so it should follow once no thread reads from
    // these sockets any more.
    releaseFrom(rcvSockets, index);
    if (index < (int)udpRcvSockets.size())
        releaseFrom(udpRcvSockets, index);
    return 0;
}

int voraUdpModule::close()
{
    {
        // stopping is set under flowMutex so that sendLoop cannot check it, find it false and then
        // sleep through the notification. Releasing the queues is for threads held up in them.
        std::lock_guard<std::mutex> lock(flowMutex);
        stopping = true;
        startCond.notify_all();
        dataCond.notify_all();
        for (auto& flow : flows) {
            if (flow && flow->queue)
                flow->queue->releaseLock();
        }
    }
    // Taken only after flowMutex has been given up, so the two locks are not nested. The sockets
    // are shut down here, and their descriptors stay valid for the threads still using them.
    std::lock_guard<std::mutex> lock(listMutex);
    if (mode != VORA_STREAM_SEND) {
        if (listenSock >= 0)
            shutdown(listenSock, SHUT_RDWR);
        for (size_t i = 0; i < rcvSockets.size(); i++) {
            if (rcvSockets[i] >= 0) {
                shutdown(rcvSockets[i], SHUT_RDWR);
                if (udpRcvSockets[i] >= 0)
                    shutdown(udpRcvSockets[i], SHUT_RDWR);
            }
        }
    }
    if (mode != VORA_STREAM_RECEIVE && mode != VORA_STREAM_RECEIVE_CONNECT) {
        for (size_t i = 0; i < sendSockets.size(); i++) {
            if (sendSockets[i] >= 0)
                shutdown(sendSockets[i], SHUT_RDWR);
            if (udpSendSockets[i] >= 0)
                shutdown(udpSendSockets[i], SHUT_RDWR);
        }
    }
    return 0;
}

// ---- pacing thread

void* voraUdpModule::sendingThread(void* self)
{
    static_cast<voraUdpModule*>(self)->sendLoop();
    pthread_exit(nullptr);
}

void voraUdpModule::recycleGroup(streamFlowData* flow, voraBlockGroup* group)
{
    voraBlockPool* pool = flow->blockPool;
    // A control group carries no blocks and skips the pool. The group is reset before returnBG
    // because a producer may pick it up as soon as it is back among the free ones.
    if (pool != nullptr && group->getBlockNum() > 0) {
        std::lock_guard<std::mutex> lock(poolMutex);
        pool->returnBlocks(group);
    }
    group->resetGrp();
    flow->queue->returnBG(group);
}

void voraUdpModule::drainFlow(streamFlowData* flow)
{
    voraBlockGroup* group;
    // Takes groups out exactly as sendLoop does, front and then next, but recycles them unsent. It
    // has to run on the sending thread, the one consumer of the queue.
    while ((group = flow->queue->front()) != nullptr) {
        flow->queue->next();
        recycleGroup(flow, group);
    }
}

// Returns false only for an error that ends the flow. A transient error is tried four times, 100
// us apart; after that the group is dropped, packets stays 0 and the flow goes on. On success
// packets is the size in units of the mtu, so 4500 bytes at an mtu of 9000 count as 0.5.
bool voraUdpModule::sendOne(int flowIndex, streamFlowData* flow, voraBlockGroup* group, double& packets)
{
    packets = 0.0;
    for (int attempt = 0; attempt < 4; attempt++) {
        int r = group->sendDatagram(flow->udpSocket);
        if (r > 0) {
            packets = (double)r / nwCfg.mtu;
            return true;
        }
        // Saved at once, because the logging below may change errno.
        int err = errno;
        if (!transientSendError(err)) {
            vora::printLog("voraUdpModule::sendLoop : stream %d stopped, datagram failed: %s", flowIndex,
                           std::strerror(err));
            return false;
        }
        if (attempt == 3) {
            vora::printLog("voraUdpModule::sendLoop : stream %d dropped a group after: %s", flowIndex,
                           std::strerror(err));
            return true;
        }
        vora::usleep(100);
    }
    return true;
}

// Works in intervals. Within one, it keeps picking the flow furthest behind its needed rate and
// sends one group of it, until the packet quota is used up or nothing is due. Afterwards the
// measured times enter a sliding window, from which the next cost per packet, interval length and
// quota are derived. Times are in microseconds and amounts in mtu-sized packets.
void voraUdpModule::sendLoop()
{
    // Interval ends are slept to; a fine timer slack keeps them close to their deadline.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    pthread_setname_np(pthread_self(), "vora-udp-pace");
    const int mtu = nwCfg.mtu > 0 ? nwCfg.mtu : 9000;
    const double bandwidth = nwCfg.maxBandWidth > 0.0 ? nwCfg.maxBandWidth : 1000.0;
    const double maxInterval = nwCfg.maxCheckInterval > 0 ? nwCfg.maxCheckInterval : 1000;
    // The measured cost per packet may slow the pacing but never lifts it above this.
    const double ceilingUs = mtu / bandwidth;
    double us = ceilingUs;
    double interval = std::max(maxInterval, us);
    // Quota for one interval: 1000 us at 9 us per packet allow about 111 packets. The lower bound
    // of one keeps an interval from ending up with no room to send.
    double allowed = std::max(1.0, interval / us);
    usPerPacket = us;
    intervalLength = interval;
    quota = allowed;
    // Holds the totals over all flows. It is built with zero sizes because just its window and
    // counters are used, not its queue.
    streamFlowData module(nwCfg.flowWindow, 0, 0, 0);

    {
        std::unique_lock<std::mutex> lock(flowMutex);
        startCond.wait(lock, [this] { return !waitingForFlow || stopping; });
    }
    double start = vora::getTime();
    // The ceiling holds over every interval, cut short or not: a datagram waits until
    // the credit earned at the maximum bandwidth covers it, with at most one check
    // interval's worth saved up.
    const double burst = std::max(maxInterval / ceilingUs, 1.0);
    double credit = burst;
    double lastRefill = start;
    auto refill = [&] {
        double now = vora::getTime();
        // Credit grows with time: 90 us at 9 us per packet earn 10 packets.
        credit = std::min(burst, credit + (now - lastRefill) / ceilingUs);
        lastRefill = now;
    };
    for (;;) {
        double estimate = 0.0;
        double sendCost = 0.0;
        bool sent = false;
        bool cutShort = false;
        double t = 0.0;
        for (;;) {
            if (stopping)
                return;
            {
                // The flow pointers are copied so that scanning and sending run without flowMutex,
                // and connect can add flows meanwhile. The pointers stay good because flows are
                // freed only after this thread has been joined.
                std::lock_guard<std::mutex> lock(flowMutex);
                passFlows.clear();
                for (auto& flow : flows)
                    passFlows.push_back(flow.get());
                idle = true;
            }
            double best = 0.0;
            int chosen = -1;
            for (int i = 0; i < (int)passFlows.size(); i++) {
                streamFlowData* flow = passFlows[i];
                if (flow == nullptr)
                    continue;
                if (!flow->active) {
                    // closed is set after the drain and not before, since dropReceiver takes it as
                    // leave to close the socket. It also keeps the drain from being repeated on
                    // every pass.
                    if (!flow->closed) {
                        drainFlow(flow);
                        flow->closed = true;
                    }
                    continue;
                }
                // Ratio of needed to achieved rate, over the window plus the current interval. A
                // need of 0.05 packets per us against 40 packets in 1000 us gives 0.05 / 0.04 =
                // 1.25, so the flow is behind. A flow that has sent nothing yet gets 1.0, enough
                // for a first turn.
                double need = flow->getPacketRate(mtu);
                double d = estimate + flow->windowElapsed;
                double achieved = d > 0.0 ? (flow->intervalPackets + flow->windowPackets) / d : 0.0;
                double ratio = achieved > 0.0 ? need / achieved : 1.0;
                // The queue is looked at only for a flow that would win. A chosen flow with best
                // below 1 thus means that data is waiting but no flow is due.
                if (ratio > best && flow->queue->front() != nullptr) {
                    best = ratio;
                    chosen = i;
                }
            }
            if (chosen >= 0 && best >= 1.0) {
                streamFlowData* flow = passFlows[chosen];
                voraBlockGroup* group = flow->queue->front();
                if (group == nullptr) {
                    vora::printLog("voraUdpModule::sendLoop : stream %d block buffer is empty", chosen);
                } else {
                    flow->queue->next();
                    refill();
                    // Sending is allowed while credit is not negative, so a large group may
                    // overdraw it and the next one pays. A credit of 1 less a group of 3 packets
                    // leaves -2, and the next group sleeps up to 18 us at 9 us per packet.
                    if (credit < 0.0) {
                        sleepUntil(vora::getTime() + -credit * ceilingUs, stopping);
                        refill();
                    }
                    double packets = 0.0;
                    double before = vora::getTime();
                    // On a fatal error the flow is only marked here; the next pass drains it. The
                    // failed group is still recycled below, so its blocks are not lost.
                    if (!sendOne(chosen, flow, group, packets))
                        flow->active = false;
                    sendCost += vora::getTime() - before;
                    credit -= packets;
                    module.intervalPackets += packets;
                    flow->intervalPackets += packets;
                    // Advances by the expected cost and not by the clock, so the rates compared in
                    // the next scan already reflect what was just sent.
                    estimate += packets * us;
                    sent = true;
                    recycleGroup(flow, group);
                }
                if (module.intervalPackets < allowed)
                    continue;
                break;
            }
            // Taken before the waits below, so for an interval that is cut short the send time
            // leaves out the waiting.
            t = vora::getTime() - start;
            if (chosen >= 0) {
                // Every flow is ahead of its need: sleep to the end of the interval.
                sleepUntil(start + interval, stopping);
            } else {
                // The wait is limited to 10 ms because not every change is signalled: close(index)
                // clears active without a notification, and the flow still has to be drained soon.
                std::unique_lock<std::mutex> lock(flowMutex);
                if (idle && !stopping)
                    dataCond.wait_for(lock, std::chrono::milliseconds(10));
            }
            // An interval in which something was sent, or whose time is over, is closed and
            // measured. One that has been idle so far continues, as it has nothing to measure yet.
            if (sent || t > interval) {
                cutShort = true;
                break;
            }
            if (allowed > module.intervalPackets)
                continue;
            break;
        }

        double now = vora::getTime() - start;
        double sendTime;
        double elapsed;
        double nextStart;
        if (cutShort) {
            sendTime = t;
            elapsed = now;
            nextStart = start + now;
        } else if (now < interval) {
            // The quota was reached early, so the rest of the interval is slept away. With a start
            // at 0, an interval of 1000 and a wake-up at 1050, elapsed is 1050 but the next
            // interval counts from 1000.
            sleepUntil(start + interval, stopping);
            sendTime = now;
            elapsed = vora::getTime() - start;
            // The next interval starts at this one's deadline, so oversleeping is made up.
            nextStart = start + interval;
        } else {
            sendTime = elapsed = now;
            nextStart = start + now;
        }
        // The window keeps what sending itself cost; waits for data, for credit or for the
        // interval's end are pacing, and would make every packet look expensive.
        sendTime = std::min(sendTime, sendCost);
        // The module and the flows receive the same two times and differ only in their packet
        // counts, which keeps their rates comparable.
        module.insertWindow(sendTime, elapsed);
        for (streamFlowData* flow : passFlows) {
            if (flow != nullptr)
                flow->insertWindow(sendTime, elapsed);
        }
        double P = module.windowPackets;
        if (P > 0.0) {
            // If 100 packets cost 1200 us of sending, us becomes 12, above the ceiling of 9. Over
            // 2000 us of window time, a quota of 111 asks for an interval of 2220 us, which is cut
            // to 1000, and the new quota is 1000 / 12, about 83. With an empty window the old
            // values stay, which also avoids dividing by zero.
            us = std::max(module.windowSend / P, ceilingUs);
            interval = std::min(allowed * module.windowElapsed / P, maxInterval);
            interval = std::max(interval, us);
            allowed = std::max(1.0, interval / us);
            usPerPacket = us;
            intervalLength = interval;
            quota = allowed;
        }
        start = nextStart;
    }
}
