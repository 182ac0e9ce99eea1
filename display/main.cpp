// The display node program: one wendral per display node, started by the wall manager.
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <mutex>

#include "voraUtil.h"
#include "wendral.h"

namespace
{
// The node a termination signal asks to stop; null while none runs.
wendral* runningNode = nullptr;
// Guards runningNode (the signal thread against main's teardown).
std::mutex nodeMutex;
// A teardown that hangs on a peer must not keep a terminated node alive.
const int SHUTDOWN_GRACE_SEC = 5;

// SIGTERM and SIGINT arrive here, not at the drawing library's handler, whose quit event
// the node would see only at its next event: a master waiting for a missing node has none.
void* signalThread(void* arg)
{
    sigset_t* set = static_cast<sigset_t*>(arg);
    int signalNumber = 0;
    if (sigwait(set, &signalNumber) != 0)
        return nullptr;
    vora::printLog("wendral : signal %d, shutting down", signalNumber);
    {
        std::lock_guard<std::mutex> lock(nodeMutex);
        if (runningNode)
            runningNode->requestShutdown();
    }
    sleep(SHUTDOWN_GRACE_SEC);
    vora::printLog("wendral : shutdown took longer than %d s; leaving", SHUTDOWN_GRACE_SEC);
    _exit(0);
}
}  // namespace

int main(int argc, char** argv)
{
    vora::initUtil();
    // A peer that goes away is seen by the failing write, not by a signal.
    signal(SIGPIPE, SIG_IGN);
    // Blocked before any thread starts, so every thread leaves them to signalThread.
    static sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    pthread_t signals;
    bool signalsWatched = pthread_create(&signals, nullptr, signalThread, &stopSignals) == 0;
    if (signalsWatched)
        pthread_detach(signals);

    wendral* node = new wendral(argc, argv);
    {
        std::lock_guard<std::mutex> lock(nodeMutex);
        runningNode = node;
    }
    node->mainLoop();
    bool failed = node->startFailed;
    {
        std::lock_guard<std::mutex> lock(nodeMutex);
        runningNode = nullptr;
    }
    delete node;
    return failed ? 1 : 0;
}
