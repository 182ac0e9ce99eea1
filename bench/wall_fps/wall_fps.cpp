// A 1920x1080 RGB stream cut into 60x60 blocks for a 2x2 wall of 960x540 tiles: four wendral
// processes, each on an Xvfb of its own and driven by a fake wall manager, show their
// quarter; the figures are the frames per second each node reports (10104) and its
// received bandwidth (10105), beside the same frames sent to four null receivers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fakePixelReceiver.h"
#include "fakePixelSender.h"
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

// A sender connected to a node's stream port, trying for up to 10 s; null when none took it.
std::unique_ptr<fakePixelSender> openStream(int port)
{
    std::unique_ptr<fakePixelSender> stream(new fakePixelSender(BLOCK_BYTES, GROUP_BYTES));
    if (stream->connectTo("127.0.0.1", port,
                          fakePixelSender::registration(1, GROUP_BYTES, BLOCK_BYTES, 1, BLOCK, IMAGE_W, IMAGE_H),
                          10000) != 0)
        return nullptr;
    return stream;
}

// The blocks of one node's quarter (column qx, row qy) as groups, frame end included.
std::vector<char> quarterFrame(int qx, int qy, int frame)
{
    int blocksX = TILE_W / BLOCK, blocksY = TILE_H / BLOCK;
    return voraBenchFrameBytes({BLOCK, IMAGE_W / BLOCK, qx * blocksX, qy * blocksY, blocksX, blocksY, GROUP_BLOCKS},
                               frame);
}

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Sends frames to every stream for RUN_SECONDS; the frames per second sent.
double streamFrames(std::vector<fakePixelSender*>& streams)
{
    double start = seconds();
    int frame = 1;
    while (seconds() - start < RUN_SECONDS) {
        for (int n = 0; n < 4; n++) {
            std::vector<char> bytes = quarterFrame(n % 2, n / 2, frame);
            if (streams[n]->sendRaw(bytes.data(), (int)bytes.size()) != 0)
                return -1;
        }
        frame++;
    }
    return (frame - 1) / (seconds() - start);
}

}  // namespace

int main()
{
    voraBuildDirFromSelf();
    if (!xvfbServer::available()) {
        printf("wall_fps: no Xvfb here\n");
        return 1;
    }
    // Null receivers: what the sender alone manages.
    {
        std::vector<std::unique_ptr<fakePixelReceiver>> sinks;
        std::vector<std::unique_ptr<fakePixelSender>> owned;
        std::vector<fakePixelSender*> streams;
        for (int n = 0; n < 4; n++) {
            sinks.emplace_back(new fakePixelReceiver());
            sinks.back()->setCounting(true);
            owned.push_back(openStream(sinks.back()->getPort()));
            if (!owned.back())
                return 1;
            streams.push_back(owned.back().get());
        }
        printf("null receivers: %.1f frames/s sent (1920x1080 RGB, 4 streams)\n", streamFrames(streams));
    }

    xvfbServer screens[4];
    voraFakeWallManager managers[4];
    voraChildProcess nodes[4];
    std::unique_ptr<fakePixelSender> owned[4];
    std::vector<fakePixelSender*> streams;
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
        owned[n] = openStream(port);
        if (!owned[n])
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
