// The pixel transports behind one interface: a sender holds one connection per
// receiver (numbered in connect order), a receiver one per sender (in accept order).
// TCP is protocol 0 and UDP protocol 1, added to a receiver's base stream port.
// Threads: an accept thread calls checkConnections while the owner or reading threads
// send, receive and close; the socket lists are shared between them under listMutex.
#ifndef STREAM_PROTOCOL_H
#define STREAM_PROTOCOL_H

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "voraBlock.h"
#include "voraBlockFrame.h"
#include "voraBlockGroup.h"
#include "voraNwConfig.h"
#include "voraStreamRegistration.h"

enum voraStreamMode : int {
    VORA_STREAM_RECEIVE = 0,          // receiving only
    VORA_STREAM_RECEIVE_CONNECT = 1,  // receiving, and it may also connect out
    VORA_STREAM_SEND = 2,             // sending only, no listener
    VORA_STREAM_BOTH = 3
};

// Transfer flags of checkConnections, send and recv.
const unsigned VORA_NW_NONBLOCK = 2;  // return at once when nothing is pending
const unsigned VORA_NW_REVERSE = 4;   // use the other side's socket list
const unsigned VORA_NW_CONTROL = 8;   // UDP: the block header over the control connection

const int VORA_PORT_MSG_SIZE = 1024;  // UDP port text on the wire
// Milliseconds an acceptor waits for a new connection's registration (and, over UDP, its
// port text) before it drops the connection and serves the next one.
const int VORA_REGISTRATION_WAIT_MS = 3000;
// Connections an acceptor reads at once while they register; more wait in the backlog.
const int VORA_MAX_PENDING_CONNECTIONS = 32;
// Room for "%d %s" (sender index, registration text) written by checkConnections.
const int VORA_CONN_INFO_SIZE = 160;
// Largest UDP payload over IPv4.
const int VORA_MAX_DATAGRAM = 65507;

class streamProtocol
{
  public:
    streamProtocol(int id, const char* name, bool logToStdout);
    virtual ~streamProtocol();
    streamProtocol(const streamProtocol&) = delete;
    streamProtocol& operator=(const streamProtocol&) = delete;

    virtual int setupBlockPool(voraBlockPool* pool, int index) = 0;
    virtual int setFrameSize(int index, int bytes) { return 0; }
    virtual int resetFrameSize(int index) { return setFrameSize(index, 0); }
    virtual int setFrameRate(double fps, int index) { return 0; }
    // Shuts one connection down: modes 0 and 1 the sender's, 2 the receiver's, 3 none;
    // -1 uses the transport's own mode.
    virtual int close(int index, int closeMode);
    // Accepts one sender and writes "%d %s" (its index, its registration) into buf of
    // bufSize bytes; the sender's index, or -1.
    virtual int checkConnections(char* buf, unsigned flags, int bufSize) = 0;
    // Connects to the receiver at a dotted IPv4 address on port and registers; the
    // receiver's index, or -1.
    virtual int connect(const char* address, const char* registration) = 0;
    virtual int send(int index, voraBlock* block, unsigned flags) = 0;
    virtual int sendpixelonly(int index, voraBlockFrame* frame) = 0;
    virtual int recv(int index, voraBlock* block, unsigned flags) = 0;
    virtual int sendControl(int index, int frame, int configID) = 0;
    virtual int sendGrp(int index, voraPixelBlock* block, int configID) = 0;
    virtual int recvGrp(int index, voraBlockGroup* group) = 0;
    virtual int flush(int index, int configID) = 0;
    // True when the transport makes the deferred pixel copies of the blocks given to
    // sendGrp (voraPixelBlock::finishCopy) before it writes them; a sender may then hand on
    // blocks whose pixels are still in the frame.
    virtual bool makesDeferredCopies() const { return false; }
    virtual int getRcvSockFd(int index) = 0;
    virtual int close() = 0;
    // Closes a sender's connection that no reader waits on any more (refused, or its
    // receiver has ended) and frees its descriptors at once; 0, or -1 when index names no
    // sender.
    virtual int release(int index);
    // Ends a sending connection whose receiver is lost: writing on it stops and what it
    // holds (a thread, its descriptor) goes at once; 0, or -1 when index names none.
    virtual int dropReceiver(int index) { return close(index, VORA_STREAM_SEND); }

    // Stores mode, port and settings and empties both socket lists.
    int init(voraStreamMode streamMode, int listenPort, const voraNwConfig& settings);
    int getPort() const { return port; }
    int getSendSockFd(int index);

    // Port of a received 1024-byte port text (terminated here at its last byte), or -1
    // when it is not 1..65535.
    static int parsePortText(char* text);
    // "%d %s" of a sender's index and its 128-byte registration (terminated here at
    // byte 128, so reg needs 129 bytes) into buf of size bytes.
    static int formatConnInfo(char* buf, int size, int index, char* reg);

    voraStreamMode mode = VORA_STREAM_RECEIVE;
    int protocolID;
    int port = 0;
    voraNwConfig nwCfg;
    // Socket lists, guarded by listMutex. They are public for tests, which look at them
    // only while no connection is being made or closed.
    std::vector<int> sendSockets;
    std::vector<int> rcvSockets;

  protected:
    // The socket at index of a list, or -2 when the index names no connection.
    int socketAt(const std::vector<int>& list, int index);
    // The open socket at index of a list, or -1.
    int openSocketAt(const std::vector<int>& list, int index);
    // recvGrp over the socket at index of list, read by read: the group's bytes, or -1
    // after a log line for a bad index, a null group or a closed socket. A failed read
    // marks the connection closed in rcvSockets and in list, since the stream cannot be
    // resynchronised.
    int receiveGroup(std::vector<int>& list, int index, voraBlockGroup* group, int (voraBlockGroup::*read)(int));
    // Marks a sender's socket closed after shutting it down; the descriptor is kept
    // until the transport goes, so a number in someone's wait set is never reused.
    void markClosed(std::vector<int>& list, int index);
    void retire(int fd);
    // release for one list: the open socket at index, or the one markClosed retired for it.
    // Call with listMutex held.
    void releaseFrom(std::vector<int>& list, int index);
    // Bounded copy of a registration into a 128-byte buffer.
    static void fillRegistration(char* out, const char* registration);
    // SO_REUSEADDR and both buffer sizes, and TCP_NODELAY when asked; 1, or 0 after a
    // failure line (the caller goes on either way).
    int setSockOpts(int fd, bool noDelay);
    // Listening TCP socket on port (0 picks one; port is updated); -1 on failure.
    int openListener(bool noDelay);

    // A connection accepted and not registered yet; only the accept thread touches it.
    struct pendingConn {
        int fd = -1;
        int slot = -1;  // the list index reserved for it, when the transport reserves one
        int udp = -1;
        int stage = 0;      // which text it is sending
        std::string bytes;  // of that text so far
        std::string registration;
        double deadline = 0;  // microseconds, for the current text
    };
    // Accepts new connections and reads every pending one without blocking, until one holds
    // the whole text of its stage (want gives its length): its position in pending. A peer
    // that closes, or sends no whole text within VORA_REGISTRATION_WAIT_MS, goes to dropped
    // and is removed, and the call returns -1, as it does with VORA_NW_NONBLOCK when none
    // is whole, and when the listener fails or is shut. So a silent peer never holds back
    // the others.
    int nextWholeText(unsigned flags, const std::function<size_t(const pendingConn&)>& want,
                      const std::function<void(pendingConn&)>& accepted,
                      const std::function<void(pendingConn&, bool timedOut)>& dropped);
    std::vector<pendingConn> pending;

    // Class name in log lines, and whether socket set-up lines go to standard output.
    const char* className;
    bool optsToStdout;
    int listenSock = -1;
    // Guards both socket lists (and a subclass's lists kept beside them) and retiredFds:
    // accept or connect threads adding connections against senders, readers and close.
    std::mutex listMutex;
    // Descriptors shut down but kept open, and the list slot each came from (null when none).
    struct retiredSocket {
        const std::vector<int>* list;
        int index;
        int fd;
    };
    std::vector<retiredSocket> retiredFds;
};

#endif
