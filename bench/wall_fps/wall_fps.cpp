// A 1920x1080 RGB stream cut into 60x60 blocks for a 2x2 wall of 960x540 tiles: four wendral
// processes, each on an Xvfb of its own and driven by a fake wall manager, show their
// quarter; the figures are the frames per second each node reports (10104) and its
// received bandwidth (10105), beside the same frames sent to four null receivers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fakePixelReceiver.h"
#include "voraBenchFrame.h"
#include "voraChildProcess.h"
#include "voraDisplayConfig.h"
#include "voraFakeWallManager.h"
#include "voraFreePort.h"
#include "voraLargeWriteLoop.h"
#include "voraMessageCodes.h"
#include "voraPerfReport.h"
#include "xvfbServer.h"

namespace
{

const int IMAGE_W = 1920, IMAGE_H = 1080, TILE_W = 960, TILE_H = 540, BLOCK = 60;
const int BLOCK_BYTES = 128 + BLOCK * BLOCK * 3;
const int BLOCKS_PER_NODE = (TILE_W / BLOCK) * (TILE_H / BLOCK);
const int GROUP_BLOCKS = 16;
const int GROUP_BYTES = BLOCK_BYTES * GROUP_BLOCKS;
const double RUN_SECONDS = 6.0;

struct nodeStream {
    int fd = -1;
    ~nodeStream()
    {
        if (fd >= 0)
            close(fd);
    }
    bool open(int port)
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons((uint16_t)port);
        inet_pton(AF_INET, "127.0.0.1", &peer.sin_addr);
        for (int attempt = 0; attempt < 100; attempt++) {
            if (connect(fd, (sockaddr*)&peer, sizeof(peer)) == 0) {
                char reg[128] = {};
                snprintf(reg, sizeof(reg), "100 30 1 %d %d 1 5 %d %d %d %d 0 0", GROUP_BYTES, BLOCK_BYTES, BLOCK, BLOCK,
                         IMAGE_W, IMAGE_H);
                return sendAll(reg, sizeof(reg));
            }
            usleep(100000);
        }
        return false;
    }
    bool sendAll(const char* p, size_t length)
    {
        while (length > 0) {
            ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            p += n;
            length -= (size_t)n;
        }
        return true;
    }
};

// The blocks of one node's quarter (column qx, row qy) as groups, frame end included.
std::vector<char> quarterFrame(int qx, int qy, int frame)
{
    int blocksX = TILE_W / BLOCK, blocksY = TILE_H / BLOCK;
    return voraBenchFrameBytes({BLOCK, IMAGE_W / BLOCK, qx * blocksX, qy * blocksY, blocksX, blocksY, GROUP_BLOCKS},
                               frame);
}

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Sends frames to every stream for RUN_SECONDS; the frames per second sent.
double streamFrames(std::vector<nodeStream*>& streams)
{
    double start = seconds();
    int frame = 1;
    while (seconds() - start < RUN_SECONDS) {
        for (int n = 0; n < 4; n++) {
            std::vector<char> bytes = quarterFrame(n % 2, n / 2, frame);
            if (!streams[n]->sendAll(bytes.data(), bytes.size()))
                return -1;
        }
        frame++;
    }
    return (frame - 1) / (seconds() - start);
}

}  // namespace

int main()
{
    if (!xvfbServer::available()) {
        printf("wall_fps: no Xvfb here\n");
        return 1;
    }
    // Null receivers: what the sender alone manages.
    {
        std::vector<std::unique_ptr<fakePixelReceiver>> sinks;
        std::vector<std::unique_ptr<nodeStream>> owned;
        std::vector<nodeStream*> streams;
        for (int n = 0; n < 4; n++) {
            sinks.emplace_back(new fakePixelReceiver());
            sinks.back()->setCounting(true);
            owned.emplace_back(new nodeStream());
            if (!owned.back()->open(sinks.back()->getPort()))
                return 1;
            streams.push_back(owned.back().get());
        }
        printf("null receivers: %.1f frames/s sent (1920x1080 RGB, 4 streams)\n", streamFrames(streams));
    }

    xvfbServer screens[4];
    voraFakeWallManager managers[4];
    voraChildProcess nodes[4];
    std::unique_ptr<nodeStream> owned[4];
    std::vector<nodeStream*> streams;
    for (int n = 0; n < 4; n++) {
        if (screens[n].start(TILE_W, TILE_H) != 0 || managers[n].listenOn() < 0)
            return 1;
        std::vector<std::string> args = {
            "127.0.0.1", std::to_string(managers[n].port()), "0", "0", "0", "0", "0", "60", "0", "0"};
        nodes[n].start(voraBuildPath("bin/wendral"), args, {"DISPLAY=" + screens[n].display});
        voraFakeMessage msg;
        if (!managers[n].acceptNode(10000) || !managers[n].waitFor(REG_GRCV, msg, 10000))
            return 1;
        int port = voraFreePortPair();
        voraRcvInit init;
        init.rcvBufSize = 8388608;
        init.sendBufSize = 65536;
        init.mtu = 9000;
        init.streamPort = port;
        init.bufSizeMB = 64;
        init.nodeCount = 1;
        init.syncHost = "127.0.0.1";
        init.tileWidth = TILE_W;
        init.tileHeight = TILE_H;
        init.tileCols = init.tileRows = 1;
        init.tiles.push_back({n, (n % 2) * TILE_W, (n / 2) * TILE_H, 0});
        managers[n].send(0, RCV_INIT, init.format());
        managers[n].send(0, RCV_UPDATE_DISPLAY, "1 0 0 1920 1080 4 0");
        owned[n].reset(new nodeStream());
        if (!owned[n]->open(port))
            return 1;
        streams.push_back(owned[n].get());
    }
    double sent = streamFrames(streams);
    printf("wall of 4 wendral nodes (960x540 tiles on Xvfb, llvmpipe): %.1f frames/s sent\n", sent);
    // Mean of the once-a-second figures while frames were flowing.
    double totalMbits = 0;
    for (int n = 0; n < 4; n++) {
        managers[n].collect(0, 300);
        double fps = 0, mbits = 0;
        int fpsCount = 0, bwCount = 0;
        for (auto& m : managers[n].received()) {
            voraFrameRateReport rate;
            voraBandwidthReport bandwidth;
            if (m.code == RCV_FRAME_RATE && rate.parse(m.payload.c_str()) && rate.fps > 0) {
                fps += rate.fps;
                fpsCount++;
            } else if (m.code == RCV_BANDWIDTH && bandwidth.parse(m.payload.c_str()) && bandwidth.receivedMbit > 0) {
                mbits += bandwidth.receivedMbit;
                bwCount++;
            }
        }
        double shown = fpsCount ? fps / fpsCount : 0.0;
        printf("  node %d: %.1f frames/s shown (RCV_FRAME_RATE, %d reports; up to 60, %.2f of those sent), %.0f Mbit/s "
               "received\n",
               n, shown, fpsCount, sent > 0 ? std::min(shown, 60.0) / std::min(sent, 60.0) : 0.0,
               bwCount ? mbits / bwCount : 0.0);
        totalMbits += bwCount ? mbits / bwCount : 0.0;
        managers[n].sendEmpty(0, RCV_SHUTDOWN);
    }
    printf("  target: each node shows at least 0.95 of the frames sent, up to 60 frames/s\n");
    for (int n = 0; n < 4; n++)
        nodes[n].waitExit(10000);
    double anchor = voraLargeWriteBytesPerSecond(4, 1.0) * 8 / 1e6;
    printf("large-write loop (4 MiB writes, 4 connections): %.0f Mbit/s; the wall's received / large-write loop: "
           "%.3f\n",
           anchor, anchor > 0 ? totalMbits / anchor : 0.0);
    return 0;
}
