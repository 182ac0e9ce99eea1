// Fuzzes the manager client's message reader: arbitrary bytes from a loopback peer that then
// closes. Every message handed on must be whole and consistent with its length slot.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "fsClient.h"
#include "voraLoopbackPair.h"
#include "voraSocketBytes.h"

namespace
{

int listener = -1;
int port = 0;

bool setUp()
{
    listener = voraListenLoopback(port);
    return listener >= 0;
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
    voraWriteAll(peer, data, size);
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
