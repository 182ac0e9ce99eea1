// Two and then four display nodes at sync level 2, each on an Xvfb of its own and driven by
// a fake wall manager, show the columns of a frame-synchronised stream; a preloaded probe
// records the time of every buffer swap. Per frame: the skew between the nodes' swaps, and
// the time from the frame's last byte sent to each node's swap (p50 and p99).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fakePixelSender.h"
#include "voraBenchFrame.h"
#include "voraChildProcess.h"
#include "voraDisplayConfig.h"
#include "voraFakeWallManager.h"
#include "voraFreePort.h"
#include "voraMessageCodes.h"
#include "voraTempDir.h"
#include "xvfbServer.h"

namespace
{

const int IMAGE_H = 480, TILE_W = 640, TILE_H = 480, BLOCK = 80;
// A block is 128 bytes plus 80 * 80 * 3 of pixels, 19328 in all, and a group of 16 blocks is
// 309248 bytes.
const int BLOCK_BYTES = 128 + BLOCK * BLOCK * 3;
const int GROUP_BLOCKS = 16;
const int GROUP_BYTES = BLOCK_BYTES * GROUP_BLOCKS;
const int FRAMES = 400;
// This sizes the fixed arrays in run(), so run() must not be called with a larger count.
const int MAX_NODES = 4;

// Connects to a node's stream port once it listens and registers a frame-synchronised stream.
bool openStream(fakePixelSender& sender, int port, int imageW)
{
    char reg[128] = {};
    // For two nodes the text is "103 60 1 309248 19328 1 5 80 80 1280 480 0 0". The group, block
    // and image sizes must agree with what halfFrame builds.
    snprintf(reg, sizeof(reg), "103 60 1 %d %d 1 5 %d %d %d %d 0 0", GROUP_BYTES, BLOCK_BYTES, BLOCK, BLOCK, imageW,
             IMAGE_H);
    // The node may not be listening yet, so a failed connection is tried again every 100 ms, for
    // about ten seconds in all.
    for (int attempt = 0; attempt < 100; attempt++) {
        if (sender.connectTo("127.0.0.1", port, reg) == 0)
            return true;
        usleep(100000);
    }
    return false;
}

// The blocks of one node's column qx as groups, frame end included.
std::vector<char> halfFrame(int qx, int frame, int imageW)
{
    // A tile is 8 blocks wide and 6 high, so a column is 48 blocks, or three full groups. Column 1
    // starts at block 8 of the image.
    int blocksX = TILE_W / BLOCK;
    return voraBenchFrameBytes({BLOCK, imageW / BLOCK, qx * blocksX, 0, blocksX, TILE_H / BLOCK, GROUP_BLOCKS}, frame);
}

long long nowNs()
{
    // On Linux the steady clock reads CLOCK_MONOTONIC, the clock the probe writes to its log, so
    // times from the nodes can be subtracted from times taken here.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct swapTime {
    long long start = 0, end = 0;
};

// The swaps a node's probe has written so far, from line `from` on.
std::vector<swapTime> swapsSince(const std::string& log, size_t from)
{
    // The log is read again from its first line on each call, and a log that does not exist yet
    // gives an empty result.
    std::ifstream in(log);
    std::vector<swapTime> times;
    swapTime t;
    size_t line = 0;
    std::string text;
    while (std::getline(in, text)) {
        // The probe may be writing the last line just now: only whole lines count.
        if (in.eof() || sscanf(text.c_str(), "%lld %lld", &t.start, &t.end) != 2 || t.end < t.start)
            break;
        if (line++ >= from)
            times.push_back(t);
    }
    return times;
}

// The vector is taken by value because it gets sorted. The index is rounded to the nearest: for
// 400 values and p = 0.99, 0.99 * 399 + 0.5 = 395.51 selects index 395. An empty set gives 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = (size_t)(p * (double)(v.size() - 1) + 0.5);
    return v[i];
}

}  // namespace

int run(int count)
{
    const int imageW = count * TILE_W;
    voraTempDir logDir;
    if (logDir.path().empty())
        return 1;
    const std::string dir = logDir.path();
    int syncPort = voraFreePort(), barrierPort = voraFreePort();
    // Reverse destruction takes the node processes first, then their managers, then the screens
    // they draw on.
    xvfbServer screens[MAX_NODES];
    voraFakeWallManager managers[MAX_NODES];
    voraChildProcess nodes[MAX_NODES];
    std::string logs[MAX_NODES];
    for (int n = 0; n < count; n++) {
        if (screens[n].start(TILE_W, TILE_H) != 0 || managers[n].listenOn() < 0)
            return 1;
        logs[n] = dir + "/swaps-" + std::to_string(n);
        std::vector<std::string> args = {"127.0.0.1",
                                         std::to_string(managers[n].port()),
                                         std::to_string(n),
                                         std::to_string(syncPort),
                                         "0",
                                         "0",
                                         std::to_string(barrierPort),
                                         "60",
                                         "1000",
                                         "2"};
        // The nodes share the sync and barrier ports but have their own manager, display and swap
        // log, so each log holds the swaps of a single node.
        nodes[n].start(voraBuildPath("bin/wendral"), args,
                       {"DISPLAY=" + screens[n].display, "LD_PRELOAD=" VORA_SWAP_PROBE, "VORA_SWAP_LOG=" + logs[n]});
        voraFakeMessage msg;
        if (!managers[n].acceptNode(10000) || !managers[n].waitFor(REG_GRCV, msg, 10000)) {
            printf("swap_skew: node %d did not register\n", n);
            return 1;
        }
    }
    int ports[MAX_NODES];
    for (int n = 0; n < count; n++) {
        ports[n] = voraFreePortPair();
        voraRcvInit init;
        init.rcvBufSize = 8388608;
        init.sendBufSize = 65536;
        init.mtu = 9000;
        init.streamPort = ports[n];
        init.bufSizeMB = 64;
        init.nodeCount = count;
        init.syncHost = "127.0.0.1";
        init.tileWidth = TILE_W;
        init.tileHeight = TILE_H;
        init.tileCols = init.tileRows = 1;
        // Each node shows one 640-pixel column: node 0 starts at x = 0 and node 3 of four at x =
        // 1920.
        init.tiles.push_back({n, n * TILE_W, 0, 0});
        managers[n].send(0, RCV_INIT, init.format());
    }
    std::unique_ptr<fakePixelSender> streams[MAX_NODES];
    for (int n = 0; n < count; n++) {
        managers[n].send(0, RCV_UPDATE_DISPLAY,
                         "1 0 0 " + std::to_string(imageW) + " " + std::to_string(IMAGE_H) + " " +
                             std::to_string(count) + " 0");
        streams[n].reset(new fakePixelSender(BLOCK_BYTES, GROUP_BYTES));
        if (!openStream(*streams[n], ports[n], imageW)) {
            printf("swap_skew: node %d takes no stream\n", n);
            return 1;
        }
    }
    // One frame at a time: send both halves, then wait for each node's next swap.
    std::vector<double> skew, startSkew, latency;
    int missed = 0;
    long long begin = nowNs();
    for (int frame = 1; frame <= FRAMES; frame++) {
        size_t seen[MAX_NODES];
        // The swaps logged so far are counted before the frame goes out, so the later search
        // passes over them.
        for (int n = 0; n < count; n++)
            seen[n] = swapsSince(logs[n], 0).size();
        for (int n = 0; n < count; n++) {
            std::vector<char> bytes = halfFrame(n, frame, imageW);
            if (streams[n]->sendRaw(bytes.data(), (int)bytes.size()) < 0)
                return 1;
        }
        // The time is taken after the last column has been sent, and only swaps that start from
        // then on are accepted. A swap that began while columns were still going out is not
        // credited to this frame.
        long long sent = nowNs();
        long long swapped[MAX_NODES] = {}, started[MAX_NODES] = {};
        auto allSwapped = [&] { return std::all_of(swapped, swapped + count, [](long long t) { return t != 0; }); };
        // A thousand rounds with a 0.5 ms pause give the nodes at least half a second, plus the
        // time spent reading logs.
        for (int wait = 0; wait < 1000 && !allSwapped(); wait++) {
            for (int n = 0; n < count; n++) {
                if (swapped[n])
                    continue;
                for (const swapTime& t : swapsSince(logs[n], seen[n]))
                    if (t.start >= sent) {
                        started[n] = t.start;
                        swapped[n] = t.end;
                        break;
                    }
            }
            if (!allSwapped())
                usleep(500);
        }
        // One node without a swap is enough to drop the frame from the skew and latency figures.
        // This comes before the two-second cut, so missed also counts frames from the start-up.
        if (!allSwapped()) {
            missed++;
            continue;
        }
        if (sent - begin < 2000000000LL)
            continue;  // past the fade-in and the first layout
        // The spread is the latest time minus the earliest, in milliseconds: swaps ending at 5.0,
        // 5.1 and 5.3 ms give 0.3.
        auto spread = [count](const long long* t) {
            return (double)(*std::max_element(t, t + count) - *std::min_element(t, t + count)) / 1e6;
        };
        skew.push_back(spread(swapped));
        startSkew.push_back(spread(started));
        for (int n = 0; n < count; n++)
            latency.push_back((double)(swapped[n] - sent) / 1e6);
        usleep(5000);
    }
    printf("swap skew at sync level 2, %d nodes (640x480 tiles on Xvfb, llvmpipe), %zu frames: p50 %.3f ms, p99 "
           "%.3f ms, max %.3f ms (swap ends); p50 %.3f ms, p99 %.3f ms (swap starts); target p99 < 1 ms, max < 3 ms\n",
           count, skew.size(), percentile(skew, 0.5), percentile(skew, 0.99), percentile(skew, 1.0),
           percentile(startSkew, 0.5), percentile(startSkew, 0.99));
    size_t over = (size_t)std::count_if(skew.begin(), skew.end(), [](double ms) { return ms >= 2.0; });
    printf("  %zu of %zu frames swapped 2 ms or more apart\n", over, skew.size());
    printf("frame latency, last byte sent to the node's swap: p50 %.2f ms, p99 %.2f ms (%d frames, while the "
           "stream starts, without every swap)\n",
           percentile(latency, 0.5), percentile(latency, 0.99), missed);
    // Every node is told to stop before the first is waited for, so they shut down side by side.
    for (int n = 0; n < count; n++)
        managers[n].sendEmpty(0, RCV_SHUTDOWN);
    for (int n = 0; n < count; n++)
        nodes[n].waitExit(10000);
    return 0;
}

int main()
{
    voraBuildDirFromSelf();
    if (!xvfbServer::available()) {
        printf("swap_skew: no Xvfb here\n");
        return 1;
    }
    int status = 0;
    // The results are combined with OR, so the four-node run still takes place after a failed
    // two-node run, and one failure is enough for a non-zero exit code.
    for (int count : {2, MAX_NODES})
        status |= run(count);
    return status;
}
