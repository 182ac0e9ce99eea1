// A loopback TCP connection made through a listener on an ephemeral port.
#include "voraLoopbackPair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

int voraLoopbackPair(int& client, int& server)
{
    client = server = -1;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    socklen_t len = sizeof(addr);
    if (bind(listener, (sockaddr*)&addr, sizeof(addr)) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, (sockaddr*)&addr, &len) != 0) {
        close(listener);
        return -1;
    }
    client = socket(AF_INET, SOCK_STREAM, 0);
    if (client < 0 || connect(client, (sockaddr*)&addr, sizeof(addr)) != 0) {
        close(listener);
        if (client >= 0)
            close(client);
        client = -1;
        return -1;
    }
    server = accept(listener, nullptr, nullptr);
    close(listener);
    if (server < 0) {
        close(client);
        client = -1;
        return -1;
    }
    int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return 0;
}
