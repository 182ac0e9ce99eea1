// The wall manager's side of a control connection for tests. A display node's test takes
// the node's one connection and speaks voraMessage with it like any peer; an application's
// test lets the fake serve every connection in the background, since an application's calls
// block until the manager answers.
#ifndef VORA_FAKE_WALL_MANAGER_H
#define VORA_FAKE_WALL_MANAGER_H
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "voraFakePeer.h"

// The RCV_INIT text for a test node of one column of rows square tiles of side pixels,
// records listed top first: streams on streamPort, nodeCount nodes, sync host 127.0.0.1.
std::string voraTestNodeInit(int streamPort, int side, int rows = 1, int nodeCount = 1);

class voraFakeWallManager : public voraFakePeer
{
  public:
    voraFakeWallManager() = default;
    ~voraFakeWallManager() override;
    // Listens on address:port (port 0 picks one); the port, or -1.
    int listenOn(const char* address = "127.0.0.1", int port = 0);
    // Takes the next connection within timeoutMs; false when none came.
    bool acceptNode(int timeoutMs);
    // Closes the listener (the accepted connection stays).
    void closeListener();
    int port() const { return listenPort; }

    // Background serving: listens like listenOn, then takes every connection and reads each
    // on threads of the fake's own into one inbox (acceptNode is not used then). 0 or -1.
    int serve(const char* address = "127.0.0.1", int port = 0);
    // The next message of that code from any served connection within timeoutMs; it leaves
    // the inbox, the others stay. msg.connection is the connection's place in accept order.
    bool waitForServed(int code, voraFakeMessage& msg, int timeoutMs = 5000);
    // Messages of that code received so far on the served connections, taken or not.
    int servedCount(int code);
    int servedConnections();
    // A message on served connection index (accept order): text with its NUL, or none.
    bool sendServed(int connection, int code, const std::string* text);
    bool sendServed(int connection, int code, const std::string& text) { return sendServed(connection, code, &text); }
    // Shuts every served connection down.
    void dropServed();

  private:
    void acceptLoop();
    void readLoop(voraFakePeer* peer, int index);

    int listenFd = -1;
    int listenPort = -1;
    std::atomic<bool> stopping{false};
    std::thread acceptThread;
    std::vector<std::thread> readers;
    // Guards served, inbox and counts (the accept and reader threads against the test's
    // thread, which waits on arrived).
    std::mutex servedMutex;
    std::condition_variable arrived;
    std::vector<std::unique_ptr<voraFakePeer>> served;
    std::deque<voraFakeMessage> inbox;
    std::map<int, int> counts;
};
#endif
