// A fake display node or sync slave for tests and benchmarks: raw loopback TCP
// connections to a sync server's data and barrier ports, with the wire formats written
// and read by hand so that tests see exactly what travels.
#ifndef FAKE_SYNC_NODE_H
#define FAKE_SYNC_NODE_H

#include <string>
#include <utility>
#include <vector>

class fakeSyncNode
{
  public:
    fakeSyncNode() = default;
    ~fakeSyncNode();
    fakeSyncNode(const fakeSyncNode&) = delete;
    fakeSyncNode& operator=(const fakeSyncNode&) = delete;

    // Connects to 127.0.0.1:port; sends greeting as a 4-byte host-order integer unless it
    // is -1. true on success.
    bool connectData(int port, int greeting);
    bool connectBarrier(int port, int greeting);

    // Writes text in a zero-filled 1280-byte buffer.
    bool sendText(const std::string& text);
    bool sendBarrierEntry(int argument, int id);
    bool sendRaw(const void* data, int len);

    // Reads one phase-1 release; the declared length, or -1. Pairs exclude -1, -1.
    int readRelease(std::vector<std::pair<int, int>>& pairs, int timeoutMS = 5000);
    // Reads one 1280-byte text (and the attached text of a release when asked).
    bool readText(std::string& text, int timeoutMS = 5000);
    bool readAttached(int length, std::string& text, int timeoutMS = 5000);
    bool readBarrierRelease(std::string& text, int timeoutMS = 5000);

    // True when the server closed the data connection within the time.
    bool dataClosed(int timeoutMS = 5000);
    void closeData();
    void closeBarrier();
    int dataSocket() const { return dataSock; }

  private:
    static int connectTo(int port, int greeting);
    int dataSock = -1;
    int barrierSock = -1;
};

#endif
