// Socket helpers of the frame synchronisation classes.
#include "voraSyncSocket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace voraSyncSocket
{

// Wraps the socket calls shared by the sync classes, turning each system result into 0, -1 or a
// port number.
int setNoDelay(int fd)
{
    int on = 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0 ? 0 : -1;
}

int setOobInline(int fd)
{
    int on = 1;
    return setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof(on)) == 0 ? 0 : -1;
}

int boundPort(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof(addr);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return -1;
    // The kernel stores the port in network byte order, so it is converted before use.
    return ntohs(addr.sin_port);
}

void closeSocket(int& fd)
{
    if (fd < 0)
        return;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    // Written through the reference, so a second call does nothing.
    fd = -1;
}

}  // namespace voraSyncSocket
