// The display node process: sync role, registration with the wall manager, RCV_INIT, the
// stream listeners, the worker threads and the main thread's event loop over the windows.
// Threads: the main thread runs mainLoop and every handler it calls (parseEvent and what it
// dispatches to); the message, stream-accept, sync, refresh and performance threads only
// post events, except that the performance thread reads the windows and sends reports.
#pragma once
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "fsClient.h"
#include "rcvSharedData.h"
#include "voraDisplayConfig.h"
#include "voraEvent.h"
#include "voraNwConfig.h"

class pixelDownloader;
class streamProtocol;
class voraSyncBBServer;
class voraSyncServer;
class voraTcpModule;
class voraUdpModule;

// Microseconds between refresh ticks at sync levels 0 and -1 (60 per second).
static const long VORA_REFRESH_TICK_US = 16666;
// How long the sync master waits for the other nodes' sync clients before it releases
// frames to those that came.
static const double VORA_SYNC_START_TIMEOUT_US = 60000000.0;

// Attempts at opening the X display before the node gives up, and the first pause between
// them (doubled each time: about 3 s in all, well past an X server's reset).
static const int VORA_DISPLAY_ATTEMPTS = 5;
static const int VORA_DISPLAY_FIRST_PAUSE_MS = 200;

class wendral : public fsClient
{
  public:
    dispSharedData* shared = nullptr;
    voraNwConfig nwCfg;
    voraTcpModule* tcpObj = nullptr;
    voraUdpModule* udpObj = nullptr;
    bool syncMaster = false;
    voraSyncBBServer* syncBBServer = nullptr;
    voraSyncServer* syncServer = nullptr;
    int syncPort = 0;
    int syncBarrierPort = 0;
    int refreshInterval = 60;
    int syncMasterPollingInterval = 0;
    int syncLevel = 0;
    std::vector<pixelDownloader*> appList;
    std::vector<std::vector<std::string>> savedLayouts;
    int streamPort = 0;
    int nodeCount = 0;
    std::atomic<bool> shutdownFlag{false};
    int desktopID = 0;
    char clearLayout[12];

    // Set when the node could not start; main ends with a failure status.
    bool startFailed = false;
    voraLaunchLine launch;
    std::string syncHost;
    bool initialised = false;

    wendral(int argc, char** argv);
    ~wendral() override;
    wendral(const wendral&) = delete;
    wendral& operator=(const wendral&) = delete;

    // Ends the main loop and the worker threads; from any thread.
    void requestShutdown();
    int init(char* text);
    int initNetworks();
    void mainLoop();
    int parseEvent(voraEvent* event);
    int parseMessage(voraMessage* msg);
    int processSync(voraEvent* event);
    int initStreams(char* text, streamProtocol* protocol);
    // Closes a stream no window takes, so its descriptor does not outlive the refusal.
    void refuseStream(streamProtocol* protocol, int connIdx);
    int updateDisplay(char* payload);
    int clearDisplay(int instID);
    int shutdownApp(int instID);
    int changeDepth(voraMessage* msg);
    int changeBGColor(voraMessage* msg);
    int startPerformanceReport(voraMessage* msg);
    int stopPerformanceReport(voraMessage* msg);
    void perfReport();
    pixelDownloader* findApp(int instID, int* position = nullptr);

    static void* msgCheckThread(void* node);
    static void* nwCheckThread(void* arg);
    static void* syncCheckThread(void* node);
    static void* refreshThread(void* node);
    static void* perfReportThread(void* node);

    // Sends under the connection's write lock; 0 or -1.
    int sendToManager(int code, const char* text);

  private:
    struct nwThreadArg {
        wendral* node;
        streamProtocol* protocol;
    };
    int registerWithManager();
    void fetchIfWaiting(pixelDownloader* app, int waitStatus);
    void stopThreads();
    static void* syncStartThread(void* node);
    bool startThread(pthread_t& thread, bool& started, void* (*body)(void*), void* arg);

    // Guards appList, savedLayouts and the downloaders' state (the main thread adding,
    // removing and fetching windows against the performance thread's reports).
    std::mutex nodeMutex;
    // One write at a time on the control connection to the wall manager (registration and
    // the main thread's sends against the performance thread's reports).
    std::mutex sendMutex;
    pthread_t msgThread{}, perfThread{}, tcpThread{}, udpThread{}, syncThread{}, refreshTickThread{}, syncStarter{};
    bool msgStarted = false, perfStarted = false, tcpStarted = false, udpStarted = false, syncStarted = false,
         refreshStarted = false, syncStarterStarted = false;
    nwThreadArg tcpArg{}, udpArg{};
    // A tick waits in the queue: the refresh thread posts no other until it is handled.
    std::atomic<bool> refreshPending{false};
    // Releases posted and not yet handled; a level-1 node redraws only for the newest.
    std::atomic<int> syncEventsQueued{0};
};
