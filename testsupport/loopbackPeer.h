// Raw loopback TCP for tests: a listener on a free port of 127.0.0.1 that accepts one peer
// and moves bytes or whole control messages by hand. A ready connected pair is voraLoopbackPair.
#ifndef LOOPBACK_PEER_H
#define LOOPBACK_PEER_H

#include <string>

class loopbackPeer
{
  public:
    loopbackPeer();  // listening on 127.0.0.1, port read back into port
    ~loopbackPeer();
    loopbackPeer(const loopbackPeer&) = delete;
    loopbackPeer& operator=(const loopbackPeer&) = delete;

    bool acceptPeer();  // waits for one connection
    void dropPeer();    // closes the accepted connection
    bool sendRaw(const std::string& bytes);
    // Up to length bytes; fewer when the peer closes first.
    std::string readRaw(size_t length);
    // One control message (length slot, then the rest), or "" when the peer closes first.
    std::string readMessage();

    int listener = -1;
    int peer = -1;
    int port = 0;
};

#endif
