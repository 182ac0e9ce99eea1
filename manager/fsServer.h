// The wall manager's connection server: the system and user-interface listeners, the
// numbering of clients, the polling pass that assembles messages and routes them by code,
// and the per-client output queues through which every write the manager makes goes.
#ifndef VORA_FS_SERVER_H
#define VORA_FS_SERVER_H

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "voraMessage.h"

class orvath;
class ZORBELnet_tcpClient_c;
class ZORBELnet_tcpServer_c;

// System client ids start here; user-interface ids stay below it.
#define VORA_SYS_CLIENT_BASE 1000

// No client can hold the loop: input is read without blocking and assembled piece by
// piece, output waits in a queue of its own client. Only the main thread calls it.
class fsServer
{
  public:
    fsServer();
    ~fsServer();

    // Binds the system listener to the manager's systemPort. 0, or -1 when it cannot bind.
    int init(orvath* manager);
    // Binds the user-interface listener to uiPort. 0, or -1 when it cannot bind.
    int startUiServer();

    // One polling pass: at most one new connection per listener, one message per system
    // client, every whole message of each user interface, then as much queued output as the
    // sockets take. Returns 1 when the pass ended at a closed connection, else 0.
    int checkClients();

    // Waits up to ms milliseconds for a listener or a client to become readable (or
    // writable, for a client with queued output).
    void waitForActivity(int ms);

    // Writes what is still queued, for at most ms milliseconds (before the process exits).
    void flushOutput(int ms);

    // Each returns 0 when the whole message was queued for the client (most go out at once),
    // -1 when there is no such client or it was dropped for falling too far behind.
    int sendMessage(int id, int code, int value);
    int sendMessage(int id, int code, const char* text);
    int sendMessage(int id, int code);
    int sendMessage(voraMessage* msg);

    // System clients dropped since the last call, for the dispatcher to forget them
    // outside any loop over its lists.
    std::vector<int> takeClosedClients();

    int sysClientNum;
    int uiClientNum;

  private:
    struct clientSlot {
        std::unique_ptr<ZORBELnet_tcpClient_c> conn;
        voraMessageAssembler input;
        bool peerGone = false;  // the read side ended; buffered messages are still handled
        // When the first byte of a message not yet whole arrived, and the last byte did.
        std::chrono::steady_clock::time_point begun, lastByte;
        std::string output;  // bytes the socket has not taken yet, from outputStart on
        size_t outputStart = 0;
        bool watchingWrites = false;
        size_t queued() const { return output.size() - outputStart; }
    };

    clientSlot* findSlot(int id);
    void dropClient(int id);
    // Takes new bytes and hands out the next whole message: 1 a message in msg, 0 none yet,
    // -1 the peer has closed (logged by the caller), -2 dropped (logged here).
    int nextMessage(clientSlot& slot, int id, voraMessage& msg, bool readSocket);
    // Drops clients whose begun message stalls or takes too long.
    void dropSlowSenders();
    int queueMessage(int id, const char* bytes, size_t count);
    // Writes what the socket takes now; false when the client was dropped.
    bool flushSlot(clientSlot& slot, int id);
    void flushAll();
    void acceptFrom(ZORBELnet_tcpServer_c* listener, bool ui);
    // Adds a new client to the wait set.
    void watch(ZORBELnet_tcpClient_c* conn, int id);
    void watchWrites(clientSlot& slot, int id, bool on);

    std::unique_ptr<ZORBELnet_tcpServer_c> sysServer;
    std::unique_ptr<ZORBELnet_tcpServer_c> uiServer;
    orvath* mgr;
    bool acceptedInPass;
    // Set when a system client still holds a whole message after its turn in a pass.
    bool inputLeft;
    std::chrono::steady_clock::time_point lastSlowCheck;

    // Filled by waitForActivity: which clients the wait found readable.
    bool readinessKnown;
    std::vector<char> sysReady, uiReady;
    int epollFd;
    bool unwatched;
    std::vector<std::unique_ptr<clientSlot>> uiClients;
    std::vector<std::unique_ptr<clientSlot>> sysClients;
    // Ids of clients with queued output.
    std::vector<int> writers;
    // User-interface ids freed by closed connections, oldest first.
    std::deque<int> freeUiIds;
    // System clients dropped and not yet handed to the dispatcher.
    std::vector<int> closedSysClients;
};

#endif
