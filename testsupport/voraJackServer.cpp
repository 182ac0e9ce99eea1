// Starts jackd with the dummy driver for one test and polls "jack_wait -c" until the
// server answers under the test's private name.
#include "voraJackServer.h"

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace
{
const char* const jackdProgram = "/usr/bin/jackd";
const char* const jackWaitProgram = "/usr/bin/jack_wait";
// What jackd says when the machine's table of servers is full.
const char* const tableFull = "Too many servers already active";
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
    // JACK keeps one table of servers for the whole machine (eight places); tests of other
    // worktrees may fill it for a while, so a start refused for that is tried again.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < giveUp) {
        if (server.start(jackdProgram, args, {"JACK_DEFAULT_SERVER=" + serverName}) != 0)
            return false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool ended = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!server.running()) {
                ended = true;
                break;
            }
            if (answers())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!ended) {
            server.stop(15);
            return false;
        }
        if (output().find(tableFull) == std::string::npos)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(500 + (getpid() % 7) * 100));
    }
    return false;
}

void voraJackServer::stop()
{
    if (server.running())
        server.stop(15);
    removeLeftovers(serverName);
}

void voraJackServer::removeLeftovers(const std::string& name)
{
    // Clients still open when their server ended leave their semaphores behind.
    const std::string mark = "_" + name + "_";
    DIR* shm = opendir("/dev/shm");
    while (dirent* entry = shm ? readdir(shm) : nullptr) {
        std::string file = entry->d_name;
        if (file.rfind("jack_sem.", 0) == 0 && file.find(mark) != std::string::npos)
            unlink(("/dev/shm/" + file).c_str());
    }
    if (shm)
        closedir(shm);
}
