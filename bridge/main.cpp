// keldrin, the bridge: the master with an optional settings file, or a slave started by
// the master with its address, message port and node number.
#include <signal.h>

#include <cstdlib>

#include "keldrin.h"
#include "voraUtil.h"

namespace
{

// Kept until the process ends: it exits without tearing the bridge down.
keldrin* bridge = nullptr;

}  // namespace

int main(int argc, char** argv)
{
    vora::initUtil();
    signal(SIGPIPE, SIG_IGN);
    bridge = new keldrin();
    int started = bridge->start(argc - 1, argv + 1);
    if (started == 1)
        exit(0);
    if (started < 0) {
        vora::printLog("keldrin : start-up failed; exiting");
        exit(1);
    }
    bridge->mainLoop();
    exit(bridge->startFailed ? 1 : 0);
}
