// One TCP connection of the toolkit: connect, exact-count reads and writes in a blocking
// and a non-blocking mode, readiness polls and status texts; every transfer feeds its monitor.
#ifndef ZORBELNET_TCPCLIENT_C_H
#define ZORBELNET_TCPCLIENT_C_H

#include "ZORBELnet_perfMonitor_c.h"
#include "ZORBELnet_socketbase_c.h"

#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <sys/uio.h>
#include <vector>

class ZORBELnet_iovec_c;
class ZORBELnet_tcpServer_c;
class ZORBELnet_perfDaemonClient_c;

class ZORBELnet_tcpClient_c : public ZORBELnet_socketbase_c
{
  public:
    static constexpr int OK = 1;
    static constexpr int SOCKET_NOT_OPEN = -1;
    static constexpr int CONNECTION_TERMINATED = -2;
    static constexpr int NON_BLOCKING_HAS_NO_DATA = -3;
    static constexpr int TIMED_OUT = -4;
    static constexpr int NON_BLOCKING_NOT_READY_TO_WRITE = -6;
    static constexpr int NOT_READY = -7;
    static constexpr int READY_TO_READ = -8;
    static constexpr int READY_TO_WRITE = -9;
    static constexpr int READY_TO_READ_AND_WRITE = -10;
    static constexpr int READ_BUFFER_SIZE = -11;
    static constexpr int WRITE_BUFFER_SIZE = -12;
    // A failed system call other than a reset by the peer; showStatus prints its error number.
    static constexpr int SYSTEM_ERROR = -13;
    static constexpr int BLOCKING = 1;
    static constexpr int NON_BLOCKING = 2;
    static constexpr int NO_TIME_OUT = -1;
    static constexpr int DEFAULT_TIME_OUT = -1;

    // Opens an unconnected IPv4 stream socket; on failure every transfer reports SOCKET_NOT_OPEN.
    ZORBELnet_tcpClient_c();
    ~ZORBELnet_tcpClient_c() override;
    ZORBELnet_tcpClient_c(const ZORBELnet_tcpClient_c&) = delete;
    ZORBELnet_tcpClient_c& operator=(const ZORBELnet_tcpClient_c&) = delete;

    // Connects to a host name or dotted address; returns the descriptor, or a negative value.
    int connectToServer(const char* host, int port);

    // Move exactly *count bytes. OK leaves *count as asked. CONNECTION_TERMINATED sets it to the
    // bytes moved before the peer went. TIMED_OUT leaves it unchanged when nothing moved, else
    // sets it to the bytes moved: the stream has lost its framing and the caller drops it.
    // SYSTEM_ERROR sets it to -1. A non-blocking call that finds the socket not ready returns
    // -3 (read) or -6 (write) having moved nothing; once bytes move it completes as blocking.
    int read(char* buffer, int* count, int mode);
    int write(const char* buffer, int* count, int mode);
    // Scatter/gather forms: OK only when every byte of the list moved; the list is untouched.
    int readv(ZORBELnet_iovec_c* list, int mode);
    int writev(ZORBELnet_iovec_c* list, int mode);

    // READ_BUFFER_SIZE or WRITE_BUFFER_SIZE with a size in bytes; other options do nothing.
    void setSockOptions(int option, int value);

    // One zero-time-out poll: READY_TO_READ / READY_TO_WRITE / READY_TO_READ_AND_WRITE / NOT_READY.
    int isReadyToRead();
    int isReadyToWrite();
    int isReady();

    // Seconds each blocking wait may take; NO_TIME_OUT waits without limit.
    void setTimeOut(int seconds) { timeOut = seconds; }
    int getTimeOut() const { return timeOut; }
    // 1 when the last transfer ended with TIMED_OUT.
    int hasTimedOut() const { return timedOut; }

    // Sets the descriptor's status flags to non-blocking; returns the system call's result.
    int makeNonBlocking();
    void close();
    int getSocketId() override;

    unsigned int getRemoteIP();
    void getRemoteIP(char* text);
    int getRemotePort();
    int getSelfPort();

    // Prints the text of a status; count fills the text of CONNECTION_TERMINATED.
    int showStatus(int status, int count);

    int showStats(const char* streamInfo, const char* comment);
    int logStats(const char* streamInfo, const char* comment, FILE* file);
    int sendStats(const char* streamInfo, const char* comment);
    int initSendStats(const char* host, int port);
    void exitSendStats();
    void setInstantaneousLatency(double latency);

  private:
    friend class ZORBELnet_tcpServer_c;
    friend class ZORBELnet_perfDaemonClient_c;

    // Adopts a descriptor accepted by a listener.
    ZORBELnet_tcpClient_c(int acceptedSock, const struct sockaddr_in& peer, int clientTimeOut);

    // Waits for the descriptor; 1 ready, 0 not ready in time, -1 failed (errno set).
    int waitFor(short events, int mode);
    // Moves every byte of the entries; *moved counts what this call moved.
    int moveAll(const struct iovec* iov, int n, int mode, bool sending, long long* moved);
    int transfer(char* buffer, int* count, int mode, bool sending);
    int transferList(ZORBELnet_iovec_c* list, int mode, bool sending);
    int failWith(int error);
    void fillMonitorAddresses();

    struct sockaddr_in remoteAddr;
    int sock;
    // Atomic: a reader thread and a writer thread may share the connection, and each
    // transfer resets or sets them.
    std::atomic<int> timedOut;
    int timeOut;
    ZORBELnet_perfMonitor_c monitor;
    std::atomic<int> lastError;
    // Entries still to move after a partial transfer, one list per direction because a
    // reader thread and a writer thread may share the connection; reused across calls.
    std::vector<struct iovec> sendScratch;
    std::vector<struct iovec> receiveScratch;
};

#endif
