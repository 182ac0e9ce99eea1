// ruv::VoraAudioClient: makes one audio source known to the external audio manager over a
// TCP control connection, streams its sound there over RTP (with RTCP sender reports) from
// a JACK audio interface, and reports position, volume, mute, solo, delay and type.
#ifndef VORA_AUDIO_CLIENT_H
#define VORA_AUDIO_CLIENT_H

#include "KivAudioInterface.h"
#include "OscFrameReader.h"
#include "OscMessage.h"
#include "RuvProtocol.h"

#include <QObject>
#include <QTcpSocket>

#include <atomic>
#include <list>
#include <memory>
#include <vector>

class RtpSender;

namespace ruv
{
// Result codes of the client's operations.
enum VoraAudioResult {
    VORA_AUDIO_DONE = 0,            // done (setType: also when the type is already in force)
    VORA_AUDIO_NOT_CONFIRMED = 1,   // the manager refused the registration or type change
    VORA_AUDIO_NOT_REGISTERED = 2,  // the source is not registered
    VORA_AUDIO_SEND_FAILED = 3,     // a message could not be sent, or the reply could not be read
    VORA_AUDIO_NO_MANAGER = 4,      // no connection to the manager, or no reply within the time-out
    VORA_AUDIO_REFUSED = 5          // already registered, no manager address, or no physical inputs
};

// The application's source of samples: fills one buffer of frames floats per channel;
// false reports a failure (the period then goes out as silence). Runs on the audio thread:
// it must not block or allocate.
typedef bool (*VoraAudioCallback)(unsigned int channels, unsigned int frames, float** buffers, void* userData);

// Call start, setType, the senders, setPhysicalInputs and the destructor from one thread at
// a time (the client takes no lock); setAudioCallback may be called while audio runs. The
// audio callback runs on the JACK process thread.
class VoraAudioClient : public QObject
{
    Q_OBJECT
  public:
    // Unregistered, 1 channel, type basic, no name or manager address.
    VoraAudioClient();
    // Unregistered; runs init with these values.
    VoraAudioClient(unsigned int numChannels, VoraAudioType type, const char* name, const char* ruvIP, quint16 ruvPort,
                    quint16 replyPort);
    // Unregisters (flushed before the socket closes), stops the audio and frees everything.
    ~VoraAudioClient() override;

    // 5 while registered; else stores the values (texts copied) and makes sure the process
    // has a Qt application object; 0.
    int init(unsigned int numChannels, VoraAudioType type, const char* name, const char* ruvIP, quint16 ruvPort,
             quint16 replyPort);
    // Connects and registers the source at that place on the wall, waiting at most timeoutMs
    // for the connection and again for the reply: 0, 1, 3, 4 or 5.
    int start(int x, int y, int width, int height, int depth, unsigned int timeoutMs);
    // Asks for another source type: 0 (also when already in force), 1, 2, 3 or 4.
    int setType(VoraAudioType newType, unsigned int timeoutMs);

    // Each returns 2 when unregistered, 3 when the message cannot be sent, else 0.
    int setPosition(int x, int y, int width, int height, int depth);
    int setVolume(float volume);
    int setGlobalVolume(float volume);
    int setMute(bool mute);
    int setGlobalMute(bool mute);
    int setSolo(bool solo);
    int setDelay(float delay);

    // From the next period on, callback supplies the samples; the pair is handed over as one.
    void setAudioCallback(VoraAudioCallback callback, void* userData);
    // Connects the JACK capture ports with these numbers (from 1, one per channel) to the
    // source's inputs: 2 unregistered, 0 done, 5 when they cannot be connected.
    int setPhysicalInputs(const int* capturePorts);

    // The id the manager gave, -1 while unregistered.
    int getId() const { return id; }
    bool isRegistered() const { return id >= 0; }
    VoraAudioType getType() const { return VoraAudioType(type); }
    quint16 getReplyPort() const { return replyPort; }
    unsigned int getNumChannels() const { return numChannels; }
    // The sample rate and buffer size the manager confirmed; 0 while unregistered.
    int getSampleRate() const { return id >= 0 ? sampleRate : 0; }
    unsigned int getBufferSize() const { return id >= 0 ? bufferFrames : 0; }

  public slots:
    // Acts on one reply of the manager; owns and deletes message.
    void handleOscMessage(OscMessage* message, const char* sender);

  private:
    enum class Pending { None, Register, Type };
    struct CallbackPair {
        VoraAudioCallback callback;
        void* userData;
    };

    int sendMessage(OscMessage& message);
    // Sends a setting that waits for no answer: 0, or 3 with a warning.
    int sendSetting(OscMessage& message);
    // Reads and drops what came before a request is sent.
    void dropStaleReplies();
    // Reads replies until one answers the pending request or the time-out ends: 0 answered,
    // 3 only unreadable bytes came, 4 nothing came.
    int awaitReply(Pending request, unsigned int timeoutMs, const char* operation);
    // Reads what the socket holds now and handles every whole message; false when a frame
    // did not parse.
    bool read_from_socket();
    void handle_regconfirm(int newId, int sampleRate, int bufferSize, int basePort);
    void sendUnregister(int sourceId);
    void releaseAudio();
    // The interface's callback: one period on the audio thread.
    static bool interfaceCallback(unsigned int channels, unsigned int frames, float** inputs, float** outputs,
                                  void* userData);
    bool send_audio(unsigned int channels, unsigned int frames, float** inputs);

    unsigned int numChannels = 1;
    int type = VORA_AUDIO_BASIC;
    int id = -1;
    QByteArray name;
    QByteArray ruvIP;
    quint16 ruvPort = 0;
    quint16 replyPort = 0;
    std::unique_ptr<QTcpSocket> socket;
    OscFrameReader partial;
    std::unique_ptr<KivAudioInterface> interface;
    std::unique_ptr<RtpSender> sender;
    // Every pair ever set stays alive until the destructor, so a period that loaded the old
    // pointer never reads freed memory; the audio thread only loads currentCallback.
    std::list<CallbackPair> callbacks;
    std::atomic<const CallbackPair*> currentCallback{nullptr};
    std::vector<std::vector<float>> channelStore;
    std::vector<float*> channelBuffers;
    unsigned int bufferFrames = 0;
    int sampleRate = 0;
    Pending pending = Pending::None;
    bool replyArrived = false;
};
}  // namespace ruv

#endif
