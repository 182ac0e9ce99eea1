// TCP connection of the toolkit: exact-count transfers that either move every byte or say
// how far they got, with statuses that are never positive, and no SIGPIPE on a gone peer.
#include "ZORBELnet_tcpClient_c.h"
#include "ZORBELnet_iovec_c.h"
#include "ZORBELnet_print.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

// Owns one TCP socket and moves exact byte counts over it, waiting with poll when a time limit or
// non-blocking mode applies. The methods read and write pass through transfer, readv and writev
// through transferList, and all four end in moveAll, which loops over single system calls until
// every byte has gone or a status explains why not. Each partial transfer feeds the monitor
// object, whose record is refreshed with addresses and ports before it is shown, logged or sent. A
// system error is kept in lastError for showStatus, and sock is -1 whenever the connection is
// closed.
ZORBELnet_tcpClient_c::ZORBELnet_tcpClient_c() : sock(-1), timedOut(0), timeOut(DEFAULT_TIME_OUT), lastError(0)
{
    memset(&remoteAddr, 0, sizeof(remoteAddr));
    sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        zorbelPrint("ZORBELnet_tcpClient_c: Can't open stream socket.");
}

// The object takes over the accepted descriptor and closes it in its destructor, so the caller
// must not close it as well. A negative time-out means transfers wait without limit.
ZORBELnet_tcpClient_c::ZORBELnet_tcpClient_c(int acceptedSock, const struct sockaddr_in& peer, int clientTimeOut)
    : remoteAddr(peer), sock(acceptedSock), timedOut(0), timeOut(clientTimeOut), lastError(0)
{
}

ZORBELnet_tcpClient_c::~ZORBELnet_tcpClient_c() { close(); }

int ZORBELnet_tcpClient_c::connectToServer(const char* host, int port)
{
    char address[INET_ADDRSTRLEN + 16];
    // Resolution comes first, so a bad host name returns before the socket is touched. On success
    // address holds dotted text, which inet_pton can convert.
    if (!hostnameToIP(host, address)) {
        zorbelPrint("ZORBELnet_tcpClient_c::Connect: Host IP address %s is invalid.\n", host ? host : "NULL");
        return -1;
    }
    memset(&remoteAddr, 0, sizeof(remoteAddr));
    remoteAddr.sin_family = AF_INET;
    inet_pton(AF_INET, address, &remoteAddr.sin_addr);
    remoteAddr.sin_port = htons((unsigned short)port);

    setStandardOptions(sock,
                       "ZORBELnet_tcpClient_c::Open: Cannot set no delay, you may experience sluggish performance.",
                       "ZORBELnet_tcpClient_c::Open: Cannot reuse port address.",
                       "ZORBELnet_tcpClient_c::Open: setsockopt: SO_LINGER failed.");

    int result = ::connect(sock, (struct sockaddr*)&remoteAddr, sizeof(remoteAddr));
    if (result < 0 && errno == EINTR) {
        // An interrupted connect goes on in the background: wait for its outcome.
        struct pollfd pfd = {sock, POLLOUT, 0};
        int ready;
        do {
            ready = poll(&pfd, 1, -1);
        } while (ready < 0 && errno == EINTR);
        int error = 0;
        socklen_t len = sizeof(error);
        // Writability only says that the attempt has ended; SO_ERROR tells how. The result stays
        // negative unless that error is zero.
        if (ready > 0 && getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0)
            result = 0;
    }
    // A failed attempt leaves the socket open and owned by this object; close or the destructor
    // releases it.
    if (result < 0) {
        zorbelPrint("ZORBELnet_tcpClient_c::Connect: Can't connect to server.");
        return result;
    }
    // Success is reported as the descriptor and not as OK, so callers must test for a negative
    // result.
    return sock;
}

int ZORBELnet_tcpClient_c::waitFor(short events, int mode)
{
    // A wait of -1 has no limit and remains when timeOut is negative. Seconds are capped before
    // the multiplication, since anything above 2147483 would overflow an int in milliseconds.
    int waitMs = -1;
    if (mode == NON_BLOCKING)
        waitMs = 0;
    else if (timeOut >= 0)
        waitMs = timeOut > 0x7fffffff / 1000 ? 0x7fffffff : timeOut * 1000;
    double deadline = getTimeInSecs() + waitMs / 1000.0;
    struct pollfd pfd = {sock, events, 0};
    for (;;) {
        int result = poll(&pfd, 1, waitMs);
        // poll also reports errors and hang-ups here, so 1 means that the transfer should be tried
        // again, not that it will succeed.
        if (result > 0)
            return 1;
        if (result == 0)
            return 0;
        if (errno != EINTR)
            return -1;
        // Only a finite wait is shortened after a signal: with a limit of 5 seconds and a signal
        // after 2, the next poll gets about 3000 milliseconds. Values of 0 and -1 are reused
        // unchanged.
        if (waitMs > 0) {
            double left = deadline - getTimeInSecs();
            waitMs = left <= 0 ? 0 : (int)(left * 1000);
        }
    }
}

int ZORBELnet_tcpClient_c::failWith(int error)
{
    // The error is stored as well as put in errno, because later library calls may overwrite errno
    // before showStatus reads it.
    lastError = error;
    errno = error;
    return SYSTEM_ERROR;
}

// One system transfer over the entries; MSG_NOSIGNAL keeps a gone peer from raising SIGPIPE.
static ssize_t systemTransfer(int sock, const struct iovec* iov, int n, bool sending, bool dontWait)
{
    // The flag applies to this one call, so the descriptor's own blocking mode stays as it was.
    int flags = dontWait ? MSG_DONTWAIT : 0;
    if (sending) {
        flags |= MSG_NOSIGNAL;
        if (n == 1)
            return ::send(sock, iov[0].iov_base, iov[0].iov_len, flags);
        struct msghdr msg;
        // Zeroing leaves the address and control fields empty, as a connected stream needs
        // neither.
        memset(&msg, 0, sizeof(msg));
        msg.msg_iov = const_cast<struct iovec*>(iov);
        msg.msg_iovlen = (size_t)n;
        return ::sendmsg(sock, &msg, flags);
    }
    if (n == 1)
        return ::recv(sock, iov[0].iov_base, iov[0].iov_len, flags);
    struct msghdr msg;
    memset(&msg, 0, sizeof(msg));
    msg.msg_iov = const_cast<struct iovec*>(iov);
    msg.msg_iovlen = (size_t)n;
    return ::recvmsg(sock, &msg, flags);
}

// The caller's entries are only read; after a partial transfer the rest moves from a
// private copy whose head is advanced past what already went.
int ZORBELnet_tcpClient_c::moveAll(const struct iovec* iov, int n, int mode, bool sending, long long* moved)
{
    long long total = 0;
    for (int i = 0; i < n; i++)
        total += (long long)iov[i].iov_len;
    *moved = 0;
    // Each direction has its own scratch list, so a send and a receive never overwrite each
    // other's remaining entries.
    std::vector<struct iovec>& scratch = sending ? sendScratch : receiveScratch;
    const struct iovec* current = iov;
    int currentCount = n;
    bool onScratch = false;
    // Skip leading empty entries so that a zero-length head never reads as a closed peer.
    while (currentCount > 0 && current[0].iov_len == 0) {
        current++;
        currentCount--;
    }
    while (*moved < total) {
        // Without a time limit a blocking socket simply blocks in the call; otherwise the
        // call never blocks and poll does the waiting.
        bool dontWait = mode == NON_BLOCKING || timeOut >= 0;
        ssize_t result = systemTransfer(sock, current, currentCount, sending, dontWait);
        if (result > 0) {
            *moved += result;
            if (sending)
                monitor.incrementDataSent((unsigned long)result);
            else
                monitor.incrementDataRead((unsigned long)result);
            // Non-blocking mode only decides whether a transfer starts. After the first byte the
            // rest is waited for, so a caller is never left with part of a message merely because
            // the socket was briefly not ready.
            mode = BLOCKING;
            if (*moved >= total)
                break;
            if (!onScratch) {
                scratch.assign(current, current + currentCount);
                current = scratch.data();
                onScratch = true;
            }
            struct iovec* writable = const_cast<struct iovec*>(current);
            size_t left = (size_t)result;
            // Drops the entries that went completely, including empty ones that follow. With
            // entries of 4 and 6 bytes and 5 moved, the first is dropped and the second advances
            // by 1, leaving 5 bytes.
            while (currentCount > 0 && left >= writable[0].iov_len) {
                left -= writable[0].iov_len;
                writable++;
                currentCount--;
            }
            if (currentCount > 0) {
                writable[0].iov_base = (char*)writable[0].iov_base + left;
                writable[0].iov_len -= left;
            }
            current = writable;
            continue;
        }
        // The head entry is never empty here, so a receive of zero bytes can only mean that the
        // peer closed its side.
        if (result == 0)
            return CONNECTION_TERMINATED;
        int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // Each wait starts with the full time-out, so the limit bounds one pause in the
            // traffic and not the whole transfer.
            int ready = waitFor(sending ? POLLOUT : POLLIN, mode);
            if (ready > 0)
                continue;
            if (ready < 0)
                return failWith(errno);
            // Reached only when nothing has moved, since mode is BLOCKING after the first byte.
            if (mode == NON_BLOCKING)
                return sending ? NON_BLOCKING_NOT_READY_TO_WRITE : NON_BLOCKING_HAS_NO_DATA;
            timedOut = 1;
            return TIMED_OUT;
        }
        // A reset or a broken pipe is the peer going away, not a local fault.
        if (error == ECONNRESET || error == EPIPE)
            return CONNECTION_TERMINATED;
        return failWith(error);
    }
    return OK;
}

int ZORBELnet_tcpClient_c::transfer(char* buffer, int* count, int mode, bool sending)
{
    if (sock < 0) {
        zorbelPrint(sending ? "ZORBELnet_tcpClient_c::Write: This connection is not open."
                            : "ZORBELnet_tcpClient_c::Read: This connection is not open.");
        return SOCKET_NOT_OPEN;
    }
    timedOut = 0;
    if (!count)
        return failWith(EINVAL);
    // Nothing to move counts as success, even with a null buffer; a negative count is set to zero.
    if (*count <= 0) {
        *count = 0;
        return OK;
    }
    if (!buffer)
        return failWith(EINVAL);
    struct iovec one = {buffer, (size_t)*count};
    long long moved = 0;
    int status = moveAll(&one, 1, mode, sending, &moved);
    // If 100 bytes were asked for and the peer closed after 40, count becomes 40. A time-out or a
    // not-ready status with nothing moved leaves count at the requested size, so callers must look
    // at the status before using it.
    if (status == CONNECTION_TERMINATED)
        *count = (int)moved;
    else if (status == TIMED_OUT && moved > 0)
        *count = (int)moved;
    else if (status == SYSTEM_ERROR)
        *count = -1;
    return status;
}

int ZORBELnet_tcpClient_c::read(char* buffer, int* count, int mode) { return transfer(buffer, count, mode, false); }

int ZORBELnet_tcpClient_c::write(const char* buffer, int* count, int mode)
{
    return transfer(const_cast<char*>(buffer), count, mode, true);
}

int ZORBELnet_tcpClient_c::transferList(ZORBELnet_iovec_c* list, int mode, bool sending)
{
    if (sock < 0) {
        zorbelPrint(sending ? "ZORBELnet_tcpClient_c::Writev: This connection is not open."
                            : "ZORBELnet_tcpClient_c::Read: This connection is not open.");
        return SOCKET_NOT_OPEN;
    }
    timedOut = 0;
    if (!list || list->size() == 0)
        return OK;
    // The caller gets no byte count for a list; bytes moved before a failure show up only in the
    // monitor's totals.
    long long moved = 0;
    int status = moveAll(list->entries(), list->size(), mode, sending, &moved);
    if (status == SYSTEM_ERROR && !sending) {
        // Printing may change errno, so the error is taken from lastError and put back afterwards
        // for the caller.
        int error = lastError;
        fprintf(stderr, "ZORBELnet_tcp_c :: readv - could not read: %s\n", strerror(error));
        errno = error;
    }
    return status;
}

int ZORBELnet_tcpClient_c::readv(ZORBELnet_iovec_c* list, int mode) { return transferList(list, mode, false); }

int ZORBELnet_tcpClient_c::writev(ZORBELnet_iovec_c* list, int mode) { return transferList(list, mode, true); }

void ZORBELnet_tcpClient_c::setSockOptions(int option, int value)
{
    // Any other option is ignored without a message.
    if (option == READ_BUFFER_SIZE || option == WRITE_BUFFER_SIZE)
        setBufferSize(sock, option == READ_BUFFER_SIZE, value);
}

static short pollNow(int sock, short events)
{
    // A closed connection yields no events, which the callers below turn into NOT_READY.
    if (sock < 0)
        return 0;
    struct pollfd pfd = {sock, events, 0};
    int result;
    do {
        // With a zero time-out the call returns at once, so a retry after a signal needs no
        // deadline.
        result = poll(&pfd, 1, 0);
    } while (result < 0 && errno == EINTR);
    return result > 0 ? pfd.revents : 0;
}

int ZORBELnet_tcpClient_c::isReadyToRead()
{
    // A hang-up or error counts as readable, because a read would return immediately and report
    // the end of the connection.
    return (pollNow(sock, POLLIN) & (POLLIN | POLLHUP | POLLERR)) ? READY_TO_READ : NOT_READY;
}

int ZORBELnet_tcpClient_c::isReadyToWrite()
{
    return (pollNow(sock, POLLOUT) & (POLLOUT | POLLERR)) ? READY_TO_WRITE : NOT_READY;
}

int ZORBELnet_tcpClient_c::isReady()
{
    short revents = pollNow(sock, POLLIN | POLLOUT);
    // An error sets both flags, so a failed socket is reported as ready for reading and writing,
    // and the next transfer brings out the cause.
    bool readable = revents & (POLLIN | POLLHUP | POLLERR);
    bool writable = revents & (POLLOUT | POLLERR);
    if (readable && writable)
        return READY_TO_READ_AND_WRITE;
    if (readable)
        return READY_TO_READ;
    if (writable)
        return READY_TO_WRITE;
    return NOT_READY;
}

// Transfers still follow their mode and time-out afterwards, since moveAll answers EAGAIN by
// waiting in poll.
int ZORBELnet_tcpClient_c::makeNonBlocking() { return fcntl(sock, F_SETFL, O_NONBLOCK); }

void ZORBELnet_tcpClient_c::close()
{
    if (sock >= 0) {
        ::close(sock);
        // Clearing the descriptor makes a second close, such as the one in the destructor, do
        // nothing, and keeps a reused descriptor number from being closed by mistake.
        sock = -1;
    }
}

int ZORBELnet_tcpClient_c::getSocketId() { return sock; }

// In network byte order, as ipNumToString expects. It is 0 on a new client until connectToServer
// fills it, and it survives close.
unsigned int ZORBELnet_tcpClient_c::getRemoteIP() { return remoteAddr.sin_addr.s_addr; }

void ZORBELnet_tcpClient_c::getRemoteIP(char* text) { ipNumToString(getRemoteIP(), text); }

int ZORBELnet_tcpClient_c::getRemotePort() { return ntohs(remoteAddr.sin_port); }

int ZORBELnet_tcpClient_c::getSelfPort()
{
    struct sockaddr_in local;
    socklen_t len = sizeof(local);
    // The system is asked each time because it normally picks the local port during connect; a
    // closed socket gives 0.
    if (sock < 0 || getsockname(sock, (struct sockaddr*)&local, &len) < 0)
        return 0;
    return ntohs(local.sin_port);
}

int ZORBELnet_tcpClient_c::showStatus(int status, int count)
{
    // Taken before any printing, which could change errno.
    int error = status == SYSTEM_ERROR ? lastError.load() : errno;
    switch (status) {
    case OK:
        zorbelPrint("ZORBELnet_tcpClient_c::showStatus: Transaction ok.");
        break;
    case NON_BLOCKING_NOT_READY_TO_WRITE:
        zorbelPrint("ZORBELnet_tcpClient_c::showStatus: Non-blocking connection is not ready to write.");
        break;
    case TIMED_OUT:
        zorbelPrint("ZORBELnet_tcpClient_c::showStatus: Transaction timed out after %d seconds.\n", timeOut);
        break;
    case NON_BLOCKING_HAS_NO_DATA:
        zorbelPrint("ZORBELnet_tcpClient_c::showStatus: Non-blocking read found no data on stream.");
        break;
    case CONNECTION_TERMINATED:
        zorbelPrint("ZORBELnet_tcpClient_c::showStatus: Connection terminated with %d bytes transacted.\n", count);
        break;
    case SOCKET_NOT_OPEN:
        zorbelPrint("ZORBELnet_tcpClient_c::showStatus: Socket not open.");
        break;
    default:
        zorbelPrint("ZORBELnet_tcpClient_c::showStatus: UNIX Socket error no: %d\n ", error);
        break;
    }
    // The status is handed back unchanged, so a call can be wrapped around a transfer without
    // losing its result.
    return status;
}

void ZORBELnet_tcpClient_c::fillMonitorAddresses()
{
    char self[ZORBELnet_perfMonitor_c::ADDRESS_SIZE];
    char remote[ZORBELnet_perfMonitor_c::ADDRESS_SIZE];
    // This looks up the host's own name, so each statistics report may cost a resolver call.
    getSelfIP(self);
    getRemoteIP(remote);
    monitor.setIPs(self, remote);
    // The ports are read at report time; after close the local port is 0 while the remote one is
    // still known.
    monitor.setPorts(getSelfPort(), getRemotePort());
}

int ZORBELnet_tcpClient_c::showStats(const char* streamInfo, const char* comment)
{
    fillMonitorAddresses();
    return monitor.showStats(streamInfo, comment);
}

int ZORBELnet_tcpClient_c::logStats(const char* streamInfo, const char* comment, FILE* file)
{
    fillMonitorAddresses();
    return monitor.logStats(streamInfo, comment, file);
}

int ZORBELnet_tcpClient_c::sendStats(const char* streamInfo, const char* comment)
{
    fillMonitorAddresses();
    return monitor.sendStats(streamInfo, comment);
}

int ZORBELnet_tcpClient_c::initSendStats(const char* host, int port) { return monitor.initSendStats(host, port); }

void ZORBELnet_tcpClient_c::exitSendStats() { monitor.exitSendStats(); }

// Transfers measure no latency themselves, so the latency figures stay at zero until the program
// supplies samples here.
void ZORBELnet_tcpClient_c::setInstantaneousLatency(double latency) { monitor.setInstantLatency(latency); }
