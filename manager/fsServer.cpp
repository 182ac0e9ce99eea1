// Client server of the wall manager: accepts and numbers clients, reads whole control
// messages without blocking on idle clients, routes them by code and origin, and writes
// the manager's messages.
#include "fsServer.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ZORBELnet_tcpClient_c.h"
#include "ZORBELnet_tcpServer_c.h"
#include "orvath.h"
#include "voraMessage.h"
#include "voraUtil.h"

namespace
{

// Socket buffers of both listeners and their connections.
const int kSocketBufferBytes = 65536;
// Seconds a begun transfer on a client may wait for the socket.
const int kClientTimeOut = 1;
// Longest wait of the main loop between looks at the listeners.
const int kListenerPollMs = 10;
// Ready clients taken from one wait; more are reported by the next.
const int kEventsPerWait = 256;

}  // namespace

fsServer::fsServer()
    : sysClientNum(0), uiClientNum(0), mgr(nullptr), acceptedInPass(false), readinessKnown(false), epollFd(-1),
      unwatched(false)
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
    if (ui && uiClientNum >= VORA_SYS_CLIENT_BASE) {
        // One more id would fall into the system range.
        vora::printLog("fsServer::checkClients() : refusing a user interface: all %d ids are taken",
                       VORA_SYS_CLIENT_BASE);
        delete conn;
        return;
    }
    conn->setTimeOut(kClientTimeOut);
    if (ui) {
        vora::printLog("fsServer::checkClients() : UI %d connected to orvath\n", uiClientNum);
        uiClients.emplace_back(conn);
        watch(conn, uiClientNum);
        uiClientNum++;
    } else {
        vora::printLog("fsServer::checkClients() : sysClient (YRX) %d connected to orvath\n", sysClientNum);
        sysClients.emplace_back(conn);
        watch(conn, VORA_SYS_CLIENT_BASE + sysClientNum);
        sysClientNum++;
    }
}

int fsServer::readMessage(ZORBELnet_tcpClient_c* conn, int id, voraMessage& msg, int& status)
{
    voraMessage::readReport report;
    voraMessage::readResult result =
        msg.read(*conn, ZORBELnet_tcpClient_c::NON_BLOCKING, VORA_MESSAGE_READ_MAX, &report);
    status = report.status;
    if (result == voraMessage::MESSAGE_READ)
        return 1;
    if (result == voraMessage::NOTHING_WAITING)
        return 0;
    if (result == voraMessage::REFUSED && report.total < 0) {
        vora::printLog("fsServer::checkClients() : client %d announced a message of [%s] bytes; "
                       "dropping the client (stream out of frame)",
                       id, report.lengthText);
    } else if (result == voraMessage::REFUSED) {
        vora::printLog("fsServer::checkClients() : client %d: no room for a message of %d bytes; "
                       "dropping the client",
                       id, report.total);
    } else if (report.total >= 0) {
        vora::printLog("fsServer::checkClients() : client %d: the rest of a %d-byte message did not "
                       "arrive (status %d); dropping the client",
                       id, report.total, status);
    } else if (status == ZORBELnet_tcpClient_c::CONNECTION_TERMINATED) {
        return -1;
    } else {
        vora::printLog("fsServer::checkClients() : client %d: the message header did not arrive whole "
                       "(status %d); dropping the client",
                       id, status);
    }
    return -2;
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
    voraMessage msg;
    for (int n = 0; n < sysClientNum; n++) {
        ZORBELnet_tcpClient_c* conn = sysClients[n].get();
        if (conn == nullptr)
            continue;
        if (selective && (n >= (int)sysReady.size() || !sysReady[n]))
            continue;
        int id = VORA_SYS_CLIENT_BASE + n;
        int status = 0;
        int got = readMessage(conn, id, msg, status);
        if (got == 0)
            continue;
        if (got == -1) {
            vora::printLog("\nfsServer::checkClients() : Can't read a message from YRX %d. Connection "
                           "was terminated\n",
                           n);
            sysClients[n].reset();
            return 1;
        }
        if (got == -2) {
            sysClients[n].reset();
            continue;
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
    }

    for (int n = 0; n < uiClientNum; n++) {
        if (selective && (n >= (int)uiReady.size() || !uiReady[n]))
            continue;
        while (uiClients[n]) {
            int status = 0;
            int got = readMessage(uiClients[n].get(), n, msg, status);
            if (got == 0)
                break;
            if (got == -1) {
                printf("fsCore::checkClients() : connection to client %d was terminated\n", n);
                fflush(stdout);
                uiClients[n].reset();
                return 1;
            }
            if (got == -2) {
                uiClients[n].reset();
                break;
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

void fsServer::waitForActivity(int ms)
{
    // The listeners keep their descriptors to themselves, so the wait is kept short enough
    // for a new connection to be taken soon; data from a client ends it at once.
    if (ms > kListenerPollMs)
        ms = kListenerPollMs;
    readinessKnown = false;
    // More connections may be queued behind one just taken.
    if (acceptedInPass)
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

ZORBELnet_tcpClient_c* fsServer::findClient(int id)
{
    if (id >= 0 && id < VORA_SYS_CLIENT_BASE) {
        if (id >= (int)uiClients.size())
            return nullptr;
        return uiClients[id].get();
    }
    int n = id - VORA_SYS_CLIENT_BASE;
    if (n < 0 || n >= (int)sysClients.size())
        return nullptr;
    return sysClients[n].get();
}

void fsServer::dropClient(int id)
{
    if (id >= 0 && id < VORA_SYS_CLIENT_BASE) {
        if (id < (int)uiClients.size())
            uiClients[id].reset();
        return;
    }
    int n = id - VORA_SYS_CLIENT_BASE;
    if (n >= 0 && n < (int)sysClients.size())
        sysClients[n].reset();
}

int fsServer::writeMessage(int id, voraMessage& msg)
{
    ZORBELnet_tcpClient_c* conn = findClient(id);
    if (conn == nullptr)
        return -1;
    // Blocking with the client's time-out: a full socket buffer is waited for, not dropped.
    int status = msg.write(*conn, ZORBELnet_tcpClient_c::BLOCKING);
    if (status == ZORBELnet_tcpClient_c::OK)
        return 0;
    if (status == ZORBELnet_tcpClient_c::TIMED_OUT || status == ZORBELnet_tcpClient_c::CONNECTION_TERMINATED ||
        status == ZORBELnet_tcpClient_c::SYSTEM_ERROR) {
        vora::printLog("fsServer::sendMessage : client %d does not take messages (status %d); "
                       "dropping it",
                       id, status);
        dropClient(id);
    }
    return -1;
}

int fsServer::sendMessage(int id, int code, int value)
{
    char text[32];
    snprintf(text, sizeof(text), "%d", value);
    return sendMessage(id, code, text);
}

int fsServer::sendMessage(int id, int code, const char* text)
{
    if (findClient(id) == nullptr)
        return -1;
    voraMessage msg;
    int length = text == nullptr ? 0 : (int)strlen(text) + 1;
    if (msg.init(id, code, 0, length, text) < 0) {
        fprintf(stderr, "fail to init the message!\n");
        return -1;
    }
    int result = writeMessage(id, msg);
    msg.destroy();
    return result;
}

int fsServer::sendMessage(int id, int code) { return sendMessage(id, code, (const char*)nullptr); }

int fsServer::sendMessage(voraMessage* msg)
{
    if (msg == nullptr || msg->getBuffer() == nullptr)
        return -1;
    return writeMessage(msg->getDest(), *msg);
}
