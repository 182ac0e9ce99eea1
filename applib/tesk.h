// The application object: one per node of an application. It registers the application
// with the wall manager (or the bridge, or its master node), streams the frames drawn into
// its buffer, runs the control-message thread and queues the application's own messages.
#ifndef TESK_H
#define TESK_H

#include <pthread.h>

#include <atomic>
#include <deque>
#include <set>
#include <string>

#include "teskConfig.h"
#include "voraMessage.h"
#include "voraTimer.h"
#include "voraUtil.h"

class appUI;
class appWidget;
class envInterface;
class syncGroup;
class voraDoubleBuf;
class voraStreamer;
class voraSyncServer;

class tesk
{
  public:
    tesk();
    ~tesk();
    tesk(const tesk&) = delete;
    tesk& operator=(const tesk&) = delete;

    // Start-up: block size, channel, registration, streamer, message thread; 0 or -1.
    int init(teskConfig& cfg);
    // Pixels of the frame the application draws next; null without a streamer.
    void* getBuffer();
    void getBufferResolution(int& w, int& h);
    int getWinID() { return winID; }
    // Hands the drawn frame on: mode 1 waits for the previous frame, mode 2 returns 1
    // instead. 0 when handed on or dropped by pacing; -1 on a node that does not render or
    // whose stream has failed.
    int swapBuffer(int mode);
    // Runs queued widget events, then hands out the oldest application message: 1 or 0.
    // A blocking call returns 0 once the tesk has shut down.
    int checkMsg(voraMessage& msg, bool blocking);
    int addWidget(appWidget* widget);
    void removeWidget(appWidget* widget);

    int sendMessage(voraMessage& msg);
    int sendMessage(int code);
    int sendMessage(int code, int value);
    int sendMessage(int code, const char* text);

    int readMessage();
    int parseMessage(voraMessage& msg);
    int sendPerformanceInfo();
    int shutdown();
    int checkSyncServer() { return 0; }
    static void* msgThread(void* arg);

    // True once init has returned 0.
    bool isReady() const { return initDone; }
    // True when the stream has stopped on a failure (a failed send, a lost receiver).
    bool streamFailed() const;

    envInterface* channel = nullptr;
    voraStreamer* streamer = nullptr;
    voraStreamer* audioStreamer = nullptr;
    teskConfig config;
    int glFormat = 6407;
    int glInternalFormat = 4;
    int glType = 5121;
    int bytesPerPixel = 3;
    std::atomic<bool> running{false};
    int frameBytes = 0;
    int winID = -1;
    std::deque<voraMessage> appMsgQueue;
    std::deque<std::string> widgetEventQueue;
    voraDoubleBuf* doubleBuf = nullptr;
    int slavesToWait = 0;
    int connDoneCount = 0;
    bool networkDone = false;
    voraTimer perfTimer;
    double fps = 0;
    double bandwidth = 0;
    double aggBandwidth = 0;
    int reportCountdown = 0;
    int perfInterval = 0;
    pthread_mutex_t queueMutex;
    pthread_cond_t queueCond;
    voraSyncServer* syncServer = nullptr;
    syncGroup* appSyncGroup = nullptr;
    // Target frame rate from the wall manager; -1 hands on every frame.
    int frameSkip = -1;
    int skipCounter = 0;
    pthread_mutex_t skipMutex;
    pthread_t msgThreadID = 0;
    appUI* ui = nullptr;

    // The tesk a shared copy streams for; null for an application's own tesk.
    tesk* shareSource = nullptr;

  private:
    int chooseBlockSize();
    void chooseGLFormat();
    int settleImageGeometry();
    int checkRegistrationFields();
    int sendRegistration(bool fromInit);
    int registrationBandwidth();
    void resendFrame();
    void sendPerfReport(double aggregate, double framesPerSecond);
    void noteReport(int node, double nodeBandwidth);
    void closeReportCycle();
    void pollNodes();

    bool initDone = false;
    std::atomic<bool> quitPending{false};
    bool registered = false;
    // Share of a frame owed to the display while the wall manager paces the stream.
    double skipCredit = 0;
    pthread_mutex_t sendMutex;
    // Guards the node connections, which both threads write to.
    pthread_mutex_t nodeMutex;
    // Nodes (by connection index; -1 is this node) heard from in the current report cycle
    // and among the registrations.
    std::set<int> reportedNodes;
    std::set<int> registeredNodes;
};

// Takes no arguments and returns 1; lets a loader find the library.
extern "C" int findvora();

#endif
