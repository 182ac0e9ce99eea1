// Bytes per second of the TCP pixel transport carrying 1920x1080 RGB frames in 64x64
// blocks (groups of five blocks) from one sender to 1 and to 4 receivers (one quadrant
// each), against a bare socket loop moving the same bytes in writes of the same sizes, and
// against a loop of large writes over as many connections (what loopback can move).
// Targets with one receiver: at least 0.8 of the same-size loop, 0.5 of the large-write loop.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "voraBlockFrame.h"
#include "voraKeptBlocks.h"
#include "voraLargeWriteLoop.h"
#include "voraTcpModule.h"
#include "voraUtil.h"

namespace
{

// Pushes one prepared frame again and again through voraTcpModule, then through plain sockets, and
// compares the byte rates. frameBlocks cuts the frame and assigns each block a receiver;
// runTransport sends those blocks, while runBare uses only the assignment to work out matching
// write sizes. In both, the calling thread sends and one thread per receiver adds to a shared
// atomic byte count. Ending the sending side is what stops the readers, so it has to come before
// they are joined, and the count is final only after the join.
const int kWidth = 1920, kHeight = 1080, kCell = 64;
const int kBlockBytes = kCell * kCell * 3 + VORA_BLOCK_HEADER_SIZE;
// Not a multiple of the block size: with a 128-byte header a block is 12416 bytes, so five fit
// (62080) and 3456 bytes stay unused.
const int kGroupBytes = 65536;
const double kSeconds = 3.0;

double since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void printBuffers(const char* who, int fd)
{
    int snd = 0, rcv = 0;
    socklen_t len = sizeof(int);
    getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &snd, &len);
    // getsockopt writes the length back, so it is set again before the second call.
    len = sizeof(int);
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, &len);
    std::printf("  %-8s socket buffers granted: SO_SNDBUF %d, SO_RCVBUF %d\n", who, snd, rcv);
}

// Blocks of the whole frame, cut once, and which receiver each goes to.
struct frameBlocks {
    // Owns the blocks; receiverOf runs parallel to it, one entry per block at the same index.
    std::vector<std::unique_ptr<voraPixelBlock>> blocks;
    std::vector<int> receiverOf;
    frameBlocks(int receivers)
    {
        voraBlockFrame frame(kWidth, kHeight, 3);
        frame.initFrame(voraBlockPartition(kCell, kCell, kWidth, kHeight));
        for (long i = 0; i < (long)kWidth * kHeight * 3; i++)
            frame.pixels[i] = (char)(i * 7);
        for (;;) {
            auto* block = new voraPixelBlock(kBlockBytes);
            // The zero that ends the loop arrives together with the last block, so the block is
            // stored before the result is tested.
            int more = frame.extractPixelBlock(block, 1);
            int cellX = kCell * (block->blockID % frame.partition.cols);
            int cellY = kCell * (block->blockID / frame.partition.cols);
            int quadrant = (cellX >= kWidth / 2 ? 1 : 0) + (cellY >= kHeight / 2 ? 2 : 0);
            receiverOf.push_back(receivers == 1 ? 0 : quadrant);
            blocks.emplace_back(block);
            if (more == 0)
                break;
        }
    }
};

// Returns bytes per second through the transport.
double runTransport(int receivers, const frameBlocks& fb)
{
    voraNwConfig cfg;
    cfg.blockSize = kBlockBytes;
    cfg.groupSize = kGroupBytes;
    std::vector<std::unique_ptr<voraTcpModule>> rcv;
    voraTcpModule sender;
    for (int r = 0; r < receivers; r++) {
        rcv.emplace_back(new voraTcpModule());
        rcv.back()->init(VORA_STREAM_RECEIVE, 0, cfg);
    }
    std::vector<std::thread> acceptors;
    // Room for four receivers, which is the largest count main asks for.
    char info[4][VORA_CONN_INFO_SIZE];
    // Accepting runs on threads of its own so that it can proceed while this thread connects. r is
    // captured by value because the loop changes it; info outlives the threads, which are joined
    // below.
    for (int r = 0; r < receivers; r++)
        acceptors.emplace_back([&, r] { rcv[r]->checkConnections(info[r], 0, sizeof(info[r])); });
    sender.init(VORA_STREAM_SEND, 0, cfg);
    for (int r = 0; r < receivers; r++) {
        // Each receiver has its own port, so it is set before each connect. Connecting in the
        // order of r keeps the sender's indexes in step with receiverOf.
        sender.port = rcv[r]->getPort();
        sender.connect("127.0.0.1", "103 30 1 65536 12416 1");
    }
    for (auto& t : acceptors)
        t.join();
    printBuffers("sender", sender.getSendSockFd(0));
    printBuffers("receiver", rcv[0]->getRcvSockFd(0));
    voraKeptBlocks pool;
    sender.setupBlockPool(&pool, -1);

    std::atomic<bool> running{true};
    std::atomic<long long> received{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < receivers; r++) {
        readers.emplace_back([&, r] {
            // Each reader fills one group of its own over and over, and leaves the loop when
            // recvGrp returns zero or less.
            voraBlockGroup group(kBlockBytes, kGroupBytes, voraBlockGroup::OWN_BLOCKS | voraBlockGroup::ENABLE_IOV);
            int n;
            while ((n = rcv[r]->recvGrp(0, &group)) > 0)
                received += n;
        });
    }
    auto t0 = std::chrono::steady_clock::now();
    int frames = 0;
    // The clock is checked between whole frames only, so a run can last longer than kSeconds; the
    // rate therefore divides by the measured time.
    while (since(t0) < kSeconds) {
        frames++;
        for (size_t b = 0; b < fb.blocks.size(); b++) {
            voraPixelBlock* block = fb.blocks[b].get();
            // The same blocks go out in every frame, so the frame number and reference count are
            // renewed each time, and the header is updated after them. The const on fb covers the
            // pointers, not the blocks they own.
            block->frameID = frames;
            block->refCount = 1;
            block->updateBufferHeader();
            sender.sendGrp(fb.receiverOf[b], block, 0);
        }
        for (int r = 0; r < receivers; r++)
            sender.sendControl(r, frames, 0);
    }
    // Taken when the last send returns. Bytes still in the socket buffers at that moment are
    // counted as well, here and in runBare alike.
    double elapsed = since(t0);
    sender.close();
    for (auto& t : readers)
        t.join();
    double rate = received / elapsed;
    std::printf("  transport: %d frames in %.2f s, %.1f frames/s, %.2f Gbit/s\n", frames, elapsed, frames / elapsed,
                rate * 8 / 1e9);
    (void)running;
    return rate;
}

int listenTcp(int& port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    // The port is still zero, so the kernel picks a free one; getsockname then reads it back for
    // the caller, who also has to close the returned socket.
    bind(fd, (sockaddr*)&addr, sizeof(addr));
    listen(fd, 4);
    socklen_t len = sizeof(addr);
    getsockname(fd, (sockaddr*)&addr, &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// The same group sizes as plain send() calls of contiguous buffers.
double runBare(int receivers, const frameBlocks& fb)
{
    voraNwConfig cfg;
    std::vector<int> sendFds, rcvFds;
    for (int r = 0; r < receivers; r++) {
        int port = 0;
        int listener = listenTcp(port);
        int s = socket(AF_INET, SOCK_STREAM, 0);
        // Both buffer sizes are set before connect because TCP settles its window scaling during
        // the handshake; the accepted socket inherits the listener's size. The values are the
        // voraNwConfig defaults, which runTransport leaves unchanged.
        setsockopt(s, SOL_SOCKET, SO_SNDBUF, &cfg.sendBufSize, sizeof(int));
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &cfg.rcvBufSize, sizeof(int));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        // The kernel completes the connection from the listen backlog, so one thread can connect
        // first and accept afterwards.
        connect(s, (sockaddr*)&addr, sizeof(addr));
        int a = accept(listener, nullptr, nullptr);
        setsockopt(a, SOL_SOCKET, SO_RCVBUF, &cfg.rcvBufSize, sizeof(int));
        close(listener);
        sendFds.push_back(s);
        rcvFds.push_back(a);
    }
    printBuffers("sender", sendFds[0]);
    printBuffers("receiver", rcvFds[0]);
    // Per receiver the write sizes of the transport: full groups, then the rest, then 32.
    std::vector<std::vector<int>> writes(receivers);
    std::vector<int> blocksFor(receivers, 0);
    for (int r : fb.receiverOf)
        blocksFor[r]++;
    int perGroup = kGroupBytes / kBlockBytes;
    for (int r = 0; r < receivers; r++) {
        int left = blocksFor[r];
        while (left > 0) {
            // Seven blocks at five per group become writes of 32 + 5 * 12416 = 62112 and 32 + 2 *
            // 12416 = 24864 bytes, followed by the closing 32.
            int n = left < perGroup ? left : perGroup;
            writes[r].push_back(32 + n * kBlockBytes);
            left -= n;
        }
        writes[r].push_back(32);
    }
    // Sized for the largest write and shared by all of them, since the receivers count bytes and
    // ignore the content.
    std::vector<char> data(32 + perGroup * kBlockBytes, 'b');
    std::atomic<long long> received{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < receivers; r++) {
        readers.emplace_back([&, r] {
            std::vector<char> buf(kGroupBytes * 2);
            ssize_t n;
            while ((n = ::recv(rcvFds[r], buf.data(), buf.size(), 0)) > 0)
                received += n;
        });
    }
    auto t0 = std::chrono::steady_clock::now();
    int frames = 0;
    while (since(t0) < kSeconds) {
        frames++;
        // Interleave receivers group by group as the streamer's block order does.
        size_t longest = 0;
        for (auto& w : writes)
            longest = w.size() > longest ? w.size() : longest;
        // The lists can differ in length, as the upper quadrants get more block rows than the
        // lower ones; a receiver whose list has run out is skipped.
        for (size_t i = 0; i < longest; i++)
            for (int r = 0; r < receivers; r++)
                if (i < writes[r].size())
                    vora::send(sendFds[r], data.data(), writes[r][i]);
    }
    double elapsed = since(t0);
    // Shutting down makes recv return 0 once the remaining data is read, while the descriptors
    // stay valid until the readers have been joined.
    for (int s : sendFds)
        shutdown(s, SHUT_RDWR);
    for (auto& t : readers)
        t.join();
    for (int s : sendFds)
        close(s);
    for (int a : rcvFds)
        close(a);
    double rate = received / elapsed;
    std::printf("  bare loop: %d frames in %.2f s, %.1f frames/s, %.2f Gbit/s\n", frames, elapsed, frames / elapsed,
                rate * 8 / 1e9);
    return rate;
}

}  // namespace

int main()
{
    vora::initUtil();
    for (int receivers : {1, 4}) {
        // Built anew for each count because the assignment of blocks depends on it.
        frameBlocks fb(receivers);
        std::printf("1920x1080 RGB, %zu blocks of %d bytes, groups of %d blocks, %d receiver(s):\n", fb.blocks.size(),
                    kBlockBytes, kGroupBytes / kBlockBytes, receivers);
        double transport = runTransport(receivers, fb);
        double bare = runBare(receivers, fb);
        double large = voraLargeWriteBytesPerSecond(receivers, kSeconds);
        std::printf("  large-write loop (4 MiB writes, %d connection(s)): %.2f Gbit/s\n", receivers, large * 8 / 1e9);
        std::printf("  ratio transport / same-size loop: %.2f (target >= 0.8)\n", transport / bare);
        // The large-write target is for one receiver.
        std::printf("  ratio transport / large-write loop: %.2f%s\n\n", large > 0 ? transport / large : 0,
                    receivers == 1 ? " (target >= 0.5)" : "");
    }
    return 0;
}
