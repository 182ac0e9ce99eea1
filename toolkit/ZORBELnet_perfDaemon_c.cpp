// Performance daemon: reads each client without blocking and assembles its messages
// piece by piece; subscribers get queued output, so neither a half-sent message nor a
// subscriber that stops reading can hold up the other clients.
#include "ZORBELnet_perfDaemon_c.h"
#include "ZORBELnet_datapack_c.h"
#include "ZORBELnet_print.h"

#include <cerrno>
#include <cstdlib>
#include <sys/socket.h>

// Bytes taken from one client per read; enough for dozens of records at once.
static constexpr size_t READ_CHUNK = 65536;

ZORBELnet_perfDaemon_c::ZORBELnet_perfDaemon_c(FILE* log)
    : listener(new ZORBELnet_tcpServer_c()), logFile(log), maxClients(0), recordCallback(nullptr),
      recordUserData(nullptr), connectionCallback(nullptr), connectionUserData(nullptr)
{
}

ZORBELnet_perfDaemon_c::~ZORBELnet_perfDaemon_c() { closeDownSockets(); }

// Binds the port before it looks at the table size, so a port that cannot be bound gives FAILED
// even when clients is below 1. The table gets its full size here and is not resized by the other
// methods, which keeps Slot references valid while callbacks run and clients are removed.
int ZORBELnet_perfDaemon_c::init(int port, int clients)
{
    if (!listener || listener->init(port) != ZORBELnet_tcpServer_c::OK)
        return FAILED;
    if (clients < 1)
        return MEM_ALLOC_ERR;
    try {
        slots.clear();
        slots.resize((size_t)clients);
    } catch (const std::bad_alloc&) {
        return MEM_ALLOC_ERR;
    }
    maxClients = clients;
    return OK;
}

// Takes in at most one connection per call and puts it in the first free slot, so the index of a
// removed client is used again.
int ZORBELnet_perfDaemon_c::checkForNewClients()
{
    if (!listener)
        return NO_NEW_CONNECTION;
    int noWait = 0;
    ZORBELnet_tcpClient_c* accepted = listener->checkForNewConnections(noWait);
    if (!accepted)
        return NO_NEW_CONNECTION;
    // Owns the accepted connection from here on; when no slot is free, it is destroyed on return.
    std::unique_ptr<ZORBELnet_perfDaemonClient_c> client(new ZORBELnet_perfDaemonClient_c(accepted, 0));
    // A dotted IPv4 address needs at most 15 characters and a NUL.
    char address[16];
    // Fetched before the loop because the move into a slot leaves client null, and the refusal
    // message needs the address too.
    client->getRemoteIP(address);
    for (size_t i = 0; i < slots.size(); i++) {
        if (slots[i].client)
            continue;
        Slot& slot = slots[i];
        slot.client = std::move(client);
        slot.subscriber = false;
        slot.classified = false;
        slot.reader.clear();
        slot.outgoing.clear();
        zorbelPrint("ZORBELnet_perfDaemon_c: New Client: %s:%d\n", address, slot.client->getRemotePort());
        if (connectionCallback)
            connectionCallback(slot.client.get(), connectionUserData);
        return NEW_CONNECTION_ESTABLISHED;
    }
    zorbelPrint("ZORBELnet_perfDaemon_c: too many clients, %s:%d refused", address, client->getRemotePort());
    client->close();
    return TOO_MANY_CLIENTS;
}

// Tries the buffered bytes first and goes to the socket only when they hold no whole message. If
// one recv brings 63 records, they come out one per pass and the socket is left alone until they
// are used up, which bounds what a fast sender can pile up in the reader.
int ZORBELnet_perfDaemon_c::readMessage(int index, char** data, int* size)
{
    Slot& slot = slots[(size_t)index];
    bool readThisPass = false;
    for (;;) {
        int status = slot.reader.next(data, size);
        if (status == ZORBELnet_perfMessageReader_c::OK)
            return OK;
        if (status == ZORBELnet_perfMessageReader_c::MEM_ALLOC_ERR)
            return MEM_ALLOC_ERR;
        if (status == ZORBELnet_perfMessageReader_c::BAD_LENGTH) {
            zorbelPrint("ZORBELnet_perfDaemon_c::process: client %d sent a message length of %d, refused", index,
                        slot.reader.getBadLength());
            return FAILED;
        }
        // One successful recv per call is the limit, so a large message is spread over passes:
        // 1048580 bytes with its prefix, at 65536 a time, takes at least 17. The other clients get
        // their turn in between.
        if (readThisPass)
            return NON_BLOCKING_HAS_NO_DATA;
        char chunk[READ_CHUNK];
        // MSG_DONTWAIT makes this single call non-blocking, whatever mode the socket is in.
        ssize_t got = ::recv(slot.client->connection->getSocketId(), chunk, sizeof(chunk), MSG_DONTWAIT);
        if (got > 0) {
            slot.reader.append(chunk, (size_t)got);
            readThisPass = true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return NON_BLOCKING_HAS_NO_DATA;
        // Reached when recv returns 0, meaning the peer closed its side, and on real errors;
        // process then removes the client.
        return FAILED;
    }
}

// Takes ownership of data. The callback receives the address of the pointer, and whatever it
// points to afterwards is freed here, so a replacement must come from malloc and the callback must
// free the buffer it replaced.
void ZORBELnet_perfDaemon_c::handleRecord(int index, char* data, int size)
{
    Slot& slot = slots[(size_t)index];
    int verdict = OK;
    if (recordCallback)
        verdict = recordCallback(slot.client.get(), &data, &size, recordUserData);
    // Any verdict other than SKIP_DISTRIBUTION lets the record through, in the form the callback
    // left it.
    if (verdict != SKIP_DISTRIBUTION) {
        ZORBELnet_perfMessageReader_c::writeRecord(logFile, data, size);
        distributeDataToPerfClients(data, size);
    }
    free(data);
}

int ZORBELnet_perfDaemon_c::process()
{
    checkForNewClients();
    // Sends leftovers from earlier passes first, so a subscriber's queue drains even when no new
    // record arrives.
    for (size_t i = 0; i < slots.size(); i++)
        if (slots[i].client && !slots[i].outgoing.empty() && !flush((int)i))
            removeClient((int)i);

    for (size_t i = 0; i < slots.size(); i++) {
        Slot& slot = slots[i];
        if (!slot.client)
            continue;
        char* data = nullptr;
        int size = 0;
        int status = readMessage((int)i, &data, &size);
        if (status == OK) {
            // Messages are checked for a tag until one is found. A client that never announces
            // itself is therefore treated as a sender, and after a tag a message that looks like
            // one is an ordinary record.
            int tag = slot.classified ? ZORBELnet_perfMessageReader_c::NO_TAG
                                      : ZORBELnet_perfMessageReader_c::tagOf(data, size);
            if (tag != ZORBELnet_perfMessageReader_c::NO_TAG) {
                slot.classified = true;
                slot.subscriber = tag == ZORBELnet_perfMessageReader_c::SUBSCRIBER;
                free(data);
                return OK;
            }
            handleRecord((int)i, data, size);
        } else if (status == MEM_ALLOC_ERR) {
            // The client stays and its message is still in the reader, so the next pass tries the
            // same message again.
            return MEM_ALLOC_ERR;
        } else if (status != NON_BLOCKING_HAS_NO_DATA) {
            removeClient((int)i);
            zorbelPrint("client %d is removed.\n", (int)i);
        }
    }
    return OK;
}

// Sends as much as the socket takes now and keeps the rest, possibly cut in the middle of a
// message, at the front of the queue. After false the queue still holds bytes that were already
// sent, so the caller must remove the client and not flush again.
bool ZORBELnet_perfDaemon_c::flush(int index)
{
    Slot& slot = slots[(size_t)index];
    size_t sent = 0;
    while (sent < slot.outgoing.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // could end the process.
        ssize_t n = ::send(slot.client->connection->getSocketId(), slot.outgoing.data() + sent,
                           slot.outgoing.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        return false;
    }
    slot.outgoing.erase(0, sent);
    return true;
}

void ZORBELnet_perfDaemon_c::distributeDataToPerfClients(const char* data, int size)
{
    if (size < 0 || (size > 0 && !data))
        return;
    char prefix[4];
    ZORBELnet_datapack_c packer;
    packer.initPack(prefix, 4);
    packer.packInt(size);
    for (size_t i = 0; i < slots.size(); i++) {
        Slot& slot = slots[i];
        if (!slot.client || !slot.subscriber)
            continue;
        // Checked before appending, so a queue never grows past the limit. A 1024-byte record
        // takes 1028 bytes with its prefix, so 1020 of them fit in 1048576.
        if (slot.outgoing.size() + 4 + (size_t)size > MAX_PENDING_BYTES) {
            zorbelPrint("ZORBELnet_perfDaemon_c: subscriber %d is not reading, removed", (int)i);
            removeClient((int)i);
            continue;
        }
        // New data goes behind what is still queued, never straight to the socket, or it could
        // land inside a half-sent message.
        slot.outgoing.append(prefix, 4);
        slot.outgoing.append(data, (size_t)size);
        if (!flush((int)i)) {
            removeClient((int)i);
            zorbelPrint("client %d is removed.\n", (int)i);
        }
    }
}

// Reaches subscribers only; senders and clients that sent no tag receive nothing.
void ZORBELnet_perfDaemon_c::sendToAll(const char* data, int size) { distributeDataToPerfClients(data, size); }

// Empties the slot but keeps it in the table, so other indexes stay valid and loops over the slots
// can call this. Harmless on a free slot or an index out of range. It destroys the client object,
// so a pointer that a callback kept is dangling afterwards.
void ZORBELnet_perfDaemon_c::removeClient(int index)
{
    if (index < 0 || (size_t)index >= slots.size())
        return;
    Slot& slot = slots[(size_t)index];
    if (slot.client)
        slot.client->close();
    slot.client.reset();
    slot.subscriber = false;
    slot.classified = false;
    slot.reader.clear();
    slot.outgoing.clear();
}

void ZORBELnet_perfDaemon_c::closeDownSockets()
{
    for (size_t i = 0; i < slots.size(); i++)
        removeClient((int)i);
    if (listener)
        listener->close();
}

void ZORBELnet_perfDaemon_c::intercept(RecordCallback callback, void* userData)
{
    recordCallback = callback;
    recordUserData = userData;
}

void ZORBELnet_perfDaemon_c::interceptNewConnection(ConnectionCallback callback, void* userData)
{
    connectionCallback = callback;
    connectionUserData = userData;
}

int ZORBELnet_perfDaemon_c::getSelfPort() { return listener ? listener->getSelfPort() : 0; }

int ZORBELnet_perfDaemon_c::clientCount() const
{
    int n = 0;
    for (const Slot& slot : slots)
        if (slot.client)
            n++;
    return n;
}
