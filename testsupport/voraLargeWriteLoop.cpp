// The large-write loopback loop of the benchmarks.
#include "voraLargeWriteLoop.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "voraLoopbackPair.h"

// Measures how fast loopback TCP carries large writes by running a sender and a reader thread per
// connection and counting the bytes read until the time is up. The readers share one total, which
// is sampled before the threads are told to stop; then they are joined and the sockets closed.
double voraLargeWriteBytesPerSecond(int connections, double seconds, size_t writeBytes)
{
    std::vector<int> senders, receivers;
    for (int c = 0; c < connections; c++) {
        int s, r;
        // Plain writes, as an application's would be: no no-delay.
        if (voraLoopbackPair(s, r, false) != 0)
            break;
        senders.push_back(s);
        receivers.push_back(r);
    }
    // A failed pair leaves no descriptors of its own, so only the complete pairs made before it
    // are closed here.
    if ((int)senders.size() != connections) {
        for (int fd : senders)
            close(fd);
        for (int fd : receivers)
            close(fd);
        return 0;
    }
    std::atomic<bool> running{true};
    std::atomic<long long> received{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; c++) {
        threads.emplace_back([&, c] {
            std::vector<char> data(writeBytes, 'w');
            while (running) {
                ssize_t n = send(senders[c], data.data(), data.size(), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
            }
            // Ends the stream, so the reader's recv returns 0 and its thread can be joined.
            shutdown(senders[c], SHUT_WR);
        });
        threads.emplace_back([&, c] {
            std::vector<char> buffer(writeBytes);
            ssize_t n;
            // Draining goes on after running turns false: a sender blocked in send on a full
            // buffer would otherwise never get back to its check.
            while ((n = recv(receivers[c], buffer.data(), buffer.size(), 0)) > 0)
                if (running)
                    received += n;
        });
    }
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    long long moved = received.load();
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    running = false;
    for (auto& t : threads)
        t.join();
    for (int fd : senders)
        close(fd);
    for (int fd : receivers)
        close(fd);
    return elapsed > 0 ? (double)moved / elapsed : 0;
}
