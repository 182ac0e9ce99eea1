// One end of a performance-daemon connection: a TCP connection that carries messages of
// a 4-byte native-order length followed by that many bytes.
#ifndef ZORBELNET_PERFDAEMONCLIENT_C_H
#define ZORBELNET_PERFDAEMONCLIENT_C_H

#include "ZORBELnet_tcpClient_c.h"

#include <memory>

class ZORBELnet_perfDaemon_c;

class ZORBELnet_perfDaemonClient_c
{
  public:
    static constexpr int OK = 1;
    static constexpr int FAILED = 2;
    static constexpr int MEM_ALLOC_ERR = 3;
    static constexpr int NON_BLOCKING_HAS_NO_DATA = 7;
    static constexpr int CONNECTION_TERMINATED = 8;
    static constexpr int NOT_READY = 9;
    static constexpr int READY_TO_READ = 10;
    static constexpr int READY_TO_WRITE = 11;
    static constexpr int READY_TO_READ_AND_WRITE = 12;
    static constexpr int BLOCKING = ZORBELnet_tcpClient_c::BLOCKING;
    static constexpr int NON_BLOCKING = ZORBELnet_tcpClient_c::NON_BLOCKING;
    static constexpr int NO_TIME_OUT = ZORBELnet_tcpClient_c::NO_TIME_OUT;

    // Largest message either side accepts: a record is 1 KiB, so this leaves wide room
    // while a hostile length can never make anyone allocate gigabytes.
    static constexpr int MAX_MESSAGE_SIZE = 1 << 20;

    // The 28-character tags (sent with their NUL) that classify a daemon's client.
    static const char SUBSCRIBER_TAG[];
    static const char SENDER_TAG[];
    static constexpr int TAG_LENGTH = 28;

    // tagFlag non-zero: announce as a subscriber after connecting.
    explicit ZORBELnet_perfDaemonClient_c(int tagFlag = 0);
    // Adopts a connection that a listener accepted (and owns it from now on).
    ZORBELnet_perfDaemonClient_c(ZORBELnet_tcpClient_c* connection, int tagFlag);
    ~ZORBELnet_perfDaemonClient_c();
    ZORBELnet_perfDaemonClient_c(const ZORBELnet_perfDaemonClient_c&) = delete;
    ZORBELnet_perfDaemonClient_c& operator=(const ZORBELnet_perfDaemonClient_c&) = delete;

    int connectToServer(const char* host, int port);
    // Reads one message. On OK *data is a new malloc'd buffer of *size bytes (plus a NUL
    // after them) that the caller frees; otherwise *data is null and *size 0.
    int read(char** data, int* size, int mode);
    // Writes one message of *size bytes; OK, FAILED or CONNECTION_TERMINATED.
    int write(const char* data, int* size);
    int isReadyToRead();
    int isReadyToWrite();
    int isReady();
    void setTimeOut(int seconds);
    void showStatus(int status, int bytes);
    unsigned int getRemoteIP();
    void getRemoteIP(char* text);
    int getSelfPort();
    int getRemotePort();
    void close();
    bool isConnected() const { return connected; }

  private:
    friend class ZORBELnet_perfDaemon_c;

    std::unique_ptr<ZORBELnet_tcpClient_c> connection;
    int timeOut;
    int tagFlag;
    bool connected;
};

#endif
