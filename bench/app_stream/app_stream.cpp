// Streams frames of 1920x1080 and 3840x2160 in format 5 from one tesk to four loopback
// receivers over TCP and UDP, timing swapBuffer to the last end-of-frame group after a few
// untimed frames, and prints the figures beside memcpy bandwidth, a bare loopback TCP loop
// of the same bytes, and a loop of large writes over four connections (what loopback can
// move). Target: the tesk's TCP wire bytes reach at least 0.7 of the large-write loop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tesk.h"
#include "teskTestPeers.h"
#include "voraLargeWriteLoop.h"
#include "voraMessage.h"
#include "voraSocketBytes.h"
#include "voraStreamRegistration.h"
#include "voraStreamer.h"

namespace
{
const int RECEIVERS = 4;
// Frames timed per run: about 3 GB on the wire at either size, a few tenths of a second at
// the speeds in question, so that one scheduling hiccup of a shared machine is a small part.
const int FRAMES_1080 = 400;
const int FRAMES_2160 = 100;
// Untimed frames first: the first ones fault in the frames' and the pool's pages and open
// the connections' windows, which is start-up, not throughput.
const int WARMUP_FRAMES = 10;
const int RUNS = 3;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string loadText()
{
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

// The socket buffer the kernel granted (it caps requests at its maxima).
int granted(int fd, int option)
{
    int size = 0;
    socklen_t len = sizeof(size);
    getsockopt(fd, SOL_SOCKET, option, &size, &len);
    return size;
}

int listenOn(int type, int& port)
{
    int fd = socket(AF_INET, type, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    int big = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr*)&addr, sizeof(addr));
    if (type == SOCK_STREAM)
        listen(fd, 8);
    socklen_t len = sizeof(addr);
    getsockname(fd, (sockaddr*)&addr, &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// A receiver that discards pixels and counts end-of-frame groups.
class sinkReceiver
{
  public:
    explicit sinkReceiver(bool udp) : udp(udp)
    {
        listenFd = listenOn(SOCK_STREAM, basePort);
        worker = std::thread(&sinkReceiver::run, this);
    }
    ~sinkReceiver()
    {
        stopping = true;
        if (controlFd >= 0)
            shutdown(controlFd, SHUT_RDWR);
        if (dataFd >= 0)
            shutdown(dataFd, SHUT_RDWR);
        worker.join();
        close(listenFd);
        if (controlFd >= 0)
            close(controlFd);
        if (dataFd >= 0)
            close(dataFd);
    }
    // The streamer adds the protocol id to the base port; the UDP one listens on port+1.
    int port() const { return udp ? basePort - 1 : basePort; }
    int framesEnded() const { return ended; }
    int receiveBuffer() const { return controlFd >= 0 ? granted(controlFd, SO_RCVBUF) : 0; }

  private:
    void run()
    {
        pollfd p{listenFd, POLLIN, 0};
        while (!stopping && poll(&p, 1, 50) <= 0) {
        }
        if (stopping)
            return;
        controlFd = accept(listenFd, nullptr, nullptr);
        char reg[VORA_REG_MSG_SIZE + 1] = {0};
        voraStreamRegistration values;
        if (!voraReadExact(controlFd, reg, VORA_REG_MSG_SIZE) || values.parse(reg) != 0)
            return;
        int blockBytes = values.blockBytes;
        int groupBytes = values.groupSize;
        if (udp) {
            int udpPort = 0;
            dataFd = listenOn(SOCK_DGRAM, udpPort);
            char text[1024] = {0};
            snprintf(text, sizeof(text), "%d", udpPort);
            voraWriteAll(controlFd, text, sizeof(text));
            voraReadExact(controlFd, text, sizeof(text));
            sockaddr_in peer{};
            peer.sin_family = AF_INET;
            peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            peer.sin_port = htons(atoi(text));
            connect(dataFd, (sockaddr*)&peer, sizeof(peer));
            std::vector<char> datagram(65536 + groupBytes);
            while (!stopping) {
                ssize_t got = recv(dataFd, datagram.data(), datagram.size(), 0);
                if (got <= 0)
                    return;
                if (atoi(datagram.data()) == 0)
                    ended++;
            }
            return;
        }
        std::vector<char> blocks(blockBytes * 64);
        while (!stopping) {
            char header[32];
            if (!voraReadExact(controlFd, header, 32))
                return;
            int count = atoi(header);
            if (count == 0) {
                ended++;
                continue;
            }
            size_t bytes = (size_t)count * blockBytes;
            if (blocks.size() < bytes)
                blocks.resize(bytes);
            if (!voraReadExact(controlFd, blocks.data(), bytes))
                return;
        }
    }

    bool udp;
    int listenFd = -1;
    int controlFd = -1;
    int dataFd = -1;
    int basePort = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> ended{0};
    std::thread worker;
};

// The send buffer the wall manager asks the tesk for, so the bare loop writes alike.
const int SEND_BUFFER = 8388608;

double memcpyBytesPerSecond(size_t bytes)
{
    std::vector<char> from(bytes, 1), to(bytes);
    double start = now();
    int rounds = 0;
    while (now() - start < 0.5) {
        memcpy(to.data(), from.data(), bytes);
        from[rounds % bytes]++;
        rounds++;
    }
    return (double)bytes * rounds / (now() - start);
}

// The frame's bytes, split over four loopback TCP connections, as fast as they go.
double bareTcpBytesPerSecond(size_t frameBytes, int frames)
{
    int port = 0;
    int listenFd = listenOn(SOCK_STREAM, port);
    std::vector<int> senders, readers;
    std::vector<std::thread> drains;
    std::atomic<long> received{0};
    for (int i = 0; i < RECEIVERS; i++) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        int sendBuffer = SEND_BUFFER;
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        connect(fd, (sockaddr*)&addr, sizeof(addr));
        senders.push_back(fd);
        readers.push_back(accept(listenFd, nullptr, nullptr));
    }
    for (int fd : readers)
        drains.emplace_back([fd, &received] {
            std::vector<char> buffer(1 << 20);
            ssize_t got;
            while ((got = recv(fd, buffer.data(), buffer.size(), 0)) > 0)
                received += got;
        });
    static bool told = false;
    if (!told) {
        told = true;
        printf("bare loop sockets: send buffer %d, receive buffer %d bytes granted\n", granted(senders[0], SO_SNDBUF),
               granted(readers[0], SO_RCVBUF));
    }
    size_t share = frameBytes / RECEIVERS;
    std::vector<char> frame(frameBytes, 7);
    double start = now();
    for (int f = 0; f < frames; f++)
        for (int i = 0; i < RECEIVERS; i++)
            voraWriteAll(senders[i], frame.data() + i * share, share);
    for (int fd : senders)
        shutdown(fd, SHUT_WR);
    for (std::thread& t : drains)
        t.join();
    double seconds = now() - start;
    for (int fd : senders)
        close(fd);
    for (int fd : readers)
        close(fd);
    close(listenFd);
    return (double)received / seconds;
}

struct streamFigures {
    double fps = 0;
    // Image bytes, and bytes on the wire (blocks overlapping two receivers go to both).
    double bytesPerSecond = 0;
    double wireBytesPerSecond = 0;
    bool complete = false;
};

streamFigures streamWithTesk(int width, int height, bool udp, int frames)
{
    streamFigures out;
    fakeManager manager;
    if (manager.start() != 0)
        return out;
    std::vector<sinkReceiver*> receivers;
    for (int i = 0; i < RECEIVERS; i++)
        receivers.push_back(new sinkReceiver(udp));

    teskConfig cfg;
    snprintf(cfg.appName, sizeof(cfg.appName), "app_stream");
    snprintf(cfg.fsIP, sizeof(cfg.fsIP), "127.0.0.1");
    cfg.fsPort = manager.port();
    cfg.renderBufX = width;
    cfg.renderBufY = height;
    cfg.pixFmt = PF_RGB888;
    cfg.nwProtocol = udp ? 1 : 0;
    cfg.frameRate = 100000;
    cfg.asyncUpdate = false;
    cfg.groupSize = udp ? 62000 : 1 << 20;
    cfg.maxBandWidth = 40000;
    tesk* app = new tesk();
    if (app->init(cfg) != 0) {
        delete app;
        return out;
    }
    peerMessage reg;
    manager.waitFor(REG_APP, reg);
    manager.send(VORA_INIT_MSG, "1 8388608 8388608 9000");
    char list[512];
    int used = snprintf(list, sizeof(list), "%d %d", receivers[0]->port(), RECEIVERS);
    for (int i = 0; i < RECEIVERS; i++)
        used += snprintf(list + used, sizeof(list) - used, " 127.0.0.1 %d %d", receivers[i]->port(), i);
    manager.send(TESK_CONNECT_TO_RCV_PORT, list);
    // Four quarters side by side, one per receiver.
    char layout[512];
    used = snprintf(layout, sizeof(layout), "0 0 %d %d 0 ", width, height);
    for (int i = 0; i < RECEIVERS; i++)
        used += snprintf(layout + used, sizeof(layout) - used, "%d 0 %d %d %d ", i * width / 4, width / 4, height, i);
    manager.send(TESK_STREAM_INFO, layout);
    usleep(300000);
    static bool toldSizes = false;
    if (!udp && !toldSizes) {
        toldSizes = true;
        int fd = app->streamer->nwObj ? app->streamer->nwObj->getSendSockFd(0) : -1;
        printf("tesk TCP sockets: send buffer %d, receive buffer %d bytes granted\n",
               fd >= 0 ? granted(fd, SO_SNDBUF) : 0, receivers[0]->receiveBuffer());
    }

    auto allEnded = [&](int count) {
        for (sinkReceiver* r : receivers)
            if (r->framesEnded() < count)
                return false;
        return true;
    };
    for (int f = 0; f < WARMUP_FRAMES; f++) {
        memset(app->getBuffer(), f, app->frameBytes);
        app->swapBuffer(1);
    }
    double deadline = now() + 30;
    while (!allEnded(WARMUP_FRAMES) && now() < deadline)
        usleep(200);
    uint64_t sentBefore = app->streamer->bytesSent;
    double start = now();
    for (int f = 0; f < frames; f++) {
        memset(app->getBuffer(), f, app->frameBytes);
        app->swapBuffer(1);
    }
    deadline = now() + 30;
    bool all = false;
    while (!(all = allEnded(WARMUP_FRAMES + frames)) && now() < deadline)
        usleep(200);
    double seconds = now() - start;
    int ended = receivers[RECEIVERS - 1]->framesEnded() - WARMUP_FRAMES;
    out.complete = all;
    out.fps = (all ? frames : ended) / seconds;
    out.bytesPerSecond = out.fps * app->frameBytes;
    out.wireBytesPerSecond = (double)(app->streamer->bytesSent - sentBefore) / seconds;
    app->shutdown();
    delete app;
    for (sinkReceiver* r : receivers)
        delete r;
    return out;
}
}  // namespace

int main()
{
    vora::initUtil();
    const int sizes[2][2] = {{1920, 1080}, {3840, 2160}};
    printf("app_stream: %d receivers, %d (1080p) and %d (2160p) frames per run after %d untimed ones, best of %d "
           "runs, format 5 (3 bytes per pixel); load average %s\n",
           RECEIVERS, FRAMES_1080, FRAMES_2160, WARMUP_FRAMES, RUNS, loadText().c_str());
    for (const auto& size : sizes) {
        size_t frameBytes = (size_t)size[0] * size[1] * 3;
        int frames = size[0] == 1920 ? FRAMES_1080 : FRAMES_2160;
        // Best of a few interleaved runs: the machine is shared, and the best run is the
        // one least disturbed.
        double copy = 0, bare = 0, large = 0;
        streamFigures tcp, udp;
        for (int run = 0; run < RUNS; run++) {
            copy = std::max(copy, memcpyBytesPerSecond(frameBytes));
            bare = std::max(bare, bareTcpBytesPerSecond(frameBytes, frames));
            large = std::max(large, voraLargeWriteBytesPerSecond(RECEIVERS, 1.0));
            streamFigures t = streamWithTesk(size[0], size[1], false, frames);
            if (t.fps > tcp.fps)
                tcp = t;
            streamFigures u = streamWithTesk(size[0], size[1], true, frames);
            if (u.fps > udp.fps)
                udp = u;
        }
        printf("%dx%d: memcpy %.2f GB/s, bare TCP loop %.2f GB/s\n", size[0], size[1], copy / 1e9, bare / 1e9);
        printf("  tesk TCP: %.1f fps, image %.2f GB/s (%.2f of the bare loop), wire %.2f GB/s (%.2f)%s\n", tcp.fps,
               tcp.bytesPerSecond / 1e9, tcp.bytesPerSecond / bare, tcp.wireBytesPerSecond / 1e9,
               tcp.wireBytesPerSecond / bare, tcp.complete ? "" : " (incomplete)");
        printf("  large-write loop (4 MiB writes, %d connections): %.2f GB/s; tesk TCP wire / large-write loop: "
               "%.2f (target >= 0.7)\n",
               RECEIVERS, large / 1e9, large > 0 ? tcp.wireBytesPerSecond / large : 0);
        printf("  tesk UDP: %.1f fps, image %.2f GB/s, wire %.2f GB/s%s\n", udp.fps, udp.bytesPerSecond / 1e9,
               udp.wireBytesPerSecond / 1e9, udp.complete ? "" : " (frames lost or late)");
        printf("  load average %s\n", loadText().c_str());
    }
    return 0;
}
