// Exact-length transfers on loopback sockets: pieces, peeks that wait without spinning, peers
// that vanish, short datagrams, SIGPIPE; plus the readiness and condition waits.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "voraLoopbackPair.h"
#include "voraSilentListener.h"
#include "voraUtil.h"

namespace
{

// A connected TCP pair on 127.0.0.1, closed with the test.
struct tcpPair {
    // -1 marks an end as not open, and the destructor skips it. closeA sets it because the kernel
    // may hand the same descriptor number to another socket, which a second close would then hit.
    int a = -1, b = -1;
    tcpPair() { voraLoopbackPair(a, b); }
    ~tcpPair()
    {
        if (a >= 0)
            close(a);
        if (b >= 0)
            close(b);
    }
    void closeA()
    {
        close(a);
        a = -1;
    }
};

// User plus system time of the calling thread in microseconds. RUSAGE_THREAD leaves out the helper
// threads, so only the cost of the call under test is measured.
double threadCpuUs()
{
    rusage usage;
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_sec * 1e6 + usage.ru_stime.tv_usec;
}

// Byte i is i * 7 + 3 cut to eight bits: 3, 10, 17, and at i = 37 the sum 262 becomes 6. The
// sequence repeats only after 256 bytes, so a piece that lands at a wrong offset shows up unless
// it is off by a multiple of 256.
std::vector<char> pattern(int length)
{
    std::vector<char> bytes(length);
    for (int i = 0; i < length; ++i)
        bytes[i] = (char)(i * 7 + 3);
    return bytes;
}

}  // namespace

TEST(VoraSend, RefusesBadArgumentsAndSurvivesAClosedPeer)
{
    char byte = 'x';
    EXPECT_EQ(vora::send(3, nullptr, 1), -1);
    EXPECT_EQ(vora::send(-1, &byte, 1), -1);
    EXPECT_EQ(vora::send(3, &byte, 0), -1);

    tcpPair pair;
    pair.closeA();
    // Writing into a closed connection fails on the first or a later call, never with SIGPIPE.
    std::vector<char> big(1 << 20, 'z');
    int result = 1;
    // The first sends may succeed, because the kernel can buffer bytes before it learns that the
    // other end is gone. Twenty rounds of 1 MiB bound the loop, and the first result that is not
    // positive ends it.
    for (int i = 0; i < 20 && result > 0; ++i)
        result = vora::send(pair.b, big.data(), (int)big.size());
    EXPECT_EQ(result, -1);
}

TEST(VoraRecv, CollectsPiecesInOrderAndSeesShutdown)
{
    tcpPair pair;
    std::vector<char> sent = pattern(1280);
    std::thread writer([&] {
        ::send(pair.a, sent.data(), 1000, 0);
        // The pause separates the 1000 bytes from the 280, so the reader has to return for the
        // rest.
        vora::usleep(20000);
        ::send(pair.a, sent.data() + 1000, 280, 0);
    });
    std::vector<char> got(1280);
    EXPECT_EQ(vora::recv(pair.b, got.data(), 1280, 0), 1280);
    writer.join();
    EXPECT_EQ(got, sent);

    // A zero length also gives 0, the value used for a shutdown below, so the result alone does
    // not tell the two apart.
    EXPECT_EQ(vora::recv(pair.b, got.data(), 0, 0), 0);
    ::send(pair.a, "abc", 3, 0);
    pair.closeA();
    // Three of the ten bytes arrive before the end of the stream; the expected result is 0, not
    // the partial count 3.
    EXPECT_EQ(vora::recv(pair.b, got.data(), 10, 0), 0);
}

TEST(VoraRecv, PeekWaitsForTheWholeLengthWithoutSpinning)
{
    tcpPair pair;
    std::vector<char> sent = pattern(40);
    ::send(pair.a, sent.data(), 20, 0);
    // 20 of the 32 wanted bytes are there at once and the rest come 200 ms later. A peek leaves
    // bytes queued, so the socket stays readable all that time and simply asking again would loop
    // at full speed.
    std::thread writer([&] {
        vora::usleep(200000);
        ::send(pair.a, sent.data() + 20, 20, 0);
    });
    char header[32];
    double cpuBefore = threadCpuUs();
    EXPECT_EQ(vora::recv(pair.b, header, 32, MSG_PEEK), 32);
    double cpuUsed = threadCpuUs() - cpuBefore;
    writer.join();
    EXPECT_EQ(memcmp(header, sent.data(), 32), 0);
    // A spinning peek would burn most of the 200 ms wait.
    EXPECT_LT(cpuUsed, 100000.0);
    std::vector<char> all(40);
    // The peek took nothing away, so all 40 bytes, including the 32 already seen, can still be
    // read.
    EXPECT_EQ(vora::recv(pair.b, all.data(), 40, 0), 40);
    EXPECT_EQ(all, sent);
}

TEST(VoraRecv, PeekEndsWhenThePeerClosesAfterAPartialHeader)
{
    tcpPair pair;
    ::send(pair.a, "0123456789", 10, 0);
    std::thread closer([&] {
        vora::usleep(50000);
        pair.closeA();
    });
    char header[32];
    // The ten bytes can no longer grow to 32 once the peer has closed, so the wait must end, with
    // 0 as for any shutdown.
    EXPECT_EQ(vora::recv(pair.b, header, 32, MSG_PEEK), 0);
    // The join has to come before pair is destroyed, since the thread writes pair.a and the
    // destructor reads it.
    closer.join();
}

TEST(VoraRecv, PeekOfAShortDatagramFailsAndDropsIt)
{
    int receiver = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, which lets the kernel pick a free one; getsockname reads it
    // back so that the sender can aim at it.
    bind(receiver, (sockaddr*)&addr, sizeof(addr));
    socklen_t size = sizeof(addr);
    getsockname(receiver, (sockaddr*)&addr, &size);
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    std::vector<char> whole = pattern(64);
    sendto(sender, "short", 5, 0, (sockaddr*)&addr, sizeof(addr));
    sendto(sender, whole.data(), 64, 0, (sockaddr*)&addr, sizeof(addr));

    char header[32];
    // A datagram never grows: five bytes cannot become 32 by waiting. The failed peek must also
    // remove it, or the next call would meet "short" again instead of the 64-byte datagram behind
    // it.
    EXPECT_EQ(vora::recv(receiver, header, 32, MSG_PEEK), -1);
    EXPECT_EQ(vora::recv(receiver, header, 32, MSG_PEEK), 32);
    EXPECT_EQ(memcmp(header, whole.data(), 32), 0);
    close(sender);
    close(receiver);
}

TEST(VoraWaits, DataReadyAndConditionTimeouts)
{
    tcpPair pair;
    EXPECT_EQ(vora::isDataReady(pair.b, 0, 20000), 0);
    ::send(pair.a, "x", 1, 0);
    EXPECT_EQ(vora::isDataReady(pair.b, 1, 0), 1);
    EXPECT_EQ(vora::isDataReady(-1, 0, 0), 0);

    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    pthread_mutex_lock(&mutex);
    double start = vora::getTime();
    // The wait needs the mutex locked by the caller. Nobody signals here, so 1 is the result for a
    // time-out.
    EXPECT_EQ(vora::condition_wait(&cond, &mutex, 30), 1);
    // The limit is in milliseconds and getTime in microseconds; 29000 allows the 30 ms wait one
    // millisecond of slack.
    EXPECT_GE(vora::getTime() - start, 29000.0);
    bool flag = false;
    // This thread cannot get the mutex until condition_wait releases it, so the signal cannot fall
    // before the wait and be lost.
    std::thread signaller([&] {
        pthread_mutex_lock(&mutex);
        flag = true;
        pthread_cond_signal(&cond);
        pthread_mutex_unlock(&mutex);
    });
    int result = 0;
    // A condition variable may wake without a signal, so the flag decides and the wait is repeated
    // while it is unset.
    while (!flag && result == 0)
        result = vora::condition_wait(&cond, &mutex, 5000);
    EXPECT_EQ(result, 0);
    pthread_mutex_unlock(&mutex);
    signaller.join();
}

// A connection that is taken, one that is refused, and one to an address that never
// answers, which ends at the time limit instead of the kernel's SYN time-out; the socket
// stays blocking after a connection.
TEST(VoraConnect, WithinTheTimeOrNotAtAll)
{
    // A listener that takes connections, and the port of one that has closed.
    int openPort = 0, refusedPort = 0;
    int open = voraListenLoopback(openPort);
    ASSERT_GE(open, 0);
    int gone = voraListenLoopback(refusedPort);
    ASSERT_GE(gone, 0);
    // Closing the listener leaves a port number on which nothing listens, so a connection there is
    // refused.
    close(gone);
    voraSilentListener silent;
    ASSERT_TRUE(silent.ready());
    struct probe {
        int port;
        int result;
    } probes[] = {{openPort, 0}, {refusedPort, -1}, {silent.port, VORA_CONNECT_TIMED_OUT}};
    for (const probe& p : probes) {
        SCOPED_TRACE("port " + std::to_string(p.port));
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons((uint16_t)p.port);
        inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        double start = vora::getTime();
        EXPECT_EQ(p.result, vora::connectWithin(fd, (sockaddr*)&addr, sizeof(addr), 300));
        // Well above the 300 ms limit, to allow for a busy machine, yet far below the kernel's own
        // connect time-out.
        EXPECT_LT(vora::getTime() - start, 1000000.0);
        if (p.result == 0) {
            EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
            EXPECT_EQ(4, vora::send(fd, "ping", 4));
        }
        close(fd);
    }
    close(open);
}
