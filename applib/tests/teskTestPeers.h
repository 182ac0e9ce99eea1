// The peers of a tesk in the application tests: testsupport's fake wall manager in the
// calls these tests are written in. The stream receiver is fakePixelReceiver.
#ifndef TESK_TEST_PEERS_H
#define TESK_TEST_PEERS_H

#include <string>
#include <vector>

#include "fakePixelReceiver.h"
#include "voraFakeWallManager.h"

struct peerMessage {
    int code = 0;
    int dest = 0;
    int appCode = 0;
    std::string text;
    bool hasPayload = false;
    int connection = 0;
    // The text's words, split at white space.
    std::vector<std::string> words() const;
};

// The application tests' wall manager: testsupport's fake wall manager serving every
// connection in the background, with the calls these tests are written in.
class fakeManager
{
  public:
    // Listens on the loopback address with the port (0: a free one); 0 or -1.
    int start(const char* address = "127.0.0.1", int port = 0) { return wall.serve(address, port); }
    int port() const { return wall.port(); }
    // Waits for the next message of that code from any connection.
    bool waitFor(int code, peerMessage& out, int timeoutMs = 5000);
    // Counts the messages of that code received so far (taken or not).
    int count(int code) { return wall.servedCount(code); }
    int connections() { return wall.servedConnections(); }
    // Sends on connection index (in accept order); payload "text" with its NUL, or none.
    bool send(int code, const std::string& text, int connection = 0)
    {
        return wall.sendServed(connection, code, &text);
    }
    bool sendBare(int code, int connection = 0) { return wall.sendServed(connection, code, nullptr); }
    // Closes every connection to the application.
    void dropConnections() { wall.dropServed(); }

  private:
    voraFakeWallManager wall;
};

#endif
