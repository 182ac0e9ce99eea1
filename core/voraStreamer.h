// Abstract pixel stream sender: opens the transport, connects to every receiver of the
// list with the 128-byte registration text, applies queued stream layouts on the network
// thread and paces frames. The block streamer and the bridge's re-streamer derive from it.
// Threads: the owner's message thread queues layouts (enqueMsg) and shuts down; the
// network thread connects, takes the layouts and streams the frames.
#ifndef VORA_STREAMER_H
#define VORA_STREAMER_H

#include <pthread.h>

#include <atomic>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "streamGroup.h"
#include "streamPortProbe.h"
#include "streamProtocol.h"
#include "streamerConfig.h"
#include "voraTimer.h"
#include "voraToken.h"

class voraBlockPartition;
class voraDoubleBuf;

// One receiver of the list.
struct rcvInfo {
    // The transport's receiver index; negative when the connection failed.
    int connIdx = -1;
    // The receiver's global display-node index.
    int nodeID = 0;
    // A block went to this receiver since the last layout.
    bool served = false;
    // Where the receiver listens, for connecting again after it was lost.
    std::string address;
    int port = -1;
    // Bytes of one frame for this receiver under the current layout.
    int frameBytes = 0;
    // Connection attempts still due after the last layout, the next one's time (us of
    // the streamer's clock) and the wait after it.
    int attemptsLeft = 0;
    double nextAttemptUS = 0.0;
    double retryWaitUS = 0.0;
    // The attempt in flight: its start and the probe of the receiver's port that must
    // answer before the transport connects; null between attempts.
    double attemptStartUS = 0.0;
    std::unique_ptr<streamPortProbe> probe;
};

class voraStreamer
{
  public:
    // Bytes of the registration text on the wire.
    static const int REG_MSG_SIZE = VORA_REG_MSG_SIZE;
    // Largest receiver count a list may announce (display nodes of one window).
    static const int MAX_RECEIVERS = 1024;

    voraStreamer();
    virtual ~voraStreamer();
    voraStreamer(const voraStreamer&) = delete;
    voraStreamer& operator=(const voraStreamer&) = delete;

    // Body of the network thread: until running is cleared, take frames, apply queued
    // layouts, send.
    virtual int streamLoop() = 0;
    // Applies one stream layout text; 0 or -1.
    virtual int reconfigureStreams(char* text);
    // Connects to every receiver of the rest of a receiver list; 0, or -1 for a list that
    // does not hold what it announces.
    virtual int connectToRcv(voraToken& list, bool withPorts);
    virtual int setupBlockPool() { return 0; }
    // Opens the transport for a receiver list (30101, or 30109 with a port per receiver),
    // connects and starts the network thread; 0, or -1 (bad list, settings that cannot
    // stream, a transport that cannot open, or a network thread that cannot start).
    virtual int initNetworks(char* list, bool withPorts);
    virtual voraDoubleBuf* getDoubleBuffer() { return nullptr; }
    virtual int regeneratePixelBlocks() { return 0; }
    virtual int setNwConfig(voraNwConfig& cfg);
    virtual int shutdown();

    // Queues a copy of a layout text for the network thread; the first one opens the
    // thread's start gate. 0, or -1 for a null text.
    int enqueMsg(const char* text);
    // Oldest queued layout text (the caller frees it with delete[]), or null.
    char* dequeMsg();
    // Frame pacing: sleeps until at most 10% of the interval early.
    void checkInterval();
    // Writes the registration text for the current settings into buf (128 bytes); 0, or
    // -1 when it would not fit.
    int formatRegistration(char* buf, int size);
    // Receivers whose connection succeeded.
    int connectedReceivers() const;
    // A receiver whose connection failed: closes it and goes on without it; it is
    // connected again after the next layout.
    void dropReceiver(int receiver);
    // Connects receivers that were lost or never reached once their attempt is due; on
    // the network thread, between frames. Never waits on a receiver: an attempt probes the
    // port and is looked at again by the next call, and the transport connects only once
    // the port answered. The receivers connected.
    int reconnectReceivers();

    static void* nwThread(void* streamer);

    streamerConfig config;
    streamProtocol* nwObj = nullptr;
    voraNwConfig nwCfg;
    int winID = 0;
    int activeRcvNum = 0;
    int rcvNum = 0;
    std::atomic<bool> running{true};
    std::vector<rcvInfo> rcvTable;
    streamGroup layout;
    bridgeStreamGroup bridgeLayout;
    voraBlockPartition* partition = nullptr;
    int blockBytes = 0;
    // Counted by the network thread, read and reset by the report on the message thread.
    std::atomic<uint64_t> bytesSent{0};
    int frameID = 1;
    int configID = 0;
    bool firstMsg = true;
    // Guards msgQueue, firstMsg and gateOpen (the owner's message thread queueing layouts
    // against the network thread taking them); the network thread waits on gateCond.
    std::mutex msgMutex;
    std::deque<char*> msgQueue;
    voraTimer timer;
    std::atomic<int> framesStreamed{0};
    double interval = 1000000.0 / 30;
    double lag = 0.0;
    pthread_t nwThreadID{};
    // The network thread was started (and not yet joined).
    bool nwThreadStarted = false;

  protected:
    // Waits until the first layout is queued or running is cleared.
    void waitForGate();
    // Lets the network thread start without a queued layout (streams whose layouts come
    // from elsewhere).
    void openGate();
    // Joins the network thread if it runs; for the subclasses' shutdown.
    void joinNetworkThread();

  private:
    int checkStreamSettings();
    // Counts a failed attempt of a receiver and schedules its next one.
    void attemptFailed(int receiver);
    // Attempts after each layout for a receiver that is not connected: about 12 s in all,
    // so a display node that is starting again is reached while it opens its listener.
    static const int RECONNECT_ATTEMPTS = 8;
    // Each failed attempt doubles the wait, from this to at most 2 s.
    static constexpr double FIRST_RETRY_WAIT_US = 250000.0;
    static constexpr double LAST_RETRY_WAIT_US = 2000000.0;

    // Start gate: opened by the first enqueMsg, waited for by the network thread.
    std::condition_variable gateCond;
    bool gateOpen = false;
};

#endif
