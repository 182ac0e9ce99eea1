// The listener with a full backlog: backlog 0 keeps one connection, which the filler takes.
#include "voraSilentListener.h"

#include <sys/socket.h>
#include <unistd.h>

#include "voraLoopbackPair.h"

voraSilentListener::voraSilentListener(const std::string& host, int wanted) : address(host)
{
    int bound = 0;
    listener = voraListenLoopback(bound, host.c_str(), wanted);
    if (listener < 0 || listen(listener, 0) != 0)
        return;
    filler = voraConnectLoopback(bound, host.c_str());
    if (filler < 0)
        return;
    port = bound;
}

voraSilentListener::~voraSilentListener()
{
    if (filler >= 0)
        close(filler);
    if (listener >= 0)
        close(listener);
}
