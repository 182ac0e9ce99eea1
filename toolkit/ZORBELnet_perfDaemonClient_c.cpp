// Length-prefixed messages over a toolkit connection. The length is checked before any
// allocation, so a broken or hostile peer costs one refused message, not the process.
#include "ZORBELnet_perfDaemonClient_c.h"
#include "ZORBELnet_datapack_c.h"
#include "ZORBELnet_iovec_c.h"
#include "ZORBELnet_print.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Carries whole messages over one owned TCP connection, each as a 4-byte length and then the body.
// connectToServer, or the constructor that takes an accepted connection, sets connected; read,
// write and the readiness calls look at that flag first. A failure in the middle of a message
// clears it, because the next bytes could no longer be told apart as length or body. Clearing the
// flag does not close the socket; close does. ZORBELnet_perfDaemon_c is a friend and works on the
// socket directly, so its traffic bypasses read and write here.
const char ZORBELnet_perfDaemonClient_c::SUBSCRIBER_TAG[] = "$$ZORBEL_PERF_DAEMON_CLASS$$";
const char ZORBELnet_perfDaemonClient_c::SENDER_TAG[] = "$$SEND_STAT_PERF_CLIENT$$$$$";

ZORBELnet_perfDaemonClient_c::ZORBELnet_perfDaemonClient_c(int tagFlag)
    : connection(new ZORBELnet_tcpClient_c()), timeOut(NO_TIME_OUT), tagFlag(tagFlag), connected(false)
{
}

// An accepted connection is already up, so connected starts true unless the pointer is null.
// tagFlag is only looked at by connectToServer, so adopting a connection sends no tag.
ZORBELnet_perfDaemonClient_c::ZORBELnet_perfDaemonClient_c(ZORBELnet_tcpClient_c* adopted, int tagFlag)
    : connection(adopted), timeOut(NO_TIME_OUT), tagFlag(tagFlag), connected(adopted != nullptr)
{
}

ZORBELnet_perfDaemonClient_c::~ZORBELnet_perfDaemonClient_c() = default;

int ZORBELnet_perfDaemonClient_c::connectToServer(const char* host, int port)
{
    if (!connection || connection->connectToServer(host, port) < 0) {
        zorbelPrint("Cannot connect to perf_daemon");
        connected = false;
        return FAILED;
    }
    // Must come before the tag is sent, since write refuses to work while connected is false.
    connected = true;
    if (tagFlag) {
        // sizeof counts the closing NUL, so 28 characters go out as a body of 29 bytes.
        int size = (int)sizeof(SUBSCRIBER_TAG);
        if (write(SUBSCRIBER_TAG, &size) != OK) {
            zorbelPrint("Cannot connect to perf_daemon");
            connected = false;
            return FAILED;
        }
    }
    return OK;
}

int ZORBELnet_perfDaemonClient_c::read(char** data, int* size, int mode)
{
    if (!data || !size)
        return FAILED;
    *data = nullptr;
    *size = 0;
    if (!connected || !connection)
        return CONNECTION_TERMINATED;

    char prefix[4];
    int count = 4;
    int status = connection->read(prefix, &count, mode);
    // The one result besides OK that leaves connected set: the caller may simply try again later.
    if (status == ZORBELnet_tcpClient_c::NON_BLOCKING_HAS_NO_DATA)
        return NON_BLOCKING_HAS_NO_DATA;
    if (status != ZORBELnet_tcpClient_c::OK) {
        // Any failure mid-stream leaves the framing lost: the connection is done.
        connected = false;
        if (status == ZORBELnet_tcpClient_c::CONNECTION_TERMINATED || status == ZORBELnet_tcpClient_c::TIMED_OUT)
            return CONNECTION_TERMINATED;
        return FAILED;
    }
    int length = 0;
    ZORBELnet_datapack_c unpacker;
    unpacker.initUnpack(prefix, 4);
    unpacker.unpackInt(&length);
    // Zero is a valid length, and so is 1048576; 1048577 or -1 ends the connection before malloc
    // sees the number.
    if (length < 0 || length > MAX_MESSAGE_SIZE) {
        zorbelPrint("ZORBELnet_perfDaemonClient_c::read: message length %d refused", length);
        connected = false;
        return FAILED;
    }
    // One byte more holds a NUL, so a record sent without its own can still be read as text.
    char* message = (char*)malloc((size_t)length + 1);
    if (!message) {
        // The prefix is already consumed, so a later read would take the unread body for a length;
        // the connection has to end here.
        connected = false;
        return MEM_ALLOC_ERR;
    }
    message[length] = '\0';
    count = length;
    // The body is read blocking whatever mode the caller chose: with its prefix gone, returning
    // without it would lose the place in the stream.
    status = connection->read(message, &count, BLOCKING);
    if (status != ZORBELnet_tcpClient_c::OK) {
        free(message);
        connected = false;
        return status == ZORBELnet_tcpClient_c::CONNECTION_TERMINATED ? CONNECTION_TERMINATED : FAILED;
    }
    *data = message;
    *size = length;
    return OK;
}

int ZORBELnet_perfDaemonClient_c::write(const char* data, int* size)
{
    // Bad arguments return FAILED and leave the connection usable. Null data is accepted with a
    // size of 0, which sends the prefix alone.
    if (!connected || !connection || !size || *size < 0 || (*size > 0 && !data))
        return FAILED;
    char prefix[4];
    ZORBELnet_datapack_c packer;
    packer.initPack(prefix, 4);
    packer.packInt(*size);
    // Prefix and body leave in one call, so a message is one segment on the wire.
    ZORBELnet_iovec_c list(2);
    list.add(prefix, 4);
    if (*size > 0)
        list.add(const_cast<char*>(data), *size);
    if (connection->writev(&list, BLOCKING) != ZORBELnet_tcpClient_c::OK) {
        // Part of the message may already have left, and the peer would take whatever follows for
        // the rest of it, so nothing more may be written.
        connected = false;
        return CONNECTION_TERMINATED;
    }
    return OK;
}

// Translates by name because the two classes number their states separately. Every other status,
// errors included, becomes NOT_READY.
static int mapReadiness(int status)
{
    switch (status) {
    case ZORBELnet_tcpClient_c::READY_TO_READ:
        return ZORBELnet_perfDaemonClient_c::READY_TO_READ;
    case ZORBELnet_tcpClient_c::READY_TO_WRITE:
        return ZORBELnet_perfDaemonClient_c::READY_TO_WRITE;
    case ZORBELnet_tcpClient_c::READY_TO_READ_AND_WRITE:
        return ZORBELnet_perfDaemonClient_c::READY_TO_READ_AND_WRITE;
    default:
        return ZORBELnet_perfDaemonClient_c::NOT_READY;
    }
}

int ZORBELnet_perfDaemonClient_c::isReadyToRead()
{
    // A lost connection also reads as NOT_READY, so a caller that polls needs isConnected to tell
    // an idle peer from a dead one.
    return connected && connection ? mapReadiness(connection->isReadyToRead()) : NOT_READY;
}

int ZORBELnet_perfDaemonClient_c::isReadyToWrite()
{
    return connected && connection ? mapReadiness(connection->isReadyToWrite()) : NOT_READY;
}

int ZORBELnet_perfDaemonClient_c::isReady()
{
    return connected && connection ? mapReadiness(connection->isReady()) : NOT_READY;
}

void ZORBELnet_perfDaemonClient_c::setTimeOut(int seconds)
{
    timeOut = seconds;
    if (connection)
        connection->setTimeOut(seconds);
}

void ZORBELnet_perfDaemonClient_c::showStatus(int status, int bytes)
{
    // Saved first because the output calls below may change errno; it is put back just before
    // perror, which reads it.
    int error = errno;
    switch (status) {
    case NON_BLOCKING_HAS_NO_DATA:
        zorbelPrint("ZORBELnet_perfDaemonClient_c::showStatus: Non-blocking read found no data on stream.");
        break;
    case CONNECTION_TERMINATED:
        zorbelPrint("ZORBELnet_perfDaemonClient_c::showStatus: Connection terminated with %d bytes transacted.\n",
                    bytes);
        break;
    case OK:
        zorbelPrint("ZORBELnet_perfDaemonClient_c::showStatus: Transaction ok.");
        break;
    default:
        printf("ZORBELnet_perfDaemonClient_c::showStatus: UNIX Socket error no: %d ", error);
        fflush(stdout);
        errno = error;
        perror("");
        break;
    }
    fflush(stdout);
}

unsigned int ZORBELnet_perfDaemonClient_c::getRemoteIP() { return connection ? connection->getRemoteIP() : 0; }

void ZORBELnet_perfDaemonClient_c::getRemoteIP(char* text)
{
    if (!text)
        return;
    if (connection)
        connection->getRemoteIP(text);
    else
        text[0] = '\0';
}

int ZORBELnet_perfDaemonClient_c::getSelfPort() { return connection ? connection->getSelfPort() : 0; }

int ZORBELnet_perfDaemonClient_c::getRemotePort() { return connection ? connection->getRemotePort() : 0; }

void ZORBELnet_perfDaemonClient_c::close()
{
    if (connection)
        connection->close();
    connected = false;
}
