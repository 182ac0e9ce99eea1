// Starts jackd with the dummy driver for one test and polls "jack_wait -c" until the
// server answers under the test's private name.
#include "voraJackServer.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace
{
const char* const jackdProgram = "/usr/bin/jackd";
const char* const jackWaitProgram = "/usr/bin/jack_wait";
std::atomic<int> serverCounter{0};
}  // namespace

voraJackServer::voraJackServer()
{
    serverName = "vora_test_" + std::to_string(getpid()) + "_" + std::to_string(serverCounter++);
    setenv("JACK_DEFAULT_SERVER", serverName.c_str(), 1);
}

voraJackServer::~voraJackServer() { stop(); }

bool voraJackServer::available() { return access(jackdProgram, X_OK) == 0 && access(jackWaitProgram, X_OK) == 0; }

bool voraJackServer::answers()
{
    voraChildProcess probe;
    if (probe.start(jackWaitProgram, {"-c"}, {"JACK_DEFAULT_SERVER=" + serverName}) != 0)
        return false;
    if (probe.waitExit(5000) < 0)
        return false;
    std::string text = probe.stdoutText();
    return text.find("running") != std::string::npos && text.find("not running") == std::string::npos;
}

bool voraJackServer::start(int sampleRate, int period, int captureChannels)
{
    std::vector<std::string> args = {"-d", "dummy",
                                     "-r", std::to_string(sampleRate),
                                     "-p", std::to_string(period),
                                     "-C", std::to_string(captureChannels)};
    if (server.start(jackdProgram, args, {"JACK_DEFAULT_SERVER=" + serverName}) != 0)
        return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!server.running())
            return false;
        if (answers())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void voraJackServer::stop()
{
    if (server.running())
        server.stop(15);
}
