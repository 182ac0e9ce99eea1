// One bridge node (the real keldrin) takes 1920x1080 RGB frames at 60 per second from a
// synthetic application over TCP and re-streams them to 1, 2 and 4 stand-in walls (one
// display node each). Prints per wall the bytes and complete frames per second and the
// blocks lost, the bridge's CPU while streaming and while idle, and in the same run a bare
// loopback UDP blaster with the bridge's datagram size, with the ratio to it.
// Targets: every wall gets every frame at 60 fps with 4 walls; idle CPU under 2% of a core.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakePixelSender.h"
#include "voraBridgeProcess.h"
#include "voraFakePeer.h"
#include "voraFakeWallManager.h"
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

struct wallRig {
    voraFakeWallManager manager;
    std::unique_ptr<wallNodeStandIn> node;
};

// Runs one bridge with walls walls; prints its line. False when the set-up failed.
bool runWith(int walls)
{
    voraBridgeProcess bridge;
    // The transports' pacing ceiling in bytes per microsecond: above four walls' need.
    if (bridge.startWith("enableSync 0\nmaxBandWidth 4000\nmemSize 64\n") != 0) {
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
    registration.frameRate = (int)fps;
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

    std::vector<long> framesBefore(walls), blocksBefore(walls);
    double start = now(), cpuStart = processCpu(bridge.proc.pid());
    int frame = 1;
    double next = start;
    while (now() - start < seconds) {
        for (int first = 0; first < blocks; first += groupBlocks)
            sender.sendPixels(frame, 0, first, std::min(groupBlocks, blocks - first));
        sender.sendControl(frame, 0);
        frame++;
        next += 1.0 / fps;
        double wait = next - now();
        if (wait > 0)
            usleep((useconds_t)(wait * 1e6));
    }
    double elapsed = now() - start;
    // One more frame closes the last one; then the walls drain.
    for (int first = 0; first < blocks; first += groupBlocks)
        sender.sendPixels(frame, 0, first, std::min(groupBlocks, blocks - first));
    sender.sendControl(frame, 0);
    usleep(500000);
    double busyShare = (processCpu(bridge.proc.pid()) - cpuStart) / (now() - start);
    int sent = frame - 1;

    printf("walls %d: frames sent %d in %.2f s (%.1f fps); bridge CPU %.1f%% of a core streaming, %.2f%% idle "
           "(target under 2%%)\n",
           walls, sent, elapsed, sent / elapsed, busyShare * 100.0, idleShare * 100.0);
    bool every = true;
    for (int w = 0; w < walls; w++) {
        wallNodeStandIn& node = *rigs[w]->node;
        long complete = node.framesComplete();
        long long got = node.blocksReceived();
        double lost = 1.0 - (double)got / ((double)sent * blocks);
        printf("  wall %d: %.1f MB/s, %.1f complete frames/s (%ld of %d), blocks lost %.3f%%\n", w,
               got * (double)blockBytes / elapsed / 1e6, complete / elapsed, complete, sent,
               lost > 0 ? lost * 100.0 : 0.0);
        every = every && complete >= sent - 1;
    }
    bool target = every && sent / elapsed >= fps * 0.98;
    printf("  every wall got every frame sent: %s; 60 fps at every wall: %s\n", every ? "yes" : "no",
           target ? "met" : "not met");
    fflush(stdout);
    return true;
}

}  // namespace

int main()
{
    printf("bridge_restream: %dx%d RGB, %d blocks of %d bytes, %d-byte datagrams, %.0f fps, %.0f s per run\n", width,
           height, blocks, blockBytes, datagramBytes, fps, seconds);
    double need = (double)blocks * blockBytes * fps;
    double limit = udpBlaster(2.0);
    printf("machine limit: bare loopback UDP blaster, %d-byte datagrams: %.1f MB/s (one wall needs %.1f MB/s, ratio "
           "%.2f of the limit)\n",
           datagramBytes, limit / 1e6, need / 1e6, need / limit);
    for (int walls : {1, 2, 4}) {
        if (!runWith(walls))
            printf("walls %d: set-up failed\n", walls);
        printf("  walls %d need %.1f MB/s together: %.2f of the blaster's rate\n", walls, walls * need / 1e6,
               walls * need / limit);
    }
    return 0;
}
