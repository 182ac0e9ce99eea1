// Loopback stand-ins for the peers of a tesk in tests: a wall manager that records the
// control messages it gets and sends what the test asks, and a TCP stream receiver that
// collects the block groups of a window's stream.
#ifndef TESK_TEST_PEERS_H
#define TESK_TEST_PEERS_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct peerMessage {
    int code = 0;
    int dest = 0;
    int appCode = 0;
    std::string text;
    bool hasPayload = false;
    int connection = 0;
};

// Sends one framed control message on a socket; false when the write fails.
bool sendFramedMessage(int fd, int dest, int code, const std::string* text);

class fakeManager
{
  public:
    fakeManager();
    ~fakeManager();
    // Listens on the loopback address with the port (0: a free one); 0 or -1.
    int start(const char* address = "127.0.0.1", int port = 0);
    int port() const { return listenPort; }
    // Waits for the next message of that code from any connection.
    bool waitFor(int code, peerMessage& out, int timeoutMs = 5000);
    // Counts the messages of that code received so far (taken or not).
    int count(int code);
    int connections();
    // Sends on connection index (in accept order); payload "text" with its NUL, or none.
    bool send(int code, const std::string& text, int connection = 0);
    bool sendBare(int code, int connection = 0);
    // Closes every connection to the application.
    void dropConnections();

  private:
    void acceptLoop();
    void readLoop(int fd, int index);

    int listenFd = -1;
    int listenPort = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptThread;
    std::vector<std::thread> readers;
    // Guards fds, inbox and counts (the accept and reader threads against the test's
    // thread, which waits on arrived).
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<int> fds;
    std::deque<peerMessage> inbox;
    std::map<int, int> counts;
};

struct receivedBlock {
    int bufSize, flag, x, y, width, height, frameID, blockID;
    std::vector<unsigned char> pixels;
};

struct receivedFrame {
    int frameID = 0;
    int configID = 0;
    std::vector<receivedBlock> blocks;
    bool ended = false;
    int sender = 0;
};

class fakeStreamReceiver
{
  public:
    fakeStreamReceiver();
    ~fakeStreamReceiver();
    // Listens on the loopback address with the port (0: a free one); 0 or -1.
    int start(const char* address = "127.0.0.1", int port = 0);
    int port() const { return listenPort; }
    // Waits until at least n frames have been ended by a control group.
    bool waitFrames(size_t n, int timeoutMs = 5000);
    std::vector<receivedFrame> frames();
    std::string registration();
    // Blocks of every group seen, in order; a group of 0 blocks adds none.
    int groupsSeen();

  private:
    void acceptLoop();
    void readLoop(int fd, int sender);

    int listenFd = -1;
    int listenPort = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptThread;
    std::vector<std::thread> readers;
    std::vector<int> fds;
    // Guards fds, regText, ended and groups (the accept and reader threads against the
    // test's thread, which waits on changed).
    std::mutex lock;
    std::condition_variable changed;
    std::string regText;
    std::vector<receivedFrame> ended;
    int groups = 0;
};

#endif
