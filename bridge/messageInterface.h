// The bridge's control channel: control messages over toolkit TCP connections, as the master
// (a listener plus outgoing connections, each with a stable client index) or as a client of
// the master (index 0). Used by keldrin and by the bridge console.
#ifndef MESSAGE_INTERFACE_H
#define MESSAGE_INTERFACE_H

#include <pthread.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "voraMessage.h"

class ZORBELnet_tcpClient_c;
class ZORBELnet_tcpServer_c;

// Bytes of the socket buffers of every connection and of the listener.
#define MSG_INF_SOCKET_BUFFER 65536

struct msgInfConfig {
    bool master = true;
    char masterIP[128] = "";
    int serverPort = 0;
};

// Threads: one reader calls readMsg; the accept thread adds connections; any other thread may
// write (each connection takes one writer at a time). Writers and the reader hold their own
// reference to a connection, so a slot emptied meanwhile is freed only when both are done.
class messageInterface
{
  public:
    messageInterface();
    // Stops the accept thread and deletes every connection and the listener.
    ~messageInterface();
    messageInterface(const messageInterface&) = delete;
    messageInterface& operator=(const messageInterface&) = delete;

    // Master: listener on serverPort and the accept thread; -1 when the port cannot be bound
    // (no thread is started then). Client: connects to the master, retrying once a second
    // until it is accepted or shutdown is called (then -1). 0 otherwise.
    int init(msgInfConfig& cfg);

    // Reads one whole message from one ready connection, round robin. timeoutUs negative waits
    // until a message, a new connection or shutdown. The client index + 1; 0 on time-out or
    // when no whole message came; -1 when the wait failed or a connection was dropped.
    // A message's bytes are gathered over several calls when they come in pieces, so a peer
    // that stalls mid-message holds up nobody.
    int readMsg(voraMessage* msg, int timeoutUs);

    // Writes the message on the connection of its clientID; 0, or -1 (no such connection, or
    // the write failed).
    int msgToClient(voraMessage& msg);
    int msgToClient(int client, int dest, int code);
    // The text is sent with its terminating NUL.
    int msgToClient(int client, int dest, int code, const char* text);
    int msgToClient(int client, int dest, int code, int value);
    int msgToServer(int dest, int code);
    int msgToServer(int dest, int code, const char* text);
    int msgToServer(int dest, int code, int value);

    // Master only: writes the message to every listed client whose slot is live. 0 when every
    // write to a live slot succeeded, -1 when one failed or in the client role.
    int distributeMessage(voraMessage& msg, const int* list, int count);
    int distributeMessage(int code, int dest, const int* list, int count);
    int distributeMessage(int code, int dest, const char* text, const int* list, int count);
    int distributeMessage(int code, int dest, int value, const int* list, int count);

    // Opens an outgoing connection; its client index, or -1.
    int connect(const char* host, int port);
    // Master: waits for one incoming connection (until shutdown); the number of clients before
    // it, or -1 in the client role or on shutdown.
    int waitForConnection();
    static void* connectionThread(void* channel);
    // Stops accepting and wakes a reader that waits without limit; 0.
    int shutdown();

    // Closes the connection at index for good; its slot stays empty. 0, or -1.
    int disconnect(int index);
    // Slots so far, live or not.
    int clientCount();
    // Whether slot index holds a live connection.
    bool isConnected(int index);

    msgInfConfig config;

  private:
    struct clientSlot {
        std::unique_ptr<ZORBELnet_tcpClient_c> conn;
        // Keeps two writers from interleaving their messages on this connection.
        std::mutex writeLock;
        voraMessageAssembler assembler;  // touched by the reader thread only
    };

    int addClient(std::unique_ptr<ZORBELnet_tcpClient_c> conn);
    std::shared_ptr<clientSlot> slotAt(int index);
    void dropClient(int index, const char* why);
    int writeTo(int index, voraMessage& msg);
    int sendBuilt(int client, int dest, int code, int length, const void* payload);
    int distributeBuilt(int code, int dest, int length, const void* payload, const int* list, int count);
    void wake();
    // The next whole message of the slot from what its connection holds now: 1 with it in
    // out, 0 when more bytes are needed, -1 when the peer closed, -3 on a bad length slot.
    static int gatherMessage(clientSlot& slot, voraMessage* out);

    std::unique_ptr<ZORBELnet_tcpServer_c> server;
    // Guards clients and rrIndex (accept thread and writers against the reader).
    std::mutex clientsLock;
    std::vector<std::shared_ptr<clientSlot>> clients;
    int rrIndex = 0;
    std::atomic<bool> shutdownFlag{false};
    pthread_t thread{};
    bool threadStarted = false;
    // Written on each new connection and on shutdown, so a reader waiting without limit
    // notices them.
    int wakePipe[2] = {-1, -1};
};

#endif
