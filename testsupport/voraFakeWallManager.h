// The wall manager's side of a display node's control connection for tests: listens on a
// loopback port, takes the node's connection and then speaks voraMessage like any peer.
#ifndef VORA_FAKE_WALL_MANAGER_H
#define VORA_FAKE_WALL_MANAGER_H
#include "voraFakePeer.h"
#include <string>

class voraFakeWallManager : public voraFakePeer
{
  public:
    voraFakeWallManager() = default;
    ~voraFakeWallManager() override;
    // Listens on address (port 0 picks one); the port, or -1.
    int listenOn(const char* address = "127.0.0.1");
    // Takes the next connection within timeoutMs; false when none came.
    bool acceptNode(int timeoutMs);
    // Closes the listener (the accepted connection stays).
    void closeListener();
    int port() const { return listenPort; }

  private:
    int listenFd = -1;
    int listenPort = -1;
};
#endif
