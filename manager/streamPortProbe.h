// Asks, without blocking, whether a display node's stream ports take connections: the
// manager counts a node in only once they do, so that no application that registers at
// once finds a port of the wall closed.
#ifndef VORA_STREAM_PORT_PROBE_H
#define VORA_STREAM_PORT_PROBE_H

#include <chrono>
#include <string>
#include <vector>

class streamPortProbe
{
  public:
    using clock = std::chrono::steady_clock;

    // host is a dotted IPv4 address; the ports are tried in order, each until it answers.
    streamPortProbe(const std::string& host, const std::vector<int>& ports, clock::time_point now, int giveUpMs);
    ~streamPortProbe();
    streamPortProbe(const streamPortProbe&) = delete;
    streamPortProbe& operator=(const streamPortProbe&) = delete;

    enum result { answered, trying, gaveUp };
    // One step that never blocks: starts or checks a connect attempt.
    result step(clock::time_point now);
    // The port that did not answer (after gaveUp).
    int failedPort() const { return current < ports.size() ? ports[current] : -1; }

  private:
    void closeAttempt();

    std::string host;
    std::vector<int> ports;
    size_t current = 0;
    int fd = -1;
    bool validHost;
    clock::time_point attemptStart, nextAttempt, deadline;
};

#endif
