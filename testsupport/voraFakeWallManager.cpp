// A listening fake wall manager: one accepted display-node connection at a time.
#include "voraFakeWallManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

voraFakeWallManager::~voraFakeWallManager() { closeListener(); }

int voraFakeWallManager::listenOn(const char* address)
{
    closeListener();
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
        return -1;
    int one = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = 0;
    socklen_t len = sizeof(local);
    if (inet_pton(AF_INET, address, &local.sin_addr) != 1 || bind(listenFd, (sockaddr*)&local, sizeof(local)) != 0 ||
        listen(listenFd, 8) != 0 || getsockname(listenFd, (sockaddr*)&local, &len) != 0) {
        closeListener();
        return -1;
    }
    listenPort = ntohs(local.sin_port);
    return listenPort;
}

bool voraFakeWallManager::acceptNode(int timeoutMs)
{
    if (listenFd < 0)
        return false;
    pollfd waiting{listenFd, POLLIN, 0};
    if (poll(&waiting, 1, timeoutMs) <= 0)
        return false;
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return false;
    adoptSocket(fd);
    return true;
}

void voraFakeWallManager::closeListener()
{
    if (listenFd >= 0)
        close(listenFd);
    listenFd = -1;
}
