// JACK client and server start. The process callback cuts a period longer than the
// buffers to their size, takes no lock and allocates nothing.
#include "JackAudioInterface.h"

#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace ruv
{
const char* const JackAudioInterface::jackdPath = "/usr/bin/jackd";

namespace
{
const uint32_t allowedRates[] = {22050, 32000, 44100, 48000, 88200, 96000, 192000};
const uint32_t smallestBuffer = 16;
const uint32_t largestBuffer = 8192;

void sleepMs(int ms)
{
    timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

void silentJackError(const char*) {}
void stderrJackError(const char* text) { fprintf(stderr, "%s\n", text); }
}  // namespace

JackAudioInterface::JackAudioInterface(uint32_t numChannels, uint32_t bufferSize, uint32_t sampleRate, const char* name)
    : KivAudioInterface(numChannels, bufferSize, sampleRate), clientName(name ? name : "")
{
}

JackAudioInterface::~JackAudioInterface() { stop(); }

bool JackAudioInterface::isAllowedSampleRate(uint32_t rate)
{
    for (uint32_t allowed : allowedRates)
        if (rate == allowed)
            return true;
    return false;
}

bool JackAudioInterface::isAllowedBufferSize(uint32_t size)
{
    return size >= smallestBuffer && size <= largestBuffer && (size & (size - 1)) == 0;
}

bool JackAudioInterface::serverAnswers()
{
    jack_status_t status;
    jack_client_t* probe = jack_client_open("test", JackNoStartServer, &status);
    if (!probe)
        return false;
    jack_client_close(probe);
    return true;
}

bool JackAudioInterface::jack_server_is_running()
{
    printf("\nTesting if JACK server is running.\n*Please ignore any JACK failure messages printed to the "
           "console.*\n");
    fflush(stdout);
    bool running = serverAnswers();
    printf("Finished testing if JACK server is running.\n*You can pay attention to JACK console messages again.*\n\n");
    fflush(stdout);
    return running;
}

pid_t JackAudioInterface::start_jack(uint32_t sampleRate, uint32_t bufferSize)
{
    if (!isAllowedSampleRate(sampleRate) || !isAllowedBufferSize(bufferSize)) {
        qWarning("JackAudioInterface::start_jack() refusing sample rate %u, buffer size %u", sampleRate, bufferSize);
        return -1;
    }
    // Everything the child needs is built before the fork: it only calls execv and _exit.
    char driver[64], rate[64], period[64];
    snprintf(driver, sizeof driver, "-d%s", "dummy");
    snprintf(rate, sizeof rate, "-r%u", sampleRate);
    snprintf(period, sizeof period, "-p%u", bufferSize);
    char program[] = "jackd";
    char* const argv[] = {program, driver, rate, period, nullptr};
    static const char execFailed[] = "JackAudioInterface::start_jack() execv failed\n";
    pid_t child = fork();
    if (child < 0) {
        perror("JackAudioInterface::start_jack() Couldn't fork to start jackd");
        return -1;
    }
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec in a threaded process.
        execv(jackdPath, argv);
        if (write(STDERR_FILENO, execFailed, sizeof execFailed - 1) < 0) {
        }
        _exit(127);
    }
    // Poll until the new server answers, the child ends, or the wait runs out.
    jack_set_error_function(silentJackError);
    const int stepMs = 50;
    for (int waited = 0; waited <= serverStartWaitMs; waited += stepMs) {
        int status = 0;
        pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            qWarning("JackAudioInterface::start_jack() jackd ended before it answered (status %d)", status);
            jack_set_error_function(stderrJackError);
            return -1;
        }
        if (serverAnswers()) {
            jack_set_error_function(stderrJackError);
            return child;
        }
        sleepMs(stepMs);
    }
    jack_set_error_function(stderrJackError);
    qWarning("JackAudioInterface::start_jack() jackd did not answer within %d ms", serverStartWaitMs);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return -1;
}

bool JackAudioInterface::go()
{
    if (client)
        return false;
    if (!jack_server_is_running() && start_jack(sampleRate, bufferSize) < 0) {
        qWarning("JackAudioInterface::start: Couldn't start JACK server");
        return false;
    }
    jack_status_t status;
    client = jack_client_open(clientName.c_str(), jack_options_t(JackUseExactName | JackNoStartServer), &status);
    if (!client) {
        qWarning("JackAudioInterface::open_jack_client(): jack_client_open() failed, status = 0x%2.0x",
                 unsigned(status));
        if (status & JackServerFailed)
            qWarning("JackAudioInterface::open_jack_client(): Unable to connect to JACK server");
        qWarning("JackAudioInterface::start Couldn't open JACK client");
        return false;
    }
    if (status & JackNameNotUnique)
        qWarning("JackAudioInterface::open_jack_client(): unique client name `%s' assigned",
                 jack_get_client_name(client));
    uint32_t serverBuffer = jack_get_buffer_size(client);
    uint32_t serverRate = jack_get_sample_rate(client);
    if (serverBuffer != bufferSize || serverRate != sampleRate) {
        qWarning("JackAudioInterface::start ERROR: JACK is running with incorrect parameters: sample rate = %u, "
                 "buffer size = %u",
                 serverRate, serverBuffer);
        return false;
    }
    jack_set_buffer_size_callback(client, jack_buffer_size_changed, this);
    jack_set_process_callback(client, jack_process, this);
    jack_set_sample_rate_callback(client, jack_sample_rate_changed, this);
    jack_on_shutdown(client, jack_shutdown, this);
    return jack_activate(client) == 0;
}

void JackAudioInterface::unregisterPorts(std::vector<jack_port_t*>& made)
{
    for (jack_port_t* port : made)
        if (port)
            jack_port_unregister(client, port);
    made.clear();
}

bool JackAudioInterface::stop()
{
    if (!client)
        return true;
    jack_deactivate(client);
    ports.store(nullptr);
    unregisterPorts(portStore);
    if (jack_client_close(client) == 0)
        client = nullptr;
    return true;
}

uint32_t JackAudioInterface::serverSampleRate() { return client ? jack_get_sample_rate(client) : 0; }

bool JackAudioInterface::setPhysicalInputs(const int* capturePorts)
{
    if (!client || !capturePorts)
        return false;
    if (ports.load()) {
        qWarning("JackAudioInterface::SetPhysicalInputs ERROR: physical inputs are already set");
        return false;
    }
    const char** capture =
        jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput);
    uint32_t captureCount = 0;
    while (capture && capture[captureCount])
        ++captureCount;
    jack_free(capture);
    if (captureCount < numChannels) {
        qWarning("JackAudioInterface::SetPhysicalInputs ERROR: %u capture ports for %u channels", captureCount,
                 numChannels);
        return false;
    }
    std::vector<jack_port_t*> made;
    for (uint32_t i = 0; i < numChannels; ++i) {
        char portName[64], source[64];
        snprintf(portName, sizeof portName, "input_%u", i + 1);
        jack_port_t* port = jack_port_register(client, portName, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (!port) {
            qWarning("JackAudioInterface::SetPhysicalInputs ERROR: couldn't register port %s", portName);
            unregisterPorts(made);
            return false;
        }
        made.push_back(port);
        snprintf(source, sizeof source, "system:capture_%d", capturePorts[i]);
        const char* destination = jack_port_name(port);
        int result = jack_connect(client, source, destination);
        if (result == EEXIST) {
            qWarning("JackAudioInterface::SetPhysicalInputs WARNING: %s and %s were already connected", source,
                     destination);
        } else if (result != 0) {
            qWarning("JackAudioInterface::SetPhysicalInputs ERROR: couldn't connect %s to %s", source, destination);
            unregisterPorts(made);
            return false;
        }
    }
    portStore = made;
    ports.store(portStore.data());
    return true;
}

int JackAudioInterface::jack_process(jack_nframes_t frames, void* arg)
{
    JackAudioInterface* self = static_cast<JackAudioInterface*>(arg);
    // A server period longer than the buffers is cut to their size.
    const uint32_t n = frames < self->bufferSize ? frames : self->bufferSize;
    jack_port_t** inputs = self->ports.load();
    if (!self->callback)
        return 0;
    if (!inputs) {
        self->callback(self->numChannels, n, nullptr, nullptr, self->userData);
        return 0;
    }
    for (uint32_t c = 0; c < self->numChannels; ++c) {
        const float* source = inputs[c] ? static_cast<const float*>(jack_port_get_buffer(inputs[c], frames)) : nullptr;
        if (source)
            memcpy(self->inputBuffers[c], source, n * sizeof(float));
        else
            memset(self->inputBuffers[c], 0, n * sizeof(float));
    }
    self->callback(self->numChannels, n, self->inputBuffers, nullptr, self->userData);
    return 0;
}

int JackAudioInterface::jack_sample_rate_changed(jack_nframes_t rate, void*)
{
    qWarning("JackAudioInterface::jack_sample_rate_changed() WARNING: JACK sample rate changed to %u/sec", rate);
    return 0;
}

int JackAudioInterface::jack_buffer_size_changed(jack_nframes_t size, void*)
{
    qWarning("JackAudioInterface::jack_buffer_size_changed() WARNING: JACK buffer size changed to %u/sec", size);
    return 0;
}

void JackAudioInterface::jack_shutdown(void*)
{
    qWarning("JackAudioInterface::jack_shutdown() JACK server shut down...");
}
}  // namespace ruv
