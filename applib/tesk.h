// The application object: one per node of an application. It registers the application
// with the wall manager (or the bridge, or its master node), streams the frames drawn into
// its buffer, runs the control-message thread and queues the application's own messages.
// Threads: the application's thread calls init, getBuffer, swapBuffer, checkMsg (widget
// callbacks run there), the send operations and shutdown; the message thread (msgThread)
// reads and routes control messages, talks to the other nodes and sends the reports.
#ifndef TESK_H
#define TESK_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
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
    // Written by the message thread (30102), read by the application's thread.
    std::atomic<int> winID{-1};
    std::deque<voraMessage> appMsgQueue;
    std::deque<std::string> widgetEventQueue;
    voraDoubleBuf* doubleBuf = nullptr;
    int slavesToWait = 0;
    int connDoneCount = 0;
    std::atomic<bool> networkDone{false};
    voraTimer perfTimer;
    double fps = 0;
    double bandwidth = 0;
    double aggBandwidth = 0;
    int reportCountdown = 0;
    int perfInterval = 0;
    // Guards appMsgQueue and widgetEventQueue (the message thread queueing against the
    // application's thread in checkMsg, which waits on queueCond for an entry).
    std::mutex queueMutex;
    std::condition_variable queueCond;
    voraSyncServer* syncServer = nullptr;
    syncGroup* appSyncGroup = nullptr;
    // Target frame rate from the wall manager; -1 hands on every frame.
    int frameSkip = -1;
    int skipCounter = 0;
    // Guards frameSkip, skipCounter and skipCredit (the message thread's 30105 against the
    // application's thread in swapBuffer).
    std::mutex skipMutex;
    pthread_t msgThreadID = 0;
    appUI* ui = nullptr;

    // The tesk a shared copy streams for; null for an application's own tesk.
    tesk* shareSource = nullptr;

  private:
    // Handlers of parseMessage, one per code; those that can fail return 0 or -1.
    int nodeRegistered(int node, const char* text);
    void shutdownOrder();
    void nodeConnected();
    void nodeReport(int node, const char* text);
    void checkLatency();
    void streamInfo(const char* text);
    int connectToReceivers(int code, const char* text);
    int initMessage(const char* text);
    void perfInfoRequest(const char* text);
    void stopPerfInfo();
    void frameRateOrder(const char* text);
    void flipWindow();
    void resendOrder();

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
    // One message at a time on the control channel: the application's thread and the
    // message thread both send.
    std::mutex sendMutex;
    // Guards the channel's node connections (the message thread's polls and forwards
    // against the application's thread's shutdown, which writes to every node).
    std::mutex nodeMutex;
    // Nodes (by connection index; -1 is this node) heard from in the current report cycle
    // and among the registrations.
    std::set<int> reportedNodes;
    std::set<int> registeredNodes;
};

// Takes no arguments and returns 1; lets a loader find the library.
extern "C" int findvora();

#endif
