// A listening fake wall manager: one accepted display-node connection at a time, or every
// connection served in the background.
#include "voraFakeWallManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "voraDisplayConfig.h"
#include "voraLoopbackPair.h"

namespace
{
// A served connection: an accepted socket handed to a peer object.
class servedPeer : public voraFakePeer
{
  public:
    // adoptSocket() is protected in voraFakePeer; this subclass makes it reachable for sockets the
    // accept thread takes.
    explicit servedPeer(int fd) { adoptSocket(fd); }
};
}  // namespace

std::string voraTestNodeInit(int streamPort, int side, int rows, int nodeCount)
{
    voraRcvInit init;
    init.rcvBufSize = 1 << 20;
    init.sendBufSize = 65536;
    init.mtu = 9000;
    init.streamPort = streamPort;
    init.bufSizeMB = 8;
    init.fullScreen = 0;
    init.nodeCount = nodeCount;
    init.syncHost = "127.0.0.1";
    init.tileWidth = side;
    init.tileHeight = side;
    init.tileCols = 1;
    init.tileRows = rows;
    // The record number is the list size before the push. With rows = 3 and side = 100 the records
    // are {0, 0, 200, 0}, {1, 0, 100, 100} and {2, 0, 0, 200}.
    for (int r = rows - 1; r >= 0; r--)
        init.tiles.push_back({(int)init.tiles.size(), 0, r * side, (rows - 1 - r) * side});
    return init.format();
}

voraFakeWallManager::~voraFakeWallManager()
{
    // Set before the joins below, as both thread loops run until they see it.
    stopping = true;
    {
        // The lock ends with this block: the threads take servedMutex too, and joining them while
        // holding it could deadlock. Shutting down instead of closing wakes the readers while
        // their descriptors stay valid.
        std::lock_guard<std::mutex> lock(servedMutex);
        for (auto& peer : served)
            if (peer->socketFd() >= 0)
                shutdown(peer->socketFd(), SHUT_RDWR);
    }
    // The accept thread goes first because it appends to readers; once it has ended, the list can
    // be walked without a lock.
    if (acceptThread.joinable())
        acceptThread.join();
    for (std::thread& reader : readers)
        if (reader.joinable())
            reader.join();
    // Only now is no thread polling listenFd any more.
    closeListener();
}

int voraFakeWallManager::listenOn(const char* address, int port)
{
    closeListener();
    listenFd = voraListenLoopback(listenPort, address, port);
    return listenFd < 0 ? -1 : listenPort;
}

bool voraFakeWallManager::acceptNode(int timeoutMs)
{
    if (listenFd < 0)
        return false;
    // Polling first bounds the wait, which a plain blocking accept would not.
    pollfd waiting{listenFd, POLLIN, 0};
    if (poll(&waiting, 1, timeoutMs) <= 0)
        return false;
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return false;
    // Closes the connection accepted before, so this object speaks with one node at a time.
    adoptSocket(fd);
    return true;
}

void voraFakeWallManager::closeListener()
{
    if (listenFd >= 0)
        close(listenFd);
    listenFd = -1;
}

int voraFakeWallManager::serve(const char* address, int port)
{
    // The joinable() test comes first, so a second call fails before listenOn() could close the
    // listener the running thread polls.
    if (acceptThread.joinable() || listenOn(address, port) < 0)
        return -1;
    acceptThread = std::thread(&voraFakeWallManager::acceptLoop, this);
    return 0;
}

void voraFakeWallManager::acceptLoop()
{
    while (!stopping) {
        pollfd waiting{listenFd, POLLIN, 0};
        // The short time-out lets the loop notice stopping within about 50 ms when nobody
        // connects.
        if (poll(&waiting, 1, 50) <= 0)
            continue;
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Held until the reader is started, so index matches the place in served and the reader
        // can't file a message before its connection is listed. The reader's pointer stays good
        // when served grows, because the vector holds only owning pointers.
        std::lock_guard<std::mutex> lock(servedMutex);
        int index = (int)served.size();
        served.emplace_back(new servedPeer(fd));
        readers.emplace_back(&voraFakeWallManager::readLoop, this, served.back().get(), index);
        arrived.notify_all();
    }
}

void voraFakeWallManager::readLoop(voraFakePeer* peer, int index)
{
    while (!stopping && !peer->peerClosed()) {
        voraFakeMessage msg;
        // Reads without servedMutex, so a quiet connection doesn't hold up the others; the 100 ms
        // limit brings the loop back to its stop conditions.
        if (!peer->receive(msg, 100))
            continue;
        msg.connection = index;
        std::lock_guard<std::mutex> lock(servedMutex);
        // Counted apart from the inbox, so servedCount() still includes messages that
        // waitForServed() has removed.
        counts[msg.code]++;
        inbox.push_back(std::move(msg));
        arrived.notify_all();
    }
}

bool voraFakeWallManager::waitForServed(int code, voraFakeMessage& msg, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(servedMutex);
    // A fixed point in time, so wake-ups for other codes or new connections don't lengthen the
    // wait. While waiting the mutex is released, which lets the readers add messages.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (auto it = inbox.begin(); it != inbox.end(); ++it) {
            if (it->code == code) {
                msg = *it;
                inbox.erase(it);
                return true;
            }
        }
        if (arrived.wait_until(lock, deadline) == std::cv_status::timeout)
            return false;
    }
}

int voraFakeWallManager::servedCount(int code)
{
    std::lock_guard<std::mutex> lock(servedMutex);
    // Looking up a code not seen yet inserts a zero, so even this query changes the map and needs
    // the lock.
    return counts[code];
}

int voraFakeWallManager::servedConnections()
{
    std::lock_guard<std::mutex> lock(servedMutex);
    return (int)served.size();
}

bool voraFakeWallManager::sendServed(int connection, int code, const std::string* text)
{
    std::lock_guard<std::mutex> lock(servedMutex);
    if (connection < 0 || connection >= (int)served.size())
        return false;
    voraFakePeer& peer = *served[connection];
    // A null text sends no payload, while an empty string sends its single NUL. The lock is held
    // during the write, so messages from several test threads don't mix.
    return (text != nullptr ? peer.send(0, code, *text) : peer.sendEmpty(0, code)) == 0;
}

void voraFakeWallManager::dropServed()
{
    std::lock_guard<std::mutex> lock(servedMutex);
    // The peers stay in served with their descriptors open, so connection numbers and
    // servedConnections() don't change and the readers can end by themselves.
    for (auto& peer : served)
        if (peer->socketFd() >= 0)
            shutdown(peer->socketFd(), SHUT_RDWR);
}
