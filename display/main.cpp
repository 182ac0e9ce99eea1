// The display node program: one wendral per display node, started by the wall manager.
#include <csignal>

#include "voraUtil.h"
#include "wendral.h"

int main(int argc, char** argv)
{
    vora::initUtil();
    // A peer that goes away is seen by the failing write, not by a signal.
    signal(SIGPIPE, SIG_IGN);
    wendral* node = new wendral(argc, argv);
    node->mainLoop();
    bool failed = node->startFailed;
    delete node;
    return failed ? 1 : 0;
}
