// A fake connection manager: listens on a loopback port, takes the wall manager's
// connections and keeps every fixed-size report block it receives.
#ifndef VORA_FAKE_CONNECTION_MANAGER_H
#define VORA_FAKE_CONNECTION_MANAGER_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class voraFakeConnectionManager
{
  public:
    explicit voraFakeConnectionManager(int blockBytes = 2048);
    ~voraFakeConnectionManager();

    // Listens on address:port (port 0 picks one); returns the port, or -1.
    int start(const char* address = "127.0.0.1", int port = 0);
    // Closes the listener and the current connection.
    void stop();
    // Closes only the current connection, as a restarting manager would.
    void dropConnection();

    // Waits until at least n blocks (or n connections) have arrived.
    bool waitBlocks(int n, int timeoutMs);
    bool waitConnections(int n, int timeoutMs);

    std::vector<std::string> blocks();
    int connections();
    int port() const { return listenPort; }

  private:
    void serve();

    int blockBytes;
    int listenFd;
    int listenPort;
    std::atomic<int> clientFd;
    std::atomic<bool> running;
    std::atomic<bool> dropRequested;
    int connectionCount;
    std::vector<std::string> received;
    // Guards connectionCount and received (the worker thread against the test's thread,
    // which waits on changed).
    std::mutex lock;
    std::condition_variable changed;
    std::thread worker;
};

#endif
