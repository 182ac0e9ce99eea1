// Slave side of frame synchronisation: connection with retries, updates, the reader
// thread with its per-group rings, direct reads and the swap-barrier exchange.
#include "voraSyncClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "voraSyncSocket.h"
#include "voraUtil.h"

namespace
{

// Each failed attempt also costs a vora::sleep(1), so a master that never answers holds the caller
// for at least 50 of those sleeps before connectWithRetry gives up.
const int CONNECT_ATTEMPTS = 50;

// Returns an unconnected TCP socket that the caller owns, or -1. A socket option that cannot be
// set is only logged, because the connection still works without it. SOCK_CLOEXEC keeps child
// programs from inheriting the connection.
int newSyncSocket()
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        perror("voraSyncClient::voraSyncClient(): Creating server socket failed");
        return -1;
    }
    if (voraSyncSocket::setNoDelay(fd) != 0)
        vora::printLog("\nvoraSyncClient::voraSyncClient(): Error switching off Nagle's algorithm.");
    if (voraSyncSocket::setOobInline(fd) != 0)
        vora::printLog("\nvoraSyncClient::voraSyncClient(): Error switching on OOBINLINE.");
    return fd;
}

// Sends an update message to the master; 0, or -1 after the error line. The caller holds
// updateMutex, so that the messages of two threads never interleave.
int sendUpdate(int sock, const char* msg)
{
    // Messages have a fixed size and carry no separator, so anything but a full send counts as
    // failure.
    if (vora::send(sock, msg, VORA_SYNC_MSG_SIZE) != VORA_SYNC_MSG_SIZE) {
        perror("voraSyncClient :: sendSlaveUpdate(): Error sending update message to sync master");
        return -1;
    }
    return 0;
}

}  // namespace

// Only creates the sockets; connecting is left to connectToServer and connectToBarrierServer. If
// creation fails here, connectWithRetry makes a new socket.
voraSyncClient::voraSyncClient(int level) : syncLevel(level)
{
    sock = newSyncSocket();
    if (syncLevel == SYNC_SWAP_BARRIER)
        barrierSock = newSyncSocket();
}

// Frees threads blocked on the sockets without closing them. The descriptor numbers stay reserved,
// so a thread still in recv cannot end up reading from an unrelated file that was given the same
// number. The flag is set first, so that a reader whose recv then fails sees an intended stop, and
// reconnect leaves its loop.
void voraSyncClient::wake()
{
    stopping = true;
    if (sock >= 0)
        ::shutdown(sock, SHUT_RDWR);
    if (barrierSock >= 0)
        ::shutdown(barrierSock, SHUT_RDWR);
}

voraSyncClient::~voraSyncClient()
{
    stopping = true;
    if (sock >= 0)
        ::shutdown(sock, SHUT_RDWR);
    // The reader uses both the data socket and the rings, so it must have ended before either is
    // released. The shutdown above is what gets it out of a blocking recv.
    if (threadStarted)
        pthread_join(thread, nullptr);
    voraSyncSocket::closeSocket(sock);
    voraSyncSocket::closeSocket(barrierSock);
    // Live rings join those set aside by removeSyncGroup, so that one loop below frees them all.
    for (voraCircBufSingle* ring : rings) {
        ring->releaseLock();
        retiredRings.push_back(ring);
    }
    rings.clear();
    for (voraCircBufSingle* ring : retiredRings) {
        // Entries nobody fetched still own their text, so both are deleted before next() steps
        // past the slot.
        while (syncMsg* msg = reinterpret_cast<syncMsg*>(ring->front())) {
            delete[] msg->text;
            delete msg;
            ring->next();
        }
        delete ring;
    }
}

// Works on the member passed as fd and replaces it after each failed connect. A greeting of -1
// means none is sent. A bad address or a failed greeting returns -1 at once; only a failed connect
// is tried again.
int voraSyncClient::connectWithRetry(int& fd, const char* address, int port, int greeting, const char* who)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // The port is checked as an int because the cast above would wrap it: 70000 would become 4464.
    // inet_pton takes only numeric IPv4 addresses, so a host name is refused here.
    if (address == nullptr || port < 1 || port > 65535 || inet_pton(AF_INET, address, &addr.sin_addr) != 1) {
        vora::printLog("voraSyncClient :: %s(): invalid address %s : %d", who, address ? address : "(null)", port);
        return -1;
    }
    for (int attempt = 0; attempt < CONNECT_ATTEMPTS; ++attempt) {
        if (fd < 0)
            fd = newSyncSocket();
        if (fd < 0)
            return -1;
        if (vora::connectWithin(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr), VORA_CONNECT_WAIT_MS) == 0) {
            if (greeting != -1) {
                // The greeting travels as four raw bytes in host byte order, not as a text
                // message.
                int32_t value = greeting;
                if (vora::send(fd, &value, sizeof(value)) != static_cast<int>(sizeof(value))) {
                    vora::printLog("voraSyncClient :: %s(): sending the greeting failed", who);
                    voraSyncSocket::closeSocket(fd);
                    return -1;
                }
            }
            // Kept for reconnect. One address and one greeting serve both connections, and only
            // the ports are stored apart, so both ports are expected on the same host.
            serverAddr = addr;
            greetingID = greeting;
            // fd is a reference to one of the two socket members, so its address tells which
            // connection was made.
            if (&fd == &barrierSock)
                barrierPort = port;
            else
                dataPort = port;
            return 0;
        }
        vora::printLog("voraSyncClient :: %s(): sync server %s : %d is not ready\n", who, address, port);
        // A socket whose connect failed cannot be reused.
        ::close(fd);
        fd = -1;
        vora::sleep(1);
    }
    vora::printLog("voraSyncClient :: %s(): Giving up after trying a few times", who);
    return -1;
}

// One attempt at the remembered address, for reconnect. It leaves the members alone and returns a
// new descriptor that the caller owns; on failure nothing stays open.
int voraSyncClient::connectOnce(int port)
{
    int fd = newSyncSocket();
    if (fd < 0)
        return -1;
    sockaddr_in addr = serverAddr;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // Bounded: a master host that is gone must not hold the node past a wake.
    if (vora::connectWithin(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr), VORA_CONNECT_WAIT_MS) != 0) {
        ::close(fd);
        return -1;
    }
    if (greetingID != -1) {
        int32_t value = greetingID;
        if (vora::send(fd, &value, sizeof(value)) != static_cast<int>(sizeof(value))) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// Blocks until the master is back (0) or stopping is set (-1); there is no limit on the number of
// attempts.
int voraSyncClient::reconnect()
{
    if (dataPort < 0)
        return -1;
    bool withBarrier = syncLevel == SYNC_SWAP_BARRIER && barrierPort >= 0;
    char host[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &serverAddr.sin_addr, host, sizeof(host));
    vora::printLog("voraSyncClient::reconnect : waiting for the sync master %s : %d to come back", host, dataPort);
    const long firstWaitUS = 250000, lastWaitUS = 2000000;
    long waitUS = firstWaitUS;
    while (!stopping) {
        // Both connections are made or neither: if the barrier port fails, the data connection is
        // dropped too and the next round starts afresh with both.
        int data = connectOnce(dataPort);
        int barrier = -1;
        if (data >= 0 && withBarrier) {
            barrier = connectOnce(barrierPort);
            if (barrier < 0) {
                ::close(data);
                data = -1;
            }
        }
        if (data >= 0) {
            // The old numbers now name the new connections: no other thread ever holds a
            // descriptor that was closed under it.
            if (sock >= 0) {
                dup2(data, sock);
                ::close(data);
            } else {
                sock = data;
            }
            if (barrier >= 0) {
                if (barrierSock >= 0) {
                    dup2(barrier, barrierSock);
                    ::close(barrier);
                } else {
                    barrierSock = barrier;
                }
            }
            // Raised only after the descriptors are swapped, so a changed value means that the new
            // connections are in place.
            generation++;
            vora::printLog("voraSyncClient::reconnect : connected to the sync master %s : %d again", host, dataPort);
            if (syncLevel != SYNC_APP_SERVER) {
                // A new master knows nothing of the frames this node waits for.
                std::lock_guard<std::mutex> lock(updateMutex);
                char msg[VORA_SYNC_MSG_SIZE];
                // Holds the newest update of each remembered window. The lock stays held for the
                // whole replay, so a fresh update from another thread goes out after the older
                // ones and never between their bytes.
                for (const auto& entry : lastUpdates) {
                    memset(msg, 0, sizeof(msg));
                    snprintf(msg, sizeof(msg), "%s", entry.second.c_str());
                    if (vora::send(sock, msg, VORA_SYNC_MSG_SIZE) != VORA_SYNC_MSG_SIZE)
                        break;
                }
            }
            return 0;
        }
        // Sleeps in steps, so that wake is seen soon.
        for (long slept = 0; slept < waitUS && !stopping; slept += 50000)
            vora::usleep(50000);
        // The pause doubles up to its limit: 250 ms, 500 ms, 1 s, 2 s, then 2 s each time.
        waitUS = waitUS * 2 > lastWaitUS ? lastWaitUS : waitUS * 2;
    }
    return -1;
}

int voraSyncClient::connectToServer(const char* address, int port, int greeting)
{
    return connectWithRetry(sock, address, port, greeting, "connectToServer");
}

int voraSyncClient::connectToBarrierServer(const char* address, int port, int greeting)
{
    // The constructor makes a barrier socket only at this level, so the others are refused.
    if (syncLevel != SYNC_SWAP_BARRIER) {
        fprintf(stderr, "voraSyncClient::connectToBarrierServer() : syncLevel id %d. No swapbuffer barrier\n",
                syncLevel);
        return -1;
    }
    return connectWithRetry(barrierSock, address, port, greeting, "connectToBarrierServer");
}

// The caller must hold ringMutex, since groups can be added or removed while the reader thread
// searches.
voraCircBufSingle* voraSyncClient::findRing(int groupID)
{
    for (voraCircBufSingle* ring : rings)
        if (ring->ringID == groupID)
            return ring;
    return nullptr;
}

int voraSyncClient::addSyncGroup(int groupID)
{
    if (groupID < 0) {
        vora::printLog("voraSyncClient::addSyncGroup : group ID is out of scope");
        return -1;
    }
    voraCircBufSingle* ring = new voraCircBufSingle(true);
    ring->initArray(RING_SIZE);
    ring->ringID = groupID;
    {
        std::lock_guard<std::mutex> lock(ringMutex);
        rings.push_back(ring);
        if (groupID > maxGroupID)
            maxGroupID = groupID;
        // The first group starts the one reader thread, which serves all later groups as well. Its
        // ring is already listed, and ringMutex is held, so the thread cannot miss it.
        if (!threadStarted) {
            if (pthread_create(&thread, nullptr, readerThread, this) != 0) {
                vora::printLog("voraSyncClient::addSyncGroup(): Creating sync client thread failed");
                return -1;
            }
            threadStarted = true;
        }
    }
    printf("added sync group %d\n", groupID);
    fflush(stdout);
    return 0;
}

// An unknown group is not an error: the list stays as it is and the result is 0.
int voraSyncClient::removeSyncGroup(int groupID)
{
    if (groupID < 0) {
        vora::printLog("voraSyncClient::removeSyncGroup : group ID is out of scope");
        return -1;
    }
    std::lock_guard<std::mutex> lock(ringMutex);
    for (size_t i = 0; i < rings.size(); ++i) {
        if (rings[i]->ringID != groupID)
            continue;
        voraCircBufSingle* ring = rings[i];
        // Taken out under ringMutex, which the reader also holds while it looks up and fills a
        // ring, so no message can be pushed once the ring is retired.
        rings.erase(rings.begin() + static_cast<long>(i));
        ring->releaseLock();
        // A waiter may still be inside the ring: it is freed with the client.
        retiredRings.push_back(ring);
        break;
    }
    return 0;
}

// Sends without remembering, so reconnect does not repeat this update; sendSlaveUpdateToBBS does
// remember. Note the order: the parameters begin with frame, the message with group.
int voraSyncClient::sendSlaveUpdate(int frame, int group, int argument, int type, int extra)
{
    char msg[VORA_SYNC_MSG_SIZE];
    voraSyncUpdate{group, frame, argument, type, extra}.format(msg, sizeof(msg));
    std::lock_guard<std::mutex> lock(updateMutex);
    return sendUpdate(sock, msg);
}

int voraSyncClient::sendSlaveUpdateToBBS(int frame, int group, int argument, int type, int extra)
{
    char msg[VORA_SYNC_MSG_SIZE];
    voraSyncUpdate{group, frame, argument, type, extra}.format(msg, sizeof(msg));
    std::lock_guard<std::mutex> lock(updateMutex);
    // Stored before sending, so that a failed send is made good by reconnect. When the table is
    // full, windows already in it are still brought up to date, while a new window is sent but not
    // remembered.
    if (lastUpdates.size() < MAX_KEPT_UPDATES || lastUpdates.count(group) > 0)
        lastUpdates[group] = msg;
    // While the master is away the update waits for it in lastUpdates.
    return sendUpdate(sock, msg);
}

// Without this, reconnect would report the last frame of a closed window to the new master.
void voraSyncClient::forgetWindow(int group)
{
    std::lock_guard<std::mutex> lock(updateMutex);
    lastUpdates.erase(group);
}

bool voraSyncClient::parseReleaseHeader(const char* msg, int& group, int& frame, int& length)
{
    voraSyncRelease release;
    if (!release.parse(msg))
        return false;
    group = release.group;
    frame = release.frame;
    length = release.length;
    // Callers allocate and read this many bytes, so the bound limits what a broken header can make
    // them do. The outputs are already written when this returns false.
    return length >= 0 && length <= MAX_ATTACHED_TEXT;
}

void* voraSyncClient::readerThread(void* arg)
{
    voraSyncClient* client = static_cast<voraSyncClient*>(arg);
    while (!client->stopping) {
        if (client->readSyncMsg() < 0)
            break;
    }
    // Also reached when the connection failed, not just after wake; from then on the loop in
    // reconnect does not run.
    client->stopping = true;
    pthread_exit(nullptr);
}

// Reads one release and its attached text and queues them for waitForSync. Returns 0 once the
// message is consumed, even if it was dropped, and -1 when the reader thread must end.
int voraSyncClient::readSyncMsg()
{
    char msg[VORA_SYNC_MSG_SIZE];
    if (vora::recv(sock, msg, VORA_SYNC_MSG_SIZE, 0) != VORA_SYNC_MSG_SIZE) {
        if (stopping)
            return -1;
        perror("voraSyncClient :: waitForSync(): Error receiving sync from master");
        vora::sleep(1);
        return -1;
    }
    int group = 0, frame = 0, length = 0;
    if (!parseReleaseHeader(msg, group, frame, length)) {
        // The attached length cannot be trusted, so the stream cannot be framed again.
        vora::printLog("voraSyncClient::readSyncMsg : malformed release");
        return -1;
    }
    char* text = nullptr;
    if (length >= 1) {
        // One byte more than announced, for the terminator: a length of 5 allocates 6 bytes and
        // reads 5.
        text = new char[length + 1];
        if (vora::recv(sock, text, length, 0) != length) {
            delete[] text;
            if (!stopping)
                perror("voraSyncClient :: waitForSync(): Error receiving sync from master");
            return -1;
        }
        text[length] = '\0';
    }
    // Checked only after the text has been read, so that the stream stands at the next header
    // although this message is dropped.
    if (group < 0) {
        vora::printLog("voraSyncClient::readSyncMsg : invalid group ID");
        delete[] text;
        return 0;
    }
    bool queued = false;
    {
        // Held from lookup to push, so that removeSyncGroup cannot retire the ring in between.
        std::lock_guard<std::mutex> lock(ringMutex);
        voraCircBufSingle* ring = findRing(group);
        if (ring != nullptr && ring->isActive()) {
            syncMsg* entry = new syncMsg;
            entry->frame = frame;
            entry->text = text;
            if (ring->pushBack(reinterpret_cast<char*>(entry)) == 1) {
                queued = true;
            } else {
                vora::printLog("voraSyncClient::readSyncMsg : sync message buffer is full");
                delete entry;
            }
        }
    }
    // No ring took the text: the group is unknown, its ring is inactive or the ring is full.
    if (!queued)
        delete[] text;
    return 0;
}

// Takes the next queued release of a group; the caller then owns the entry and its text. Null
// means an unknown group or a ring that gave no entry.
syncMsg* voraSyncClient::waitForSync(int groupID)
{
    if (groupID < 0) {
        vora::printLog("voraSyncClient::waitForSync : group ID is out of scope");
        return nullptr;
    }
    voraCircBufSingle* ring;
    {
        // Released before front(), because the reader needs this mutex to push the entry being
        // waited for. The pointer stays valid even if the group is removed meanwhile, since
        // retired rings live as long as the client.
        std::lock_guard<std::mutex> lock(ringMutex);
        ring = findRing(groupID);
    }
    if (ring == nullptr)
        return nullptr;
    syncMsg* entry = reinterpret_cast<syncMsg*>(ring->front());
    if (entry == nullptr) {
        if (ring->isActive())
            vora::printLog("voraSyncClient::waitForSync : syncMsg is NULL");
        return nullptr;
    }
    ring->next();
    return entry;
}

// Reads the socket directly, so it must not run beside the reader thread: each would take bytes
// the other needs. Returns the frame or -1. text is set only when something is attached, and the
// caller frees it with delete[]; otherwise it keeps its old value.
int voraSyncClient::waitForSyncData(char*& text)
{
    char msg[VORA_SYNC_MSG_SIZE];
    int group = 0, frame = 0, length = 0;
    if (vora::recv(sock, msg, VORA_SYNC_MSG_SIZE, 0) != VORA_SYNC_MSG_SIZE ||
        !parseReleaseHeader(msg, group, frame, length)) {
        vora::printLog("voraSyncClient :: waitForSync(): Error receiving sync from master");
        vora::sleep(1);
        return -1;
    }
    if (length >= 1) {
        char* attached = new char[length + 1];
        if (vora::recv(sock, attached, length, 0) != length) {
            delete[] attached;
            vora::printLog("voraSyncClient :: waitForSync(): Error receiving sync from master");
            vora::sleep(1);
            return -1;
        }
        attached[length] = '\0';
        text = attached;
    }
    return frame;
}

int voraSyncClient::waitForSyncPeek()
{
    int32_t value = 0;
    for (;;) {
        // MSG_PEEK leaves the four bytes in the stream, so waitForRelease can afterwards read the
        // message whole, length included.
        ssize_t n = ::recv(sock, &value, sizeof(value), MSG_PEEK | MSG_WAITALL);
        if (n < 0 && errno == EINTR)
            continue;
        // Fewer than four bytes means that the peer closed the connection or the read failed.
        if (n != static_cast<ssize_t>(sizeof(value)))
            return -1;
        return value;
    }
}

int voraSyncClient::waitForSync(char* buffer, int length)
{
    // In these cases the length passed in is ignored, so the buffer must hold VORA_SYNC_MSG_SIZE
    // bytes.
    if (syncLevel == SYNC_APP_SERVER || length <= 0)
        length = VORA_SYNC_MSG_SIZE;
    if (buffer == nullptr || vora::recv(sock, buffer, length, 0) != length) {
        fprintf(stderr, "voraSyncClient::waitForSync(): syncLevel %d, msgLen %d, Error receiving sync from master\n",
                syncLevel, length);
        vora::sleep(1);
        return -1;
    }
    return 0;
}

// A release is a 4-byte length, which counts itself, plus 8 bytes per window. So 4 is an empty
// release and 20 holds two windows, while 22 is refused because 18 is no multiple of 8.
bool voraSyncClient::validReleaseLength(int length, int bufLen)
{
    return length >= 4 && (length - 4) % 8 == 0 && length <= bufLen;
}

// Returns the size of the release in bytes, ready to pass to parseRelease as len, or -1.
int voraSyncClient::waitForRelease(char* buffer, int bufLen)
{
    if (buffer == nullptr)
        return -1;
    int length = waitForSyncPeek();
    if (length == -1) {
        vora::printLog("voraSyncClient::waitForRelease : connection to the sync master is lost");
        return -1;
    }
    // With a wrong length the start of the next message is unknown, so the connection is shut down
    // rather than read further.
    if (!validReleaseLength(length, bufLen)) {
        vora::printLog("voraSyncClient::waitForRelease : invalid release length %d (buffer %d)", length, bufLen);
        ::shutdown(sock, SHUT_RDWR);
        return -1;
    }
    if (vora::recv(sock, buffer, length, 0) != length) {
        vora::printLog("voraSyncClient::waitForRelease : connection to the sync master is lost");
        return -1;
    }
    return length;
}

bool voraSyncClient::parseRelease(const char* msg, int len, std::vector<std::pair<int, int>>& pairs)
{
    // Cleared first, so that a refused message leaves no pairs from an earlier call.
    pairs.clear();
    if (msg == nullptr || len < 4)
        return false;
    int32_t declared = 0;
    memcpy(&declared, msg, sizeof(declared));
    if (!validReleaseLength(declared, len) || declared != len)
        return false;
    int pairCount = (declared - 4) / 8;
    for (int i = 0; i < pairCount; ++i) {
        int32_t window = 0, frame = 0;
        // Pair 0 lies at bytes 4 and 8, pair 1 at 12 and 16. memcpy is used because msg need not
        // be aligned for int32_t.
        memcpy(&window, msg + 4 + 8 * i, sizeof(window));
        memcpy(&frame, msg + 8 + 8 * i, sizeof(frame));
        // A pair of two -1 values is an empty slot, so the result can hold fewer pairs than the
        // length suggests.
        if (window == -1 && frame == -1)
            continue;
        pairs.emplace_back(window, frame);
    }
    return true;
}

// Returns 1 with a message in buffer, 0 when none is waiting, and -1 on error. Once data has begun
// to arrive it waits for the full message, so buffer must hold VORA_SYNC_MSG_SIZE bytes.
int voraSyncClient::checkSync(char* buffer)
{
    if (buffer == nullptr)
        return -1;
    if (vora::isDataReady(sock, 0, 0) != 1)
        return 0;
    if (vora::recv(sock, buffer, VORA_SYNC_MSG_SIZE, 0) != VORA_SYNC_MSG_SIZE) {
        perror("voraSyncClient :: checkSync(): Error receiving sync from master");
        vora::sleep(1);
        return -1;
    }
    return 1;
}

int voraSyncClient::sendRefreshBarrier(int argument)
{
    char msg[VORA_SYNC_MSG_SIZE];
    // The whole buffer is sent, so the bytes after the short text must be defined.
    memset(msg, 0, sizeof(msg));
    snprintf(msg, sizeof(msg), "%d %d", argument, id);
    int sent = vora::send(barrierSock, msg, VORA_SYNC_MSG_SIZE);
    return sent > 0 ? sent : -1;
}

// Only the arrival counts; the content is discarded. When nonBlocking is set, -1 can simply mean
// that no release has come yet, which the caller cannot tell from a missing socket.
int voraSyncClient::recvRefreshBarrier(bool nonBlocking)
{
    char msg[VORA_SYNC_MSG_SIZE];
    if (barrierSock < 0)
        return -1;
    if (nonBlocking && vora::isDataReady(barrierSock, 0, 0) != 1)
        return -1;
    // A release is read whole, so that each entry stays paired with its own release.
    return vora::recv(barrierSock, msg, VORA_SYNC_MSG_SIZE, 0);
}
