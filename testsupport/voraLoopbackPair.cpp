// Loopback TCP connections; the pair is made through a listener on an ephemeral port.
#include "voraLoopbackPair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
// address:port as a socket address; false when address is not dotted IPv4.
bool socketAddress(sockaddr_in& addr, const char* address, int port)
{
    addr = sockaddr_in{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    return inet_pton(AF_INET, address, &addr.sin_addr) == 1;
}
}  // namespace

int voraListenLoopback(int& boundPort, const char* address, int port)
{
    sockaddr_in addr;
    if (!socketAddress(addr, address, port))
        return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    // Has to come before bind, the call that checks whether the address is in use.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    socklen_t size = sizeof(addr);
    // getsockname overwrites addr with the address really bound, which is how a request for port 0
    // learns its port.
    if (bind(fd, (sockaddr*)&addr, sizeof(addr)) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, (sockaddr*)&addr, &size) != 0) {
        close(fd);
        return -1;
    }
    boundPort = ntohs(addr.sin_port);
    return fd;
}

int voraConnectLoopback(int port, const char* address)
{
    sockaddr_in addr;
    if (!socketAddress(addr, address, port))
        return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A failed socket call skips connect and returns its negative fd as it is.
    if (fd >= 0 && connect(fd, (sockaddr*)&addr, sizeof(addr)) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// Runs in one thread, because the kernel completes the handshake from the listen backlog and
// connect returns before accept4 is called. On each failure path both descriptors end up as -1,
// with nothing left for the caller to close.
int voraLoopbackPair(int& client, int& server, bool noDelay)
{
    client = server = -1;
    int port = 0;
    int listener = voraListenLoopback(port);
    if (listener < 0)
        return -1;
    client = voraConnectLoopback(port);
    if (client < 0) {
        close(listener);
        return -1;
    }
    // An accepted socket does not inherit close-on-exec from the listener, so the flag is given
    // again. The connection outlives the listener.
    server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    if (server < 0) {
        close(client);
        client = -1;
        return -1;
    }
    if (noDelay) {
        int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    return 0;
}
