// One bridge node (the real keldrin) takes 1920x1080 RGB frames at 60 per second from a
// synthetic application over TCP and re-streams them to 1, 2 and 4 stand-in walls (one
// display node each). The application writes each frame whole from bytes built once,
// paced at 60 per second; what it offered is printed with what it reaches into a bare
// reader. Prints per wall the bytes and complete frames per second and the blocks lost,
// the bridge's CPU while streaming and while idle, and in the same run a bare loopback UDP
// blaster with the bridge's datagram size and a large-write TCP loop, with the ratios.
// The walls run with a 4m send queue per wall connection, and four walls once more with
// the default 64k.
// Targets: every wall gets every frame at 60 fps with 4 walls; idle CPU under 2% of a core.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakePixelSender.h"
#include "voraBridgeProcess.h"
#include "voraChildProcess.h"
#include "voraFakePeer.h"
#include "voraFakeWallManager.h"
#include "voraLargeWriteLoop.h"
#include "voraMessageCodes.h"
#include "voraStreamRegistration.h"
#include "wallNodeStandIn.h"

namespace
{

const int width = 1920, height = 1080, side = 64;
const int columns = (width + side - 1) / side, rows = (height + side - 1) / side;
const int blocks = columns * rows;
const int blockBytes = side * side * 3 + 128;
const int groupBlocks = 4;
const int groupBytes = groupBlocks * blockBytes;
const int datagramBytes = 32 + groupBytes;
const double fps = 60.0;
const double seconds = 5.0;

using steady = std::chrono::steady_clock;

double now() { return std::chrono::duration<double>(steady::now().time_since_epoch()).count(); }

// CPU seconds of a process so far.
double processCpu(pid_t pid)
{
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr)
        return -1.0;
    char line[2048] = {};
    if (fgets(line, sizeof(line), f) == nullptr)
        line[0] = '\0';
    fclose(f);
    const char* after = strrchr(line, ')');
    if (after == nullptr)
        return -1.0;
    unsigned long user = 0, system = 0;
    // Fields after the name: state is the 3rd; utime and stime are the 14th and 15th.
    if (sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
        return -1.0;
    return (double)(user + system) / sysconf(_SC_CLK_TCK);
}

// Bytes per second a bare loop moves through loopback UDP in datagrams of this size.
double udpBlaster(double duration)
{
    int rx = socket(AF_INET, SOCK_DGRAM, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    int buffer = 8 << 20;
    setsockopt(rx, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    if (bind(rx, (sockaddr*)&addr, sizeof(addr)) != 0 || getsockname(rx, (sockaddr*)&addr, &len) != 0 ||
        connect(tx, (sockaddr*)&addr, sizeof(addr)) != 0)
        return -1.0;
    std::vector<char> data(datagramBytes, 'x');
    long long received = 0;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::vector<char> in(65536);
        timeval limit = {0, 200000};
        setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        while (!done) {
            ssize_t n = recv(rx, in.data(), in.size(), 0);
            if (n > 0)
                received += n;
        }
    });
    double start = now();
    while (now() - start < duration)
        send(tx, data.data(), data.size(), 0);
    double elapsed = now() - start;
    usleep(100000);
    done = true;
    reader.join();
    close(rx);
    close(tx);
    return received / elapsed;
}

// One whole frame as the TCP stream carries it, built once: every pixel group (32-byte
// header, then its blocks, each pixel byte (block id & 0xff)) and the closing control
// group. Only the frame numbers in the headers change from frame to frame.
struct frameBytes {
    std::vector<char> bytes;
    std::vector<size_t> groupAt, blockAt;
    std::vector<int> groupBlocksOf, blockIDOf;
    size_t controlAt = 0;

    frameBytes()
    {
        for (int first = 0; first < blocks; first += groupBlocks) {
            int count = std::min(groupBlocks, blocks - first);
            groupAt.push_back(bytes.size());
            groupBlocksOf.push_back(count);
            bytes.resize(bytes.size() + 32, 0);
            for (int b = first; b < first + count; b++) {
                blockAt.push_back(bytes.size());
                blockIDOf.push_back(b);
                bytes.resize(bytes.size() + 128, 0);
                bytes.resize(bytes.size() + blockBytes - 128, (char)(b & 0xff));
            }
        }
        controlAt = bytes.size();
        bytes.resize(bytes.size() + 32, 0);
    }
    // Writes frame into every header.
    void number(int frame)
    {
        for (size_t g = 0; g < groupAt.size(); g++) {
            memset(&bytes[groupAt[g]], 0, 32);
            snprintf(&bytes[groupAt[g]], 32, "%d %d %d", groupBlocksOf[g], frame, 0);
        }
        for (size_t b = 0; b < blockAt.size(); b++) {
            memset(&bytes[blockAt[b]], 0, 128);
            snprintf(&bytes[blockAt[b]], 128, "%d %d %d %d %d %d %d %d", blockBytes, 1, 0, 0, 8, 8, frame,
                     blockIDOf[b]);
        }
        memset(&bytes[controlAt], 0, 32);
        snprintf(&bytes[controlAt], 32, "0 %d %d", frame, 0);
    }
};

// Writes all of bytes to fd; false when the peer is gone.
bool writeAll(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        ssize_t n = send(fd, bytes, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= (size_t)n;
    }
    return true;
}

// What the application's sender reaches, unpaced, into a reader that only discards: its
// own ceiling in frames per second.
double senderCeiling(frameBytes& frame, double duration)
{
    // Loopback TCP, as the bridge is reached.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(listener, (sockaddr*)&addr, sizeof(addr)) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, (sockaddr*)&addr, &len) != 0)
        return -1.0;
    int tx = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(tx, (sockaddr*)&addr, sizeof(addr)) != 0)
        return -1.0;
    int rx = accept(listener, nullptr, nullptr);
    close(listener);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::vector<char> in(4 << 20);
        while (!done && recv(rx, in.data(), in.size(), 0) > 0) {
        }
    });
    int sent = 0;
    double start = now();
    while (now() - start < duration) {
        frame.number(sent + 1);
        if (!writeAll(tx, frame.bytes.data(), frame.bytes.size()))
            break;
        sent++;
    }
    double elapsed = now() - start;
    done = true;
    shutdown(tx, SHUT_RDWR);
    close(tx);
    reader.join();
    close(rx);
    return sent / elapsed;
}

struct wallRig {
    voraFakeWallManager manager;
    std::unique_ptr<wallNodeStandIn> node;
};

// Runs one bridge with walls walls, the stream registered with declaredRate frames per
// second (the rate the bridge paces its re-streaming to), the application offering 60, and
// sendQueue ("sendNwBufSize", each wall connection's send queue); prints its lines. False
// when the set-up failed.
bool runWith(int walls, int declaredRate, const char* sendQueue)
{
    voraBridgeProcess bridge;
    // The transports' pacing ceiling in bytes per microsecond: above four walls' need.
    if (bridge.startWith(std::string("enableSync 0\nmaxBandWidth 4000\nmemSize 64\nsendNwBufSize ") + sendQueue +
                         "\n") != 0) {
        fprintf(stderr, "bridge did not start:\n%s\n", bridge.proc.stderrText().c_str());
        return false;
    }
    std::vector<std::unique_ptr<wallRig>> rigs;
    for (int w = 0; w < walls; w++) {
        rigs.emplace_back(new wallRig());
        rigs.back()->node.reset(new wallNodeStandIn(blockBytes, groupBytes));
        rigs.back()->node->setCounting(blocks);
        if (rigs.back()->manager.listenOn() <= 0 || !rigs.back()->node->ok())
            return false;
    }
    voraFakePeer app;
    if (app.connectTo("127.0.0.1", bridge.msgPort) != 0)
        return false;
    char reg[256];
    snprintf(reg, sizeof(reg), "bench 0 0 %d %d 0 127.0.0.1 %d %d %d %d 0", width, height, rigs[0]->manager.port(),
             width, height, blocks);
    app.send(0, BRIDGE_REG_APP, reg);
    voraFakeMessage msg;
    if (!app.waitFor(TESK_STREAM_INFO, msg, 5000))
        return false;
    fakePixelSender sender(blockBytes, groupBytes);
    voraStreamRegistration registration;
    registration.streamType = VORA_BLOCK_NO_SYNC;
    registration.frameRate = declaredRate;
    registration.winID = 0;
    registration.groupSize = groupBytes;
    registration.blockBytes = blockBytes;
    registration.imageWidth = width;
    registration.imageHeight = height;
    if (sender.connectTo("127.0.0.1", bridge.streamPort, registration.text()) != 0)
        return false;
    char layout[128];
    snprintf(layout, sizeof(layout), "0 0 %d %d 0 0 0 %d %d 0", width, height, width, height);
    for (int w = 0; w < walls; w++) {
        wallRig& rig = *rigs[w];
        if (w > 0)
            rigs[0]->manager.send(0, VORA_APP_SHARE, "127.0.0.1 " + std::to_string(rig.manager.port()));
        if (!rig.manager.acceptNode(5000) || !rig.manager.waitFor(REG_APP, msg, 5000))
            return false;
        rig.manager.send(0, VORA_INIT_MSG, std::to_string(w + 1) + " 8388608 65536 9000");
        rig.manager.send(0, TESK_CONNECT_TO_RCV_PORT,
                         "4000 1 127.0.0.1 " + std::to_string(rig.node->listPort()) + " 0");
        rig.manager.send(0, TESK_STREAM_INFO, layout);
        if (rig.node->waitForRegistration(5000).empty())
            return false;
    }
    usleep(300000);

    // Idle: everything connected, nothing streaming.
    double idleStart = now(), idleCpu = processCpu(bridge.proc.pid());
    usleep(2000000);
    double idleShare = (processCpu(bridge.proc.pid()) - idleCpu) / (now() - idleStart);

    // The application offers 60 frames a second on a fixed schedule; a frame whose write
    // ends late is followed at once, never by a burst to catch up.
    frameBytes whole;
    double start = now(), cpuStart = processCpu(bridge.proc.pid());
    int frame = 1;
    double next = start, writing = 0.0;
    while (now() - start < seconds) {
        whole.number(frame);
        double before = now();
        if (!writeAll(sender.socketFd(), whole.bytes.data(), whole.bytes.size()))
            break;
        writing += now() - before;
        frame++;
        next += 1.0 / fps;
        double wait = next - now();
        if (wait > 0)
            usleep((useconds_t)(wait * 1e6));
        else
            next = now();
    }
    double elapsed = now() - start;
    // One more frame closes the last one; then the walls drain.
    whole.number(frame);
    writeAll(sender.socketFd(), whole.bytes.data(), whole.bytes.size());
    usleep(500000);
    double busyShare = (processCpu(bridge.proc.pid()) - cpuStart) / (now() - start);
    int sent = frame - 1;

    printf("walls %d, send queue %s, stream registered at %d fps: the application offered %d frames in %.2f s: %.1f "
           "fps of the %.0f it paces to (writes took %.0f%% of the run: the bridge's intake held it back when this "
           "nears 100%%)\n",
           walls, sendQueue, declaredRate, sent, elapsed, sent / elapsed, fps, writing / elapsed * 100.0);
    printf("  bridge CPU %.1f%% of a core streaming, %.2f%% idle (target under 2%%: %s)\n", busyShare * 100.0,
           idleShare * 100.0, idleShare < 0.02 ? "met" : "not met");
    bool every = true;
    for (int w = 0; w < walls; w++) {
        wallNodeStandIn& node = *rigs[w]->node;
        long complete = node.framesComplete();
        long long got = node.blocksReceived();
        double lost = 1.0 - (double)got / ((double)sent * blocks);
        printf("  wall %d: %.1f MB/s, %.1f complete frames/s (%ld of %d sent), blocks lost %.3f%%\n", w,
               got * (double)blockBytes / elapsed / 1e6, complete / elapsed, complete, sent,
               lost > 0 ? lost * 100.0 : 0.0);
        every = every && complete >= sent - 1;
    }
    bool target = every && sent / elapsed >= fps * 0.98;
    printf("  every wall got every frame sent: %s; every frame at 60 fps at every wall: %s\n", every ? "yes" : "no",
           target ? "met" : "not met");
    fflush(stdout);
    return true;
}

}  // namespace

int main()
{
    voraBuildDirFromSelf();
    printf("bridge_restream: %dx%d RGB, %d blocks of %d bytes, %d-byte datagrams, %.0f fps, %.0f s per run\n", width,
           height, blocks, blockBytes, datagramBytes, fps, seconds);
    double need = (double)blocks * blockBytes * fps;
    double limit = udpBlaster(2.0);
    printf("machine limit: bare loopback UDP blaster, %d-byte datagrams: %.1f MB/s (one wall needs %.1f MB/s, ratio "
           "%.2f of the limit)\n",
           datagramBytes, limit / 1e6, need / 1e6, need / limit);
    double tcp = voraLargeWriteBytesPerSecond(1, 2.0);
    printf("machine limit: large-write loopback TCP loop, one connection: %.1f MB/s (the application's stream needs "
           "%.1f MB/s, ratio %.2f)\n",
           tcp / 1e6, need / 1e6, tcp > 0 ? need / tcp : 0.0);
    frameBytes whole;
    double ceiling = senderCeiling(whole, 2.0);
    printf("the application's sender alone, unpaced into a bare TCP reader: %.1f fps (%.1f MB/s); it can offer %.0f "
           "fps: %s\n",
           ceiling, ceiling * whole.bytes.size() / 1e6, fps, ceiling >= fps ? "yes" : "no");
    // 4m holds two thirds of a frame per wall, so a re-streamer rarely waits for the pacing
    // thread; the default 64k holds two groups, and each sent group then wakes it.
    struct run {
        int walls;
        const char* sendQueue;
    };
    for (run r : {run{1, "4m"}, run{2, "4m"}, run{4, "4m"}, run{4, "64k"}}) {
        int walls = r.walls;
        if (!runWith(walls, (int)fps, r.sendQueue))
            printf("walls %d: set-up failed\n", walls);
        printf("  walls %d need %.1f MB/s together: %.2f of the blaster's rate\n", walls, walls * need / 1e6,
               walls * need / limit);
    }
    return 0;
}
