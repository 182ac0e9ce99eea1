// The JACK server helpers: the server is started without a shell, its arguments built before
// the fork, and polled for readiness.
#include "glimsterJack.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

// Starts a jackd child, waits until a throwaway client can connect, and stops it again. The pid
// from startJackServer belongs to the caller, who hands it to stopJackServer to end and reap the
// process. A start that times out does this itself.
bool jackServerRunning()
{
    jack_status_t status;
    // JackNoStartServer keeps the probe from launching a server of its own.
    jack_client_t* probe = jack_client_open("glimster-probe", JackNoStartServer, &status);
    if (!probe)
        return false;
    jack_client_close(probe);
    return true;
}

pid_t startJackServer(const char* driver, int rate, int period, int outputs, int timeoutMs)
{
    if (!driver || !*driver || rate <= 0 || period <= 0)
        return -1;
    // The name becomes part of one argument, so alsa gives -dalsa; other characters are refused.
    for (const char* c = driver; *c; c++)
        if (!isalnum((unsigned char)*c) && *c != '_')
            return -1;
    std::string words[5] = {"/usr/bin/jackd", std::string("-d") + driver, "-r" + std::to_string(rate),
                            "-p" + std::to_string(period), "-o" + std::to_string(outputs)};
    // The dummy driver has no output-count option: a negative count leaves it out.
    int count = outputs >= 0 ? 5 : 4;
    char* argv[6];
    // The pointers lead into words, which must stay alive and unchanged until execv.
    for (int i = 0; i < count; i++)
        argv[i] = &words[i][0];
    argv[count] = nullptr;
    pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        execv(argv[0], argv);
        // A failed exec ends the child without running the parent's exit handlers; the parent's
        // waitpid then notices the exit.
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status;
        if (waitpid(child, &status, WNOHANG) == child)
            return -1;
        if (jackServerRunning())
            return child;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stopJackServer(child);
    return -1;
}

int stopJackServer(pid_t server)
{
    // kill treats zero and negative ids as process groups, so they are rejected first.
    if (server <= 0 || kill(server, SIGQUIT) != 0)
        return -1;
    int status;
    // Up to 250 polls of 20 ms; after that SIGKILL, and a blocking wait reaps the process.
    for (int waited = 0; waited < 5000; waited += 20) {
        if (waitpid(server, &status, WNOHANG) == server)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(server, SIGKILL);
    waitpid(server, &status, 0);
    return 0;
}

int jackPortIsInput(jack_client_t* client, const char* portName)
{
    jack_port_t* port = client && portName ? jack_port_by_name(client, portName) : nullptr;
    if (!port)
        return -1;
    return (jack_port_flags(port) & JackPortIsInput) ? 1 : 0;
}
