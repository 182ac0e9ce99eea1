// The bridge master's audio relay: listens for applications' audio streams and, per
// application instance, sends every received audio block on to the audio receivers of each
// wall that shows the application.
#ifndef VORA_AUDIO_BRIDGE_H
#define VORA_AUDIO_BRIDGE_H

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rcvSharedData.h"
#include "voraBlock.h"
#include "voraNwConfig.h"

class messageInterface;
class streamProtocol;

// Largest audio buffer a registration may ask for: a second of eight channels of float
// samples at 192 kHz is about 6 MB.
#define VORA_AUDIO_MAX_BUFFER (8 * 1024 * 1024)
// Receivers one wall's text may list.
#define VORA_AUDIO_MAX_RECEIVERS 64

// One instance's relay. Threads: the main thread adds the stream and receivers and closes
// them; the stream thread receives and sends. receivers is guarded by receiverLock.
class voraAudioDup
{
  public:
    explicit voraAudioDup(int instID);
    // Stops the stream and closes every receiver.
    ~voraAudioDup();
    voraAudioDup(const voraAudioDup&) = delete;
    voraAudioDup& operator=(const voraAudioDup&) = delete;

    // The application's audio connection (its registration text and transport); connects the
    // receivers known so far and starts the stream thread. 0, or -1 for a registration out
    // of range or a thread that cannot start.
    int addStream(const char* text, streamProtocol* transport);
    // A wall's receivers (30107 text: port, count, count pairs of address and node, window
    // id). 0, or -1 for a text that does not hold what it announces.
    int addReceiver(const char* text, int wall);
    int shutdownStreams(int wall);
    int shutdownAllStreams();

    // Bytes per sample of a sample format (0 float32, 1 int16, 2 int8, 3 uint8).
    static int bytesPerSample(int format);

  private:
    struct receiver {
        std::string address;
        int nodeID = 0;
        int port = 0;
        int wall = 0;
        int rcvID = -1;
        bool connected = false;
        bool failed = false;  // a send failed: it is not tried again
    };
    static void* streamThread(void* self);
    void streamLoop();
    void connectReceiver(receiver& target);
    std::string registrationFor(int windowID) const;

    // The instance it belongs to; not read by the relay itself.
    [[maybe_unused]] int instID;
    int streamID = -1;
    streamProtocol* transport = nullptr;
    std::atomic<bool> active{false};
    std::atomic<bool> stopFlag{false};
    voraAudioBlock block;
    int values[12] = {};
    // Guards receivers (main thread against the stream thread).
    std::mutex receiverLock;
    std::vector<receiver> receivers;
    pthread_t thread{};
    bool threadStarted = false;
};

// Master only. Threads: the main thread calls everything; one connection thread per
// transport posts EVENT_AUDIO_CONNECTION.
class voraAudioBridge
{
  public:
    voraAudioBridge(const char* masterIP, int audioPort, messageInterface* channel, bridgeSharedData* shared);
    ~voraAudioBridge();
    voraAudioBridge(const voraAudioBridge&) = delete;
    voraAudioBridge& operator=(const voraAudioBridge&) = delete;

    // Creates the instance's relay and tells the application where to send (30107). 0, -1.
    int startAudioStream(int instID, int appClientID);
    // A new audio connection (EVENT_AUDIO_CONNECTION): to its instance's relay. 0, -1.
    int initStreams(const char* text, streamProtocol* transport);
    int duplicate(int instID, const char* text, int wall);
    int shutdownStreams(int instID, int wall);
    int shutdownDup(int instID);
    // Whether both listeners opened.
    bool isListening() const { return !stopFlag.load(); }

  private:
    struct threadArgs {
        voraAudioBridge* owner;
        streamProtocol* transport;
    };
    static void* nwCheckThread(void* args);
    voraAudioDup* dupAt(int instID);

    std::unique_ptr<streamProtocol> tcpObj;
    std::unique_ptr<streamProtocol> udpObj;
    voraNwConfig nwCfg;
    int audioPort;
    std::atomic<bool> stopFlag{false};
    messageInterface* msgInf;
    bridgeSharedData* shared;
    char masterIP[128] = "";
    std::unique_ptr<voraAudioDup> dups[100];
    std::vector<pthread_t> threads;
    std::vector<std::unique_ptr<threadArgs>> args;
};

#endif
