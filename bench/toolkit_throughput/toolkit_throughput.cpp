// Moves 1 MiB blocks and 36-byte messages over loopback, first through the toolkit's
// connection and then through a bare read/write loop on plain sockets, and prints both
// rates and their ratio, beside a loop of large writes on one connection (what loopback can
// move). Each figure is the best of several runs to damp scheduler noise.
#include "ZORBELnet_tcpClient_c.h"
#include "ZORBELnet_tcpServer_c.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "voraLargeWriteLoop.h"

namespace
{

const int RUNS = 9;
const size_t BLOCK = 1 << 20;
const int BLOCKS = 512;  // 512 MiB per run
const size_t MESSAGE = 36;
const int MESSAGES = 200000;
const int LARGE_RUNS = 3;
const double LARGE_SECONDS = 1.0;

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Moves `count` units of `unit` bytes through the toolkit; returns elapsed seconds.
double runToolkit(size_t unit, int count)
{
    ZORBELnet_tcpServer_c server;
    if (server.init(0) != ZORBELnet_tcpServer_c::OK)
        return -1;
    ZORBELnet_tcpClient_c sender;
    if (sender.connectToServer("127.0.0.1", server.getSelfPort()) < 0)
        return -1;
    std::unique_ptr<ZORBELnet_tcpClient_c> receiver(server.waitForNewConnection());
    if (!receiver)
        return -1;
    std::vector<char> out(unit, 'x'), in(unit);
    auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
        for (int i = 0; i < count; i++) {
            int n = (int)unit;
            if (sender.write(out.data(), &n, ZORBELnet_tcpClient_c::BLOCKING) != ZORBELnet_tcpClient_c::OK)
                return;
        }
    });
    for (int i = 0; i < count; i++) {
        int n = (int)unit;
        if (receiver->read(in.data(), &n, ZORBELnet_tcpClient_c::BLOCKING) != ZORBELnet_tcpClient_c::OK)
            break;
    }
    double elapsed = seconds(start);
    writer.join();
    return elapsed;
}

bool moveAll(int fd, char* data, size_t n, bool sending)
{
    while (n > 0) {
        ssize_t r = sending ? ::write(fd, data, n) : ::read(fd, data, n);
        if (r <= 0)
            return false;
        data += r;
        n -= (size_t)r;
    }
    return true;
}

// The same transfer with plain sockets and a bare exact-count loop.
double runBare(size_t unit, int count)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(listener, (struct sockaddr*)&addr, sizeof(addr)) < 0 || listen(listener, 1) < 0 ||
        getsockname(listener, (struct sockaddr*)&addr, &len) < 0)
        return -1;
    int sender = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(sender, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    if (connect(sender, (struct sockaddr*)&addr, sizeof(addr)) < 0)
        return -1;
    int receiver = accept(listener, nullptr, nullptr);
    setsockopt(receiver, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    std::vector<char> out(unit, 'x'), in(unit);
    auto start = std::chrono::steady_clock::now();
    std::thread writer([&] {
        for (int i = 0; i < count; i++)
            if (!moveAll(sender, out.data(), unit, true))
                return;
    });
    for (int i = 0; i < count; i++)
        if (!moveAll(receiver, in.data(), unit, false))
            break;
    double elapsed = seconds(start);
    writer.join();
    close(sender);
    close(receiver);
    close(listener);
    return elapsed;
}

// Bytes per second of the large-write loop, the best of LARGE_RUNS.
double largeWriteBest()
{
    double best = 0;
    for (int run = 0; run < LARGE_RUNS; run++)
        best = std::max(best, voraLargeWriteBytesPerSecond(1, LARGE_SECONDS));
    return best;
}

// large: the large-write loop's bytes per second, or 0 to leave it out.
void compare(const char* name, size_t unit, int count, double large, const char* target)
{
    double bestToolkit = 1e30, bestBare = 1e30;
    std::vector<double> ratios;
    for (int run = 0; run < RUNS; run++) {
        // Alternate which side goes first so that neither always meets a warm or a busy machine.
        double t, b;
        if (run % 2 == 0) {
            t = runToolkit(unit, count);
            b = runBare(unit, count);
        } else {
            b = runBare(unit, count);
            t = runToolkit(unit, count);
        }
        if (t <= 0 || b <= 0)
            continue;
        bestToolkit = std::min(bestToolkit, t);
        bestBare = std::min(bestBare, b);
        ratios.push_back(b / t);
    }
    if (ratios.empty()) {
        printf("%s: no run completed\n", name);
        return;
    }
    // The median of back-to-back pairs resists load from other processes better than
    // a ratio of two separate bests.
    std::sort(ratios.begin(), ratios.end());
    double median = ratios[ratios.size() / 2];
    double bytes = (double)unit * count;
    printf("%s: toolkit %.1f MB/s (%.0f transfers/s), bare %.1f MB/s (%.0f transfers/s), "
           "ratio of bests %.3f, median paired ratio %.3f%s",
           name, bytes / bestToolkit / 1e6, count / bestToolkit, bytes / bestBare / 1e6, count / bestBare,
           bestBare / bestToolkit, median, target);
    if (large > 0)
        printf("; toolkit / large-write loop %.3f", bytes / bestToolkit / large);
    printf("\n");
}

}  // namespace

int main()
{
    printf("loopback, best of %d runs each\n", RUNS);
    double large = largeWriteBest();
    printf("large-write loop (4 MiB writes, 1 connection, best of %d runs of %.0f s): %.1f MB/s\n", LARGE_RUNS,
           LARGE_SECONDS, large / 1e6);
    compare("1 MiB blocks", BLOCK, BLOCKS, large, " (target >= 0.9)");
    // A message rate: the large-write loop says nothing about it.
    compare("36-byte messages", MESSAGE, MESSAGES, 0, "");
    return 0;
}
