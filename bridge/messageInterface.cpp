// The bridge's control channel: accepting and opening connections, round-robin reads that
// gather each message from whatever its connection holds, and the send forms.
#include "messageInterface.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ZORBELnet_tcpClient_c.h"
#include "ZORBELnet_tcpServer_c.h"
#include "voraUtil.h"

namespace
{

// Seconds a blocked write may take before the peer counts as gone: a wall or console that
// stops reading must not hold up the bridge's main thread for good.
const int WRITE_TIME_OUT_SECONDS = 10;
// Seconds the accept thread waits per pass, so that shutdown ends it within that time.
const int ACCEPT_PASS_SECONDS = 1;

// Keeps a descriptor from being inherited by programs this process starts; a copy held there would
// keep the connection open after it is closed here. The other descriptor flags are read first and
// kept.
void setCloseOnExec(int fd)
{
    if (fd >= 0)
        fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

}  // namespace

// Both pipe ends are non-blocking: wake must not stall on a full pipe, and the reader's draining
// loop ends when the pipe is empty. If the pipe cannot be made, both ends are -1, which wake tests
// for and poll ignores, so messages still arrive but a waiting reader is not interrupted.
messageInterface::messageInterface()
{
    if (pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) < 0) {
        vora::printLog("messageInterface : cannot create the wake pipe (errno %d)", errno);
        wakePipe[0] = wakePipe[1] = -1;
    }
}

// The order matters: the accept thread has ended before the listener and the client slots go, and
// the pipe closes last because shutdown and addClient write to it.
messageInterface::~messageInterface()
{
    shutdown();
    if (threadStarted)
        pthread_join(thread, nullptr);
    threadStarted = false;
    server.reset();
    {
        std::lock_guard<std::mutex> guard(clientsLock);
        clients.clear();
    }
    for (int fd : wakePipe)
        if (fd >= 0)
            close(fd);
}

// The master listens and accepts in a thread of its own. A slave tries once a second until the
// master answers or shutdown is requested, so it may be started before the master is ready.
int messageInterface::init(msgInfConfig& cfg)
{
    config = cfg;
    // The address is used as a C string below, so it is ended here whatever the caller filled in.
    config.masterIP[sizeof(config.masterIP) - 1] = '\0';
    if (config.master) {
        std::unique_ptr<ZORBELnet_tcpServer_c> listener(new ZORBELnet_tcpServer_c());
        listener->setSockOptions(ZORBELnet_tcpServer_c::READ_BUFFER_SIZE, MSG_INF_SOCKET_BUFFER);
        listener->setSockOptions(ZORBELnet_tcpServer_c::WRITE_BUFFER_SIZE, MSG_INF_SOCKET_BUFFER);
        // A listener that cannot be bound would leave an accept thread spinning on nothing.
        if (listener->init(config.serverPort) != ZORBELnet_tcpServer_c::OK) {
            vora::printLog("messageInterface::init : cannot listen on port %d", config.serverPort);
            return -1;
        }
        // Set before the thread starts, because the thread uses server at once.
        server = std::move(listener);
        int error = pthread_create(&thread, nullptr, connectionThread, this);
        if (error != 0)
            vora::printLog("messageInterface: can't create message checking thread");
        else
            threadStarted = true;
        return 0;
    }
    // On success this is the slave's first connection and therefore client 0, the index that the
    // msgToServer forms rely on.
    while (connect(config.masterIP, config.serverPort) < 0) {
        if (shutdownFlag.load())
            return -1;
        vora::sleep(1);
        fprintf(stdout, "messageInterface::init() : retry to connect to master\n");
        fflush(stdout);
    }
    return 0;
}

// Takes over the connection and returns its client index. Both the accept thread and the main
// thread come here. Slots are only appended or emptied, never removed, so an index is not given to
// another peer later and an old index cannot reach the wrong one.
int messageInterface::addClient(std::unique_ptr<ZORBELnet_tcpClient_c> conn)
{
    setCloseOnExec(conn->getSocketId());
    conn->setSockOptions(ZORBELnet_tcpClient_c::READ_BUFFER_SIZE, MSG_INF_SOCKET_BUFFER);
    conn->setSockOptions(ZORBELnet_tcpClient_c::WRITE_BUFFER_SIZE, MSG_INF_SOCKET_BUFFER);
    // Limits how long the blocking writes in writeTo may take.
    conn->setTimeOut(WRITE_TIME_OUT_SECONDS);
    auto slot = std::make_shared<clientSlot>();
    slot->conn = std::move(conn);
    int index;
    {
        // The size is read and the slot added under one lock, so two connections arriving together
        // get different indexes.
        std::lock_guard<std::mutex> guard(clientsLock);
        index = (int)clients.size();
        clients.push_back(slot);
    }
    // A reader already waiting polls the descriptors it collected earlier; waking it makes its
    // next pass include this connection.
    wake();
    return index;
}

// Returns the new client index or -1, with no slot used up on failure. The connection object is
// released on every failing path by its unique_ptr.
int messageInterface::connect(const char* host, int port)
{
    std::unique_ptr<ZORBELnet_tcpClient_c> conn(new ZORBELnet_tcpClient_c());
    setCloseOnExec(conn->getSocketId());
    conn->setSockOptions(ZORBELnet_tcpClient_c::READ_BUFFER_SIZE, MSG_INF_SOCKET_BUFFER);
    conn->setSockOptions(ZORBELnet_tcpClient_c::WRITE_BUFFER_SIZE, MSG_INF_SOCKET_BUFFER);
    if (host == nullptr || conn->connectToServer(host, port) < 0) {
        fprintf(stdout, "messageInterface::connect : server is not ready\n");
        fflush(stdout);
        return -1;
    }
    return addClient(std::move(conn));
}

// Waits in short passes for one connection and returns its index, or -1 on shutdown.
int messageInterface::waitForConnection()
{
    if (!config.master) {
        fprintf(stdout, "messageInterface::waitForConnection() : this function cannot be called by slaves\n");
        fflush(stdout);
        return -1;
    }
    if (server == nullptr)
        return -1;
    while (!shutdownFlag.load()) {
        ZORBELnet_tcpClient_c* accepted = server->checkForNewConnections(ACCEPT_PASS_SECONDS);
        if (accepted == nullptr)
            continue;
        // Owned from here on, so a connection accepted just as shutdown begins is released by the
        // return below instead of being added.
        std::unique_ptr<ZORBELnet_tcpClient_c> conn(accepted);
        if (shutdownFlag.load())
            return -1;
        int index = addClient(std::move(conn));
        fprintf(stdout, "messageInterface::%s() : msgClient %d connected\n", "waitForConnection", index);
        fflush(stdout);
        return index;
    }
    return -1;
}

void* messageInterface::connectionThread(void* channel)
{
    messageInterface* self = static_cast<messageInterface*>(channel);
    while (!self->shutdownFlag.load())
        self->waitForConnection();
    vora::printLog("messageInterface::connectionThread : exit");
    return nullptr;
}

// Can be called more than once, as the destructor does after an explicit call: threadStarted is
// cleared after the join, so the thread is joined only once.
int messageInterface::shutdown()
{
    // Set before the wake-up, so that a reader roused by it already sees the flag.
    shutdownFlag.store(true);
    wake();
    // The accept thread notices the flag within one pass; the listener goes only after it
    // has ended, so it is never closed under a waiting accept.
    if (threadStarted) {
        pthread_join(thread, nullptr);
        threadStarted = false;
    }
    if (server != nullptr)
        server->close();
    return 0;
}

// Ends a reader's poll early. May be called from several threads; many calls before the next pass
// count as one, since the reader empties the pipe in one go.
void messageInterface::wake()
{
    if (wakePipe[1] < 0)
        return;
    char byte = 1;
    // A full pipe already holds a wake-up.
    if (write(wakePipe[1], &byte, 1) < 0 && errno != EAGAIN)
        vora::printLog("messageInterface : cannot wake the reader (errno %d)", errno);
}

// Hands out a shared reference, so the caller can go on using the connection without the lock even
// if another thread empties the slot meanwhile. Null stands for an index out of range as well as
// for a dropped client.
std::shared_ptr<messageInterface::clientSlot> messageInterface::slotAt(int index)
{
    std::lock_guard<std::mutex> guard(clientsLock);
    if (index < 0 || index >= (int)clients.size())
        return nullptr;
    return clients[index];
}

// Empties the slot but leaves it in the list, which keeps the indexes of the other clients valid.
// A null reason means nothing is logged here; readMsg uses that after logging its own text.
void messageInterface::dropClient(int index, const char* why)
{
    std::lock_guard<std::mutex> guard(clientsLock);
    if (index >= 0 && index < (int)clients.size() && clients[index] != nullptr) {
        // The connection closes when its last user lets go of it.
        clients[index] = nullptr;
        if (why != nullptr)
            vora::printLog("messageInterface : client %d dropped: %s", index, why);
    }
}

// Returns -1 if the client is already gone, so calling it twice does no harm.
int messageInterface::disconnect(int index)
{
    if (slotAt(index) == nullptr)
        return -1;
    dropClient(index, nullptr);
    return 0;
}

// Dropped clients are included, so this is the bound for indexes and not the number of open
// connections.
int messageInterface::clientCount()
{
    std::lock_guard<std::mutex> guard(clientsLock);
    return (int)clients.size();
}

// A lost connection counts as connected until a read, a timed-out write or disconnect empties its
// slot.
bool messageInterface::isConnected(int index) { return slotAt(index) != nullptr; }

// Returns 1 for a complete message, 0 when more bytes are needed, -1 when reading failed and -3
// for a length that is not acceptable. It reads at most once per call; the part of a message
// received so far stays in the slot for a later call, so a slow sender does not hold up the
// others.
int messageInterface::gatherMessage(clientSlot& slot, voraMessage* out)
{
    // Bytes already held may make a whole message without another read.
    if (!slot.assembler.ready() && slot.assembler.fill(*slot.conn) < 0)
        return -1;
    switch (slot.assembler.next(*out)) {
    case voraMessageAssembler::MESSAGE_READY:
        return 1;
    case voraMessageAssembler::NEED_MORE:
        return 0;
    default:
        return -3;
    }
}

// Delivers at most one message. The result is the client index plus 1, so that client 0 differs
// from the 0 that means nothing is ready; -1 stands for an error or a client dropped in this pass.
// A timeout below zero waits without limit.
int messageInterface::readMsg(voraMessage* msg, int timeoutUs)
{
    if (msg == nullptr)
        return -1;
    // The reader keeps its own references, so a slot emptied by a writer meanwhile stays
    // open until this pass is over and its descriptor cannot be reused under the wait.
    std::vector<std::shared_ptr<clientSlot>> live;
    std::vector<int> indexes;
    // The lists run in parallel, but the wake pipe takes the first place here, so live[k] and
    // indexes[k] belong to waits[k + 1].
    std::vector<struct pollfd> waits;
    waits.push_back({wakePipe[0], POLLIN, 0});
    {
        std::lock_guard<std::mutex> guard(clientsLock);
        for (size_t i = 0; i < clients.size(); i++) {
            if (clients[i] == nullptr)
                continue;
            live.push_back(clients[i]);
            indexes.push_back((int)i);
            waits.push_back({clients[i]->conn->getSocketId(), POLLIN, 0});
        }
    }
    // A message already whole in a slot's buffer needs no wait.
    bool held = false;
    for (const std::shared_ptr<clientSlot>& slot : live)
        held = held || slot->assembler.ready();
    // Rounded up to whole milliseconds: 1500 microseconds wait 2 ms and 1 microsecond waits 1 ms.
    // Rounding down would turn a short wait into none and make the caller spin.
    int waitMs = timeoutUs < 0 ? -1 : (timeoutUs + 999) / 1000;
    // After shutdown an endless wait becomes a single look, since the one wake-up byte may already
    // have been used by an earlier pass.
    if (held || (shutdownFlag.load() && waitMs < 0))
        waitMs = 0;
    int ready = poll(waits.data(), waits.size(), waitMs);
    if (ready < 0) {
        // A signal interrupted the wait, which is no failure; the caller simply calls again.
        if (errno == EINTR)
            return 0;
        vora::printLog("messageInterface::readMsg : error in waiting update message");
        return -1;
    }
    if (ready == 0 && !held)
        return 0;
    // Emptied completely, or the next poll would return at once because of old wake-ups.
    if (waits[0].revents != 0) {
        char drain[64];
        while (read(wakePipe[0], drain, sizeof(drain)) > 0) {
        }
    }
    int slotCount;
    int start;
    {
        std::lock_guard<std::mutex> guard(clientsLock);
        // Read again, as connections may have been added during the wait. The list never shrinks,
        // so each index collected above is still below this count.
        slotCount = (int)clients.size();
        start = rrIndex < slotCount ? rrIndex : 0;
    }
    // The first readable slot at or after rrIndex, wrapping round, so a busy peer cannot
    // starve the ones after it.
    int chosen = -1;
    size_t best = 0;
    for (size_t k = 0; k < live.size(); k++) {
        // Errors and hang-ups also set revents, so a closed connection is chosen like a readable
        // one; its read then fails and the slot is emptied.
        if (waits[k + 1].revents == 0 && !live[k]->assembler.ready())
            continue;
        // Steps from start to this slot going round the list. With 4 slots and start 3, slot 3 is
        // 0 steps away and slot 1 is (1 - 3 + 4) % 4 = 2. Adding slotCount keeps the value from
        // being negative.
        int distance = (indexes[k] - start + slotCount) % slotCount;
        if (chosen < 0 || distance < (int)((indexes[best] - start + slotCount) % slotCount)) {
            chosen = indexes[k];
            best = k;
        }
    }
    if (chosen < 0)
        return 0;
    {
        std::lock_guard<std::mutex> guard(clientsLock);
        // The next pass begins behind the client served now, even if that client has more messages
        // waiting.
        rrIndex = (chosen + 1) % slotCount;
        if (clients[chosen] != live[best])
            return 0;  // dropped by a writer while we waited
    }
    // Done without clientsLock, so a read in progress does not block threads that send or add
    // clients.
    int result = gatherMessage(*live[best], msg);
    if (result == 1) {
        msg->clientID = chosen;
        return chosen + 1;
    }
    // Only part of a message has come; the client stays and nothing is reported.
    if (result == 0)
        return 0;
    if (result == -1)
        vora::printLog("messageInterface::readMsg : connection to client %d was shutdown", chosen);
    else
        vora::printLog("messageInterface::readMsg : client %d sent the message length \"%s\", not from %d to %d; "
                       "dropping it",
                       chosen, live[best]->assembler.lengthText(), VORA_MESSAGE_HEADER_SIZE, VORA_MESSAGE_READ_MAX);
    // Covers both cases above. After an unacceptable length the start of the next message cannot
    // be found, so the connection is given up as a whole.
    dropClient(chosen, nullptr);
    return -1;
}

// Every send form ends here. Returns 0 only when the complete message was written.
int messageInterface::writeTo(int index, voraMessage& msg)
{
    std::shared_ptr<clientSlot> slot = slotAt(index);
    if (slot == nullptr || msg.getBuffer() == nullptr)
        return -1;
    int status;
    {
        // The lock belongs to the slot: two threads cannot mix the bytes of their messages on one
        // connection, while a slow peer does not hold up writes to others.
        std::lock_guard<std::mutex> guard(slot->writeLock);
        status = msg.write(*slot->conn, ZORBELnet_tcpClient_c::BLOCKING);
    }
    if (status == ZORBELnet_tcpClient_c::OK)
        return 0;
    // A peer that has read nothing for that long is gone, and part of a message on the wire
    // would leave it reading garbage from then on.
    if (status == ZORBELnet_tcpClient_c::TIMED_OUT)
        dropClient(index, "a write timed out");
    return -1;
}

// The target is the message's clientID field, which forwardToTesk sets before calling this.
int messageInterface::msgToClient(voraMessage& msg) { return writeTo(msg.clientID, msg); }

// Builds a message, sends it once and releases it whether or not the write succeeded.
int messageInterface::sendBuilt(int client, int dest, int code, int length, const void* payload)
{
    voraMessage msg;
    if (msg.init(dest, code, 0, length, payload) < 0) {
        vora::printLog("fail to init the message!");
        return -1;
    }
    msg.clientID = client;
    int result = writeTo(client, msg);
    msg.destroy();
    return result;
}

int messageInterface::msgToClient(int client, int dest, int code) { return sendBuilt(client, dest, code, 0, nullptr); }

// The terminating zero is sent too, so "ab" goes out as 3 bytes and the receiver can use the data
// as a C string. Null is sent as an empty text, which is still one byte.
int messageInterface::msgToClient(int client, int dest, int code, const char* text)
{
    if (text == nullptr)
        text = "";
    return sendBuilt(client, dest, code, (int)strlen(text) + 1, text);
}

int messageInterface::msgToClient(int client, int dest, int code, int value)
{
    // Holds the longest int, "-2147483648", with 11 characters and its terminator.
    char text[16];
    snprintf(text, sizeof(text), "%d", value);
    return msgToClient(client, dest, code, text);
}

// For slaves: the master is client 0, the connection that init made first.
int messageInterface::msgToServer(int dest, int code) { return msgToClient(0, dest, code); }

int messageInterface::msgToServer(int dest, int code, const char* text) { return msgToClient(0, dest, code, text); }

int messageInterface::msgToServer(int dest, int code, int value) { return msgToClient(0, dest, code, value); }

// Sends one message to each listed client. Clients already gone are skipped and do not count as
// failures; a failed write is remembered in the result but does not keep the rest from getting the
// message.
int messageInterface::distributeMessage(voraMessage& msg, const int* list, int count)
{
    if (!config.master) {
        vora::printLog("messageInterface::distributeMessage() : this function cannot be called by slaves");
        return -1;
    }
    int result = 0;
    for (int i = 0; list != nullptr && i < count; i++) {
        if (slotAt(list[i]) == nullptr)
            continue;
        int written = writeTo(list[i], msg);
        fprintf(stderr, "messageInterface::%s() : msg code %d [%.*s] sent to msgClient %d\n", "distributeMessage",
                msg.getCode(), msg.getSize(), msg.getData() ? msg.getData() : "", list[i]);
        if (written < 0) {
            vora::printLog("messageInterface::distributeMessage() : Fail to send message to msg client %d", list[i]);
            result = -1;
        }
    }
    return result;
}

// The message is built once and the same buffer is written to each client, then released here.
int messageInterface::distributeBuilt(int code, int dest, int length, const void* payload, const int* list, int count)
{
    voraMessage msg;
    if (msg.init(dest, code, 0, length, payload) < 0) {
        vora::printLog("fail to init the message!");
        return -1;
    }
    int result = distributeMessage(msg, list, count);
    msg.destroy();
    return result;
}

// Sends the header alone, with no data.
int messageInterface::distributeMessage(int code, int dest, const int* list, int count)
{
    return distributeBuilt(code, dest, 0, nullptr, list, count);
}

// Sends the text with its terminating zero, and null as an empty text, like the matching form of
// msgToClient.
int messageInterface::distributeMessage(int code, int dest, const char* text, const int* list, int count)
{
    if (text == nullptr)
        text = "";
    return distributeBuilt(code, dest, (int)strlen(text) + 1, text, list, count);
}

// The number travels as decimal text, so receivers read it like any other text message.
int messageInterface::distributeMessage(int code, int dest, int value, const int* list, int count)
{
    char text[16];
    snprintf(text, sizeof(text), "%d", value);
    return distributeMessage(code, dest, text, list, count);
}
