// Groups and bytes per second that the pixel receiver moves from 1, 2 and 4 loopback senders
// into a block buffer drained by a consumer that only counts, beside a bare loop that reads
// the same bytes from the same number of plain TCP connections and a loop of large writes
// over as many connections (what loopback can move), in the same run: the best of a few
// back-to-back rounds, with the 1-minute load average beside each figure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakePixelSender.h"
#include "rcvSharedData.h"
#include "voraBlockBuf.h"
#include "voraLargeWriteLoop.h"
#include "voraPixelReceiver.h"
#include "voraTcpModule.h"
#include "voraUtil.h"

namespace
{

// A 64 x 64 RGB block with its header, five to a 64 KB group: the stream settings' usual shape.
const int kBlockBytes = 64 * 64 * 3 + 128;
const int kGroupBytes = 65536;
const int kBlocksPerGroup = kGroupBytes / kBlockBytes;
const int kGroupsPerFrame = 100;  // about one 1920 x 1080 RGB frame
const long kTotalBytes = 4L * 1024 * 1024 * 1024;
const int kRounds = 3;
const double kLargeSeconds = 1.0;
const int kRcvBufSize = 8388608;

long groupWireBytes() { return 32 + (long)kBlocksPerGroup * kBlockBytes; }

int framesPerSender(int senders)
{
    long perSender = kTotalBytes / senders;
    return (int)(perSender / (groupWireBytes() * kGroupsPerFrame));
}

void sendFrames(fakePixelSender* sender, int senderIndex, int frames)
{
    sender->sendPixels(1, 0, senderIndex * kBlocksPerGroup, kBlocksPerGroup);
    for (int f = 1; f <= frames; f++) {
        for (int g = (f == 1 ? 1 : 0); g < kGroupsPerFrame; g++)
            sender->resendPixels(f, 0);
        sender->sendControl(f, 0);
    }
    sender->closeConnection();
}

struct result {
    double seconds = 0;
    long groups = 0;
    long bytes = 0;
    int rcvBufGranted = 0;  // of the last connection; the kernel caps it at net.core.rmem_max
};

int grantedRcvBuf(int fd)
{
    int size = 0;
    socklen_t length = sizeof(size);
    return getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length) == 0 ? size : -1;
}

result runReceiver(int senders)
{
    result out;
    voraNwConfig nwCfg;
    nwCfg.rcvBufSize = kRcvBufSize;
    nwCfg.blockSize = kBlockBytes;
    nwCfg.groupSize = kGroupBytes;
    voraTcpModule tcp;
    if (tcp.init(VORA_STREAM_RECEIVE, 0, nwCfg) != 0) {
        fprintf(stderr, "receiver_throughput : transport failed\n");
        return out;
    }
    int port = tcp.getPort();
    rcvSharedData shared;
    voraBlockBuf blockBuf(shared.bufSize, kGroupBytes, kBlockBytes, voraBlockBuf::OWN_BLOCKS | voraBlockBuf::CTRL_POOL);
    int frames = framesPerSender(senders);
    std::string text = fakePixelSender::registration(1, kGroupBytes, kBlockBytes, senders);
    std::vector<std::unique_ptr<fakePixelSender>> fakes;
    std::unique_ptr<voraPixelReceiver> receiver;
    for (int i = 0; i < senders; i++) {
        fakes.emplace_back(new fakePixelSender(kBlockBytes, kGroupBytes));
        fakes.back()->connectTo("127.0.0.1", port, text);
        char connText[VORA_CONN_INFO_SIZE] = {};
        int index = tcp.checkConnections(connText, 0, sizeof(connText));
        if (!receiver)
            receiver.reset(new voraPixelReceiver(connText, &shared, &tcp, &blockBuf));
        receiver->addStream(index);
        out.rcvBufGranted = grantedRcvBuf(tcp.getRcvSockFd(index));
    }

    // The null consumer: takes groups as the display node's main thread would and counts them.
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        while (!done) {
            voraBlockGroup* group = blockBuf.front();
            if (group == nullptr) {
                voraEvent* event = shared.eventQueue->getEvent();
                delete event;
                continue;
            }
            if (group->type == voraBlockGroup::PIXEL_DATA) {
                out.groups++;
                out.bytes += 32 + (long)group->blockNum * kBlockBytes;
            }
            blockBuf.next();
            blockBuf.returnBG(group);
        }
    });
    double start = vora::getTime();
    std::vector<std::thread> threads;
    for (int i = 0; i < senders; i++)
        threads.emplace_back(sendFrames, fakes[i].get(), i, frames);
    for (std::thread& t : threads)
        t.join();
    while (!receiver->hasEnded())
        vora::usleep(100);
    while (blockBuf.front() != nullptr)
        vora::usleep(100);
    out.seconds = (vora::getTime() - start) / 1000000.0;
    done = true;
    shared.eventQueue->sendEvent(EVENT_REFRESH, 0, nullptr);
    consumer.join();
    receiver.reset();
    return out;
}

// The same bytes over plain loopback TCP, read by one thread polling every connection.
result runBareLoop(int senders)
{
    result out;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    int rcvBuf = kRcvBufSize;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof(rcvBuf));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t addressLength = sizeof(address);
    if (bind(listener, (sockaddr*)&address, sizeof(address)) != 0 || listen(listener, 8) != 0 ||
        getsockname(listener, (sockaddr*)&address, &addressLength) != 0) {
        fprintf(stderr, "receiver_throughput : bare listener failed\n");
        return out;
    }
    int port = ntohs(address.sin_port);
    int frames = framesPerSender(senders);
    std::vector<std::unique_ptr<fakePixelSender>> fakes;
    std::vector<pollfd> fds;
    std::vector<char> registration(128);
    for (int i = 0; i < senders; i++) {
        fakes.emplace_back(new fakePixelSender(kBlockBytes, kGroupBytes));
        fakes.back()->connectTo("127.0.0.1", port, "bare");
        int fd = accept(listener, nullptr, nullptr);
        vora::recv(fd, registration.data(), 128, 0);
        out.rcvBufGranted = grantedRcvBuf(fd);
        fds.push_back(pollfd{fd, POLLIN, 0});
    }
    ::close(listener);
    std::vector<char> buffer(kGroupBytes + 32);
    double start = vora::getTime();
    std::vector<std::thread> threads;
    for (int i = 0; i < senders; i++)
        threads.emplace_back(sendFrames, fakes[i].get(), i, frames);
    int open = senders;
    while (open > 0) {
        if (poll(fds.data(), fds.size(), -1) <= 0)
            break;
        for (pollfd& p : fds) {
            if (p.fd < 0 || p.revents == 0)
                continue;
            long got = ::recv(p.fd, buffer.data(), buffer.size(), 0);
            if (got <= 0) {
                ::close(p.fd);
                p.fd = -1;
                open--;
                continue;
            }
            out.bytes += got;
        }
    }
    for (std::thread& t : threads)
        t.join();
    out.seconds = (vora::getTime() - start) / 1000000.0;
    // Only pixel groups count, as on the receiver side.
    long controlBytes = 32L * frames * senders;
    out.bytes -= controlBytes;
    out.groups = out.bytes / groupWireBytes();
    return out;
}

double rate(const result& r) { return r.seconds > 0 ? r.bytes / r.seconds / 1e6 : 0; }

// The machine's 1-minute load average, printed beside each figure.
double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    vora::initUtil();
    printf("receiver_throughput: %d-byte blocks, %d per group, %d groups per frame, %.1f GB per run, best of %d "
           "rounds (bare loop and receiver back to back, in turn first)\n",
           kBlockBytes, kBlocksPerGroup, kGroupsPerFrame, kTotalBytes / 1073741824.0, kRounds);
    printf("target: the receiver moves at least 0.8 of the bare loop; large = 4 MiB writes, one connection per "
           "sender, best of %d runs of %.0f s\n",
           kRounds, kLargeSeconds);
    printf("%8s %10s %10s %10s %8s %8s %10s %9s %6s %10s %6s\n", "senders", "groups/s", "MB/s", "bare MB/s", "ratio",
           "median", "large MB/s", "to large", "met", "SO_RCVBUF", "load");
    // Sender counts may be named on the command line, for profiling one of them.
    std::vector<int> counts;
    for (int i = 1; i < argc; i++)
        if (atoi(argv[i]) > 0)
            counts.push_back(atoi(argv[i]));
    if (counts.empty())
        counts = {1, 2, 4};
    for (int senders : counts) {
        result bestRcv, bestBare;
        double bestLarge = 0;
        std::vector<double> paired;
        for (int round = 0; round < kRounds; round++) {
            result bare, rcv;
            if (round % 2 == 0) {
                bare = runBareLoop(senders);
                rcv = runReceiver(senders);
            } else {
                rcv = runReceiver(senders);
                bare = runBareLoop(senders);
            }
            bestLarge = std::max(bestLarge, voraLargeWriteBytesPerSecond(senders, kLargeSeconds) / 1e6);
            if (rate(rcv) > rate(bestRcv))
                bestRcv = rcv;
            if (rate(bare) > rate(bestBare))
                bestBare = bare;
            if (rate(bare) > 0)
                paired.push_back(rate(rcv) / rate(bare));
        }
        // The median of back-to-back pairs resists load from other processes better than a
        // ratio of two separate bests.
        std::sort(paired.begin(), paired.end());
        double median = paired.empty() ? 0 : paired[paired.size() / 2];
        double ratio = rate(bestBare) > 0 ? rate(bestRcv) / rate(bestBare) : 0;
        printf("%8d %10.0f %10.0f %10.0f %8.2f %8.2f %10.0f %9.2f %6s %10d %6.1f\n", senders,
               bestRcv.seconds > 0 ? bestRcv.groups / bestRcv.seconds : 0, rate(bestRcv), rate(bestBare), ratio, median,
               bestLarge, bestLarge > 0 ? rate(bestRcv) / bestLarge : 0, ratio >= 0.8 && median >= 0.8 ? "yes" : "NO",
               bestRcv.rcvBufGranted, loadAverage());
        fflush(stdout);
    }
    return 0;
}
