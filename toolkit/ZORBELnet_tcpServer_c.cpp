// TCP listener of the toolkit. Waits use poll, so a listener with a high descriptor number
// is as safe as any other; accepted connections get no-delay and a non-blocking close.
#include "ZORBELnet_tcpServer_c.h"
#include "ZORBELnet_print.h"
#include "ZORBELnet_tcpClient_c.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Listens on one port and turns each arriving client into a connection object that the caller
// owns. The constructor opens the socket, init sets its options, binds and listens, and both
// waiting calls then go through acceptOne, which polls, accepts and wraps the new descriptor. The
// descriptor is the state they share: close swaps it for -1, after which a new wait returns null
// at once and getSelfPort returns 0.
ZORBELnet_tcpServer_c::ZORBELnet_tcpServer_c() : clientTimeOut(-1), sock(-1)
{
    memset(&addr, 0, sizeof(addr));
    sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        zorbelPrint("ZORBELnet_tcpServer_c::FAILED. Cannot create socket");
}

ZORBELnet_tcpServer_c::~ZORBELnet_tcpServer_c() { close(); }

int ZORBELnet_tcpServer_c::init(int port)
{
    // The options go on before bind, because address reuse counts only at the moment of binding.
    setStandardOptions(sock,
                       "ZORBELnet_tcpServer_c::init: Cannot set no delay, you may experience sluggish performance.",
                       "ZORBELnet_tcpServer_c::init: Cannot reuse port address.",
                       "ZORBELnet_tcpServer_c::init: setsockopt: SO_LINGER failed.");

    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons((unsigned short)port);
    if (sock < 0 || ::bind(sock, (struct sockaddr*)&addr, sizeof(addr)) < 0) {
        zorbelPrint("ZORBELnet_tcpServer_c::init: Can't bind local address.");
        return FAILED;
    }
    if (::listen(sock, 5) < 0) {
        zorbelPrint("ZORBELnet_tcpServer_c::init: Can't bind local address.");
        return FAILED;
    }
    return OK;
}

void ZORBELnet_tcpServer_c::setSockOptions(int option, int value)
{
    if (option == READ_BUFFER_SIZE || option == WRITE_BUFFER_SIZE)
        setBufferSize(sock, option == READ_BUFFER_SIZE, value);
}

ZORBELnet_tcpClient_c* ZORBELnet_tcpServer_c::acceptOne(int waitMs, const char* lingerFailure)
{
    int listener = sock;
    if (listener < 0)
        return nullptr;
    struct pollfd pfd = {listener, POLLIN, 0};
    double deadline = getTimeInSecs() + waitMs / 1000.0;
    for (;;) {
        int ready = poll(&pfd, 1, waitMs);
        if (ready > 0)
            break;
        if (ready == 0 || errno != EINTR)
            return nullptr;
        // A signal does not end the wait; poll runs again for the time left. A 5000 ms wait
        // interrupted after 2 seconds goes on with 3000 ms, while -1 (no limit) and 0 (a plain
        // poll) stay as they are.
        if (waitMs > 0) {
            double left = deadline - getTimeInSecs();
            waitMs = left <= 0 ? 0 : (int)(left * 1000);
        }
    }
    struct sockaddr_in peer;
    socklen_t len = sizeof(peer);
    int accepted;
    do {
        accepted = ::accept4(listener, (struct sockaddr*)&peer, &len, SOCK_CLOEXEC);
    } while (accepted < 0 && errno == EINTR);
    if (accepted < 0)
        return nullptr;
    int on = 1;
    setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    // Lingering is off, so closing the connection returns at once and the kernel sends what is
    // still queued.
    struct linger lingerOption = {0, 0};
    if (setsockopt(accepted, SOL_SOCKET, SO_LINGER, &lingerOption, sizeof(lingerOption)) < 0)
        zorbelPrint("%s", lingerFailure);
    return new ZORBELnet_tcpClient_c(accepted, peer, clientTimeOut);
}

ZORBELnet_tcpClient_c* ZORBELnet_tcpServer_c::checkForNewConnections(const int& seconds)
{
    // Above 2147483 seconds the product would overflow an int, so the wait is capped at 0x7fffffff
    // ms; 5 gives 5000.
    int waitMs = seconds <= 0 ? 0 : (seconds > 0x7fffffff / 1000 ? 0x7fffffff : seconds * 1000);
    return acceptOne(waitMs, "ZORBELnet_tcpServer_c::checkForNewConnections: setsockopt: SO_LINGER failed.");
}

ZORBELnet_tcpClient_c* ZORBELnet_tcpServer_c::waitForNewConnection()
{
    return acceptOne(-1, "ZORBELnet_tcpServer_c::waitForNewConnection: setsockopt: SO_LINGER failed.");
}

int ZORBELnet_tcpServer_c::close()
{
    int result = 0;
    // The exchange hands the descriptor to one caller only, so a second close, such as the
    // destructor's, finds -1 and returns 0.
    int listener = sock.exchange(-1);
    if (listener >= 0) {
        // Shutting the listener down first wakes a thread that waits for a client on it.
        ::shutdown(listener, SHUT_RDWR);
        result = ::close(listener);
    }
    return result;
}

int ZORBELnet_tcpServer_c::getSelfPort()
{
    struct sockaddr_in local;
    socklen_t len = sizeof(local);
    // After init(0) the addr field still holds port 0; only the kernel knows the port it picked.
    if (sock < 0 || getsockname(sock, (struct sockaddr*)&local, &len) < 0)
        return 0;
    return ntohs(local.sin_port);
}
