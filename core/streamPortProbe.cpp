// Port probe: one non-blocking connect at a time, a short pause after a refusal (or the
// end, without retries), and a bounded total wait.
#include "streamPortProbe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace
{
// Pause after a refused attempt, and the longest one attempt may take to complete.
const int kRetryPauseMs = 50;
// Applies to a connect that gets no answer at all, which the kernel might otherwise keep retrying
// for much longer.
const int kAttemptMs = 500;
}  // namespace

// The deadline runs from construction and is shared by all the ports, not renewed for each.
// Setting nextAttempt to now lets the first step connect at once.
streamPortProbe::streamPortProbe(const std::string& address, const std::vector<int>& portList, clock::time_point now,
                                 int giveUpMs, bool retry)
    : host(address), ports(portList), retryFailures(retry), nextAttempt(now),
      deadline(now + std::chrono::milliseconds(giveUpMs))
{
    in_addr parsed{};
    // inet_pton looks up no names: a host such as "localhost" leaves validHost false, and each
    // step then gives up.
    validHost = inet_pton(AF_INET, host.c_str(), &parsed) == 1;
}

streamPortProbe::~streamPortProbe() { closeAttempt(); }

void streamPortProbe::closeAttempt()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

streamPortProbe::result streamPortProbe::refused(clock::time_point now)
{
    closeAttempt();
    if (!retryFailures) {
        failed = true;
        return gaveUp;
    }
    nextAttempt = now + std::chrono::milliseconds(kRetryPauseMs);
    return trying;
}

// A negative fd means no attempt is open, otherwise the step checks the one under way. It moves on
// through ports that answer at once and returns when it would have to wait. An empty port list
// counts as answered.
streamPortProbe::result streamPortProbe::step(clock::time_point now)
{
    if (!validHost || failed)
        return gaveUp;
    while (current < ports.size()) {
        if (fd < 0) {
            if (now >= deadline)
                return gaveUp;
            if (now < nextAttempt)
                return trying;
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons((uint16_t)ports[current]);
            inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
            fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return refused(now);
            attemptStart = now;
            int r = ::connect(fd, (sockaddr*)&addr, sizeof(addr));
            if (r == 0) {
                closeAttempt();
                current++;
                continue;
            }
            // After EINTR the connect carries on in the background, just as with EINPROGRESS, so
            // both are left to the poll below.
            if (errno != EINPROGRESS && errno != EINTR)
                return refused(now);
        }
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 0) <= 0) {
            if (now - attemptStart > std::chrono::milliseconds(kAttemptMs) || now >= deadline) {
                closeAttempt();
                // No extra pause here, since the silent attempt has already used up its time.
                nextAttempt = now;
            }
            return now >= deadline ? gaveUp : trying;
        }
        // Writable only says that the connect has ended; SO_ERROR says whether it succeeded.
        int error = 0;
        socklen_t length = sizeof(error);
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0)
            return refused(now);
        closeAttempt();
        // Advances on success only, so after giving up current still names the port for
        // failedPort.
        current++;
    }
    return answered;
}
