// Starts jackd with the dummy driver for one test and polls "jack_wait -c" until the
// server answers under the test's private name.
//
// JACK's table of servers holds eight for the whole machine and frees the place of a server
// that did not end cleanly only when a server of the same name starts again. So the names
// come from a small pool, each held by one test at a time through a lock file: a crashed
// test's place is taken back by the next test that gets its name, and the table never fills
// up with the dead.
#include "voraJackServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace
{
const char* const jackdProgram = "/usr/bin/jackd";
const char* const jackWaitProgram = "/usr/bin/jack_wait";
// What jackd says when the machine's table of servers is full.
const char* const tableFull = "Too many servers already active";
// Fewer than the table's places, so servers outside the tests still find room.
const int NAME_POOL = 6;
// How long a test waits for a name when every one is in use.
const int NAME_WAIT_MS = 120000;

// Ends a jackd left running under name by a test that died before it could stop it: the
// name's lock is ours now, so no living test owns such a server.
void endOrphans(const std::string& name)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return;
    std::string wanted = "JACK_DEFAULT_SERVER=" + name;
    while (dirent* entry = readdir(proc)) {
        pid_t pid = (pid_t)atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::string base = std::string("/proc/") + entry->d_name;
        std::ifstream cmd(base + "/comm");
        std::string comm;
        if (!std::getline(cmd, comm) || comm != "jackd")
            continue;
        std::ifstream env(base + "/environ", std::ios::binary);
        std::string variable;
        while (std::getline(env, variable, '\0'))
            if (variable == wanted) {
                kill(pid, SIGKILL);
                break;
            }
    }
    closedir(proc);
}
// True when any JACK server process runs on the machine.
bool anyJackServer()
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return true;
    bool found = false;
    while (dirent* entry = readdir(proc)) {
        if (atoi(entry->d_name) <= 0)
            continue;
        std::ifstream cmd(std::string("/proc/") + entry->d_name + "/comm");
        std::string comm;
        if (std::getline(cmd, comm) && (comm == "jackd" || comm == "jackdbus")) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

// With no JACK server running anywhere, every place in the table belongs to a server that
// died: the table and the dead servers' memory are removed, so the next server starts anew.
void clearDeadTable()
{
    if (anyJackServer())
        return;
    DIR* shm = opendir("/dev/shm");
    while (dirent* entry = shm ? readdir(shm) : nullptr) {
        std::string file = entry->d_name;
        if (file.rfind("jack", 0) == 0)
            unlink(("/dev/shm/" + file).c_str());
    }
    if (shm)
        closedir(shm);
}
}  // namespace

voraJackServer::voraJackServer()
{
    for (int waited = 0; lockFd < 0 && waited < NAME_WAIT_MS; waited += 100) {
        for (int k = 0; k < NAME_POOL && lockFd < 0; k++) {
            std::string lock = "/tmp/vora-test-jack-" + std::to_string(k) + ".lock";
            int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0)
                continue;
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                lockFd = fd;
                serverName = "vora_test_" + std::to_string(k);
            } else {
                close(fd);
            }
        }
        if (lockFd < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (lockFd < 0)
        serverName = "vora_test_" + std::to_string(getpid());
    else
        endOrphans(serverName);
    setenv("JACK_DEFAULT_SERVER", serverName.c_str(), 1);
}

voraJackServer::~voraJackServer()
{
    stop();
    if (lockFd >= 0)
        close(lockFd);
}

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
        clearDeadTable();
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
