// Log line, process clock, exact-length socket transfers and timed waits of the core library.
// The clock is monotonic so that intervals survive changes of the time of day.
#include "voraUtil.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Log stamps and the time limits of recvWithin, connectWithin and isDataReady come from getTime,
// which counts from the shared startTime; initUtil moves that start, so times taken before and
// after it don't compare. The socket transfers repeat the plain system call until the whole length
// is through, retry when a signal interrupts it, and tell a peer's shutdown (0) from a failure
// (negative). recv hands peeks to peekWhole, because a peek leaves the bytes queued and a loop
// that adds up pieces would count the same ones twice. The text, frame number and pixel format
// helpers keep no state between calls.
timespec monotonicNow()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// Set at load so that a log line before initUtil still counts from process start.
timespec startTime = monotonicNow();

// Formats in two steps so that an overlong message loses its own tail and not the suffix: text is
// cut at its buffer size, and the 64 spare bytes of line leave room for the time stamp and the
// suffix. Returns the characters handed to stderr, or -1 when formatting the line fails.
int writeLogLine(const char* suffix, const char* format, va_list args)
{
    char text[2048];
    vsnprintf(text, sizeof(text), format, args);
    char line[sizeof(text) + 64];
    int length = snprintf(line, sizeof(line), "[%6.3f] %s%s", vora::getTime() / 1000000.0, text, suffix);
    if (length < 0)
        return -1;
    // snprintf reports the length the full text would have had, so it is clamped before it serves
    // as the byte count of the write.
    if (length >= (int)sizeof(line))
        length = sizeof(line) - 1;
    // One write per line keeps lines of different threads apart.
    fwrite(line, 1, length, stderr);
    fflush(stderr);
    return length;
}

}  // namespace

namespace vora
{

void initUtil()
{
    // Restarts the clock that getTime and the log stamps count from, so it belongs ahead of any
    // deadline computed with getTime.
    startTime = monotonicNow();
    srand((unsigned)getpid());
}

double getTime()
{
    timespec now = monotonicNow();
    // Seconds and nanoseconds are subtracted separately, before the conversion to double; the
    // nanosecond part may be negative. From 10.9 s to 12.1 s gives 2000000 - 800000 = 1200000
    // microseconds.
    return (double)(now.tv_sec - startTime.tv_sec) * 1000000.0 + (double)(now.tv_nsec - startTime.tv_nsec) / 1000.0;
}

int printLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = writeLogLine("\n", format, args);
    va_end(args);
    return result;
}

int printLogNL(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int result = writeLogLine(" -- ", format, args);
    va_end(args);
    return result;
}

void usleep(long microseconds)
{
    if (microseconds <= 0)
        return;
    timespec wait = {microseconds / 1000000, (microseconds % 1000000) * 1000};
    // On a signal nanosleep stores the unslept rest back into wait, so the loop goes on with that
    // rest and doesn't start the full time again.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

void sleep(int seconds) { vora::usleep((long)seconds * 1000000L); }

void switchThread() { sched_yield(); }

// A result of 0 doesn't prove that the condition holds: spurious wake-ups and errors other than a
// time-out also give 0, so the caller must test its own state again under the mutex.
int condition_wait(pthread_cond_t* cond, pthread_mutex_t* mutex, long ms)
{
    timespec deadline = monotonicNow();
    if (ms < 0)
        ms = 0;
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (ms % 1000) * 1000000L;
    // pthread rejects a nanosecond field of a full second or more, so the excess is carried. 2500
    // ms added at 0.7 s past a second gives 2 s plus 1200000000 ns, which becomes 3 s plus
    // 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += deadline.tv_nsec / 1000000000L;
        deadline.tv_nsec %= 1000000000L;
    }
    // The clock is named in the call, so cond needs no special clock attribute when it is
    // initialised.
    return pthread_cond_clockwait(cond, mutex, CLOCK_MONOTONIC, &deadline) == ETIMEDOUT ? 1 : 0;
}

// floor(x + 0.5), kept defined for NaN and values beyond int.
int round(double x)
{
    if (std::isnan(x))
        return 0;
    // Halves go up, towards positive infinity: 2.5 gives 3 and -2.5 gives -2. The bounds are
    // tested before the cast because converting a double outside int's range is undefined.
    double rounded = std::floor(x + 0.5);
    if (rounded >= 2147483647.0)
        return 2147483647;
    if (rounded <= -2147483648.0)
        return -2147483647 - 1;
    return (int)rounded;
}
// The half is added in single precision; the double version then gets a whole number, which its
// own rounding leaves unchanged apart from the clamping.
int round(float x) { return round((double)std::floor(x + 0.5f)); }

int send(int fd, const void* data, int length)
{
    if (data == nullptr) {
        printLog("vora::send() - data buffer is null");
        return -1;
    }
    if (fd < 0) {
        printLog("vora::send() - invalid file descriptor: %d", fd);
        return -1;
    }
    if (length <= 0) {
        printLog("vora::send() - message length should be larger then zero");
        return -1;
    }
    const char* bytes = static_cast<const char*>(data);
    int sent = 0;
    while (sent < length) {
        // The kernel may accept only part of the data, so each turn offers the rest from bytes +
        // sent. MSG_NOSIGNAL turns a closed peer into an error return, where the default signal
        // would end the process.
        ssize_t n = ::send(fd, bytes + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            printLog("vora::send() - error in send() system call");
            printLog("=== sent data: %d bytes, remaining %d bytes", sent, length - sent);
            return -1;
        }
        if (n == 0) {
            printLog("vora::send() : connection shutdown");
            return 0;
        }
        sent += (int)n;
    }
    return length;
}

namespace
{

// When the type can't be read the socket counts as a stream, so peekWhole never discards data on a
// guess.
bool isStreamSocket(int fd)
{
    int type = 0;
    socklen_t size = sizeof(type);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0)
        return true;
    return type == SOCK_STREAM;
}

// A peek cannot collect bytes piece by piece: ask for the whole length at once, letting the
// kernel wait for it, and fall back to short sleeps where it does not (non-blocking socket).
int peekWhole(int fd, char* buffer, int length, int flags)
{
    bool stream = isStreamSocket(fd);
    if (stream)
        flags |= MSG_WAITALL;
    for (;;) {
        ssize_t n = ::recv(fd, buffer, length, flags);
        if (n == length)
            return length;
        if (n == 0) {
            printLog("vora::recv() : connection shutdown");
            return 0;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd waitFor = {fd, POLLIN, 0};
                poll(&waitFor, 1, 1);
                continue;
            }
            printLog("vora::recv() - error in recv() system call");
            printLog("=== received data: %d bytes, remaining %d bytes", 0, length);
            return -1;
        }
        if (!stream) {
            // A datagram is read whole or not at all: drop the short one so the next can come.
            char discard;
            ::recv(fd, &discard, 1, flags & ~MSG_PEEK);
            printLog("vora::recv() - datagram of %d bytes is shorter than %d bytes", (int)n, length);
            return -1;
        }
        // Part of the length is queued: either more is coming or the peer closed after it.
        pollfd hangup = {fd, POLLRDHUP, 0};
        // The wait of up to 1 ms also keeps this loop from spinning while the rest of the length
        // is on its way.
        if (poll(&hangup, 1, 1) > 0 && (hangup.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            // The last bytes may have arrived between the short peek and the hang-up, so one more
            // peek decides. It must not wait, as nothing further can come from a closed peer.
            n = ::recv(fd, buffer, length, (flags & ~MSG_WAITALL) | MSG_DONTWAIT);
            if (n == length)
                return length;
            printLog("vora::recv() : connection shutdown");
            return 0;
        }
    }
}

}  // namespace

int recv(int fd, void* buffer, int length, int flags)
{
    if (length <= 0)
        return 0;
    char* bytes = static_cast<char*>(buffer);
    // Without MSG_PEEK the bytes are consumed and added up below. A length of zero or less gives 0
    // here, the same value as a shutdown, whereas send answers it with -1.
    if (flags & MSG_PEEK)
        return peekWhole(fd, bytes, length, flags);
    int received = 0;
    while (received < length) {
        ssize_t n = ::recv(fd, bytes + received, length - received, flags);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            printLog("vora::recv() - error in recv() system call");
            printLog("=== received data: %d bytes, remaining %d bytes", received, length - received);
            return -1;
        }
        if (n == 0) {
            printLog("vora::recv() : connection shutdown");
            return 0;
        }
        received += (int)n;
    }
    return length;
}

int recvWithin(int fd, void* buffer, int length, int timeoutMs)
{
    if (length <= 0)
        return 0;
    char* bytes = static_cast<char*>(buffer);
    // One deadline covers the whole length, so a peer that trickles single bytes can't extend the
    // wait.
    double deadline = getTime() + timeoutMs * 1000.0;
    int received = 0;
    while (received < length) {
        double leftUs = deadline - getTime();
        if (leftUs <= 0)
            return VORA_RECV_TIMED_OUT;
        pollfd readable = {fd, POLLIN, 0};
        // The remaining time is rounded up to whole milliseconds: 300 microseconds left become 1
        // ms, where rounding down to 0 would make the loop spin until the deadline.
        int ready = poll(&readable, 1, (int)((leftUs + 999) / 1000));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return -1;
        if (ready == 0)
            return VORA_RECV_TIMED_OUT;
        // poll can report data that is then not there; a blocking read would wait past the
        // deadline, so this one returns and the loop polls again.
        ssize_t n = ::recv(fd, bytes + received, length - received, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return -1;
        }
        if (n == 0)
            return 0;
        received += (int)n;
    }
    return length;
}

int connectWithin(int fd, const struct sockaddr* addr, unsigned addrLength, int timeoutMs)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return -1;
    int result = 0;
    if (::connect(fd, addr, addrLength) != 0) {
        result = -1;
        // A connect interrupted by a signal carries on in the background, so it is awaited just
        // like one in progress; calling connect again wouldn't restart it.
        if (errno == EINPROGRESS || errno == EINTR) {
            double deadline = getTime() + timeoutMs * 1000.0;
            result = VORA_CONNECT_TIMED_OUT;
            for (;;) {
                double leftUs = deadline - getTime();
                if (leftUs <= 0)
                    break;
                pollfd writable = {fd, POLLOUT, 0};
                int ready = poll(&writable, 1, (int)((leftUs + 999) / 1000));
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready < 0) {
                    result = -1;
                    break;
                }
                if (ready == 0)
                    break;
                // Writable only means that the attempt has ended. SO_ERROR tells how, and its
                // value is put in errno for the caller.
                int error = 0;
                socklen_t length = sizeof(error);
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                    error = errno;
                result = error == 0 ? 0 : -1;
                errno = error;
                break;
            }
        }
    }
    // Restoring the blocking mode could overwrite errno, so the connect's own error is kept across
    // the call.
    int saved = errno;
    fcntl(fd, F_SETFL, flags);
    errno = saved;
    return result;
}

int isDataReady(int fd, int seconds, int microseconds)
{
    if (fd < 0)
        return 0;
    long long waitUs = (long long)seconds * 1000000LL + microseconds;
    if (waitUs < 0)
        waitUs = 0;
    double deadline = getTime() + (double)waitUs;
    for (;;) {
        pollfd readable = {fd, POLLIN, 0};
        int timeoutMs = (int)((waitUs + 999) / 1000);
        int result = poll(&readable, 1, timeoutMs);
        // A hang-up or socket error counts as ready, because a read then returns at once and
        // reports it. A descriptor that isn't open gives 0.
        if (result > 0)
            return (readable.revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
        if (result == 0)
            return 0;
        if (errno != EINTR)
            return 0;
        waitUs = (long long)(deadline - getTime());
        if (waitUs < 0)
            return 0;
    }
}

int toupper(char* text)
{
    if (text == nullptr)
        return 0;
    for (char* c = text; *c; ++c)
        *c = (char)std::toupper((unsigned char)*c);
    return 0;
}

int tolower(char* text)
{
    if (text == nullptr)
        return 0;
    for (char* c = text; *c; ++c)
        *c = (char)std::tolower((unsigned char)*c);
    return 0;
}

// fullCount only moves forward. At 12345, frame 2350 differs by 5 and gives 12350. At 19998, frame
// 3 differs by -9995, which is taken as a wrap and adds 5, giving 20003. Differences from -9000 to
// 0 are late or repeated frames and change nothing.
void transformFrameNum(int frameNum, int& fullCount)
{
    int reduced = fullCount % 10000;
    int delta = frameNum - reduced;
    if (delta > 0)
        fullCount += delta;
    else if (delta < -9000)
        fullCount += delta + 10000;
}

// White space between numbers isn't required: "12-3" gives 12 and -3. The entries of values from
// the returned count on are left untouched.
int scanInts(const char* text, int* values, int count)
{
    if (text == nullptr || values == nullptr)
        return 0;
    const char* c = text;
    for (int n = 0; n < count; n++) {
        while (*c == ' ' || (*c >= '\t' && *c <= '\r'))
            c++;
        bool negative = *c == '-';
        if (*c == '-' || *c == '+')
            c++;
        if (*c < '0' || *c > '9')
            return n;
        // The magnitude saturates just past long's range, as strtol does.
        const unsigned long limit = negative ? (unsigned long)LONG_MAX + 1 : (unsigned long)LONG_MAX;
        unsigned long magnitude = 0;
        for (; *c >= '0' && *c <= '9'; c++) {
            unsigned digit = (unsigned)(*c - '0');
            magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
        }
        // The most negative long has no positive counterpart, so it is assigned directly rather
        // than negated.
        long value = negative ? (magnitude > (unsigned long)LONG_MAX ? LONG_MIN : -(long)magnitude) : (long)magnitude;
        values[n] = (int)value;
    }
    return count;
}

}  // namespace vora

// 5 gives 8 and 8 stays 8. Growth ends at 2^30, since one more shift would overflow int; a larger
// n therefore gets a result below itself.
int getMax2n(int n)
{
    int power = 1;
    while (power < n && power < (1 << 30))
        power <<= 1;
    return power;
}

bool isCompressedFormat(int format) { return format == PF_DXT1 || format == PF_DXT5 || format == PF_DXT5_YCOCG; }

// For the DXT formats the result is the bytes of one compressed block of 4x4 pixels, not of a
// single pixel, so test isCompressedFormat before multiplying by a pixel count. Any format not
// listed counts as 3 bytes.
int getPixelSize(voraPixFmt format)
{
    switch (format) {
    case PF_RGB5551:
    case PF_BGR5551:
    case PF_RGB565:
    case PF_BGR565:
    case PF_YUV422:
        return 2;
    case PF_RGBA8888:
    case PF_BGRA8888:
        return 4;
    case PF_STEREO_RGB:
        return 6;
    case PF_DXT1:
        return 8;
    case PF_DXT5:
    case PF_DXT5_YCOCG:
        return 16;
    default:
        return 3;
    }
}
