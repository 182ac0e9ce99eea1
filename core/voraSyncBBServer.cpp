// Display-wall barrier server: accept threads with the node-index greeting, the
// collection of frame reports, the phase-1 release at the refresh rate and the
// level-2 swap barrier.
#include "voraSyncBBServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "voraSyncSocket.h"

namespace
{

// Accept threads wake this often to notice shutdown.
const int ACCEPT_POLL_MS = 100;

// One update read in a round of the collection.
struct syncUpdateRead {
    // Kept until the whole round is read, because collect sorts the updates by frame before it
    // reports them to the table.
    int window, frame, nodeCount, nodeIndex;
};

// An accepted connection whose node is not known yet. It belongs to acceptLoop alone until
// registerNode stores the descriptor in clients; since is the accept time in microseconds, from
// which the greeting time-out counts.
struct pendingConn {
    int fd;
    sockaddr_in peer;
    double since;
};

}  // namespace

voraSyncBBServer::voraSyncBBServer(int level) : syncLevel(level) { timer.reset(); }

// The order matters: stopping is set, shutdown() wakes threads that sit in a poll or a read on
// these sockets, the threads are joined, and only then are descriptors closed. Closing earlier
// would free the numbers while a thread still uses them, and the system could give them to another
// connection.
voraSyncBBServer::~voraSyncBBServer()
{
    stopping = true;
    if (listenSock >= 0)
        ::shutdown(listenSock, SHUT_RDWR);
    if (barrierListenSock >= 0)
        ::shutdown(barrierListenSock, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> lock(clientMutex);
        for (auto& entry : clients) {
            if (entry.second.sock >= 0)
                ::shutdown(entry.second.sock, SHUT_RDWR);
            if (entry.second.barrierSock >= 0)
                ::shutdown(entry.second.barrierSock, SHUT_RDWR);
        }
    }
    if (mainStarted)
        pthread_join(mainThread, nullptr);
    if (dataAcceptStarted)
        pthread_join(dataAcceptThread, nullptr);
    if (barrierAcceptStarted)
        pthread_join(barrierAcceptThread, nullptr);
    // No lock is needed here, since the threads that share clients have been joined.
    for (auto& entry : clients) {
        voraSyncSocket::closeSocket(entry.second.sock);
        voraSyncSocket::closeSocket(entry.second.barrierSock);
    }
    if (listenSock >= 0)
        ::close(listenSock);
    if (barrierListenSock >= 0)
        ::close(barrierListenSock);
}

// Opens a listening socket on all interfaces; barrier only selects the name used in the log.
// Failing socket options are logged and tolerated, while a failing bind or listen closes the
// socket and returns -1.
int voraSyncBBServer::openListener(int port, bool barrier)
{
    const char* op = barrier ? "initBarrier" : "init";
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        vora::printLog("voraSyncBBServer::%s(): Creating server socket failed", op);
        return -1;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0)
        vora::printLog("voraSyncBBServer::%s():: Error setting SO_REUSEADDR", op);
    if (voraSyncSocket::setNoDelay(fd) != 0)
        vora::printLog("\nvoraSyncBBServer::%s(): Error switching off Nagle's algorithm.", op);
    if (voraSyncSocket::setOobInline(fd) != 0)
        vora::printLog("\nvoraSyncBBServer::%s(): Error switching on OOBINLINE.", op);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // The range is tested before bind is called, because the 16-bit cast above wraps: 65537 would
    // become port 1. Port 0 is allowed and lets the system choose, which is why the callers read
    // the port back with boundPort.
    if (port < 0 || port > 65535 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(fd, 10) != 0) {
        vora::printLog("voraSyncBBServer::%s():: Error binding server socket", op);
        ::close(fd);
        return -1;
    }
    return fd;
}

// The listener is opened before the thread starts, since acceptLoop reads listenSock once at its
// beginning. From this moment nodes can connect; they wait in the listen queue until the thread
// has slept its start delay.
int voraSyncBBServer::init(int syncPort)
{
    listenSock = openListener(syncPort, false);
    if (listenSock < 0)
        return -1;
    dataPort = voraSyncSocket::boundPort(listenSock);
    if (pthread_create(&dataAcceptThread, nullptr, syncServerThread, this) != 0) {
        vora::printLog("voraSyncBBServer::init(): Creating syncServerThread failed");
        return -1;
    }
    dataAcceptStarted = true;
    return 0;
}

int voraSyncBBServer::initBarrier(int port)
{
    barrierListenSock = openListener(port, true);
    if (barrierListenSock < 0)
        return -1;
    barrierPort = voraSyncSocket::boundPort(barrierListenSock);
    if (pthread_create(&barrierAcceptThread, nullptr, syncBarrierServerThread, this) != 0) {
        vora::printLog("voraSyncBBServer::initBarrier(): Creating syncBarrierServerThread failed");
        return -1;
    }
    barrierAcceptStarted = true;
    return 0;
}

// Each step is at most 20 ms, so a long wait notices shutdown within about that time. With 50000
// us the steps are about 20, 20 and 10 ms. A wait of zero returns true at once unless shutdown has
// begun, so callers can treat false as the order to stop.
bool voraSyncBBServer::napUS(long us)
{
    // Sleeps in short steps; false when shutdown began.
    voraTimer slept;
    slept.reset();
    while (!stopping) {
        double left = us - slept.getTimeUS(false);
        if (left <= 0)
            return true;
        vora::usleep(left > 20000 ? 20000 : static_cast<long>(left));
    }
    return false;
}

// A shutdown during the start delay skips the accept loop entirely, so the join in the destructor
// does not wait for the full delay.
void* voraSyncBBServer::syncServerThread(void* arg)
{
    voraSyncBBServer* server = static_cast<voraSyncBBServer*>(arg);
    if (server->napUS(server->startup.dataAcceptDelayUS))
        server->acceptLoop(false);
    pthread_exit(nullptr);
}

void* voraSyncBBServer::syncBarrierServerThread(void* arg)
{
    voraSyncBBServer* server = static_cast<voraSyncBBServer*>(arg);
    vora::printLog("voraSyncBBServer::syncBarrierServerThread() : started.");
    if (server->napUS(server->startup.barrierAcceptDelayUS))
        server->acceptLoop(true);
    pthread_exit(nullptr);
}

// Files a greeted connection under its node index. The data and the barrier connection of a node
// share one entry in clients, so they may arrive in either order. On -1 the descriptor has not
// been stored and the caller still has to close it.
int voraSyncBBServer::registerNode(int fd, int nodeIndex, const sockaddr_in& peer, bool barrier)
{
    const char* thread = barrier ? "syncBarrierServerThread" : "syncServerThread";
    // The index comes off the network, so it is checked before it is used as a key; otherwise any
    // number sent would create an entry.
    if (nodeIndex < 0 || nodeIndex >= VORA_SYNC_MAX_NODES) {
        vora::printLog("voraSyncBBServer::%s() : node index %d is out of range, connection refused", thread, nodeIndex);
        return -1;
    }
    int top;
    {
        std::lock_guard<std::mutex> lock(clientMutex);
        syncSlaveData& node = clients[nodeIndex];
        int& slot = barrier ? node.barrierSock : node.sock;
        // The first connection keeps the slot. A node that comes back is accepted only after the
        // server has noticed the loss of its old connection and released the slot.
        if (slot >= 0) {
            vora::printLog("voraSyncBBServer::%s() : node index %d is already connected, connection refused", thread,
                           nodeIndex);
            return -1;
        }
        slot = fd;
        node.nodeIndex = nodeIndex;
        if (barrier) {
            if (fd > barrierMaxFd)
                barrierMaxFd = fd;
            top = barrierMaxFd;
        } else {
            node.address = peer;
            if (fd > maxFd)
                maxFd = fd;
            top = maxFd;
        }
    }
    vora::printLog("\nvoraSyncBBServer::%s() : YRX %d (socket %d) has connected. MaxFD is %d", thread, nodeIndex, fd,
                   top);
    return 0;
}

// One loop serves both listeners. Each turn polls the listener and the connections that still owe
// their node index, then settles those connections, then accepts at most one new one. A connection
// leaves the waiting list by registering, by closing or by running out of time.
void voraSyncBBServer::acceptLoop(bool barrier)
{
    const char* thread = barrier ? "syncBarrierServerThread" : "syncServerThread";
    int listenFd = barrier ? barrierListenSock : listenSock;
    // Connections that have not sent their node index yet; a silent one waits here
    // without holding up the others.
    std::vector<pendingConn> waiting;
    while (!stopping) {
        std::vector<pollfd> fds;
        // The listener is entry 0, so waiting[i] belongs to fds[i + 1]. The array is built anew
        // each turn because the waiting list changes.
        fds.push_back({listenFd, POLLIN, 0});
        for (const pendingConn& conn : waiting)
            fds.push_back({conn.fd, POLLIN, 0});
        int n = ::poll(fds.data(), fds.size(), ACCEPT_POLL_MS);
        if (stopping)
            break;
        if (n < 0 && errno != EINTR)
            break;

        double now = vora::getTime();
        std::vector<pendingConn> still;
        for (size_t i = 0; i < waiting.size(); ++i) {
            pendingConn conn = waiting[i];
            if (fds[i + 1].revents == 0) {
                if (now - conn.since > startup.greetingTimeoutMS * 1000.0) {
                    vora::printLog("voraSyncBBServer::%s() : no node index from socket %d in %d ms, closed", thread,
                                   conn.fd, startup.greetingTimeoutMS);
                    voraSyncSocket::closeSocket(conn.fd);
                } else {
                    still.push_back(conn);
                }
                continue;
            }
            int32_t nodeIndex = -1;
            // The peek leaves the bytes in the socket, so an index that arrives in pieces needs no
            // buffer of its own: with 2 of 4 bytes there, nothing is consumed and the next turn
            // looks again.
            ssize_t got = ::recv(conn.fd, &nodeIndex, sizeof(nodeIndex), MSG_PEEK | MSG_DONTWAIT);
            if (got > 0 && got < static_cast<ssize_t>(sizeof(nodeIndex))) {
                // Part of the index is in; wait for the rest within the time-out.
                if (now - conn.since > startup.greetingTimeoutMS * 1000.0) {
                    voraSyncSocket::closeSocket(conn.fd);
                } else {
                    still.push_back(conn);
                    // The unread bytes keep the socket readable, so poll returns at once; without
                    // this pause the loop would spin until the rest arrives.
                    vora::usleep(1000);
                }
                continue;
            }
            // Reached with all four bytes present, with an end of stream (0) or with an error
            // (-1). Only the first case goes on to the real read, which now takes the peeked bytes
            // out, so that the next read starts with the node's first message.
            if (got != static_cast<ssize_t>(sizeof(nodeIndex)) ||
                vora::recv(conn.fd, &nodeIndex, sizeof(nodeIndex), 0) != static_cast<int>(sizeof(nodeIndex))) {
                vora::printLog("voraSyncBBServer::%s() : socket %d closed before sending its node index", thread,
                               conn.fd);
                voraSyncSocket::closeSocket(conn.fd);
                continue;
            }
            if (registerNode(conn.fd, nodeIndex, conn.peer, barrier) != 0)
                voraSyncSocket::closeSocket(conn.fd);
        }
        // This has to come before the accept below, which appends to waiting; swapped afterwards,
        // the new connection would be lost.
        waiting.swap(still);

        if (n > 0 && (fds[0].revents & POLLIN)) {
            sockaddr_in peer{};
            socklen_t len = sizeof(peer);
            int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
            if (fd < 0) {
                // These errors concern one connection attempt, not the listener, so the loop goes
                // on. Any other error ends the thread, and with it the acceptance of nodes on this
                // port.
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (barrier)
                    vora::printLog("voraSyncBBServer::syncBarrierServerThread()::Quitting sync server thread.");
                else
                    vora::printLog("voraSyncBBServer::syncServerThread()::Quitting sync server thread - accept failed");
                break;
            }
            if (fd >= FD_SETSIZE) {
                vora::printLog("voraSyncBBServer::%s() : socket %d is beyond the select limit, refused", thread, fd);
                ::close(fd);
                continue;
            }
            if (voraSyncSocket::setNoDelay(fd) != 0) {
                if (barrier)
                    vora::printLog(
                        "\nvoraSyncBBServer::syncBarrierServerThread() : Error switching off Nagle's algorithm.");
                else
                    vora::printLog("\nvoraSyncBBServer: Error switching off Nagle's algorithm.");
            }
            if (voraSyncSocket::setOobInline(fd) != 0) {
                if (barrier)
                    vora::printLog("\nvoraSyncBBServer::syncBarrierServerThread() : Error switching on OOBINLINE.");
                else
                    vora::printLog("\nvoraSyncBBServer: Error switching on OOBINLINE.");
            }
            // The time-out starts here, at the accept, and not at the first byte received.
            waiting.push_back({fd, peer, vora::getTime()});
        }
    }
    // Connections without an index are not in clients, so the destructor would not find them; they
    // are closed here.
    for (pendingConn& conn : waiting)
        voraSyncSocket::closeSocket(conn.fd);
}

// At the swap barrier level a node counts only with both connections, so startManagerThread does
// not begin while a node could read releases but not enter the barrier.
int voraSyncBBServer::connectedNodes()
{
    int count = 0;
    std::lock_guard<std::mutex> lock(clientMutex);
    for (const auto& entry : clients) {
        if (entry.second.sock < 0)
            continue;
        if (syncLevel == SYNC_SWAP_BARRIER && entry.second.barrierSock < 0)
            continue;
        ++count;
    }
    return count;
}

// Only leaves a note. The ready table belongs to the main loop's thread and has no lock, so
// collect picks the note up and applies it there.
void voraSyncBBServer::forgetWindow(int window)
{
    std::lock_guard<std::mutex> lock(clientMutex);
    forgotten.push_back(window);
}

// Blocks the caller until nodeCount nodes are connected and the settle time has passed, then
// starts the main loop. A shutdown during either wait returns -1. A node count of 0 passes the
// first wait at once.
int voraSyncBBServer::startManagerThread(int nodeCount, int rate, int interval)
{
    // A rate of at least 1 is required because mainLoop divides by it to get the period.
    if (rate < 1 || interval < 0 || nodeCount < 0 || nodeCount > VORA_SYNC_MAX_NODES) {
        vora::printLog(
            "voraSyncBBServer::startManagerThread() : invalid node count %d, refresh rate %d or polling interval %d",
            nodeCount, rate, interval);
        return -1;
    }
    // The settings are stored before the thread is created, since mainLoop reads them without a
    // lock.
    totalRcvNum = nodeCount;
    refreshRate = rate;
    pollInterval = interval;
    while (connectedNodes() < totalRcvNum) {
        if (!napUS(startup.startPollUS))
            return -1;
    }
    fprintf(stderr, "voraSyncBBServer::startManagerThread() : All %d sync clients have connected.\n", totalRcvNum);
    if (!napUS(startup.settleUS))
        return -1;
    if (pthread_create(&mainThread, nullptr, mainLoopThread, this) != 0) {
        vora::printLog("voraSyncBBServer::startManagerThread(): Creating mainLoopThread failed");
        return -1;
    }
    mainStarted = true;
    return 0;
}

void voraSyncBBServer::killAllClients()
{
    std::lock_guard<std::mutex> lock(clientMutex);
    for (auto& entry : clients)
        voraSyncSocket::closeSocket(entry.second.sock);
}

void* voraSyncBBServer::mainLoopThread(void* arg)
{
    static_cast<voraSyncBBServer*>(arg)->mainLoop();
    pthread_exit(nullptr);
}

// Each turn collects reports until a frame is ready or the period is over, sends the release and,
// at the swap barrier level, waits for the nodes to enter and lets them go together. The table
// lives on this thread's stack, so its calls need no lock.
void voraSyncBBServer::mainLoop()
{
    double periodUS = 1000000.0 / refreshRate;
    vora::printLog("\n\nvoraSyncBBServer::mainLoopThread() has started !! TotalRcvNum %d, refreshInterval %d Hz(%.6f "
                   "sec), select polling interval %ld usec\n",
                   totalRcvNum, refreshRate, periodUS / 1000000.0, static_cast<long>(pollInterval));
    if (syncLevel == SYNC_SWAP_BARRIER)
        vora::printLog("Two-Phase : SwapBuffer Barrier\n");
    else if (syncLevel == SYNC_NTP)
        vora::printLog("One-Phase : SYNC with NTP\n");
    else
        vora::printLog("Data Sync Only\n");

    syncReadyTable table;
    double releaseAt = vora::getTime() + periodUS;
    while (!stopping) {
        collect(table, releaseAt);
        if (stopping)
            break;
        double releasedAt = vora::getTime();
        // At 60 Hz the period is 16667 us. With a release due at 16667 but sent at 10000, the next
        // is due at 26667. If it went out on time and the round lasted until 20000, the next is
        // due at 33333; had the round lasted until 40000, it would be due at 40000.
        bool early = releasedAt < releaseAt;
        // The set holds the nodes the release was really sent to; the barrier must wait for
        // exactly these, since no other node will enter in this round.
        std::set<int> released = releasePhase1(table);
        if (syncLevel == SYNC_SWAP_BARRIER)
            swapBarrier(released);
        // Empty rounds keep the refresh rate: the time the nodes take to draw and enter the
        // barrier counts towards the next period, and a late round releases at once, never a
        // burst. A frame that every node has finished goes out at once; the next empty round
        // then comes a period after it.
        if (early)
            releaseAt = releasedAt + periodUS;
        else
            releaseAt = std::max(releaseAt + periodUS, vora::getTime());
    }
}

// Reads updates into the table until at least one frame is ready or releaseAt has passed, so it
// may return with nothing ready; the main loop then sends an empty release. Each pass reads at
// most one update from a node.
void voraSyncBBServer::collect(syncReadyTable& table, double releaseAt)
{
    char msg[VORA_SYNC_MSG_SIZE + 1];
    while (!stopping) {
        std::vector<pollfd> fds;
        std::vector<int> indexes;
        std::vector<int> gone;
        {
            // The lock covers only the copying of the descriptors, not the wait, so nodes can
            // register meanwhile; they are polled from the next pass on. fds[i] and indexes[i]
            // describe the same node.
            std::lock_guard<std::mutex> lock(clientMutex);
            for (const auto& entry : clients) {
                if (entry.second.sock < 0)
                    continue;
                fds.push_back({entry.second.sock, POLLIN, 0});
                indexes.push_back(entry.first);
            }
            gone.swap(forgotten);
        }
        for (int window : gone)
            table.forgetWindow(window);

        int n;
        if (fds.empty()) {
            // With no node connected there is nothing to poll, so the loop sleeps instead; the 1
            // ms stands in for a polling interval of 0, which would make it spin.
            vora::usleep(pollInterval > 0 ? pollInterval : 1000);
            n = 0;
        } else {
            // Wakes up at the release time, not up to a polling interval after it.
            long waitUS = pollInterval;
            long untilRelease = static_cast<long>(releaseAt - vora::getTime());
            if (untilRelease < waitUS)
                waitUS = untilRelease > 0 ? untilRelease : 0;
            // ppoll is used for its finer time-out, since poll counts in whole milliseconds. A
            // wait of 2500000 us becomes 2 s and 500000000 ns.
            timespec wait{waitUS / 1000000, (waitUS % 1000000) * 1000L};
            n = ::ppoll(fds.data(), fds.size(), &wait, nullptr);
        }
        if (n < 0 && errno != EINTR)
            vora::printLog("voraSyncBBServer::managerThread() : select error\n");

        std::vector<syncUpdateRead> round;
        for (size_t i = 0; n > 0 && i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            // Updates have a fixed size, and anything but a full one counts as the loss of the
            // node. A closed connection also shows up in revents, and this read is what reveals
            // it.
            int got = vora::recvWithin(fds[i].fd, msg, VORA_SYNC_MSG_SIZE, VORA_SYNC_READ_WAIT_MS);
            if (got != VORA_SYNC_MSG_SIZE) {
                // A read error is a lost node just as a close is, and so is a node that
                // stops in the middle of an update.
                bool left = false;
                {
                    std::lock_guard<std::mutex> lock(clientMutex);
                    syncSlaveData& node = clients[indexes[i]];
                    // The lock was released since the descriptors were copied, so the entry may
                    // hold another socket or none by now. Only if it still holds the one that
                    // failed is the node dropped; a connection made meanwhile is left alone.
                    left = node.sock == fds[i].fd;
                    if (left) {
                        if (got == VORA_RECV_TIMED_OUT)
                            vora::printLog("voraSyncBBServer::managerThread() : node %d sent part of an update and "
                                           "stopped; dropped",
                                           indexes[i]);
                        vora::printLog("voraSyncBBServer::managerThread() : node %d has left", indexes[i]);
                        voraSyncSocket::closeSocket(node.sock);
                        // A node that comes back makes both connections anew.
                        voraSyncSocket::closeSocket(node.barrierSock);
                    }
                }
                // Its windows are released to the others from now on.
                if (left)
                    table.nodeLeft(indexes[i]);
                continue;
            }
            // The buffer has one byte more than a message, so the text can be terminated even when
            // it fills all of the message's bytes.
            msg[VORA_SYNC_MSG_SIZE] = '\0';
            int window = 0, frame = 0, nodeCount = 0, nodeIndex = 0;
            if (!syncReadyTable::parseUpdate(msg, window, frame, nodeCount, nodeIndex)) {
                vora::printLog("voraSyncBBServer::managerThread() : malformed update from node %d ignored", indexes[i]);
                // A malformed text costs only this update: its full size has been read, so the
                // next message starts at the right place and the node stays connected.
                continue;
            }
            round.push_back({window, frame, nodeCount, nodeIndex});
        }
        // Older frames first: a node that comes back reports a frame the others have passed,
        // and its report must be in before a newer frame of the others is weighed without it.
        std::stable_sort(round.begin(), round.end(),
                         [](const syncUpdateRead& a, const syncUpdateRead& b) { return a.frame < b.frame; });
        for (const syncUpdateRead& update : round) {
            // The window, frame and node index come from the text of the update, not from the
            // connection it arrived on. A result of 2 marks a report for a frame the wall has
            // already released.
            if (table.report(update.window, update.frame, update.nodeCount, update.nodeIndex) == 2)
                vora::printLog("voraSyncBBServer::managerThread() : node %d finished frame %d of window %d after the "
                               "wall released it; the release is sent again",
                               update.nodeIndex, update.frame, update.window);
        }
        // A frame is released as soon as every node of its window has finished it, so it
        // does not wait for the next period.
        if (table.readyCount() > 0 || vora::getTime() >= releaseAt)
            return;
    }
}

// Sends one message with the ready frames to each node that can take it, whether or not a frame of
// its own is among them. Returns the nodes reached and reports to the table both those and the
// nodes lost while sending.
std::set<int> voraSyncBBServer::releasePhase1(syncReadyTable& table)
{
    std::vector<std::pair<int, int>> pairs = table.takeReady();
    std::vector<int32_t> message(1 + 2 * pairs.size(), -1);
    // The first integer is the length of the message in bytes, itself included, followed by two
    // integers for each pair. Two pairs make 5 integers and the value 20; with no pair the message
    // is just the integer 4, which is still sent.
    message[0] = static_cast<int32_t>(4 + 8 * pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        message[1 + 2 * i] = pairs[i].first;
        message[2 + 2 * i] = pairs[i].second;
    }
    int bytes = message[0];
    std::vector<int> left;
    std::set<int> reached;
    std::unique_lock<std::mutex> lock(clientMutex);
    for (auto& entry : clients) {
        syncSlaveData& node = entry.second;
        if (node.sock < 0)
            continue;
        // A node enters the barrier once for every release it reads. One that is joining
        // (its barrier connection is not in yet) gets none, or it would enter for rounds
        // that never wait for it and then wait for releases of entries made too early.
        if (syncLevel == SYNC_SWAP_BARRIER && node.barrierSock < 0)
            continue;
        if (vora::send(node.sock, message.data(), bytes) != bytes) {
            vora::printLog("voraSyncBBServer::mainLoopThread() : send() error at the 1st phase\n");
            voraSyncSocket::closeSocket(node.sock);
            // Both connections go together, so that a node that comes back can register each of
            // them anew.
            voraSyncSocket::closeSocket(node.barrierSock);
            left.push_back(entry.first);
            continue;
        }
        reached.insert(entry.first);
    }
    // The clients are no longer touched from here on, so the accept threads need not wait while
    // the table is updated.
    lock.unlock();
    table.delivered(reached);
    for (int index : left)
        table.nodeLeft(index);
    return reached;
}

// Holds the round until each node in the set has entered or lost its connection, then sends the
// release to those that entered. Nodes that connect in the meantime are not waited for; they take
// part from the next release they receive.
void voraSyncBBServer::swapBarrier(const std::set<int>& released)
{
    // Each node that read this round's release enters once; a node whose connection
    // closes leaves the barrier instead of counting as an entry.
    std::set<int> waiting;
    {
        std::lock_guard<std::mutex> lock(clientMutex);
        for (int index : released)
            if (clients[index].barrierSock >= 0)
                waiting.insert(index);
    }
    if (waiting.empty())
        return;

    std::vector<int> entered;
    char entry[VORA_SYNC_MSG_SIZE];
    bool haveEntry = false;
    // The poll wakes every 100 ms only to notice shutdown; a time-out takes nobody off the list.
    // The descriptors are collected again each time because the list shrinks as nodes enter.
    while (!waiting.empty() && !stopping) {
        std::vector<pollfd> fds;
        std::vector<int> indexes;
        {
            std::lock_guard<std::mutex> lock(clientMutex);
            for (int index : waiting) {
                fds.push_back({clients[index].barrierSock, POLLIN, 0});
                indexes.push_back(index);
            }
        }
        int n = ::poll(fds.data(), fds.size(), ACCEPT_POLL_MS);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fprintf(stderr, "voraSyncBBServer::mainLoopThread() : select(refresh barrier) error\n");
            exit(1);
        }
        std::vector<syncUpdateRead> round;
        for (size_t i = 0; n > 0 && i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            int got = vora::recvWithin(fds[i].fd, entry, VORA_SYNC_MSG_SIZE, VORA_SYNC_READ_WAIT_MS);
            // The node is taken off the list before the result is judged, so a failed read cannot
            // keep the barrier waiting and an entry is counted only once.
            waiting.erase(indexes[i]);
            if (got == VORA_SYNC_MSG_SIZE) {
                entered.push_back(indexes[i]);
                haveEntry = true;
                continue;
            }
            printf("voraSyncBBServer::mainLoopThread() : recv error at the barrier entry phase\n");
            fflush(stdout);
            std::lock_guard<std::mutex> lock(clientMutex);
            // Only the barrier connection is closed. Without one, releasePhase1 passes the node
            // over, so it is not expected at the barrier again until it has registered a new one.
            voraSyncSocket::closeSocket(clients[indexes[i]].barrierSock);
        }
    }
    // If no node entered there is nobody to release and no text to send, because the release
    // reuses the text of an entry.
    if (!haveEntry || stopping)
        return;

    std::lock_guard<std::mutex> lock(clientMutex);
    for (int index : entered) {
        int fd = clients[index].barrierSock;
        if (fd < 0)
            continue;
        // The send does not block, so one node with a full socket buffer does not delay the
        // release of those after it, and MSG_NOSIGNAL turns a closed connection into an error
        // instead of a SIGPIPE that would end the process.
        ssize_t sent = ::send(fd, entry, VORA_SYNC_MSG_SIZE, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0 && sent < VORA_SYNC_MSG_SIZE) {
            // Finish a partly written release, or the node's releases lose their framing.
            int rest = vora::send(fd, entry + sent, VORA_SYNC_MSG_SIZE - static_cast<int>(sent));
            if (rest > 0)
                sent += rest;
        }
        // A failed send is only logged and the sockets stay as they are; a node that is really
        // gone is noticed by a later read or send.
        if (sent != VORA_SYNC_MSG_SIZE)
            vora::printLog("voraSyncBBServer::mainLoopThread() : Refresh Barrier send error to node %d", index);
    }
}
