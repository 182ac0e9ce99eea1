// A fake display node's TCP stream listener for streamer and application tests and for
// benchmarks: accepts senders on a loopback port, reads each one's 128-byte registration and
// then its block groups (32-byte header, blocks of the registered size), keeping what it saw:
// the group headers and every whole frame with its blocks and pixels.
#ifndef FAKE_PIXEL_RECEIVER_H
#define FAKE_PIXEL_RECEIVER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One block as it arrived: the numbers of its 128-byte header and its pixel bytes.
struct receivedBlock {
    int bufSize, flag, x, y, width, height, frameID, blockID;
    std::vector<unsigned char> pixels;
};

// The blocks of one sender's frame up to the control group that ended it.
struct receivedFrame {
    int frameID = 0;
    int configID = 0;
    std::vector<receivedBlock> blocks;
    bool ended = false;
    int sender = 0;  // the sender's place in accept order, from 0
};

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
    // Keeps no group or frame records (for throughput runs); counts bytes and frames only.
    void setCounting(bool countOnly) { counting = countOnly; }

    // Waits until a sender has registered; its registration text, or "" after the time.
    std::string waitForRegistration(int timeoutMS = 5000);
    // The last sender's registration text so far, or "".
    std::string registration();
    // Waits until at least n control groups (frame ends) arrived.
    bool waitForFrames(int n, int timeoutMS = 5000);
    std::vector<groupSeen> groups();
    // Every group seen so far, control groups included.
    int groupsSeen();
    // The frames ended so far by a control group, in the order they ended.
    std::vector<receivedFrame> frames();
    int framesEnded() const { return frameEnds; }
    uint64_t bytesReceived() const { return bytes; }
    // The 13 registration values, or empty when the text does not hold 13 integers.
    static std::vector<int> registrationValues(const std::string& text);

  private:
    void serve();
    void readStream(int fd, int sender);

    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> counting{false};
    std::atomic<int> frameEnds{0};
    std::atomic<uint64_t> bytes{0};
    // Guards registrationText, seen, ended, groupCount and peers (the serving and stream
    // threads against the test's thread, which waits on changed).
    std::mutex mutex;
    std::condition_variable changed;
    std::string registrationText;
    std::vector<groupSeen> seen;
    std::vector<receivedFrame> ended;
    int groupCount = 0;
    std::vector<int> peers;
    std::thread acceptThread;
    std::vector<std::thread> readers;
};

#endif
