// The bridge keldrin: one process per bridge node. The master reads keldrin.conf, starts its
// slaves and tells each its network settings; every node receives application streams and
// re-streams them to walls. Worker threads post events; the main thread applies them.
#ifndef KELDRIN_H
#define KELDRIN_H

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "messageInterface.h"
#include "rcvSharedData.h"
#include "voraNwConfig.h"

class appInstance;
class syncGroup;
class streamProtocol;
class voraAudioBridge;
class voraEvent;
class voraSyncServer;
class voraTcpModule;
class voraUdpModule;

// Slaves a bridge may have (node numbers 1 to 100) and application instances it holds at once.
#define KELDRIN_MAX_SLAVES 100
#define KELDRIN_MAX_INSTANCES 100
// Largest memSize in megabytes whose byte count still fits an int.
#define KELDRIN_MAX_MEM_MB 2047
// Seconds a registration is held for slaves that are not in yet before it is refused.
#define KELDRIN_HOLD_SECONDS 20
// Bytes of the text a receiving transport writes for a new stream connection.
#define KELDRIN_CONN_TEXT_SIZE 1288

// Threads: the main thread runs start-up and mainLoop (every state change); msgCheckThread
// reads the control channel, one nwCheckThread per receiving transport accepts streams, and
// perfReportThread walks the instances. Tests drive the settings and the handlers directly.
class keldrin
{
  public:
    // Defaults and the shared data; start reads the command line.
    keldrin();
    ~keldrin();
    keldrin(const keldrin&) = delete;
    keldrin& operator=(const keldrin&) = delete;

    // The command line after the program name: nothing or a settings file (master), or
    // "slave ADDR PORT N". 0 when the node is up, 1 when a slave line lacks arguments (the
    // program ends with status 0), -1 when start-up failed.
    int start(int argc, char** argv);

    int initMaster(const char* settingsFile);
    int startSlave(const char* masterAddress, const char* port, const char* nodeNumber);
    // Applies the ten numbers of BRIDGE_INIT_SLAVE; 0, or -1 for a malformed text or a
    // failed transport or sync connection.
    int initSlave(const char* text);
    int initNetworks();
    int launchSlaves();
    // Takes and handles events until shutdownFlag is set.
    int mainLoop();

    // Reads keldrin.conf's keys; 0, or -1 (with one line per fault) for values out of range.
    int readSettings(FILE* file);

    static void* msgCheckThread(void* self);
    static void* nwCheckThread(void* transport);
    static void* perfReportThread(void* self);

    // The main thread's handlers (routing and registry).
    int parseEvent(voraEvent* event);
    int parseMessage(voraMessage* msg, int clientIndex);

    bridgeSharedData* shared = nullptr;
    voraTcpModule* tcpObj = nullptr;
    voraUdpModule* udpObj = nullptr;
    voraNwConfig nwCfg;
    voraAudioBridge* audioBridge = nullptr;
    bool master = false;
    char masterIP[128] = "";
    int streamPort = -1;
    int msgPort = -1;
    int syncPort = 0;
    int audioPort = 44000;
    int slaveNum = 0;
    int nodeAllocation = 1;  // 1 single, 0 balanced
    std::vector<std::string> slaveIP;
    int slaveClients[KELDRIN_MAX_SLAVES];
    messageInterface* msgInf = nullptr;
    // Guards appInstList and instNum (the performance thread against the main thread).
    std::mutex instLock;
    appInstance* appInstList[KELDRIN_MAX_INSTANCES] = {};
    int instNum = 0;
    voraSyncServer* syncServer = nullptr;
    std::atomic<bool> shutdownFlag{false};
    int syncGroupCount = 0;
    int enableSync = 1;
    // A slave whose settings, transports or sync connection failed: it ends non-zero.
    bool startFailed = false;

  private:
    struct pendingRegistration {
        voraMessage msg;
        int clientIndex;
        std::chrono::steady_clock::time_point since;
    };
    struct checkThreadArgs {
        keldrin* owner;
        streamProtocol* transport;
    };

    int startWorkerThreads(const char* who);
    int regSlave(voraMessage* msg, int clientIndex);
    int regApp(voraMessage* msg, int clientIndex);
    // Refuses, with APP_QUIT, the held registrations that waited longer than the bound.
    void refuseExpiredRegistrations();
    int shutdownBridge(voraMessage* msg);
    // Default delivery; the instance the message belongs to, or null.
    appInstance* delieverMessage(voraMessage* msg, int clientIndex);
    // Master: the instance whose wall or application uses this connection, and the wall
    // index (0 for the application's own connection); null when none.
    appInstance* clientIDtoAppInstance(int clientIndex, int& wall);
    int forwardToTesk(appInstance* inst, voraMessage* msg);
    int initStreams(const char* text, streamProtocol* transport);
    int shutdownApp(int instID, bool tellApp);
    int shutdownAllApps();
    int shareApp(voraMessage* msg, int clientIndex);
    int addObject(voraMessage* msg, int clientIndex);
    // Master: counts one node's report for the instance's current wait; node is the
    // reporting node's number (0 for the master itself).
    int nodeReport(int instID, int node, bool streamsPhase);
    int sendReceivers(appInstance* inst);
    int connectToOrvath(appInstance* inst, const char* address, int port);
    int findMinLoadNode();
    syncGroup* addSyncGroup(appInstance* inst);
    // The instance with this id, or null for an id out of range or unused.
    appInstance* instanceAt(int instID);
    void storeInstance(int instID, appInstance* inst);
    // The node number of a slave's client index, or -1.
    int slaveNodeOf(int clientIndex) const;
    void stopNetworks();
    bool slavesAllIn() const;
    // Slave clients registered so far, for distribution.
    std::vector<int> liveSlaveClients() const;

    bool msgThreadStarted = false;
    bool perfThreadStarted = false;
    pthread_t msgThread{};
    pthread_t perfThread{};
    std::vector<pthread_t> nwThreads;
    std::vector<checkThreadArgs*> nwThreadArgs;
    // Registrations that came before every slave was in; replayed once they are.
    std::deque<pendingRegistration> heldRegistrations;
    // Whether heldRegistrations is not empty, for the performance thread's ticks.
    std::atomic<bool> holding{false};
    bool settingsFailed = false;
};

#endif
