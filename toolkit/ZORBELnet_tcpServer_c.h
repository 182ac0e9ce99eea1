// The toolkit's TCP listener: binds a port on all interfaces and hands out each accepted
// connection as a new ZORBELnet_tcpClient_c that the caller owns.
#ifndef ZORBELNET_TCPSERVER_C_H
#define ZORBELNET_TCPSERVER_C_H

#include "ZORBELnet_socketbase_c.h"

#include <atomic>
#include <netinet/in.h>

class ZORBELnet_tcpClient_c;

class ZORBELnet_tcpServer_c : public ZORBELnet_socketbase_c
{
  public:
    static constexpr int OK = 1;
    static constexpr int FAILED = 0;
    static constexpr int READ_BUFFER_SIZE = 2;
    static constexpr int WRITE_BUFFER_SIZE = 3;

    // Opens the listening socket; init binds it.
    ZORBELnet_tcpServer_c();
    ~ZORBELnet_tcpServer_c() override;
    ZORBELnet_tcpServer_c(const ZORBELnet_tcpServer_c&) = delete;
    ZORBELnet_tcpServer_c& operator=(const ZORBELnet_tcpServer_c&) = delete;

    // Binds the port (0: any free port) and listens; OK, or FAILED when the port is taken.
    int init(int port);
    // READ_BUFFER_SIZE (2) or WRITE_BUFFER_SIZE (3); accepted connections inherit the sizes.
    void setSockOptions(int option, int value);
    // Waits up to the given seconds (0: a poll) for a client; null when none came.
    ZORBELnet_tcpClient_c* checkForNewConnections(const int& seconds);
    // Waits without limit for a client; null when the wait or the accept failed.
    ZORBELnet_tcpClient_c* waitForNewConnection();
    // Closes the listening socket; returns the system call's result (0 when none was held).
    int close();
    // The bound port in host byte order (useful after init(0)); 0 when not bound.
    int getSelfPort();

  private:
    ZORBELnet_tcpClient_c* acceptOne(int waitMs, const char* lingerFailure);

    int clientTimeOut;
    // Atomic: close on one thread wakes a wait for a client on another.
    std::atomic<int> sock;
    struct sockaddr_in addr;
};

#endif
