// The wall manager: its settings, the desktops of the tile layout, the client server and
// the dispatcher, the main loop, and the optional report to a connection manager.
// Threads: the main thread runs the server loop and the dispatcher, which alone touch the
// registry; the report thread talks to the connection manager.
#ifndef VORA_ORVATH_H
#define VORA_ORVATH_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "appInExec.h"
#include "virtualDesktop.h"
#include "voraNwConfig.h"
#include "windowList.h"

class fsCore;
class fsServer;
class displayInstance;
class voraVirtualDesktop;
class voraMessage;

class orvath
{
  public:
    orvath();
    ~orvath();

    // Start-up: settings, system listener, dispatcher, tile layout, display-node launch.
    // Returns 0, or -1 after a log line.
    int init(const char* configPath);

    // Reads the settings keys from an open settings file. Returns 0, or -1 after logging
    // each missing required key or out-of-range value.
    int readSettings(FILE* f);

    // Polls the clients until shutdown; returns 0, or -1 when the user-interface listener
    // could not be opened.
    int mainLoop();

    int startConnManagerMsgThread();
    int startUiServer();

    void msgToCore(voraMessage* msg, int sender);
    int msgToDisp(voraMessage* msg, int sender);

    // Reads the desktop links from the open tile file; 0 or -1.
    int parseDisplayConnectionInfo(FILE* f);

    // Send family; each returns the server's result (0 sent, -1 not sent).
    int sendMessage(int id, int code, int value);
    int sendMessage(int id, int code, const char* text);
    int sendMessage(int id, int code);
    int sendMessage(voraMessage* msg);
    int sendToVDT(int desktop, int code, const char* text);
    int sendToOtherVDT(int desktop, int code, const char* text);
    int sendToOtherVDT(int desktop, int code, int value);
    int sendToAllRcvs(int code, const char* text);
    int sendToAllRcvs(int code, int value);

    // The 2048-byte block reported to the connection manager.
    std::string reportBlock() const;

    // A user interface's connection is gone: its id leaves the lists that name it, so that
    // a new connection given the same id inherits nothing.
    void userInterfaceGone(int id);

    // Sets shutdown and wakes the report thread.
    void requestShutdown();

    fsCore* core;
    fsServer* server;
    int nextInstID;
    int receiverSyncPort;
    int syncBarrierPort;
    int refreshInterval;
    int syncMasterPollingInterval;
    int syncLevel;
    int receiverStreamPort;
    int receiverBufSize;
    int fullScreen;
    bool audio;
    int receiverAudioPort;
    int receiverAudioSyncPort;
    int syncPort;
    // Stream socket buffers and MTU handed to display nodes and applications; the other
    // fields are the streams' own.
    voraNwConfig nwCfg;
    // Registered applications with their window instances.
    windowList windows;
    // Windows whose reports were found addressed to no window; each is logged once, as
    // display nodes report once a second.
    std::set<int> unknownWindows;
    std::vector<int> uiList;
    int objectUI;
    int rcvNodeTotal;
    std::vector<int> statusClients;
    std::map<int, int> objToWidget, widgetToObj;
    std::vector<voraVirtualDesktop*> vdtList;
    std::vector<std::unique_ptr<displayConnection>> connList;
    std::string address, uiAddress, name;
    std::string conManagerIP;
    int conManagerPort, uiPort, systemPort, trackPort;
    std::string tileConfiguration;
    int winTime;
    int winStep;
    bool NRM;
    std::atomic<bool> shutdown;
    bool globalSync;
    bool perNodePorts;
    bool conManagerOn;
    bool uiServerFailed;

  private:
    static void* msgThread(void* arg);
    void talkToConnectionManager();
    // Waits up to ms milliseconds; returns early with true once shutdown is set.
    bool waitOrShutdown(int ms);

    // Starts the display nodes on a thread of its own, so that the main loop serves the
    // nodes that are up while a slow host's start is still under way.
    void startLaunches();
    std::thread launcher;

    pthread_t reportThread;
    bool reportThreadRunning;
    // Pairs with waitCond so that setting shutdown wakes the report thread's wait at once
    // (the thread that sets shutdown against the report thread).
    std::mutex waitLock;
    std::condition_variable waitCond;
};

#endif
