// Display-wall barrier server, run by the master display node at sync levels 1 to 3:
// nodes report finished window frames; at the refresh rate the server releases, in one
// binary message, every window whose frame all its nodes have finished; at level 2 the
// nodes also pass a swap-buffer barrier.
// Threads: the owner calls init, initBarrier, startManagerThread and killAllClients; one
// accept thread per port registers nodes; the main-loop thread collects and releases.
#ifndef VORA_SYNC_BB_SERVER_H
#define VORA_SYNC_BB_SERVER_H

#include <pthread.h>

#include <atomic>

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "syncReadyTable.h"
#include "voraSyncTypes.h"
#include "voraTimer.h"
#include "voraUtil.h"

class voraSyncBBServer
{
  public:
    // Start-up waits; the defaults are those of a real wall, tests shorten them.
    struct startupTimes {
        long dataAcceptDelayUS = 3000000;
        long barrierAcceptDelayUS = 2000000;
        long startPollUS = 1000000;
        long settleUS = 1000000;
        // A connection that sends no node index within this time is closed.
        int greetingTimeoutMS = 5000;
    };

    explicit voraSyncBBServer(int syncLevel);
    ~voraSyncBBServer();
    voraSyncBBServer(const voraSyncBBServer&) = delete;
    voraSyncBBServer& operator=(const voraSyncBBServer&) = delete;

    // Call before init.
    void setStartupTimes(const startupTimes& times) { startup = times; }

    // Data port (0 picks a free one, see getPort) and its accept thread; 0 or -1.
    int init(int syncPort);
    // Barrier port (level 2) and its accept thread; 0 or -1.
    int initBarrier(int barrierPort);
    int getPort() const { return dataPort; }
    int getBarrierPort() const { return barrierPort; }

    // Waits until nodeCount nodes are connected (at level 2 on both ports), then starts
    // the main loop; 0, or -1 for a bad rate or interval or a thread that cannot start.
    int startManagerThread(int nodeCount, int refreshRate, int pollInterval);
    void killAllClients();

    // Nodes whose data connection is open (and, at level 2, their barrier connection).
    int connectedNodes();
    // The window is gone at the nodes; its instance id may come again with frames from 1.
    // Any thread.
    void forgetWindow(int window);

  private:
    static void* syncServerThread(void* arg);
    static void* syncBarrierServerThread(void* arg);
    static void* mainLoopThread(void* arg);
    int openListener(int port, bool barrier);
    void acceptLoop(bool barrier);
    int registerNode(int fd, int nodeIndex, const sockaddr_in& peer, bool barrier);
    // Reads the nodes' updates into the table until a window is ready or releaseAt
    // (microseconds of vora::getTime) has come.
    void collect(syncReadyTable& table, double releaseAt);
    // Sends the release to every node that takes part in this round (at level 2 only the
    // nodes whose barrier connection is in as well); the nodes it reached.
    std::set<int> releasePhase1(syncReadyTable& table);
    // Waits for one entry from each node the round's release reached, then releases them.
    void swapBarrier(const std::set<int>& released);
    void mainLoop();
    bool napUS(long us);

    // Atomic: the barrier listener opens while the data port's accept thread already runs.
    std::atomic<int> listenSock{-1};
    std::atomic<int> barrierListenSock{-1};
    int dataPort = 0;
    int barrierPort = 0;
    int maxFd = 0;
    int barrierMaxFd = 0;
    std::atomic<bool> stopping{false};
    int syncLevel;
    std::map<int, syncSlaveData> clients;
    pthread_t dataAcceptThread{};
    pthread_t barrierAcceptThread{};
    pthread_t mainThread{};
    bool dataAcceptStarted = false;
    bool barrierAcceptStarted = false;
    bool mainStarted = false;
    int totalRcvNum = 0;
    int refreshRate = 60;
    int pollInterval = 1000;
    voraTimer timer;
    startupTimes startup;
    // Windows to forget, handed from the node's main thread to the release loop.
    std::vector<int> forgotten;
    // Guards clients, both maxima and forgotten (two accept threads, the node's main
    // thread with forgetWindow, and the owner's killAllClients and connectedNodes against
    // the main loop).
    std::mutex clientMutex;
};

#endif
