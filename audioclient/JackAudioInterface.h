// ruv::JackAudioInterface: a JACK client with input ports only. Its process callback copies
// each period of the connected capture ports into the interface's buffers and hands them to
// the callback; it can also start a JACK server of its own.
#ifndef JACK_AUDIO_INTERFACE_H
#define JACK_AUDIO_INTERFACE_H

#include "KivAudioInterface.h"

#include <jack/jack.h>
#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

namespace ruv
{
// go, stop and setPhysicalInputs run on the owner's thread, the process callback on JACK's.
class JackAudioInterface : public KivAudioInterface
{
  public:
    // The program started when no server runs (absolute: the search path is not consulted).
    static const char* const jackdPath;
    // How long start_jack waits for a new server to answer.
    static constexpr int serverStartWaitMs = 10000;

    JackAudioInterface(uint32_t numChannels, uint32_t bufferSize, uint32_t sampleRate, const char* clientName);
    ~JackAudioInterface() override;

    // Starts a server when none runs, opens the client (never letting JACK start another
    // server), checks the server's rate and buffer size and activates; true when active.
    bool go() override;
    // Deactivates, unregisters the ports and closes the client; true.
    bool stop() override;
    // The server's sample rate, 0 while there is no client.
    virtual uint32_t serverSampleRate();

    // Registers input_1.. and connects system:capture_<n> (n from capturePorts, one per
    // channel) to them; false without a client, with too few capture ports or when one
    // cannot be registered or connected (the ports made by this call are then unregistered).
    bool setPhysicalInputs(const int* capturePorts);

    static int jack_process(jack_nframes_t frames, void* interface);
    static int jack_sample_rate_changed(jack_nframes_t rate, void* interface);
    static int jack_buffer_size_changed(jack_nframes_t size, void* interface);
    static void jack_shutdown(void* interface);

    // True when a JACK server answers (prints the banner around the probe). A probe that
    // fails is tried again a few times: a busy server can fail one open, and taking that for
    // "no server" would start a second one beside it.
    static bool jack_server_is_running();
    // Starts "jackd -ddummy -r<rate> -p<size>" and waits until it answers: its process id.
    // 0 when the child is gone but another server answers (a second jackd ends by itself
    // beside a running one): there is no process of ours to name, and the caller goes on
    // with that server. -1 for a refused rate or size, a failed fork or exec, or a child
    // that exits or stays silent with no server answering. A child that ended is reaped.
    static pid_t start_jack(uint32_t sampleRate, uint32_t bufferSize);
    static bool isAllowedSampleRate(uint32_t sampleRate);
    static bool isAllowedBufferSize(uint32_t bufferSize);

    // How the probe opens its client ("test", never starting a server); tests put a stand-in
    // here that fails on purpose.
    static jack_client_t* (*openProbeClient)(jack_status_t* status);

    const std::string& getClientName() const { return clientName; }
    jack_client_t* getClient() const { return client; }

  private:
    // What one probe found: a server that answered, none to reach, or one reached that failed.
    enum class Probe { answered, unreachable, failed };
    // Opens and closes the probe client once; on an answer, fromChild (when given) tells
    // whether the server that answered is process child.
    static Probe probeOnce(pid_t child = 0, bool* fromChild = nullptr);
    static bool serverAnswers();
    void unregisterPorts(std::vector<jack_port_t*>& made);

    jack_client_t* client = nullptr;
    // Handed to the process callback with one store once every entry is set.
    std::atomic<jack_port_t**> ports{nullptr};
    std::vector<jack_port_t*> portStore;
    std::string clientName;
};
}  // namespace ruv

#endif
