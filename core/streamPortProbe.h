// Asks, without blocking, whether a host's TCP ports take connections: the manager counts
// a display node in only once its stream port does, and a streamer connects a lost
// receiver again only once its port answers, so a silent host holds neither of them.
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
    // With retryFailures off, a refused or failed connect gives up at once instead of
    // being tried again after a short pause; no answer still waits up to giveUpMs.
    streamPortProbe(const std::string& host, const std::vector<int>& ports, clock::time_point now, int giveUpMs,
                    bool retryFailures = true);
    ~streamPortProbe();
    streamPortProbe(const streamPortProbe&) = delete;
    streamPortProbe& operator=(const streamPortProbe&) = delete;

    enum result { answered, trying, gaveUp };
    // One step that never blocks: starts or checks a connect attempt. Once answered or
    // gaveUp, it stays so.
    result step(clock::time_point now);
    // The port that did not answer (after gaveUp).
    int failedPort() const { return current < ports.size() ? ports[current] : -1; }

  private:
    void closeAttempt();
    // Ends a failed connect: a pause before the next one, or gaveUp without retries.
    result refused(clock::time_point now);

    std::string host;
    std::vector<int> ports;
    size_t current = 0;
    int fd = -1;
    bool validHost;
    bool retryFailures;
    bool failed = false;
    clock::time_point attemptStart, nextAttempt, deadline;
};

#endif
