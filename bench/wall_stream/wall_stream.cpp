// The real path end to end: a tesk in this program streams 1920x1080 RGB through a real
// orvath to four real wendral (480x1080 tiles in a row, each on an Xvfb of its own, started
// over the loopback ssh rig), at sync levels 0 and 2, first at 60 frames per second and then
// as fast as it can. Each frame is one colour that carries its number; a preloaded probe
// logs every node's swaps with the pixel each shows. Figures: distinct frames per second
// shown by every node, the skew of the four swaps of a frame, and the latency from the frame
// handed to the library to its swap on the last node (p50 and p99).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tesk.h"
#include "voraWallRig.h"

namespace
{
const int NODES = 4, TILE_W = 480, TILE_H = 1080, IMAGE_W = NODES * TILE_W, IMAGE_H = TILE_H;
const double WARM_SECONDS = 3.0, RUN_SECONDS = 8.0;
// The blue of every frame: a swap that shows another blue shows no whole frame (fade-in, an
// empty wall).
const int MARK = 0xC0;

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[(size_t)(p * (double)(v.size() - 1) + 0.5)];
}

std::string loadText()
{
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

// Paints the whole frame in the colour of its number.
void paint(unsigned char* pixels, int frame)
{
    unsigned char colour[3] = {(unsigned char)(frame & 0xff), (unsigned char)((frame >> 8) & 0xff), MARK};
    for (int x = 0; x < IMAGE_W; x++)
        memcpy(pixels + x * 3, colour, 3);
    for (int y = 1; y < IMAGE_H; y++)
        memcpy(pixels + (size_t)y * IMAGE_W * 3, pixels, (size_t)IMAGE_W * 3);
}

// Start and end of the first swap of each frame number on one node.
std::map<int, std::pair<long long, long long>> firstSwaps(const std::string& log)
{
    std::map<int, std::pair<long long, long long>> shown;
    std::ifstream in(log);
    long long start = 0, end = 0;
    int r = 0, g = 0, b = 0;
    while (in >> start >> end >> r >> g >> b)
        if (b == MARK)
            shown.emplace(r | (g << 8), std::make_pair(start, end));
    return shown;
}

struct phase {
    explicit phase(const char* name) : name(name) {}
    const char* name;
    int first = 0, last = 0;  // frame numbers measured, both included
    long long from = 0, to = 0;
    std::map<int, long long> handed;
};

void report(int syncLevel, const phase& p, const std::vector<std::map<int, std::pair<long long, long long>>>& shown,
            const char* load)
{
    double seconds = (double)(p.to - p.from) / 1e9;
    double offered = (double)(p.last - p.first + 1) / seconds;
    printf("sync level %d, %s: %.1f frames/s handed to the library (load %s -> %s)\n", syncLevel, p.name, offered, load,
           loadText().c_str());
    printf("  frames/s shown by node:");
    for (int n = 0; n < NODES; n++) {
        int count = 0;
        for (auto& entry : shown[n])
            if (entry.first >= p.first && entry.first <= p.last)
                count++;
        printf(" %.1f", count / seconds);
    }
    printf("\n");
    std::vector<double> skew, startSkew, latency;
    int onAll = 0;
    for (int f = p.first; f <= p.last; f++) {
        long long lo = 0, hi = 0, startLo = 0, startHi = 0;
        bool all = true;
        for (int n = 0; n < NODES && all; n++) {
            auto it = shown[n].find(f & 0xffff);
            if (it == shown[n].end()) {
                all = false;
                break;
            }
            long long start = it->second.first, end = it->second.second;
            lo = n == 0 ? end : std::min(lo, end);
            hi = n == 0 ? end : std::max(hi, end);
            startLo = n == 0 ? start : std::min(startLo, start);
            startHi = n == 0 ? start : std::max(startHi, start);
        }
        if (!all)
            continue;
        onAll++;
        skew.push_back((double)(hi - lo) / 1e6);
        startSkew.push_back((double)(startHi - startLo) / 1e6);
        latency.push_back((double)(hi - p.handed.at(f)) / 1e6);
    }
    printf("  %d frames shown on all four: swap skew p50 %.3f ms, p99 %.3f ms, max %.3f ms (target p99 < 1 ms)\n",
           onAll, percentile(skew, 0.5), percentile(skew, 0.99), percentile(skew, 1.0));
    // The swaps' starts apart: what the barrier leaves; the rest is the swaps' own length.
    printf("  swap starts apart: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", percentile(startSkew, 0.5),
           percentile(startSkew, 0.99), percentile(startSkew, 1.0));
    printf("  latency, frame handed to the library -> swap on the last node: p50 %.2f ms, p99 %.2f ms (target p99 "
           "< 20 ms)\n",
           percentile(latency, 0.5), percentile(latency, 0.99));
    if (syncLevel == 2 && p.name[0] == '6')
        printf("  target: 60 frames/s on every node at sync level 2 with 60 offered\n");
}

// Hands frames on for seconds, paced to rate (0: as fast as the library takes them).
void stream(tesk& app, int& frame, double seconds, int rate, phase* p)
{
    long long begin = nowNs(), end = begin + (long long)(seconds * 1e9);
    long long period = rate > 0 ? 1000000000LL / rate : 0;
    if (p) {
        p->first = frame;
        p->from = begin;
    }
    for (long long next = begin; nowNs() < end; next += period) {
        if (period > 0) {
            long long wait = next - nowNs();
            if (wait > 0)
                std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
        }
        unsigned char* pixels = (unsigned char*)app.getBuffer();
        if (!pixels)
            return;
        paint(pixels, frame & 0xffff);
        if (p)
            p->handed[frame] = nowNs();
        if (app.swapBuffer(1) != 0)
            return;
        frame++;
    }
    if (p) {
        p->last = frame - 1;
        p->to = nowNs();
    }
}

int runWall(int syncLevel)
{
    voraWallRig wall;
    std::string dir = wall.mgr.dir.path();
    // The nodes run the build's wendral under the probe, each logging to a file of its own.
    std::string wrapper = wall.mgr.dir.write(
        "probedWendral", "#!/bin/sh\nexport LD_PRELOAD=" VORA_SWAP_PROBE "\nexport VORA_SWAP_LOG=" + dir +
                             "/swaps-$3\nexport VORA_SWAP_PIXEL='" + std::to_string(TILE_W / 2) + " " +
                             std::to_string(TILE_H / 2) + "'\nexec " + voraBuildPath("bin/wendral") + " \"$@\"\n");
    chmod(wrapper.c_str(), 0755);
    wall.nodeProgram = wrapper;
    if (wall.start(NODES, TILE_W, TILE_H, syncLevel) != 0) {
        printf("wall_stream: the wall did not start: %s\n", wall.error.c_str());
        return 1;
    }
    teskConfig cfg;
    snprintf(cfg.appName, sizeof(cfg.appName), "wall_stream");
    snprintf(cfg.fsIP, sizeof(cfg.fsIP), "127.0.0.1");
    cfg.fsPort = wall.mgr.systemPort;
    cfg.renderBufX = IMAGE_W;
    cfg.renderBufY = IMAGE_H;
    cfg.winX = 0;
    cfg.winY = 0;
    cfg.winWidth = IMAGE_W;
    cfg.winHeight = IMAGE_H;
    cfg.blockWidth = cfg.blockHeight = 60;
    cfg.pixFmt = PF_RGB888;
    // The benchmark paces the 60 frames/s itself; the library's own pacing stays out of the way.
    cfg.frameRate = 100000;
    cfg.asyncUpdate = false;
    cfg.maxBandWidth = 40000;
    char load[16];
    snprintf(load, sizeof(load), "%s", loadText().c_str());
    tesk* app = new tesk();
    if (app->init(cfg) != 0) {
        printf("wall_stream: the tesk did not start\n");
        delete app;
        return 1;
    }
    int frame = 1;
    phase paced("60 frames/s offered"), fast("as fast as it can");
    stream(*app, frame, WARM_SECONDS, 60, nullptr);  // past the fade-in
    stream(*app, frame, RUN_SECONDS, 60, &paced);
    stream(*app, frame, 1.0, 0, nullptr);
    stream(*app, frame, RUN_SECONDS, 0, &fast);
    usleep(500000);
    std::vector<std::map<int, std::pair<long long, long long>>> shown;
    for (int n = 0; n < NODES; n++)
        shown.push_back(firstSwaps(dir + "/swaps-" + std::to_string(n)));
    if (frame > 0xffff)
        printf("wall_stream: frame numbers wrapped; figures are not valid\n");
    report(syncLevel, paced, shown, load);
    report(syncLevel, fast, shown, load);
    app->shutdown();
    delete app;
    wall.shutdown();
    return 0;
}
}  // namespace

int main(int argc, char** argv)
{
    voraBuildDirFromSelf();
    std::string why;
    if (!voraWallRig::available(why)) {
        printf("wall_stream: %s\n", why.c_str());
        return 1;
    }
    printf("tesk 1920x1080 RGB -> orvath -> four wendral (480x1080 tiles in a row, Xvfb, llvmpipe) over the "
           "loopback ssh rig; %d cores\n",
           (int)std::thread::hardware_concurrency());
    // One sync level may be named on the command line; both run without one.
    std::vector<int> levels = {0, 2};
    if (argc > 1)
        levels = {atoi(argv[1])};
    int status = 0;
    for (int level : levels)
        status |= runWall(level);
    return status;
}
