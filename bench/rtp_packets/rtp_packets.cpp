// Benchmark of the RTP path. First, RtpSender::sendAudio for 2x256, 16x1024 and 64x64
// frames in payload types 96, 97 and 98, in ns and heap allocations per packet, beside a
// bare loop that copies the same payload and sends the same datagram (the machine's limit
// for the same work). Then ruv::VoraAudioClient registered with the fake audio manager
// and driven by jackd's dummy driver at 64-frame periods for --seconds (60): packets per
// second received, sequence gaps, timestamp jumps, xruns, reports and allocations made on
// the audio thread, beside the machine's own UDP send rate for those datagrams.
#include "RtpSender.h"
#include "VoraAudioClient.h"
#include "voraFakeAudioManager.h"
#include "voraJackServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <jack/jack.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// Heap allocations, counted for the whole process and for one watched thread.
extern "C" void* __libc_malloc(size_t);
// These entry points are glibc's own allocator under its internal names. The replacements further
// down forward to them, because calling malloc from inside malloc would recurse without end.
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
namespace
{
// Constant initialisation makes these four usable before main, so an allocation made by a
// library's start-up code already finds them ready.
std::atomic<uint64_t> allocations{0};
std::atomic<uint64_t> watchedAllocations{0};
std::atomic<pthread_t> watchedThread{pthread_t()};
std::atomic<bool> watching{false};

// Nothing in here may allocate, since each replaced allocator function calls it first and would
// re-enter itself. A realloc counts as one allocation even when the block stays in place, and
// frees are not counted.
inline void counted()
{
    allocations.fetch_add(1, std::memory_order_relaxed);
    // The flag is tested first, so the thread comparison costs nothing outside the watched
    // stretch. watchedThread has to hold the audio thread's id before watching turns true.
    if (watching.load(std::memory_order_relaxed) && pthread_equal(pthread_self(), watchedThread.load()))
        watchedAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

// Defining the C allocator names in the executable puts these versions in front of the C library's
// for the whole process, so operator new and allocations inside Qt or JACK are counted too.
extern "C" void* malloc(size_t size)
{
    counted();
    return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size)
{
    counted();
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* old, size_t size)
{
    counted();
    return __libc_realloc(old, size);
}
extern "C" void* memalign(size_t alignment, size_t size)
{
    counted();
    return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void** out, size_t alignment, size_t size)
{
    counted();
    *out = __libc_memalign(alignment, size);
    // posix_memalign reports failure through its return value, so a null block becomes ENOMEM, and
    // *out is null in that case.
    return *out ? 0 : ENOMEM;
}
extern "C" void* aligned_alloc(size_t alignment, size_t size)
{
    counted();
    return __libc_memalign(alignment, size);
}

namespace
{
// The steady clock is not moved by changes to the wall time. A double holds whole nanoseconds
// exactly up to 2^53, about 104 days on this clock.
double nowNs()
{
    return double(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// A loopback UDP receiver that drains its socket on its own thread.
class Sink
{
  public:
    // The port in the zeroed address is 0, so the kernel picks a free one and getsockname reads it
    // back for the senders. The thread starts last, when the descriptor and its timeout are in
    // place.
    Sink()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        socklen_t length = sizeof at;
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
        port = ntohs(at.sin_port);
        // A receive gives up after 100 ms, which lets the drain loop look at stop again. Without
        // the timeout, the join in the destructor would hang on a socket that has gone quiet.
        timeval wait = {0, 100000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        drain = std::thread([this] {
            // The buffer is larger than the biggest UDP payload over IPv4, 65507 bytes, so no
            // datagram is cut short.
            std::vector<char> buffer(70000);
            while (!stop)
                if (recv(fd, buffer.data(), buffer.size(), 0) > 0)
                    received++;
        });
    }
    ~Sink()
    {
        // The thread must be joined before the descriptor is closed, or it could go on receiving
        // from a number the process has already given to another file.
        stop = true;
        drain.join();
        close(fd);
    }
    int fd;
    quint16 port;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> received{0};
    std::thread drain;
};

// The bare loop: copy the payload's bytes and send one datagram of the packet's size.
double bareNsPerPacket(int datagramBytes, int payloadBytes, quint16 port, int packets, bool* failed)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Both buffers are allocated before the clock starts, which leaves the copy and the send as
    // the timed work.
    std::vector<char> source(size_t(payloadBytes) + 16, 1), datagram(size_t(datagramBytes) + 16, 0);
    *failed = false;
    double start = nowNs();
    for (int k = 0; k < packets; ++k) {
        // The first 12 bytes stand for the fixed RTP header and stay zero. Callers pass
        // datagramBytes as payloadBytes + 12, so the copy ends where the datagram ends.
        memcpy(datagram.data() + 12, source.data(), size_t(payloadBytes));
        // MSG_DONTWAIT turns a full socket buffer into a failed send instead of a wait. One failed
        // or short send sets the flag, but the loop runs on and the mean still covers every
        // attempt.
        if (sendto(fd, datagram.data(), size_t(datagramBytes), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&to),
                   sizeof to) != datagramBytes)
            *failed = true;
    }
    double ns = (nowNs() - start) / packets;
    close(fd);
    return ns;
}

void packetFigures()
{
    struct Shape {
        unsigned channels, frames;
    } shapes[] = {{2, 256}, {16, 1024}, {64, 64}};
    printf("Packets: RtpSender::sendAudio per packet (loopback UDP, a drained receiver)\n");
    printf("%-9s %-4s %9s %12s %12s %8s %14s\n", "frames", "type", "datagram", "ns/packet", "bare ns", "ratio",
           "allocs/packet");
    for (const Shape& shape : shapes) {
        for (int type : {96, 97, 98}) {
            // Both sinks are declared before the sender, so they are destroyed after it and the
            // two ports stay bound for as long as it can send.
            Sink rtp, rtcp;
            const int sampleBytes = RtpPacket::bytesPerSample(type);
            // With two bytes per sample, for example, 2x256 gives 2 * 256 * 2 = 1024 payload bytes
            // and a datagram of 1036.
            const int payload = int(shape.channels * shape.frames) * sampleBytes;
            const int datagram = 12 + payload;
            // The sample storage has its full size before the pointers into it are taken. Growing
            // or resizing it later would leave the channels array dangling.
            std::vector<std::vector<float>> store(shape.channels, std::vector<float>(shape.frames));
            std::vector<float*> channels;
            for (unsigned c = 0; c < shape.channels; ++c) {
                for (unsigned f = 0; f < shape.frames; ++f)
                    store[c][f] = float(std::sin(f * 0.01 + c));
                channels.push_back(store[c].data());
            }
            RtpSender sender("127.0.0.1", rtp.port, 0, rtcp.port, 1000, 48000, shape.channels, shape.frames, 1,
                             quint8(type));
            sender.init();
            // 16x1024 reaches 16384 samples and gets 4000 packets; 2x256 with 512 samples and
            // 64x64 with 4096 get 20000.
            const int packets = shape.channels * shape.frames >= 16384 ? 4000 : 20000;
            // Warm-up: the first packet sizes the buffers.
            sender.sendAudio(shape.channels, shape.frames, channels.data());
            uint64_t failures = 0;
            // The count is process-wide, so what other threads allocate during the loop is
            // included. It is read outside the timed stretch at both ends.
            const uint64_t before = allocations.load();
            const double start = nowNs();
            for (int k = 0; k < packets; ++k)
                failures += !sender.sendAudio(shape.channels, shape.frames, channels.data());
            const double total = nowNs() - start;
            const uint64_t made = allocations.load() - before;
            bool bareFailed = false;
            // The bare loop runs after the sender's loop and aims at the same sink, so the two do
            // not compete and face the same receiver.
            double bare = bareNsPerPacket(datagram, payload, rtp.port, packets, &bareFailed);
            char label[32];
            snprintf(label, sizeof label, "%ux%u", shape.channels, shape.frames);
            printf("%-9s %-4d %9d %12.0f %12.0f %8.2f %14.3f%s\n", label, type, datagram, total / packets, bare,
                   (total / packets) / bare, double(made) / packets,
                   failures || bareFailed ? "  (larger than a UDP datagram may be: every send fails)" : "");
        }
    }
    // The integer division gives 187, the packets per second of the 256-frame shape; the other
    // shapes send at other rates.
    printf("Packets that fall due for a sender report are included (about one in %d at 48 kHz);\n"
           "the bare loop copies the payload bytes and sends the same datagram.\n\n",
           48000 / 256);
}

// Counts xruns of the server from a client of the benchmark's own.
std::atomic<int> xruns{0};
// JACK takes plain function pointers, which is why the counters they update live at namespace
// scope. Zero tells JACK that the callback succeeded.
int onXrun(void*)
{
    xruns++;
    return 0;
}

std::atomic<uint64_t> monitorPeriods{0};
int onMonitorPeriod(jack_nframes_t, void*)
{
    monitorPeriods++;
    return 0;
}

std::atomic<uint64_t> periods{0};
bool toneCallback(unsigned int channels, unsigned int frames, float** buffers, void*)
{
    // Each period stores the calling thread's id until watching begins; from then on the id stays
    // fixed while counted() compares against it.
    if (!watching.load(std::memory_order_relaxed)) {
        watchedThread = pthread_self();
    }
    // The phase outlives the call, so the sine continues without a step from one buffer to the
    // next. It advances by 2 * pi * 440 / 48000, about 0.0576 radians, per frame.
    static double phase = 0;
    for (unsigned f = 0; f < frames; ++f) {
        float v = float(0.5 * std::sin(phase));
        phase += 2 * M_PI * 440.0 / 48000.0;
        for (unsigned c = 0; c < channels; ++c)
            buffers[c][f] = v;
    }
    periods++;
    return true;
}

// The result becomes the exit code of the program: a machine without jackd counts as a skip and
// returns 0, while a server, monitor or registration that fails returns 1.
int jackRun(int seconds)
{
    const int rate = 48000, period = 64, channels = 2;
    printf("Stream: ruv::VoraAudioClient on jackd -d dummy -r %d -p %d, %d channels, %d s\n", rate, period, channels,
           seconds);
    if (!voraJackServer::available()) {
        printf("  jackd is not installed: skipped\n");
        return 0;
    }
    // The server is declared ahead of the manager and the client, so it is destroyed after both of
    // them.
    voraJackServer server;
    if (!server.start(rate, period, channels)) {
        printf("  jackd did not start: %s\n", server.output().c_str());
        return 1;
    }
    jack_status_t status;
    // JackNoStartServer keeps the library from launching a server of its own, so the monitor can
    // only join one that already runs.
    jack_client_t* monitor = jack_client_open("xrun-monitor", JackNoStartServer, &status);
    if (!monitor) {
        printf("  the monitor client did not open\n");
        return 1;
    }
    // JACK wants its callbacks set while the client is still inactive, so both come before
    // jack_activate.
    jack_set_xrun_callback(monitor, onXrun, nullptr);
    jack_set_process_callback(monitor, onMonitorPeriod, nullptr);
    jack_activate(monitor);

    // The machine's own figures for the same server with a client that does nothing.
    QElapsedTimer baseline;
    // This idle stretch lasts as long as the measured one, so a run takes a little over twice the
    // requested seconds. Its figures must be taken before the audio client exists.
    baseline.start();
    const uint64_t idleStart = monitorPeriods.load();
    const int idleXruns = xruns.load();
    while (baseline.elapsed() < qint64(seconds) * 1000)
        QThread::msleep(50);
    const double idleSeconds = baseline.elapsed() / 1000.0;
    // At 48000 Hz and 64 frames the expected rate is 750 periods per second.
    const double idleRate = (monitorPeriods.load() - idleStart) / idleSeconds;
    const int idleXrunCount = xruns.load() - idleXruns;
    const float idleLoad = jack_cpu_load(monitor);
    voraFakeAudioManager manager;
    manager.start();
    voraFakeAudioManager::Script script;
    script.id = 0;
    script.sampleRate = rate;
    script.bufferSize = period;
    manager.scriptRegister(script);
    ruv::VoraAudioClient client(channels, VORA_AUDIO_BASIC, "bench", "127.0.0.1", quint16(manager.port()), 0);
    if (client.start(0, 0, 100, 100, 0, 5000) != 0) {
        printf("  registration failed\n");
        return 1;
    }
    client.setAudioCallback(toneCallback, nullptr);
    // Watch the audio thread once it has run a second, when its start-up allocations are over.
    QElapsedTimer clock;
    // The program never enters exec(), so this thread's Qt events are handled by explicit calls
    // such as these. A plain sleep would hold up whatever depends on them.
    clock.start();
    while (clock.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // These snapshots are subtracted from later readings, which keeps the first second out of the
    // period, xrun, packet, gap and jump figures.
    const uint64_t periodsBefore = periods.load();
    const voraFakeAudioManager::Stream before = manager.stream(0);
    const int xrunsBefore = xruns.load();
    watching = true;
    clock.restart();
    while (clock.elapsed() < qint64(seconds) * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    watching = false;
    // The elapsed time is fixed before the 100 ms pause below, which gives packets still on their
    // way time to reach the manager before the second snapshot.
    const double elapsed = clock.elapsed() / 1000.0;
    const float clientLoad = jack_cpu_load(monitor);
    const uint64_t periodsRun = periods.load() - periodsBefore;
    QThread::msleep(100);
    const voraFakeAudioManager::Stream after = manager.stream(0);
    const uint64_t packets = after.packets - before.packets;
    const double rateReceived = packets / elapsed;
    // Two channels of 64 frames at two bytes each make 256 bytes, 268 with the header.
    const int datagram = 12 + channels * period * 2;

    // The machine's own limit for the same datagrams: a bare send loop for one second.
    Sink sink;
    bool failed = false;
    double bareNs = bareNsPerPacket(datagram, channels * period * 2, sink.port, 200000, &failed);

    printf("  %-26s %-22s %s\n", "", "with the client", "server alone (null client)");
    printf("  %-26s %-22.1f %.1f  (the clock asks %d /s)\n", "periods per second", periodsRun / elapsed, idleRate,
           rate / period);
    printf("  %-26s %-22d %d\n", "xruns", xruns.load() - xrunsBefore, idleXrunCount);
    printf("  %-26s %-22.1f %.1f\n", "server DSP load (%)", clientLoad, idleLoad);
    printf("  packets at the manager     %.1f /s, %llu in %.1f s\n", rateReceived, (unsigned long long)packets,
           elapsed);
    printf("  sequence gaps              %llu packets missing\n",
           (unsigned long long)(after.sequenceGaps - before.sequenceGaps));
    printf("  timestamp jumps            %llu\n", (unsigned long long)(after.timestampJumps - before.timestampJumps));
    // This figure and the malformed reports are totals that include the first second, unlike the
    // differences printed around them.
    printf("  malformed packets          %llu\n", (unsigned long long)after.badPackets);
    printf("  sender reports             %llu (%llu malformed)\n",
           (unsigned long long)(after.reports.size() - before.reports.size()), (unsigned long long)after.badReports);
    printf("  allocations, audio thread  %llu in %llu periods\n", (unsigned long long)watchedAllocations.load(),
           (unsigned long long)periodsRun);
    // As an example, 2000 ns per bare send is 500000 datagrams per second, 667 times the 750 that
    // the stream needs.
    printf("  machine limit              %.0f datagrams/s of %d bytes (bare send loop), %.0fx the rate needed\n",
           1e9 / bareNs, datagram, (1e9 / bareNs) / (rate / period));
    jack_client_close(monitor);
    return 0;
}
}  // namespace

int main(int argc, char** argv)
{
    int seconds = 60;
    // The loop stops one short of the end so that a value always follows the option; a trailing
    // --seconds without one leaves 60, and the last of several wins.
    for (int k = 1; k + 1 < argc; ++k)
        if (strcmp(argv[k], "--seconds") == 0)
            seconds = atoi(argv[k + 1]);
    // QCoreApplication keeps references to argc and argv, so they must live as long as the
    // application does. Qt sees just the program name and not the benchmark's options.
    static int qtArgc = 1;
    static char name[] = "bench_rtp_packets";
    static char* qtArgv[] = {name, nullptr};
    QCoreApplication app(qtArgc, qtArgv);
    packetFigures();
    return jackRun(seconds);
}
