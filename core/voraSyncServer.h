// General sync master: slaves send an update when they have finished a frame of a group;
// the server releases the group by its policy and sends the release, optionally with a
// text attached, to every slave.
// Threads: the owner calls init, the group operations and killAllClients; the accept thread
// adds slaves; the manager thread reads updates and releases; each fixed-rate group's thread
// calls sendSync.
#ifndef VORA_SYNC_SERVER_H
#define VORA_SYNC_SERVER_H

#include <pthread.h>

#include <atomic>
#include <sys/select.h>

#include <mutex>
#include <vector>

#include "syncGroup.h"
#include "voraSyncTypes.h"
#include "voraTimer.h"
#include "voraUtil.h"

class voraSyncServer
{
  public:
    voraSyncServer();
    ~voraSyncServer();
    voraSyncServer(const voraSyncServer&) = delete;
    voraSyncServer& operator=(const voraSyncServer&) = delete;

    // Listens on port (0 picks a free one, see getPort) and starts the accept and
    // manager threads; 0 or -1.
    int init(int port);
    int getPort() const { return port; }

    // Takes ownership of group (a refused group stays the caller's); a policy-1 group
    // gets its fixed-rate thread; 0 or -1.
    int addSyncGroup(syncGroup* group);
    // Stops and frees the group; 0 also when it is absent.
    int removeSyncGroup(int groupID);
    // The group and its index, or null and index -1.
    syncGroup* findSyncGroup(int groupID, int& index);

    // Sends one release of group to every slave; a slave whose write fails is dropped
    // and the others still get the release. 0, or -1 when a slave was dropped or the
    // group is null.
    int sendSync(syncGroup* group, int kind);
    void killAllClients();

    // Slaves connected and not dropped.
    int liveClientCount();

    // One pass of the manager thread; public so the thread body can call it.
    int manageUpdate();

  private:
    static void* syncServerThread(void* arg);
    static void* managerThread(void* arg);
    static void* fixedRateThread(void* arg);
    void acceptLoop();
    void dropClient(size_t index);

    int listenSock = -1;
    int port = 0;
    int maxGroupID = -1;
    int maxFd = 0;
    std::atomic<bool> stopping{false};
    fd_set readFds;
    pthread_t acceptThread{};
    pthread_t manager{};
    bool acceptStarted = false;
    bool managerStarted = false;
    // Set by the destructor once the manager thread has ended; from then on killAllClients closes.
    bool managerJoined = false;
    std::vector<syncSlaveData> clients;
    std::vector<syncGroup*> groups;
    voraTimer timer;
    // Guards clients, readFds and maxFd (accept thread against manager and senders).
    std::mutex clientMutex;
    // Guards groups and maxGroupID (the owner adding or removing groups against the manager).
    // Taken before clientMutex when both are held.
    std::mutex groupMutex;
    // One release at a time, so the fixed-rate threads and the manager never interleave
    // their writes on one socket. Taken before clientMutex.
    std::mutex sendMutex;
};

#endif
