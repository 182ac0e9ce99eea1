// Loopback stand-in for the wall manager of a tesk in tests: it records the control
// messages it gets and sends what the test asks. The stream receiver is fakePixelReceiver.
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

#include "fakePixelReceiver.h"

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

// apps/tests still name the shared fake stream receiver this way; the name goes once they
// use fakePixelReceiver itself.
class fakeStreamReceiver : public fakePixelReceiver
{
  public:
    int start() { return getPort() > 0 ? 0 : -1; }
    int port() const { return getPort(); }
    bool waitFrames(size_t n, int timeoutMs = 5000) { return waitForFrames((int)n, timeoutMs); }
};

#endif
