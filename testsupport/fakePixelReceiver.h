// A fake display node's TCP stream listener for streamer tests and benchmarks: accepts
// senders on a loopback port, reads each one's 128-byte registration and then its block
// groups (32-byte header, blocks of the registered size), keeping what it saw.
#ifndef FAKE_PIXEL_RECEIVER_H
#define FAKE_PIXEL_RECEIVER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class fakePixelReceiver
{
  public:
    struct groupSeen {
        int blockNum;
        int frameID;
        int configID;
    };

    // Listens on a loopback address (port 0 picks a free one); getPort is 0 when the
    // address and port cannot be bound.
    explicit fakePixelReceiver(int port = 0, const char* address = "127.0.0.1");
    ~fakePixelReceiver();
    fakePixelReceiver(const fakePixelReceiver&) = delete;
    fakePixelReceiver& operator=(const fakePixelReceiver&) = delete;

    int getPort() const { return port; }
    // Keeps no group records (for throughput runs); counts bytes and frames only.
    void setCounting(bool countOnly) { counting = countOnly; }

    // Waits until a sender has registered; its registration text, or "" after the time.
    std::string waitForRegistration(int timeoutMS = 5000);
    // Waits until at least n control groups (frame ends) arrived.
    bool waitForFrames(int n, int timeoutMS = 5000);
    std::vector<groupSeen> groups();
    int framesEnded() const { return frameEnds; }
    uint64_t bytesReceived() const { return bytes; }
    // The 13 registration values, or empty when the text does not hold 13 integers.
    static std::vector<int> registrationValues(const std::string& text);

  private:
    void serve();
    void readStream(int fd);

    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> counting{false};
    std::atomic<int> frameEnds{0};
    std::atomic<uint64_t> bytes{0};
    // Guards registration, seen and peers (the serving and stream threads against the
    // test's thread, which waits on changed).
    std::mutex mutex;
    std::condition_variable changed;
    std::string registration;
    std::vector<groupSeen> seen;
    std::vector<int> peers;
    std::thread acceptThread;
    std::vector<std::thread> readers;
};

#endif
