// A control connection for tests that speaks voraMessage on loopback: connect, send whole
// or deliberately broken messages, and wait for messages by code with a time-out. The
// fake display node, application and user interface build on it.
#ifndef VORA_FAKE_PEER_H
#define VORA_FAKE_PEER_H

#include <deque>
#include <string>
#include <vector>

// The wire bytes of one control message whose payload is text with its NUL; "" when a
// value does not fit its slot.
std::string voraMessageBytes(int dest, int code, const std::string& text, int appCode = 0);
// The same with the payload bytes as they stand (no NUL added); an empty payload is none.
std::string voraMessageRawBytes(int dest, int code, const std::string& payload, int appCode = 0);

// One received message, copied out of the wire form.
struct voraFakeMessage {
    int dest = 0;
    int code = 0;
    int appCode = 0;
    bool hasPayload = false;
    std::string payload;  // up to its first NUL
    std::string raw;      // the whole payload as received
    int connection = 0;   // for a fake that serves several: the connection's place in accept order
};

class voraFakePeer
{
  public:
    voraFakePeer();
    virtual ~voraFakePeer();

    // Connects to host:port, retrying until timeoutMs has passed. 0, or -1.
    int connectTo(const std::string& host, int port, int timeoutMs = 5000);
    void disconnect();
    bool connected() const { return fd >= 0; }

    // A message with a text payload (its NUL included) or none; 0, or -1 when not written.
    int send(int dest, int code, const std::string& text, int appCode = 0);
    int sendEmpty(int dest, int code);
    // Any bytes as they stand, to break the framing on purpose.
    int sendRaw(const std::string& bytes);

    // The next message within timeoutMs (false on time-out or a closed connection).
    bool receive(voraFakeMessage& msg, int timeoutMs);
    // The next message with this code within timeoutMs; the others stay in arrival order
    // in received(). False when none came.
    bool waitFor(int code, voraFakeMessage& msg, int timeoutMs);
    // All messages of this code that arrive within timeoutMs (the wait runs its full time).
    std::vector<voraFakeMessage> collect(int code, int timeoutMs);
    // True when the peer closed the connection within timeoutMs.
    bool waitClosed(int timeoutMs);
    // True once a read has seen the peer close (or break) the connection.
    bool peerClosed() const { return closedByPeer; }

    // Messages read while waiting for other codes.
    std::deque<voraFakeMessage>& received() { return backlog; }
    int socketFd() const { return fd; }

  protected:
    // Takes over an accepted connection (a fake manager's side); the old one is closed.
    void adoptSocket(int socket);

  private:
    bool readExact(char* buf, int length, int timeoutMs);
    bool readOne(voraFakeMessage& msg, int timeoutMs);

    int fd;
    bool closedByPeer;
    std::deque<voraFakeMessage> backlog;
};

#endif
