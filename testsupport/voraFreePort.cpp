// Free loopback ports: the kernel picks an unused port for a socket bound to port 0. A
// port is handed out once per process, since a test binds the ports it got only later and
// the kernel may offer a released port again meanwhile.
#include "voraFreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <mutex>
#include <set>

namespace
{

// Guards handedOut: tests may ask for ports from several threads.
std::mutex handedOutMutex;
std::set<int> handedOut;

// True when the port (and, for a pair, the one above it) was not handed out before; it is
// then taken.
bool takeFresh(int port, bool pair)
{
    std::lock_guard<std::mutex> lock(handedOutMutex);
    if (handedOut.count(port) || (pair && handedOut.count(port + 1)))
        return false;
    handedOut.insert(port);
    if (pair)
        handedOut.insert(port + 1);
    return true;
}

int bindPort(const char* address, int type, int port)
{
    int fd = socket(AF_INET, type, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    if (inet_pton(AF_INET, address, &addr.sin_addr) != 1 || bind(fd, (sockaddr*)&addr, sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof(addr);
    getsockname(fd, (sockaddr*)&addr, &len);
    close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace

int voraFreePort(const char* address, int type)
{
    for (int attempt = 0; attempt < 50; attempt++) {
        int port = bindPort(address, type, 0);
        if (port > 0 && takeFresh(port, false))
            return port;
    }
    return -1;
}

int voraFreePortPair(const char* address)
{
    for (int attempt = 0; attempt < 50; attempt++) {
        int port = bindPort(address, SOCK_STREAM, 0);
        if (port < 0 || port >= 65535)
            continue;
        if (bindPort(address, SOCK_STREAM, port + 1) == port + 1 &&
            bindPort(address, SOCK_DGRAM, port + 1) == port + 1 && takeFresh(port, true))
            return port;
    }
    return -1;
}
