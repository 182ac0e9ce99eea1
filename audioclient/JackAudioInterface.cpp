// JACK client and server start. The process callback cuts a period longer than the
// buffers to their size, takes no lock and allocates nothing.
#include "JackAudioInterface.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <iterator>
#include <vector>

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

// How often serverAnswers tries, and its pauses after each kind of failure.
const int probeTries = 10;
const int unreachableTries = 3;
const int unreachablePauseMs = 50;
const int failedPauseMs = 100;

jack_client_t* openTestClient(jack_status_t* status) { return jack_client_open("test", JackNoStartServer, status); }

// The descriptor numbers open in this process (by their names in /proc/self/fd; none of
// them is touched), sorted.
std::vector<int> openDescriptors()
{
    std::vector<int> open;
    DIR* fds = opendir("/proc/self/fd");
    while (dirent* entry = fds ? readdir(fds) : nullptr)
        if (entry->d_name[0] != '.' && atoi(entry->d_name) != dirfd(fds))
            open.push_back(atoi(entry->d_name));
    if (fds)
        closedir(fds);
    std::sort(open.begin(), open.end());
    return open;
}

// 1 when one of the sockets among fds leads to process pid (the far end's process as the
// kernel noted it when the two connected), 0 when they lead elsewhere, -1 when none shows
// a far end.
int socketsLeadTo(const std::vector<int>& fds, pid_t pid)
{
    int leads = -1;
    for (int fd : fds) {
        ucred peer = {};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0)
            continue;
        if (peer.pid == pid)
            return 1;
        leads = 0;
    }
    return leads;
}

void silentJackError(const char*) {}
void stderrJackError(const char* text) { fprintf(stderr, "%s\n", text); }
}  // namespace

jack_client_t* (*JackAudioInterface::openProbeClient)(jack_status_t*) = openTestClient;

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

JackAudioInterface::Probe JackAudioInterface::probeOnce(pid_t child, bool* fromChild)
{
    // Only the descriptors the open adds are looked at: the others may be other threads'.
    std::vector<int> before;
    if (fromChild)
        before = openDescriptors();
    jack_status_t status = jack_status_t(0);
    jack_client_t* probe = openProbeClient(&status);
    if (!probe) {
        // Only "could not connect" and nothing else means that no server is there to reach.
        const unsigned bits = unsigned(status);
        if ((bits & JackServerFailed) && (bits & ~unsigned(JackFailure | JackServerFailed)) == 0)
            return Probe::unreachable;
        return Probe::failed;
    }
    if (fromChild) {
        // The probe's connection leads to the server's process; when none of its sockets
        // shows a far end there is no telling, and the answer is taken as the child's.
        std::vector<int> after = openDescriptors(), added;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
        *fromChild = socketsLeadTo(added, child) != 0;
    }
    jack_client_close(probe);
    return Probe::answered;
}

bool JackAudioInterface::serverAnswers()
{
    // A server that is there can fail an open while it is busy. A failure that reached a
    // server is tried again for up to about a second; "no server to reach" only after three
    // in a row, so the path without a server waits 100 ms more.
    int unreachable = 0;
    for (int tries = 0; tries < probeTries; ++tries) {
        Probe found = probeOnce();
        if (found == Probe::answered)
            return true;
        if (found == Probe::unreachable) {
            if (++unreachable >= unreachableTries)
                return false;
        } else {
            unreachable = 0;
        }
        sleepMs(found == Probe::unreachable ? unreachablePauseMs : failedPauseMs);
    }
    return false;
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
    // Poll until the new server answers, the child ends, or the wait runs out. A second
    // jackd ends by itself when a server already runs under the name ("server already
    // active"), and the running one may answer the poll before it does: an answer counts
    // as the child's only when the probe's connection leads to the child.
    jack_set_error_function(silentJackError);
    const int stepMs = 50;
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited <= serverStartWaitMs; waited += stepMs) {
        if (waitpid(child, &status, WNOHANG) == child) {
            ended = true;
            break;
        }
        bool fromChild = false;
        if (probeOnce(child, &fromChild) == Probe::answered && fromChild) {
            jack_set_error_function(stderrJackError);
            return child;
        }
        sleepMs(stepMs);
    }
    if (ended) {
        qWarning("JackAudioInterface::start_jack() jackd ended before it answered (status %d)", status);
    } else {
        qWarning("JackAudioInterface::start_jack() jackd did not answer within %d ms", serverStartWaitMs);
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
    }
    // The child is gone. Another server that answers is used instead: 0 says so without
    // naming a process that has ended.
    bool another = serverAnswers();
    jack_set_error_function(stderrJackError);
    if (!another)
        return -1;
    qWarning("JackAudioInterface::start_jack() another JACK server answers; using it");
    return 0;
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
