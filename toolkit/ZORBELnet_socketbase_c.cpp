// Traffic statistics of every toolkit socket and the shared host and address helpers.
// The statistics are plain arithmetic on each transfer: two clock reads and one window pass.
#include "ZORBELnet_socketbase_c.h"
#include "ZORBELnet_print.h"
#include "ZORBELnet_tcpClient_c.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// Keeps running traffic figures for a socket and supplies the static helpers for host names,
// addresses, waiting and socket options. A transfer enters through incrementDataSent or
// incrementDataRead, which add the bytes first and then derive rates from the time since the
// previous and the first transfer. Receives continue into calculateBurstiness, and latency samples
// pass from setInstantLatency to calculateJitter; both average over a ring of the last 100 values.
// The packet counters are raised only after the steps that read them as the number of earlier
// transfers, so the order of calls matters.
ZORBELnet_socketbase_c::ZORBELnet_socketbase_c() { resetStatistics(); }

ZORBELnet_socketbase_c::~ZORBELnet_socketbase_c() = default;

int ZORBELnet_socketbase_c::getSocketId()
{
    zorbelPrint("In Socketbase");
    return 0;
}

void ZORBELnet_socketbase_c::resetStatistics()
{
    // The fields have no initial values of their own, so the constructor relies on this method to
    // set every one; a new statistic must be added here too.
    totalDataSent = totalDataRead = 0;
    packetsSent = packetsRead = 0;
    sentAtLast = readAtLast = 0;
    instantSendBandwidth = averageSendBandwidth = 0;
    instantReceiveBandwidth = averageReceiveBandwidth = 0;
    instantLatency = minLatency = maxLatency = averageLatency = 0;
    latencySum = 0;
    latencySamples = 0;
    latencyPos = 0;
    staLatency = jitter = 0;
    bandwidthPos = 0;
    staBandwidth = burstiness = 0;
    instantInterMesgDelay = minInterMesgDelay = maxInterMesgDelay = averageInterMesgDelay = 0;
    delaySum = 0;
    // Zero is never used as a real time: incrementDataRead skips the delay until a first receive
    // has stored its own time.
    lastReadTime = 0;
    for (int i = 0; i < WINDOW_SIZE; i++) {
        latencyWindow[i] = 0;
        bandwidthWindow[i] = 0;
    }
    double now = getTimeInSecs();
    firstSendTime = firstReadTime = lastSendTime = lastRecvTime = now;
}

double ZORBELnet_socketbase_c::getTimeInSecs()
{
    struct timeval tv;
    // This is the wall clock, which can be set back, so callers must allow for an elapsed time of
    // zero or less.
    gettimeofday(&tv, nullptr);
    return tv.tv_sec + tv.tv_usec * 1e-6;
}

void ZORBELnet_socketbase_c::computeInstantSendBandwidth(double now)
{
    // The caller has already added the new bytes but not yet raised packetsSent. With 1000 bytes
    // at second 10 and 500 at second 10.5, the second call computes (1500 - 1000) / 0.5 = 1000
    // bytes per second. When no time has passed, the previous rate stays.
    if (packetsSent > 0 && now - lastSendTime > 0)
        instantSendBandwidth = (double)(totalDataSent - sentAtLast) / (now - lastSendTime);
    if (packetsSent == 0)
        firstSendTime = now;
    // Both marks move even when no rate was computed, so the next rate covers just the next
    // transfer.
    sentAtLast = totalDataSent;
    lastSendTime = now;
}

void ZORBELnet_socketbase_c::computeInstantReceiveBandwidth(double now)
{
    // Works like the send side, and likewise needs totalDataRead to be updated before the call and
    // packetsRead after it.
    if (packetsRead > 0 && now - lastRecvTime > 0)
        instantReceiveBandwidth = (double)(totalDataRead - readAtLast) / (now - lastRecvTime);
    if (packetsRead == 0)
        firstReadTime = now;
    readAtLast = totalDataRead;
    lastRecvTime = now;
}

// The elapsed time is checked so that two counts within one clock tick give no infinity.
void ZORBELnet_socketbase_c::computeAverageSendBandwidth(double now)
{
    // The first send only sets the start time. The bytes of that send still count in the total:
    // 1000 bytes at second 10 and 500 at second 10.5 give 1500 / 0.5 = 3000 bytes per second.
    if (packetsSent > 0 && now - firstSendTime > 0)
        averageSendBandwidth = (double)totalDataSent / (now - firstSendTime);
}

void ZORBELnet_socketbase_c::computeAverageReceiveBandwidth(double now)
{
    if (packetsRead > 0 && now - firstReadTime > 0)
        averageReceiveBandwidth = (double)totalDataRead / (now - firstReadTime);
}

void ZORBELnet_socketbase_c::incrementDataSent(unsigned long bytes)
{
    totalDataSent += bytes;
    computeInstantSendBandwidth(getTimeInSecs());
    computeAverageSendBandwidth(getTimeInSecs());
    // Raised last, because both rate methods take zero to mean that this is the first send.
    packetsSent++;
}

void ZORBELnet_socketbase_c::incrementDataRead(unsigned long bytes)
{
    double now = getTimeInSecs();
    totalDataRead += bytes;
    if (packetsRead > 0) {
        // The delay has to be taken before lastReadTime is overwritten below.
        double delay = now - lastReadTime;
        instantInterMesgDelay = delay;
        // The second receive yields the first delay, which seeds the minimum; left at its reset
        // value of zero, the minimum could not rise to a real delay.
        if (packetsRead == 1)
            minInterMesgDelay = delay;
        delaySum += delay;
        if (delay > maxInterMesgDelay)
            maxInterMesgDelay = delay;
        if (delay < minInterMesgDelay)
            minInterMesgDelay = delay;
    }
    lastReadTime = now;
    computeInstantReceiveBandwidth(now);
    computeAverageReceiveBandwidth(getTimeInSecs());
    // This call also raises packetsRead, so it must stay last and must run for each receive.
    calculateBurstiness(instantReceiveBandwidth);
}

void ZORBELnet_socketbase_c::calculateBurstiness(double bandwidth)
{
    // The first receive has no delay before it, so it gives no window sample.
    if (packetsRead == 0) {
        packetsRead = 1;
        averageInterMesgDelay = 0;
        return;
    }
    bandwidthWindow[bandwidthPos] = std::fabs(bandwidth);
    // packetsRead still counts the earlier receives here, which equals the samples including this
    // one. With packetsRead at 3 the position is 2 and three slots are averaged; from 100 on, the
    // whole ring is used.
    int samples = packetsRead < WINDOW_SIZE + 1 ? bandwidthPos + 1 : WINDOW_SIZE;
    double sum = 0;
    for (int i = 0; i < samples; i++)
        sum += bandwidthWindow[i];
    staBandwidth = sum / samples;
    double deviation = 0;
    for (int i = 0; i < samples; i++)
        deviation += std::fabs(bandwidthWindow[i] - staBandwidth);
    // Burstiness is the mean absolute deviation from the window average: rates of 100 and 300
    // average 200 and give a burstiness of 100.
    burstiness = deviation / samples;
    // Dividing before the increment is deliberate arithmetic: the third receive finds packetsRead
    // at 2, which is the number of delays summed so far.
    averageInterMesgDelay = delaySum / (double)packetsRead;
    packetsRead++;
    bandwidthPos = (bandwidthPos + 1) % WINDOW_SIZE;
}

void ZORBELnet_socketbase_c::setInstantLatency(double latency)
{
    // Both bounds start from the first sample, so negative latencies get a true maximum.
    if (latencySamples == 0) {
        minLatency = latency;
        maxLatency = latency;
    }
    instantLatency = latency;
    if (latency > maxLatency)
        maxLatency = latency;
    if (latency < minLatency)
        minLatency = latency;
    // Minimum and maximum keep the sign, while the window and the averages use magnitudes. Samples
    // of -2 and 4 give a minimum of -2 but an average of 3 and a jitter of 1.
    calculateJitter(latency);
}

void ZORBELnet_socketbase_c::calculateJitter(double latency)
{
    double magnitude = std::fabs(latency);
    latencyWindow[latencyPos] = magnitude;
    latencySum += magnitude;
    // Until the ring has filled, only the slots written so far count, so the zeros from the reset
    // do not pull the average down.
    int samples = latencySamples + 1 < (uint64_t)WINDOW_SIZE ? (int)latencySamples + 1 : WINDOW_SIZE;
    double sum = 0;
    for (int i = 0; i < samples; i++)
        sum += latencyWindow[i];
    staLatency = sum / samples;
    double deviation = 0;
    for (int i = 0; i < samples; i++)
        deviation += std::fabs(latencyWindow[i] - staLatency);
    jitter = deviation / samples;
    latencySamples++;
    latencyPos = (latencyPos + 1) % WINDOW_SIZE;
    // Runs after the counter is raised, so the divisor includes this sample and is never zero.
    // Unlike staLatency, this average covers all samples since the reset.
    averageLatency = latencySum / (double)latencySamples;
}

void ZORBELnet_socketbase_c::ipNumToString(unsigned int address, char* text)
{
    if (!text)
        return;
    text[0] = '\0';
    if (address == 0)
        return;
    struct in_addr in;
    in.s_addr = address;
    if (!inet_ntop(AF_INET, &in, text, INET_ADDRSTRLEN))
        text[0] = '\0';
}

// First IPv4 address of a name through the reentrant resolver; false when there is none.
static bool resolveIPv4(const char* name, struct in_addr* out, bool numericOnly = false)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing the same address once per type; the
    // IPv4 family makes the cast to sockaddr_in below valid.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
    struct addrinfo* result = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &result) != 0 || !result)
        return false;
    *out = ((struct sockaddr_in*)result->ai_addr)->sin_addr;
    freeaddrinfo(result);
    return true;
}

// A text of digits and dots is an address, never a name: it needs no name server.
static bool looksNumeric(const char* name)
{
    if (!*name)
        return false;
    for (const char* p = name; *p; p++)
        if (!((*p >= '0' && *p <= '9') || *p == '.'))
            return false;
    return true;
}

int ZORBELnet_socketbase_c::hostnameToIP(const char* name, char* text)
{
    if (!text)
        return 0;
    if (!name) {
        strcpy(text, "?.?.?.?");
        return 0;
    }
    struct in_addr address;
    bool resolved = resolveIPv4(name, &address, looksNumeric(name));
    if (resolved) {
        inet_ntop(AF_INET, &address, text, INET_ADDRSTRLEN);
        return 1;
    }
    unsigned int octet[4] = {0, 0, 0, 0};
    int found = sscanf(name, "%u.%u.%u.%u", &octet[0], &octet[1], &octet[2], &octet[3]);
    zorbelPrint("Unable to resolve hostname: %s\n", name);
    if (found < 1) {
        zorbelPrint("Unable to resolve hostname:%s\n", name);
        strcpy(text, "?.?.?.?");
        return 0;
    }
    // The scan accepts any unsigned number, so the range is checked here; it also guarantees that
    // the text fits in 16 bytes.
    if (found < 4 || octet[0] > 255 || octet[1] > 255 || octet[2] > 255 || octet[3] > 255) {
        zorbelPrint("Unable to resolve host name: %s \n", name);
        strcpy(text, "?.?.?.?");
        return 0;
    }
    snprintf(text, INET_ADDRSTRLEN, "%u.%u.%u.%u", octet[0], octet[1], octet[2], octet[3]);
    return 1;
}

unsigned int ZORBELnet_socketbase_c::getSelfIP()
{
    char name[251];
    if (gethostname(name, sizeof(name) - 1) != 0) {
        zorbelPrint("Error calling gethostname.");
        return 0;
    }
    // A name cut by gethostname may lack its terminator, so one is put in the spare last byte.
    name[sizeof(name) - 1] = '\0';
    struct in_addr address;
    if (!resolveIPv4(name, &address)) {
        zorbelPrint("Error calling gethostbyname.");
        return 0;
    }
    return address.s_addr;
}

void ZORBELnet_socketbase_c::getSelfIP(char* text) { ipNumToString(getSelfIP(), text); }

int ZORBELnet_socketbase_c::getHostName(char* text, int length)
{
    char name[256];
    int result = gethostname(name, sizeof(name) - 1);
    if (result != 0) {
        if (text && length > 0)
            text[0] = '\0';
        // Any failure comes back as a negative number, and the text is then empty if there is room
        // for it.
        return result < 0 ? result : -1;
    }
    name[sizeof(name) - 1] = '\0';
    expandHostName(name, text, length);
    return 0;
}

void ZORBELnet_socketbase_c::expandHostName(const char* name, char* text, int length)
{
    if (!text || length <= 0)
        return;
    if (!name) {
        text[0] = '\0';
        return;
    }
    const char* chosen = name;
    char fullName[NI_MAXHOST];
    struct in_addr address;
    if (resolveIPv4(name, &address)) {
        struct sockaddr_in sa;
        memset(&sa, 0, sizeof(sa));
        sa.sin_family = AF_INET;
        sa.sin_addr = address;
        // NI_NAMEREQD makes the lookup fail when the address has no name, so the given name is
        // kept instead of being replaced by dotted digits.
        if (getnameinfo((struct sockaddr*)&sa, sizeof(sa), fullName, sizeof(fullName), nullptr, 0, NI_NAMEREQD) == 0 &&
            strcmp(fullName, name) != 0)
            chosen = fullName;
    }
    snprintf(text, (size_t)length, "%s", chosen);
}

int ZORBELnet_socketbase_c::selectSock(ZORBELnet_tcpClient_c** clients, int* ready, int n, struct timeval* timeout)
{
    int waitMs = -1;
    if (timeout) {
        // Microseconds round up, so a limit of 1 microsecond becomes 1 millisecond instead of no
        // wait at all.
        long long ms = (long long)timeout->tv_sec * 1000 + (timeout->tv_usec + 999) / 1000;
        waitMs = ms < 0 ? 0 : (ms > 0x7fffffff ? 0x7fffffff : (int)ms);
    }
    if (n <= 0 || !clients) {
        // Nothing to watch and no limit would wait forever: return at once instead.
        if (waitMs > 0)
            poll(nullptr, 0, waitMs);
        return 0;
    }
    // poll has no descriptor ceiling, unlike a select set.
    std::vector<struct pollfd> fds((size_t)n);
    for (int i = 0; i < n; i++) {
        // poll ignores a negative descriptor, so null entries and closed connections keep their
        // place in the array without waking the wait.
        fds[i].fd = clients[i] ? clients[i]->getSocketId() : -1;
        fds[i].events = POLLIN;
        fds[i].revents = 0;
    }
    double deadline = waitMs < 0 ? 0 : getTimeInSecs() + waitMs / 1000.0;
    int result;
    for (;;) {
        result = poll(fds.data(), (nfds_t)n, waitMs);
        if (result >= 0 || errno != EINTR)
            break;
        // A signal restarts the wait with only the time that is left, so repeated signals cannot
        // stretch the limit.
        if (waitMs >= 0) {
            double left = deadline - getTimeInSecs();
            waitMs = left <= 0 ? 0 : (int)(left * 1000);
        }
    }
    // A time-out and a poll error look the same to the caller, and ready is not written in either
    // case.
    if (result <= 0)
        return 0;
    for (int i = 0; i < n; i++) {
        if (!clients[i] || !ready)
            continue;
        // A hang-up or error counts as ready, because a read then returns at once and reports it.
        ready[i] = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
    }
    return 1;
}

void ZORBELnet_socketbase_c::setStandardOptions(int sock, const char* noDelayFailure, const char* reuseFailure,
                                                const char* lingerFailure)
{
    // The three options are independent: a refusal prints its text and the next option is still
    // tried.
    int on = 1;
    if (setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) < 0)
        zorbelPrint("%s", noDelayFailure);
    if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0)
        zorbelPrint("%s", reuseFailure);
    // Linger stays off: a close returns at once, so no close can hold a single-threaded
    // server, and the kernel still delivers what was written.
    struct linger lingerOption = {0, 0};
    if (setsockopt(sock, SOL_SOCKET, SO_LINGER, &lingerOption, sizeof(lingerOption)) < 0)
        zorbelPrint("%s", lingerFailure);
}

void ZORBELnet_socketbase_c::setBufferSize(int sock, bool receive, int bytes)
{
    if (setsockopt(sock, SOL_SOCKET, receive ? SO_RCVBUF : SO_SNDBUF, &bytes, sizeof(bytes)) < 0)
        zorbelPrint(
            receive ? "ZORBELnet_tcpClient_c::setSockOptions: Cannot create a large enough socket buffer for Read."
                    : "ZORBELnet_tcpClient_c::setSockOptions: Cannot create a large enough socket buffer for Write.");
}

void ZORBELsleep(const unsigned int&) {}
void ZORBELusleep(const unsigned int&) {}
