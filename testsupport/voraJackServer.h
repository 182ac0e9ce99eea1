// A private JACK server for a test: "jackd -d dummy" under its own JACK_DEFAULT_SERVER name
// (set in the test's environment too, so the test's own JACK clients reach it), started
// and stopped by its process id.
#ifndef VORA_JACK_SERVER_H
#define VORA_JACK_SERVER_H

#include "voraChildProcess.h"

#include <string>

class voraJackServer
{
  public:
    // Gives the process a private server name, one no other test holds at the moment (no
    // server runs under it yet).
    voraJackServer();
    // Stops the server if it runs.
    ~voraJackServer();

    // True when the jackd program is installed.
    static bool available();
    // Starts the dummy driver at rate and period with that many capture ports and waits
    // (up to 10 s) until it answers; false when it does not. A start refused because the
    // machine already runs as many JACK servers as JACK allows is retried for up to 90 s.
    bool start(int sampleRate, int period, int captureChannels = 2);
    // SIGTERM to the server's pid, then reaps it and removes what its clients left in /dev/shm.
    void stop();
    // Removes the semaphores that clients of the server named name left behind.
    static void removeLeftovers(const std::string& name);
    // True when a server answers under the name.
    bool answers();
    const std::string& name() const { return serverName; }
    pid_t pid() const { return server.pid(); }
    std::string output() { return server.stderrText() + server.stdoutText(); }

  private:
    std::string serverName;
    // Holds the lock of the pool name in use.
    int lockFd = -1;
    voraChildProcess server;
};

#endif
