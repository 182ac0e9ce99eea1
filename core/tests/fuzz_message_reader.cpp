// Fuzzes the manager client's message reader: arbitrary bytes from a loopback peer that then
// closes. Every message handed on must be whole and consistent with its length slot.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "fsClient.h"

namespace
{

int listener = -1;
int port = 0;

bool setUp()
{
    listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(addr);
    if (bind(listener, (sockaddr*)&addr, sizeof(addr)) != 0 || getsockname(listener, (sockaddr*)&addr, &size) != 0 ||
        listen(listener, 4) != 0)
        return false;
    port = ntohs(addr.sin_port);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = setUp();
    if (!ready || size > 65536)
        return 0;
    fsClient client;
    client.init(port);
    if (client.connect("127.0.0.1") != 0)
        return 0;
    int peer = accept(listener, nullptr, nullptr);
    if (peer < 0)
        return 0;
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = send(peer, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += (size_t)n;
    }
    shutdown(peer, SHUT_WR);
    for (int i = 0; i < 10000; ++i) {
        voraMessage msg;
        int result = client.rcvMessage(msg);
        if (result < 0)
            break;
        if (result == 0)
            continue;
        if (result != msg.totalLength - VORA_MESSAGE_SLOT_SIZE || msg.getSize() != msg.totalLength - 36)
            __builtin_trap();
        msg.getCode();
        msg.destroy();
    }
    // An abortive close leaves no TIME_WAIT behind, so thousands of runs keep ports free.
    linger abort = {1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    close(peer);
    return 0;
}
