// General sync master: accept thread, manager thread (reads updates, releases groups by
// policy and pacing) and one fixed-rate thread per policy-1 group.
#include "voraSyncServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "voraSyncSocket.h"

namespace
{
// The manager never sleeps longer than this, so pending releases leave in time.
const long MANAGER_WAIT_US = 1667;
}  // namespace

// Runs the master side of frame synchronisation over TCP with one accept thread, one manager
// thread and a thread for each fixed-rate group. Slaves accepted by acceptLoop go into clients and
// readFds, which manageUpdate copies on every pass to find sockets with updates waiting. An update
// is handed to its group, and once the group agrees, sendSync writes the release to every live
// slave. Fixed-rate groups call sendSync from their own threads without waiting for updates. Locks
// are taken in the order groupMutex, sendMutex, clientMutex. init must succeed before slaves can
// connect, and the destructor stops the threads before it frees what they use.
voraSyncServer::voraSyncServer()
{
    // An fd_set has no defined content until it is cleared, and manageUpdate may copy this one
    // before any slave has connected.
    FD_ZERO(&readFds);
    timer.reset();
}

voraSyncServer::~voraSyncServer()
{
    // Set before the joins because the manager loop ends only on this flag; the shutdown below
    // then wakes an accept that is still blocking.
    stopping = true;
    if (listenSock >= 0)
        ::shutdown(listenSock, SHUT_RDWR);
    if (acceptStarted)
        pthread_join(acceptThread, nullptr);
    // A held group would keep the manager waiting for ever; the owner adds and removes
    // groups on this thread, so the list is stable here.
    for (syncGroup* group : groups)
        group->unblockSync();
    if (managerStarted)
        pthread_join(manager, nullptr);
    managerJoined = true;
    if (listenSock >= 0) {
        ::close(listenSock);
        listenSock = -1;
    }
    // Groups go before clients: removing one joins its fixed-rate thread, so no sender is left
    // when killAllClients closes the sockets. Each call removes one entry, so the loop ends even
    // with duplicate ids.
    while (!groups.empty())
        removeSyncGroup(groups.back()->groupID);
    killAllClients();
}

// Binds and listens first, then starts the accept thread and the manager. The started flags record
// how far it got, so the destructor joins only threads that exist.
int voraSyncServer::init(int listenPort)
{
    listenSock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSock < 0) {
        vora::printLog("voraSyncServer::init(): Creating server socket failed");
        return -1;
    }
    // Lets a restarted server bind its port while connections of the previous run are still in
    // TIME_WAIT. A failure is only reported, as the bind may succeed anyway.
    int on = 1;
    if (setsockopt(listenSock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
        perror("voraSyncServer::init():: Error setting SO_REUSEADDR");
    voraSyncSocket::setNoDelay(listenSock);
    voraSyncSocket::setOobInline(listenSock);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(listenPort));
    // The range test comes before bind because the cast above keeps 16 bits: 65536 would become 0
    // and silently listen on a port picked by the system.
    if (listenPort < 0 || listenPort > 65535 ||
        bind(listenSock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(listenSock, 10) != 0) {
        vora::printLog("voraSyncServer::init():: Error binding server socket");
        ::close(listenSock);
        listenSock = -1;
        return -1;
    }
    // Read back from the socket, since a requested port of 0 is replaced by a free one during
    // bind.
    port = voraSyncSocket::boundPort(listenSock);

    if (pthread_create(&acceptThread, nullptr, syncServerThread, this) != 0) {
        vora::printLog("voraSyncServer::init(): Creating sync thread failed");
        return -1;
    }
    acceptStarted = true;
    if (pthread_create(&manager, nullptr, managerThread, this) != 0) {
        vora::printLog("voraSyncServer::init(): Creating manager thread failed");
        return -1;
    }
    managerStarted = true;
    return 0;
}

void* voraSyncServer::syncServerThread(void* arg)
{
    static_cast<voraSyncServer*>(arg)->acceptLoop();
    pthread_exit(nullptr);
}

void voraSyncServer::acceptLoop()
{
    while (!stopping) {
        sockaddr_in peer{};
        socklen_t len = sizeof(peer);
        int fd = accept4(listenSock, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted accept is retried unless the server is stopping; any other failure,
            // including the destructor's shutdown, ends the thread.
            if (errno == EINTR && !stopping)
                continue;
            vora::printLog("voraSyncServer::syncServerThread()::Quitting sync server thread.");
            return;
        }
        if (fd >= FD_SETSIZE) {
            // A select set cannot hold it; refusing keeps the other slaves served.
            vora::printLog("voraSyncServer::syncServerThread() : socket %d is beyond the select limit, refused", fd);
            ::close(fd);
            continue;
        }
        if (voraSyncSocket::setNoDelay(fd) != 0)
            vora::printLog("\nvoraSyncServer: Error switching off Nagle's algorithm.");
        if (voraSyncSocket::setOobInline(fd) != 0)
            vora::printLog("\nvoraSyncServer: Error switching on OOBINLINE.");
        syncSlaveData slave;
        slave.sock = fd;
        slave.address = peer;
        std::lock_guard<std::mutex> lock(clientMutex);
        clients.push_back(slave);
        // maxFd only grows. After the highest slave is dropped select merely scans a few unused
        // numbers.
        if (fd > maxFd)
            maxFd = fd;
        FD_SET(fd, &readFds);
    }
}

void* voraSyncServer::managerThread(void* arg)
{
    voraSyncServer* server = static_cast<voraSyncServer*>(arg);
    while (!server->stopping)
        server->manageUpdate();
    pthread_exit(nullptr);
}

// Releases first and sleeps afterwards, so a new group sends its first release at once. The time
// spent in sendSync adds to the period.
void* voraSyncServer::fixedRateThread(void* arg)
{
    syncGroup* group = static_cast<syncGroup*>(arg);
    while (!group->stopThread) {
        group->server->sendSync(group, 1);
        // Adding 0.5 rounds to the nearest microsecond: 16666.7 gives 16667, slept as one step of
        // 10000 and then roughly the 6667 left.
        long sleepUS = static_cast<long>(group->interval + 0.5);
        // Sleep in short steps so that removing the group does not wait a whole interval.
        voraTimer slept;
        slept.reset();
        while (!group->stopThread && slept.getTimeUS(false) < sleepUS) {
            long left = sleepUS - static_cast<long>(slept.getTimeUS(false));
            vora::usleep(left > 10000 ? 10000 : (left > 0 ? left : 0));
        }
    }
    pthread_exit(nullptr);
}

int voraSyncServer::addSyncGroup(syncGroup* group)
{
    if (group == nullptr || group->groupID < 0) {
        vora::printLog("voraSyncServer::addSyncGroup : invalid sync group ID");
        return -1;
    }
    // Set before the group is listed or its thread starts, because fixedRateThread reaches
    // sendSync through this pointer.
    group->server = this;
    {
        std::lock_guard<std::mutex> lock(groupMutex);
        groups.push_back(group);
        if (group->groupID > maxGroupID)
            maxGroupID = group->groupID;
    }
    if (group->policy == SYNC_POLICY_FIXED_RATE) {
        // Cleared before the thread exists, since its loop tests the flag first and would
        // otherwise end without a release.
        group->stopThread = false;
        if (pthread_create(&group->thread, nullptr, fixedRateThread, group) != 0) {
            vora::printLog("voraSyncServer::init(): Creating manager thread failed");
            // Refused groups stay the caller's.
            {
                std::lock_guard<std::mutex> lock(groupMutex);
                for (size_t i = 0; i < groups.size(); ++i)
                    if (groups[i] == group)
                        groups.erase(groups.begin() + static_cast<long>(i));
            }
            group->server = nullptr;
            return -1;
        }
        group->threadStarted = true;
    }
    return 0;
}

// Unlinks the group under groupMutex, which also waits for a manager pass still working with it.
// The fixed-rate thread is joined next, and only then is the group deleted, because that thread
// reads it until its last step. With duplicate ids the first match goes.
int voraSyncServer::removeSyncGroup(int groupID)
{
    syncGroup* group = nullptr;
    {
        std::lock_guard<std::mutex> lock(groupMutex);
        for (size_t i = 0; i < groups.size(); ++i) {
            if (groups[i]->groupID == groupID) {
                group = groups[i];
                groups.erase(groups.begin() + static_cast<long>(i));
                break;
            }
        }
    }
    if (group == nullptr)
        return 0;
    if (group->threadStarted) {
        group->stopThread = true;
        pthread_join(group->thread, nullptr);
        group->threadStarted = false;
    }
    delete group;
    return 0;
}

// The index is the position at the time of the call; removing an earlier group shifts it down.
syncGroup* voraSyncServer::findSyncGroup(int groupID, int& index)
{
    std::lock_guard<std::mutex> lock(groupMutex);
    for (size_t i = 0; i < groups.size(); ++i) {
        if (groups[i]->groupID == groupID) {
            index = static_cast<int>(i);
            return groups[i];
        }
    }
    index = -1;
    return nullptr;
}

// Closes the socket but keeps the slot with sock at -1. Slots are never erased, so an index taken
// from an earlier copy of the list still means the same slave.
void voraSyncServer::dropClient(size_t index)
{
    // Called with clientMutex held.
    int fd = clients[index].sock;
    if (fd < 0)
        return;
    // Cleared while the number is still known; a closed descriptor left in the set would make
    // select fail with EBADF.
    FD_CLR(fd, &readFds);
    voraSyncSocket::closeSocket(clients[index].sock);
}

int voraSyncServer::sendSync(syncGroup* group, int kind)
{
    if (group == nullptr) {
        vora::printLog("voraSyncServer::sendSync : invalid sync group ID");
        return -1;
    }
    // Taken before the text is dequeued, so that texts leave in the order they were taken from the
    // group.
    std::lock_guard<std::mutex> sendLock(sendMutex);
    char* text = group->dequeSyncMsg();
    // The count includes the terminator, so "go" is announced and sent as 3 bytes; without a text
    // the length is 0 and the header travels alone.
    int textLen = text ? static_cast<int>(strlen(text)) + 1 : 0;
    char msg[VORA_SYNC_MSG_SIZE];
    voraSyncRelease release;
    release.group = group->groupID;
    release.frame = group->lastFrame.load();
    release.length = textLen;
    release.kind = kind;
    release.format(msg, sizeof(msg));

    int result = 0;
    std::lock_guard<std::mutex> clientLock(clientMutex);
    for (size_t i = 0; i < clients.size(); ++i) {
        int fd = clients[i].sock;
        if (fd < 0)
            continue;
        int sent = vora::send(fd, msg, VORA_SYNC_MSG_SIZE);
        // The text's result replaces the header's, so a slave that got only the header is dropped
        // as well.
        if (sent > 0 && textLen > 0)
            sent = vora::send(fd, text, textLen);
        if (sent > 0)
            continue;
        char addr[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &clients[i].address.sin_addr, addr, sizeof(addr));
        if (sent == 0)
            vora::printLog("voraSyncServer::sendSync : connection shutdown - client %s", addr);
        else
            vora::printLog("voraSyncServer::sendSync : send failed - client %s", addr);
        // A dead slave is dropped; the others still get this release.
        dropClient(i);
        result = -1;
    }
    // The text is taken from the group even when no slave is connected, and is freed here in every
    // case.
    delete[] text;
    return result;
}

void voraSyncServer::killAllClients()
{
    std::lock_guard<std::mutex> lock(clientMutex);
    // The manager thread may be reading a client right now: a shutdown ends the connection
    // and wakes it without freeing the descriptor under it; the descriptors are closed once
    // that thread has ended.
    for (size_t i = 0; i < clients.size(); ++i) {
        if (managerStarted && !managerJoined) {
            if (clients[i].sock >= 0)
                ::shutdown(clients[i].sock, SHUT_RDWR);
        } else {
            dropClient(i);
        }
    }
}

int voraSyncServer::liveClientCount()
{
    int live = 0;
    std::lock_guard<std::mutex> lock(clientMutex);
    for (const syncSlaveData& slave : clients)
        if (slave.sock >= 0)
            ++live;
    return live;
}

// Copies the socket list, waits briefly in select, retries groups whose release was postponed,
// then reads one update from each ready slave.
int voraSyncServer::manageUpdate()
{
    bool noGroup;
    {
        std::lock_guard<std::mutex> lock(groupMutex);
        noGroup = groups.empty();
    }
    if (noGroup) {
        // Nothing to release yet; a short nap keeps the thread from spinning.
        vora::usleep(MANAGER_WAIT_US);
        return 0;
    }

    fd_set ready;
    int top;
    std::vector<int> socks;
    {
        std::lock_guard<std::mutex> lock(clientMutex);
        // select overwrites the set it is given, so it works on a copy and the lock is not held
        // during the wait.
        ready = readFds;
        top = maxFd;
        socks.reserve(clients.size());
        for (const syncSlaveData& slave : clients)
            socks.push_back(slave.sock);
    }

    timeval wait{0, MANAGER_WAIT_US};
    int n = select(top + 1, &ready, nullptr, nullptr, &wait);
    if (n < 0) {
        // EBADF can arise when a fixed-rate thread drops a slave after the copy was made; the next
        // pass starts from a fresh copy.
        if (errno != EINTR && errno != EBADF)
            vora::printLog("voraSyncServer::manageUpdate : error in waiting update message");
        return -1;
    }

    // Held to the end of the pass, so removeSyncGroup cannot free a group in use here.
    std::lock_guard<std::mutex> groupLock(groupMutex);
    for (syncGroup* group : groups) {
        // Runs even when select timed out, so a postponed release needs no further update to get
        // out.
        if (group->intervalPending && group->checkInterval()) {
            group->checkHold();
            sendSync(group, 1);
        }
    }

    int result = 0;
    char msg[VORA_SYNC_MSG_SIZE + 1];
    for (size_t i = 0; n > 0 && i < socks.size(); ++i) {
        int fd = socks[i];
        if (fd < 0 || !FD_ISSET(fd, &ready))
            continue;
        int got = vora::recvWithin(fd, msg, VORA_SYNC_MSG_SIZE, VORA_SYNC_READ_WAIT_MS);
        // After a partial message the start of the next one is unknown, so anything but a full
        // read costs the slave its connection.
        if (got != VORA_SYNC_MSG_SIZE) {
            if (got == VORA_RECV_TIMED_OUT)
                vora::printLog("voraSyncServer::manageUpdate : a slave sent part of an update and stopped; dropped");
            std::lock_guard<std::mutex> lock(clientMutex);
            // The slot may have been dropped by a sender since the copy, and then no longer holds
            // this descriptor.
            if (clients[i].sock == fd)
                dropClient(i);
            continue;
        }
        msg[VORA_SYNC_MSG_SIZE] = '\0';
        voraSyncUpdate update;
        // An unreadable update becomes group -1, which matches nothing because addSyncGroup
        // refuses negative ids.
        int groupID = update.parse(msg) ? update.group : -1;
        syncGroup* group = nullptr;
        for (syncGroup* candidate : groups)
            if (candidate->groupID == groupID)
                group = candidate;
        if (group == nullptr) {
            vora::printLog("voraSyncServer::manageUpdate : invalid groupID %d", groupID);
            result = -1;
            // Slaves not yet read keep their data in the socket, and select reports them again on
            // the next pass.
            break;
        }
        if (group->processUpdate(msg) == 1 && group->checkInterval()) {
            group->checkHold();
            sendSync(group, 1);
        }
    }
    return result;
}
