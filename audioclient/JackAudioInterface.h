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

    // True when a JACK server answers (prints the banner around the probe).
    static bool jack_server_is_running();
    // Starts "jackd -ddummy -r<rate> -p<size>" and waits until it answers: its process id,
    // or -1 (a refused rate or size, a failed fork or exec, a server that exits or stays
    // silent; a child that ended is reaped).
    static pid_t start_jack(uint32_t sampleRate, uint32_t bufferSize);
    static bool isAllowedSampleRate(uint32_t sampleRate);
    static bool isAllowedBufferSize(uint32_t bufferSize);

    const std::string& getClientName() const { return clientName; }
    jack_client_t* getClient() const { return client; }

  private:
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
