// Client server of the wall manager: accepts and numbers clients, assembles their control
// messages from whatever bytes have arrived, routes them by code and origin, and queues
// the manager's messages per client so that no peer, slow or hostile, holds the loop.
#include "fsServer.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ZORBELnet_tcpClient_c.h"
#include "ZORBELnet_tcpServer_c.h"
#include "orvath.h"
#include "voraUtil.h"

namespace
{

// Socket buffers of both listeners and their connections.
const int kSocketBufferBytes = 65536;
// Seconds a toolkit transfer on a client may wait for the socket (none is made today).
const int kClientTimeOut = 1;
// A begun message whose bytes stop for this long is dropped with its sender, as a blocking
// read with the one-second time-out would; one that trickles is dropped once it has taken
// kWholeMessageMs, so that a trickle cannot pin its buffer for ever.
const int kStallMs = 1000;
const int kWholeMessageMs = 5000;
// How often the begun messages are looked at.
const int kSlowCheckMs = 100;
// Output a client may leave untaken before it is dropped: sixteen of the largest messages
// the manager relays in practice (a 1 MB depth list), far beyond what a reading peer lags.
const size_t kMaxQueuedBytes = 16u * 1024 * 1024;
// Longest wait of the main loop between looks at the listeners.
const int kListenerPollMs = 10;
// Ready clients taken from one wait; more are reported by the next.
const int kEventsPerWait = 256;

long long msSince(std::chrono::steady_clock::time_point then)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - then).count();
}

}  // namespace

fsServer::fsServer()
    : sysClientNum(0), uiClientNum(0), mgr(nullptr), acceptedInPass(false), inputLeft(false), readinessKnown(false),
      epollFd(-1), unwatched(false)
{
}

fsServer::~fsServer()
{
    if (epollFd >= 0)
        close(epollFd);
}

int fsServer::init(orvath* manager)
{
    mgr = manager;
    sysClientNum = 0;
    uiClientNum = 0;
    sysServer.reset(new ZORBELnet_tcpServer_c());
    if (sysServer->init(mgr->systemPort) != ZORBELnet_tcpServer_c::OK) {
        vora::printLog("fsServer::init() : cannot listen for system clients on port %d", mgr->systemPort);
        sysServer.reset();
        return -1;
    }
    sysServer->setSockOptions(ZORBELnet_tcpServer_c::READ_BUFFER_SIZE, kSocketBufferBytes);
    sysServer->setSockOptions(ZORBELnet_tcpServer_c::WRITE_BUFFER_SIZE, kSocketBufferBytes);
    return 0;
}

int fsServer::startUiServer()
{
    if (uiServer)
        return 0;
    uiServer.reset(new ZORBELnet_tcpServer_c());
    if (uiServer->init(mgr->uiPort) != ZORBELnet_tcpServer_c::OK) {
        vora::printLog("fsServer::startUiServer() : cannot listen for user interfaces on port %d", mgr->uiPort);
        uiServer.reset();
        return -1;
    }
    uiServer->setSockOptions(ZORBELnet_tcpServer_c::READ_BUFFER_SIZE, kSocketBufferBytes);
    uiServer->setSockOptions(ZORBELnet_tcpServer_c::WRITE_BUFFER_SIZE, kSocketBufferBytes);
    vora::printLog("fsServer::startUiServer() : user interfaces can connect on port %d", mgr->uiPort);
    return 0;
}

void fsServer::acceptFrom(ZORBELnet_tcpServer_c* listener, bool ui)
{
    int wait = 0;
    ZORBELnet_tcpClient_c* conn = listener->checkForNewConnections(wait);
    if (conn == nullptr)
        return;
    acceptedInPass = true;
    conn->setTimeOut(kClientTimeOut);
    std::unique_ptr<clientSlot> fresh(new clientSlot());
    fresh->conn.reset(conn);
    if (!ui) {
        vora::printLog("fsServer::checkClients() : sysClient (YRX) %d connected to orvath\n", sysClientNum);
        watch(conn, VORA_SYS_CLIENT_BASE + sysClientNum);
        sysClients.push_back(std::move(fresh));
        sysClientNum++;
        return;
    }
    int id = uiClientNum;
    if (uiClientNum >= VORA_SYS_CLIENT_BASE) {
        // One more new id would fall into the system range: take the id of the connection
        // that closed longest ago, so that a late message for the old one is least likely.
        if (freeUiIds.empty()) {
            vora::printLog("fsServer::checkClients() : refusing a user interface: all %d ids are taken",
                           VORA_SYS_CLIENT_BASE);
            return;  // fresh closes the connection
        }
        id = freeUiIds.front();
        freeUiIds.pop_front();
    }
    vora::printLog("fsServer::checkClients() : UI %d connected to orvath\n", id);
    watch(conn, id);
    if (id == uiClientNum) {
        uiClients.push_back(std::move(fresh));
        uiClientNum++;
    } else {
        uiClients[id] = std::move(fresh);
    }
}

int fsServer::nextMessage(clientSlot& slot, int id, voraMessage& msg, bool readSocket)
{
    if (readSocket && !slot.peerGone && !slot.input.ready()) {
        size_t before = slot.input.buffered();
        int got = slot.input.fill(*slot.conn);
        if (got < 0)
            slot.peerGone = true;
        if (got > 0) {
            slot.lastByte = std::chrono::steady_clock::now();
            if (before == 0)
                slot.begun = slot.lastByte;
        }
    }
    switch (slot.input.next(msg)) {
    case voraMessageAssembler::MESSAGE_READY:
        // The rest of the buffer, if any, is the start of the next message.
        slot.begun = slot.lastByte;
        return 1;
    case voraMessageAssembler::BAD_LENGTH:
        vora::printLog("fsServer::checkClients() : client %d announced a message of [%s] bytes; "
                       "dropping the client (stream out of frame)",
                       id, slot.input.lengthText());
        dropClient(id);
        return -2;
    case voraMessageAssembler::NEED_MORE:
        break;
    }
    return slot.peerGone ? -1 : 0;
}

void fsServer::dropSlowSenders()
{
    if (msSince(lastSlowCheck) < kSlowCheckMs)
        return;
    lastSlowCheck = std::chrono::steady_clock::now();
    for (int side = 0; side < 2; side++) {
        std::vector<std::unique_ptr<clientSlot>>& table = side == 0 ? sysClients : uiClients;
        for (size_t n = 0; n < table.size(); n++) {
            clientSlot* slot = table[n].get();
            if (slot == nullptr || !slot->conn || slot->peerGone || slot->input.buffered() == 0)
                continue;
            if (msSince(slot->lastByte) < kStallMs && msSince(slot->begun) < kWholeMessageMs)
                continue;
            // Bytes waiting in the kernel mean the loop, not the peer, fell behind (a busy pass
            // of relays): the peer is still sending.
            int pending = 0;
            int fd = slot->conn->getSocketId();
            if (fd >= 0 && ioctl(fd, FIONREAD, &pending) == 0 && pending > 0) {
                slot->lastByte = std::chrono::steady_clock::now();
                continue;
            }
            int id = side == 0 ? VORA_SYS_CLIENT_BASE + (int)n : (int)n;
            size_t have = slot->input.buffered();
            if (have < (size_t)VORA_MESSAGE_SLOT_SIZE) {
                vora::printLog("fsServer::checkClients() : client %d: the message header did not arrive whole "
                               "(status %d); dropping the client",
                               id, ZORBELnet_tcpClient_c::TIMED_OUT);
            } else {
                vora::printLog("fsServer::checkClients() : client %d: the rest of a %d-byte message did not "
                               "arrive (status %d); dropping the client",
                               id, slot->input.announcedLength(), ZORBELnet_tcpClient_c::TIMED_OUT);
            }
            dropClient(id);
        }
    }
}

int fsServer::checkClients()
{
    acceptedInPass = false;
    if (sysServer)
        acceptFrom(sysServer.get(), false);
    if (uiServer)
        acceptFrom(uiServer.get(), true);

    bool selective = readinessKnown;
    readinessKnown = false;
    inputLeft = false;
    voraMessage msg;
    for (int n = 0; n < sysClientNum; n++) {
        clientSlot* slot = sysClients[n].get();
        if (!slot->conn)
            continue;
        bool readable = !selective || (n < (int)sysReady.size() && sysReady[n]);
        if (!readable && !slot->input.ready())
            continue;
        int id = VORA_SYS_CLIENT_BASE + n;
        int got = nextMessage(*slot, id, msg, readable);
        if (got == 0 || got == -2)
            continue;
        if (got == -1) {
            vora::printLog("\nfsServer::checkClients() : Can't read a message from YRX %d. Connection "
                           "was terminated\n",
                           n);
            dropClient(id);
            flushAll();
            return 1;
        }
        int code = msg.getCode();
        if (code <= MGR_CODE_MAX)
            mgr->msgToCore(&msg, id);
        else if (code <= RCV_REPORT_MAX)
            mgr->msgToDisp(&msg, id);
        else
            sendMessage(&msg);
        msg.destroy();
        if (mgr->shutdown)
            return 0;
        if (slot->conn && slot->input.ready())
            inputLeft = true;
    }

    for (int n = 0; n < uiClientNum; n++) {
        clientSlot* slot = uiClients[n].get();
        bool readable = !selective || (n < (int)uiReady.size() && uiReady[n]);
        if (!slot->conn || !readable)
            continue;
        bool readSocket = true;
        while (slot->conn) {
            int got = nextMessage(*slot, n, msg, readSocket);
            readSocket = false;  // one read per pass keeps the clients fair
            if (got == 0 || got == -2)
                break;
            if (got == -1) {
                printf("fsCore::checkClients() : connection to client %d was terminated\n", n);
                fflush(stdout);
                dropClient(n);
                flushAll();
                return 1;
            }
            if (msg.getCode() <= MGR_CODE_MAX)
                mgr->msgToCore(&msg, n);
            else
                sendMessage(&msg);
            msg.destroy();
            if (mgr->shutdown)
                return 0;
        }
    }
    dropSlowSenders();
    flushAll();
    return 0;
}

void fsServer::watch(ZORBELnet_tcpClient_c* conn, int id)
{
    if (epollFd < 0)
        epollFd = epoll_create1(EPOLL_CLOEXEC);
    struct epoll_event event = {};
    event.events = EPOLLIN;
    event.data.u64 = (uint64_t)id;
    // A client that cannot be watched is still read in every pass.
    if (epollFd < 0 || epoll_ctl(epollFd, EPOLL_CTL_ADD, conn->getSocketId(), &event) != 0)
        unwatched = true;
}

void fsServer::watchWrites(clientSlot& slot, int id, bool on)
{
    if (slot.watchingWrites == on || epollFd < 0 || !slot.conn)
        return;
    struct epoll_event event = {};
    event.events = EPOLLIN | (on ? (uint32_t)EPOLLOUT : 0u);
    event.data.u64 = (uint64_t)id;
    if (epoll_ctl(epollFd, EPOLL_CTL_MOD, slot.conn->getSocketId(), &event) == 0)
        slot.watchingWrites = on;
}

void fsServer::waitForActivity(int ms)
{
    // The listeners keep their descriptors to themselves, so the wait is kept short enough
    // for a new connection to be taken soon; data from a client ends it at once.
    if (ms > kListenerPollMs)
        ms = kListenerPollMs;
    readinessKnown = false;
    // More connections may be queued behind one just taken, and a system client may hold
    // more whole messages than its turn took.
    if (acceptedInPass || inputLeft)
        return;
    if (epollFd < 0 || unwatched) {
        poll(nullptr, 0, ms);
        return;
    }
    // Closed descriptors leave the set by themselves, so the set holds only live clients and
    // the wait costs nothing per idle client.
    struct epoll_event events[kEventsPerWait];
    int ready = epoll_wait(epollFd, events, kEventsPerWait, ms);
    if (ready < 0)
        return;
    sysReady.assign(sysClients.size(), 0);
    uiReady.assign(uiClients.size(), 0);
    for (int i = 0; i < ready; i++) {
        if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) == 0)
            continue;  // only writable: the pass flushes every queue anyway
        int id = (int)events[i].data.u64;
        if (id >= VORA_SYS_CLIENT_BASE && id - VORA_SYS_CLIENT_BASE < (int)sysReady.size())
            sysReady[id - VORA_SYS_CLIENT_BASE] = 1;
        else if (id >= 0 && id < (int)uiReady.size())
            uiReady[id] = 1;
    }
    // The next pass reads only the clients that have something (or have gone); level
    // triggering brings back any that did not fit into this wait.
    readinessKnown = true;
}

fsServer::clientSlot* fsServer::findSlot(int id)
{
    clientSlot* slot = nullptr;
    if (id >= 0 && id < VORA_SYS_CLIENT_BASE) {
        if (id < (int)uiClients.size())
            slot = uiClients[id].get();
    } else {
        int n = id - VORA_SYS_CLIENT_BASE;
        if (n >= 0 && n < (int)sysClients.size())
            slot = sysClients[n].get();
    }
    return slot && slot->conn ? slot : nullptr;
}

void fsServer::dropClient(int id)
{
    clientSlot* slot = findSlot(id);
    if (slot == nullptr)
        return;
    // The slot itself stays: a pass may still be working with it.
    slot->conn.reset();
    slot->input.clear();
    slot->peerGone = false;
    slot->output.clear();
    slot->outputStart = 0;
    slot->watchingWrites = false;
    writers.erase(std::remove(writers.begin(), writers.end(), id), writers.end());
    if (id < VORA_SYS_CLIENT_BASE) {
        freeUiIds.push_back(id);
        mgr->userInterfaceGone(id);
    } else
        closedSysClients.push_back(id);
}

std::vector<int> fsServer::takeClosedClients()
{
    std::vector<int> closed;
    closed.swap(closedSysClients);
    return closed;
}

bool fsServer::flushSlot(clientSlot& slot, int id)
{
    while (slot.queued() > 0) {
        ssize_t sent = ::send(slot.conn->getSocketId(), slot.output.data() + slot.outputStart, slot.queued(),
                              MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            slot.outputStart += (size_t)sent;
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        int status = sent < 0 && (errno == EPIPE || errno == ECONNRESET) ? ZORBELnet_tcpClient_c::CONNECTION_TERMINATED
                                                                         : ZORBELnet_tcpClient_c::SYSTEM_ERROR;
        vora::printLog("fsServer::sendMessage : client %d does not take messages (status %d); "
                       "dropping it",
                       id, status);
        dropClient(id);
        return false;
    }
    if (slot.queued() == 0) {
        slot.output.clear();
        slot.outputStart = 0;
    } else if (slot.outputStart >= slot.output.size() / 2) {
        slot.output.erase(0, slot.outputStart);
        slot.outputStart = 0;
    }
    watchWrites(slot, id, slot.queued() > 0);
    return true;
}

void fsServer::flushAll()
{
    std::vector<int> ids;
    ids.swap(writers);
    for (int id : ids) {
        clientSlot* slot = findSlot(id);
        if (slot != nullptr && flushSlot(*slot, id) && slot->queued() > 0)
            writers.push_back(id);
    }
}

void fsServer::flushOutput(int ms)
{
    auto start = std::chrono::steady_clock::now();
    flushAll();
    while (!writers.empty() && msSince(start) < ms) {
        std::vector<struct pollfd> waits;
        for (int id : writers) {
            clientSlot* slot = findSlot(id);
            if (slot != nullptr)
                waits.push_back({slot->conn->getSocketId(), POLLOUT, 0});
        }
        poll(waits.data(), waits.size(), 10);
        flushAll();
    }
}

int fsServer::queueMessage(int id, const char* bytes, size_t count)
{
    clientSlot* slot = findSlot(id);
    if (slot == nullptr)
        return -1;
    bool wasIdle = slot->queued() == 0;
    slot->output.append(bytes, count);
    if (wasIdle) {
        if (!flushSlot(*slot, id))
            return -1;
        if (slot->queued() > 0)
            writers.push_back(id);
        return 0;
    }
    if (slot->queued() > kMaxQueuedBytes) {
        vora::printLog("fsServer::sendMessage : client %d has %zu bytes it does not take; dropping it", id,
                       slot->queued());
        dropClient(id);
        return -1;
    }
    return 0;
}

int fsServer::sendMessage(int id, int code, int value)
{
    char text[32];
    snprintf(text, sizeof(text), "%d", value);
    return sendMessage(id, code, text);
}

int fsServer::sendMessage(int id, int code, const char* text)
{
    if (findSlot(id) == nullptr)
        return -1;
    voraMessage msg;
    int length = text == nullptr ? 0 : (int)strlen(text) + 1;
    if (msg.init(id, code, 0, length, text) < 0) {
        fprintf(stderr, "fail to init the message!\n");
        return -1;
    }
    int result = queueMessage(id, msg.getBuffer(), (size_t)msg.totalLength);
    msg.destroy();
    return result;
}

int fsServer::sendMessage(int id, int code) { return sendMessage(id, code, (const char*)nullptr); }

int fsServer::sendMessage(voraMessage* msg)
{
    if (msg == nullptr || msg->getBuffer() == nullptr)
        return -1;
    return queueMessage(msg->getDest(), msg->getBuffer(), (size_t)msg->totalLength);
}
