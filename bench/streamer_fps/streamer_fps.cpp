// 1920x1080 RGB frames from a voraStreamer subclass to 4 fake receivers over loopback
// TCP: frames per second against the bare loopback bandwidth divided by the frame size and
// against a loop of large writes over as many connections (what loopback can move), both
// measured in the same run; then frame pacing at FRAMERATE 30 and 60.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakePixelReceiver.h"
#include "testStreamer.h"
#include "voraLargeWriteLoop.h"
#include "voraUtil.h"

namespace
{

const int WIDTH = 1920;
const int HEIGHT = 1080;
const int RECEIVERS = 4;

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Bytes per second over RECEIVERS parallel loopback TCP connections, written by one
// thread per connection or by a single thread in turn (as the streamer's network thread).
double bareLoopbackBandwidth(double runSeconds, bool singleSender)
{
    std::vector<int> listeners(RECEIVERS), ports(RECEIVERS), senders(RECEIVERS);
    for (int i = 0; i < RECEIVERS; ++i) {
        listeners[i] = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free port. getsockname then writes the chosen one into
        // addr, which the connect below uses as its target.
        bind(listeners[i], reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(listeners[i], 1);
        socklen_t len = sizeof(addr);
        getsockname(listeners[i], reinterpret_cast<sockaddr*>(&addr), &len);
        senders[i] = socket(AF_INET, SOCK_STREAM, 0);
        // The connect succeeds before a thread has called accept, because the kernel completes the
        // handshake for a listening socket and queues the connection.
        connect(senders[i], reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    }
    std::atomic<long long> received{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < RECEIVERS; ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // starts. The other captures are references to locals that outlive the threads, which are
        // joined before the function returns.
        threads.emplace_back([&, i] {
            int fd = accept(listeners[i], nullptr, nullptr);
            std::vector<char> buf(1 << 20);
            ssize_t n;
            // The loop ends when recv returns 0 after the sender's shutdown, or a negative value
            // on an error.
            while ((n = recv(fd, buf.data(), buf.size(), 0)) > 0)
                received += n;
            close(fd);
        });
    }
    // The sends block, so with one thread serving all connections a full one holds up the rest.
    // With a count of 1 each thread waits for its own connection alone.
    auto sendLoop = [&](int first, int count) {
        std::vector<char> buf(65536, 'x');
        // MSG_NOSIGNAL makes a send after the shutdown fail with an error, where SIGPIPE would
        // otherwise end the process.
        while (!stop)
            for (int i = first; i < first + count; ++i)
                send(senders[i], buf.data(), buf.size(), MSG_NOSIGNAL);
    };
    if (singleSender) {
        threads.emplace_back(sendLoop, 0, RECEIVERS);
    } else {
        for (int i = 0; i < RECEIVERS; ++i)
            threads.emplace_back(sendLoop, i, 1);
    }
    vora::usleep(200000);
    // The count starts after 200 ms of traffic, so connection start-up is left out. Bytes are
    // counted where they arrive, not where they are handed to the kernel.
    long long startBytes = received;
    double start = seconds();
    vora::usleep(static_cast<long>(runSeconds * 1000000));
    long long bytes = received - startBytes;
    double elapsed = seconds() - start;
    // The flag goes first so that no sender begins another round for long. The shutdown then wakes
    // senders stuck in a full send and gives the receivers their end of stream; without it the
    // joins could hang. Descriptors are closed once no thread uses them.
    stop = true;
    for (int fd : senders)
        shutdown(fd, SHUT_RDWR);
    for (std::thread& thread : threads)
        thread.join();
    for (int fd : senders)
        close(fd);
    for (int fd : listeners)
        close(fd);
    return bytes / elapsed;
}

// Members are destroyed in reverse order, so the streamer goes before the receivers it is
// connected to. Frame counts add up over the life of one wall.
struct wall {
    std::vector<std::unique_ptr<fakePixelReceiver>> receivers;
    std::unique_ptr<testStreamer> streamer;

    bool start(int frameRate, int sendBufSize)
    {
        streamerConfig cfg;
        cfg.imageWidth = WIDTH;
        cfg.imageHeight = HEIGHT;
        cfg.groupSize = 65536;
        cfg.frameRate = frameRate;
        std::string list = "5000 " + std::to_string(RECEIVERS);
        for (int i = 0; i < RECEIVERS; ++i) {
            receivers.push_back(std::make_unique<fakePixelReceiver>());
            receivers.back()->setCounting(true);
            list += " 127.0.0.1 " + std::to_string(receivers.back()->getPort()) + " " + std::to_string(i);
        }
        streamer = std::make_unique<testStreamer>(cfg);
        streamer->nwCfg.sendBufSize = sendBufSize;
        if (streamer->initNetworks(&list[0], true) != 0)
            return false;
        // Four quarters of the window, one per receiver.
        char layout[256];
        // After five leading values, each group is x, y, width, height and receiver: 0 0 960 540
        // 0, then 960 0 960 540 1, 0 540 960 540 2 and 960 540 960 540 3.
        snprintf(layout, sizeof(layout), "0 0 %d %d 0 0 0 %d %d 0 %d 0 %d %d 1 0 %d %d %d 2 %d %d %d %d 3 ", WIDTH,
                 HEIGHT, WIDTH / 2, HEIGHT / 2, WIDTH / 2, WIDTH / 2, HEIGHT / 2, HEIGHT / 2, WIDTH / 2, HEIGHT / 2,
                 WIDTH / 2, HEIGHT / 2, WIDTH / 2, HEIGHT / 2);
        return streamer->enqueMsg(layout) == 0;
    }

    // The receivers are waited for one after another, each with the full timeout, so the call can
    // take up to four times timeoutMS. The frame number is a total since the start, not a number
    // of further frames.
    bool waitAll(int frames, int timeoutMS)
    {
        for (auto& receiver : receivers)
            if (!receiver->waitForFrames(frames, timeoutMS))
                return false;
        return true;
    }
};

}  // namespace

int main()
{
    vora::initUtil();
    // A frame is 1920 * 1080 * 3 = 6220800 bytes, so a bandwidth of 6.2208 GB/s would be an ideal
    // of 1000 frames per second.
    const double frameBytes = static_cast<double>(WIDTH) * HEIGHT * 3;
    double bandwidth = bareLoopbackBandwidth(2.0, false);
    double idealFps = bandwidth / frameBytes;
    printf("bare loopback TCP, %d streams, a sender each: %.2f Gbit/s = %.1f frames/s of %dx%d RGB\n", RECEIVERS,
           bandwidth * 8 / 1e9, idealFps, WIDTH, HEIGHT);
    double singleBandwidth = bareLoopbackBandwidth(2.0, true);
    double singleFps = singleBandwidth / frameBytes;
    printf("bare loopback TCP, %d streams, one sender: %.2f Gbit/s = %.1f frames/s\n", RECEIVERS,
           singleBandwidth * 8 / 1e9, singleFps);
    double largeBandwidth = voraLargeWriteBytesPerSecond(RECEIVERS, 2.0);
    double largeFps = largeBandwidth / frameBytes;
    printf("large-write loop (4 MiB writes, %d connections): %.2f Gbit/s = %.1f frames/s\n", RECEIVERS,
           largeBandwidth * 8 / 1e9, largeFps);

    // The send buffer comes from the wall manager's settings; 65536 is the default.
    for (int sendBuf : {65536, 4 << 20}) {
        wall run;
        // A nominal rate of 100000 asks for a frame every 10 microseconds, so the transfer and not
        // the pacing sets the speed.
        if (!run.start(100000, sendBuf)) {
            fprintf(stderr, "streamer_fps: streamer did not start\n");
            return 1;
        }
        // Twenty frames go through before the clock starts, which keeps start-up costs out of the
        // result. The timed wait therefore asks for 20 + 300 frames.
        run.streamer->sendFrames(20);
        run.waitAll(20, 30000);
        const int frames = 300;
        double start = seconds();
        run.streamer->sendFrames(frames);
        // If the wait times out, the rate is still worked out from 300 frames, and the printed
        // line says that frames are missing.
        bool complete = run.waitAll(20 + frames, 120000);
        double elapsed = seconds() - start;
        double fps = frames / elapsed;
        // Linux doubles a requested send buffer for its own bookkeeping and caps the request at a
        // system limit, so the size in force is read back from the socket.
        int grantedSend = 0;
        socklen_t len = sizeof(grantedSend);
        getsockopt(run.streamer->nwObj->getSendSockFd(0), SOL_SOCKET, SO_SNDBUF, &grantedSend, &len);
        printf("streamer send buffer %d requested, %d granted by the kernel\n", sendBuf, grantedSend);
        printf("streamer to %d receivers, send buffer %d: %.1f frames/s (%s), ratio %.2f to bare loopback "
               "(target >= 0.80), %.2f to one sender, %.2f to the large-write loop\n",
               RECEIVERS, sendBuf, fps, complete ? "all frames arrived" : "frames missing", fps / idealFps,
               fps / singleFps, largeFps > 0 ? fps / largeFps : 0);
    }

    for (int rate : {30, 60}) {
        wall run;
        if (!run.start(rate, 65536))
            return 1;
        const int frames = rate * 4;
        // Measuring N intervals takes N + 1 frames: at rate 30, 121 frames give 120 intervals,
        // timed from the arrival of the first frame to that of the last.
        run.streamer->sendFrames(frames + 1);
        run.waitAll(1, 10000);
        double first = seconds();
        run.waitAll(frames + 1, 60000);
        double mean = (seconds() - first) / frames;
        double target = 1.0 / rate;
        // A mean of 33.5 ms against the 33.333 ms target of rate 30 prints as 0.50% off; a
        // negative figure means the frames came too fast.
        printf("pacing at FRAMERATE %d: mean interval %.3f ms (target %.3f ms within 1%%, off by %.2f%%)\n", rate,
               mean * 1e3, target * 1e3, (mean - target) / target * 100);
    }
    return 0;
}
