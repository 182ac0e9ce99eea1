// Display-wall barrier at sync level 2 with 2, 4 and 8 nodes on loopback: time from the
// last node's frame report to each node's release, and the spread of release times
// across nodes, beside a plain loopback TCP round trip measured in the same run.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "fakeSyncNode.h"
#include "voraLoopbackPair.h"
#include "voraSyncBBServer.h"
#include "voraUtil.h"

namespace
{

using clockType = std::chrono::steady_clock;

// Readings come from one monotonic clock, so stamps taken on different node threads can be
// subtracted from each other; a single value means nothing alone.
double nowUS() { return std::chrono::duration<double, std::micro>(clockType::now().time_since_epoch()).count(); }

// Takes the values by copy, so sorting leaves the caller's order alone. p runs from 0 to 1 and
// picks the nearest rank without interpolating: 300 values at 0.99 give 0.99 * 299 + 0.5 = 296.51,
// so index 296, and two values at 0.5 give the larger one.
double percentile(std::vector<double> values, double p)
{
    // With no values, size() - 1 would wrap around to a huge unsigned number.
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(p * (values.size() - 1) + 0.5);
    return values[index];
}

// Median round trip of a 1280-byte message over a loopback TCP connection.
double tcpRoundTripUS(int rounds)
{
    int fd = -1, peer = -1;
    if (voraLoopbackPair(fd, peer) != 0)
        return -1;
    std::thread echo([peer] {
        char buf[1280];
        while (vora::recv(peer, buf, sizeof(buf), 0) == static_cast<int>(sizeof(buf)))
            vora::send(peer, buf, sizeof(buf));
    });
    char buf[1280] = {0};
    std::vector<double> trips;
    for (int i = 0; i < rounds; ++i) {
        double start = nowUS();
        vora::send(fd, buf, sizeof(buf));
        vora::recv(fd, buf, sizeof(buf), 0);
        trips.push_back(nowUS() - start);
    }
    // Closing this end makes the echo thread's next receive come up short, which ends its loop so
    // the join can return. peer stays open until then because the thread still uses it.
    close(fd);
    echo.join();
    close(peer);
    return percentile(trips, 0.5);
}

// Samples in microseconds. latency gets one entry per node and frame, the two spreads one per
// frame: 8 nodes over 300 frames give 2400 latencies and 300 of each spread.
struct runResult {
    std::vector<double> latency;
    std::vector<double> spread;
    std::vector<double> barrierSpread;
};

runResult runWall(int nodeCount, int cycles, int refreshRate)
{
    voraSyncBBServer server(SYNC_SWAP_BARRIER);
    voraSyncBBServer::startupTimes quick;
    quick.dataAcceptDelayUS = 0;
    quick.barrierAcceptDelayUS = 0;
    quick.startPollUS = 10000;
    quick.settleUS = 0;
    server.setStartupTimes(quick);
    server.init(0);
    server.initBarrier(0);
    std::vector<std::unique_ptr<fakeSyncNode>> nodes;
    for (int i = 0; i < nodeCount; ++i) {
        nodes.push_back(std::make_unique<fakeSyncNode>());
        nodes.back()->connectData(server.getPort(), i);
        nodes.back()->connectBarrier(server.getBarrierPort(), i);
    }
    server.startManagerThread(nodeCount, refreshRate, 100);

    // Times per frame and node.
    std::vector<std::vector<double>> reported(cycles + 2, std::vector<double>(nodeCount, 0.0));
    // Frames count from 1, and after the last cycle each thread still stamps a report for frame
    // cycles + 1, hence cycles + 2 rows. The tables keep their size while threads run and each
    // thread writes only its own column, so no lock is needed.
    std::vector<std::vector<double>> released(cycles + 2, std::vector<double>(nodeCount, 0.0));
    std::vector<std::vector<double>> swapped(cycles + 2, std::vector<double>(nodeCount, 0.0));
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    const int window = 1;
    for (int i = 0; i < nodeCount; ++i) {
        threads.emplace_back([&, i] {
            fakeSyncNode& node = *nodes[i];
            char text[128];
            int frame = 1;
            voraSyncUpdate{window, frame, nodeCount, i, 0}.format(text, sizeof(text));
            // Stamped before the send, so the cost of sending counts towards the latency.
            reported[frame][i] = nowUS();
            node.sendText(text);
            std::vector<std::pair<int, int>> pairs;
            std::string entry;
            while (frame <= cycles && !failed) {
                if (node.readRelease(pairs) < 0) {
                    // Tells the other nodes to stop; they see it when they next test the loop
                    // condition.
                    failed = true;
                    break;
                }
                double at = nowUS();
                // A release can list several window and frame pairs. Only one naming this window
                // and the node's current frame is timed and moves the node on; any other still
                // goes through the barrier exchange below.
                bool mine = false;
                for (const auto& pair : pairs)
                    if (pair.first == window && pair.second == frame)
                        mine = true;
                if (mine)
                    released[frame][i] = at;
                node.sendBarrierEntry(frame, i);
                if (!node.readBarrierRelease(entry)) {
                    failed = true;
                    break;
                }
                // The next frame is reported only after the barrier has let this one go, so a node
                // never has two frames outstanding.
                if (mine) {
                    swapped[frame][i] = nowUS();
                    ++frame;
                    snprintf(text, sizeof(text), "%d %d %d %d 0", window, frame, nodeCount, i);
                    reported[frame][i] = nowUS();
                    node.sendText(text);
                }
            }
        });
    }
    // Joining also makes the threads' plain writes to the time tables visible here.
    for (std::thread& thread : threads)
        thread.join();

    runResult result;
    for (int frame = 1; frame <= cycles; ++frame) {
        // Latency starts at the slowest node's report, so waiting for stragglers is left out.
        // Reports at 100 and 130 with releases at 180 and 185 give latencies 50 and 55 and a
        // spread of 5.
        double lastReport = *std::max_element(reported[frame].begin(), reported[frame].end());
        auto [first, last] = std::minmax_element(released[frame].begin(), released[frame].end());
        for (double at : released[frame])
            result.latency.push_back(at - lastReport);
        result.spread.push_back(*last - *first);
        auto [swapFirst, swapLast] = std::minmax_element(swapped[frame].begin(), swapped[frame].end());
        result.barrierSpread.push_back(*swapLast - *swapFirst);
    }
    if (failed)
        fprintf(stderr, "barrier_latency: a node lost its connection\n");
    return result;
}

}  // namespace

int main()
{
    vora::initUtil();
    const int cycles = 300;
    const int refreshRate = 60;
    double roundTrip = tcpRoundTripUS(2000);
    printf("loopback TCP round trip (1280 bytes): p50 %.1f us\n", roundTrip);
    printf("sync level 2, refresh %d Hz (a frame every node has finished goes out at once), %d frames per run\n",
           refreshRate, cycles);
    printf("%5s  %14s %14s  %14s %14s  %16s %16s\n", "nodes", "latency p50", "latency p99", "spread p50", "spread p99",
           "swap spread p50", "swap spread p99");
    // Each node count gets its own server, nodes and tables, so no run inherits connections or
    // samples from the one before.
    for (int nodeCount : {2, 4, 8}) {
        runResult r = runWall(nodeCount, cycles, refreshRate);
        printf("%5d  %11.1f us %11.1f us  %11.1f us %11.1f us  %13.1f us %13.1f us\n", nodeCount,
               percentile(r.latency, 0.5), percentile(r.latency, 0.99), percentile(r.spread, 0.5),
               percentile(r.spread, 0.99), percentile(r.barrierSpread, 0.5), percentile(r.barrierSpread, 0.99));
    }
    printf("target: release spread p99 under 500 us at 8 nodes; swap spread (barrier) p99 under 1 ms\n");
    return 0;
}
