// One UDP flow of 64x64 RGB blocks in groups of five (62112-byte datagrams) whose need
// exceeds the configured maximum, paced for 10 s at 800 and at 2400 Mbit/s. Prints the
// achieved rate (target: within 10% of the setting), the datagrams lost and the CPU the
// pacing thread used.
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "voraKeptBlocks.h"
#include "voraTestStream.h"
#include "voraUdpModule.h"
#include "voraUtil.h"

namespace
{

// Sends a single block repeatedly through a loopback pair of voraUdpModule objects and measures
// what arrives. The main thread sends and counts full groups, a reader thread counts received
// groups and bytes in atomics, and threadCpu samples the pacing thread from Linux's /proc before
// and after. The sender is told of a demand far above its maximum, so the pacing sets the speed.
// The figures are printed before both ends are closed, and closing comes before the reader is
// joined.
const int kBlockBytes = 64 * 64 * 3 + VORA_BLOCK_HEADER_SIZE;
// With a 128-byte header this is 5 * 12416 = 62080 bytes. A sixth block would pass the 65507 bytes
// that a UDP datagram can carry over IPv4.
const int kGroupBytes = 5 * kBlockBytes;
const double kSeconds = 10.0;

// CPU seconds of this process's thread with the given name.
double threadCpu(const char* name)
{
    // Walks the threads of this process and compares names. The result stays -1 when the directory
    // cannot be opened or no name matches; if several match, the last one read counts.
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return -1.0;
    double cpu = -1.0;
    long ticks = sysconf(_SC_CLK_TCK);
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::string base = std::string("/proc/self/task/") + e->d_name;
        char comm[64] = {};
        FILE* f = std::fopen((base + "/comm").c_str(), "r");
        // A thread can exit during the walk, so a file that fails to open only skips that entry.
        if (f == nullptr)
            continue;
        if (std::fgets(comm, sizeof(comm), f) == nullptr)
            comm[0] = '\0';
        std::fclose(f);
        comm[std::strcspn(comm, "\n")] = '\0';
        if (std::strcmp(comm, name) != 0)
            continue;
        f = std::fopen((base + "/stat").c_str(), "r");
        if (f == nullptr)
            continue;
        char line[1024] = {};
        if (std::fgets(line, sizeof(line), f) != nullptr) {
            // The name stands in parentheses and may itself contain spaces or a closing one, so
            // fields are counted from the last one. Eleven fields are then skipped to reach user
            // and system time, both in clock ticks.
            const char* rest = std::strrchr(line, ')');
            unsigned long utime = 0, stime = 0;
            if (rest != nullptr &&
                std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) == 2)
                cpu = (double)(utime + stime) / ticks;
        }
        std::fclose(f);
    }
    closedir(dir);
    return cpu;
}

void run(double mbits)
{
    voraNwConfig cfg;
    cfg.blockSize = kBlockBytes;
    cfg.groupSize = kGroupBytes;
    // Megabits become megabytes per second: 800 gives 100 and 2400 gives 300.
    cfg.maxBandWidth = mbits * 0.125;
    voraNwConfig rcvCfg = cfg;
    // Only the receiving side asks for 64 MiB, to ride out bursts; the kernel may grant another
    // size, so the real one is read back and printed.
    rcvCfg.rcvBufSize = 64 << 20;
    testTransportLink<voraUdpModule> link(rcvCfg, cfg, "103 30 1 62080 12416 1");
    if (link.senderIndex < 0 || link.receiverIndex < 0) {
        std::printf("maximum %6.0f Mbit/s: the loopback flow cannot be set up\n", mbits);
        return;
    }
    voraUdpModule& receiver = link.receiver;
    voraUdpModule& sender = link.sender;
    int granted = 0;
    socklen_t len = sizeof(granted);
    getsockopt(receiver.getRcvSockFd(0), SOL_SOCKET, SO_RCVBUF, &granted, &len);
    voraKeptBlocks pool;
    sender.setupBlockPool(&pool, -1);
    // A need well above the ceiling: 100 MB frames at 100 frames per second.
    sender.setFrameSize(0, 100 << 20);
    // 100 MiB at 100 frames per second is about 84 Gbit/s, far over either maximum.
    sender.setFrameRate(100.0, -1);

    std::atomic<long long> bytesIn{0}, groupsIn{0};
    std::thread reader([&] {
        voraBlockGroup group(kBlockBytes, kGroupBytes, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
        int n;
        while ((n = receiver.recvGrp(0, &group)) > 0) {
            bytesIn += n;
            groupsIn++;
        }
    });
    voraPixelBlock block(kBlockBytes);
    block.updateBufferHeader();
    double cpu0 = threadCpu("vora-udp-pace");
    long long groupsOut = 0;
    auto t0 = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    long long blocks = 0;
    while (elapsed() < kSeconds) {
        // The one block is used for every send, so its count is set back to 1 each time; its
        // header never changes and is built once.
        block.refCount = 1;
        if (sender.sendGrp(0, &block, 0) < 0)
            break;
        // Five blocks fill a datagram, so 12 blocks count as 2 groups and an unfilled last group
        // is left out of the loss figure.
        if (++blocks % 5 == 0)
            groupsOut++;
    }
    // Time and CPU are taken before the pause below, which would otherwise lower the rate.
    double seconds = elapsed();
    double cpu = threadCpu("vora-udp-pace") - cpu0;
    // Gives datagrams still on their way time to be read, so they are not counted as lost.
    usleep(200000);
    long long received = groupsIn.load();
    double rate = bytesIn.load() * 8.0 / seconds / 1e6;
    std::printf("maximum %6.0f Mbit/s: achieved %7.1f Mbit/s (%.3f of the setting, target 0.9 .. 1.1)\n", mbits, rate,
                rate / mbits);
    std::printf("  datagrams queued %lld, received %lld, lost %lld (%.3f%%); receive buffer granted %d bytes\n",
                groupsOut, received, groupsOut - received,
                groupsOut > 0 ? 100.0 * (groupsOut - received) / groupsOut : 0.0, granted);
    std::printf("  pacing thread CPU %.2f s over %.1f s (%.0f%% of one core); pacing %.2f us/packet, interval %.0f us, "
                "quota %.1f packets\n",
                cpu, seconds, 100.0 * cpu / seconds, sender.getUsPerPacket(), sender.getIntervalLength(),
                sender.getQuota());
    sender.close();
    // Closing the receiver makes recvGrp return zero or less; without it the join would wait for
    // ever.
    receiver.close(0, -1);
    reader.join();
}

}  // namespace

int main()
{
    vora::initUtil();
    for (double mbits : {800.0, 2400.0})
        run(mbits);
    return 0;
}
