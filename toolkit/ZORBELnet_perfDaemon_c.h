// The performance daemon: a small fan-out server. Senders send statistics records,
// subscribers receive every record; the owner drives it by calling process repeatedly.
#ifndef ZORBELNET_PERFDAEMON_C_H
#define ZORBELNET_PERFDAEMON_C_H

#include "ZORBELnet_perfDaemonClient_c.h"
#include "ZORBELnet_perfMessageReader_c.h"
#include "ZORBELnet_tcpServer_c.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class ZORBELnet_perfDaemon_c
{
  public:
    static constexpr int OK = 0;
    static constexpr int FAILED = 1;
    static constexpr int MEM_ALLOC_ERR = 2;
    static constexpr int NEW_CONNECTION_ESTABLISHED = 4;
    static constexpr int TOO_MANY_CLIENTS = 5;
    static constexpr int NO_NEW_CONNECTION = 6;
    static constexpr int NON_BLOCKING_HAS_NO_DATA = 7;
    static constexpr int SKIP_DISTRIBUTION = 8;
    static constexpr int DEFAULT_PORT = 9500;

    // Bytes a subscriber may fall behind before it is dropped: about a thousand records,
    // so a viewer that stops reading costs bounded memory and never blocks the others.
    static constexpr size_t MAX_PENDING_BYTES = 1 << 20;

    // Sees (and may replace or resize) each record before it is logged and distributed;
    // returning SKIP_DISTRIBUTION keeps it from the log and the subscribers.
    typedef int (*RecordCallback)(ZORBELnet_perfDaemonClient_c* client, char** data, int* size, void* userData);
    typedef void (*ConnectionCallback)(ZORBELnet_perfDaemonClient_c* client, void* userData);

    // The log file (may be null) stays the owner's; the daemon only writes and flushes it.
    explicit ZORBELnet_perfDaemon_c(FILE* logFile = nullptr);
    ~ZORBELnet_perfDaemon_c();
    ZORBELnet_perfDaemon_c(const ZORBELnet_perfDaemon_c&) = delete;
    ZORBELnet_perfDaemon_c& operator=(const ZORBELnet_perfDaemon_c&) = delete;

    // OK; FAILED when the port cannot be bound; MEM_ALLOC_ERR when the table cannot be made.
    int init(int port, int maxClients);
    // One pass: accepts a client, reads at most one message per client, never waits.
    int process();
    int checkForNewClients();
    void intercept(RecordCallback callback, void* userData);
    void interceptNewConnection(ConnectionCallback callback, void* userData);
    // Sends one message to every subscriber; a subscriber that fails or lags too far is removed.
    void distributeDataToPerfClients(const char* data, int size);
    void sendToAll(const char* data, int size);
    void removeClient(int index);
    void closeDownSockets();
    // The listening port (useful after init with port 0).
    int getSelfPort();
    int clientCount() const;

  private:
    struct Slot {
        std::unique_ptr<ZORBELnet_perfDaemonClient_c> client;
        bool subscriber = false;
        bool classified = false;
        ZORBELnet_perfMessageReader_c reader;
        std::string outgoing;
    };

    // OK with a message, NON_BLOCKING_HAS_NO_DATA, MEM_ALLOC_ERR, or FAILED (peer gone or bad).
    int readMessage(int index, char** data, int* size);
    // Sends what is queued for a subscriber without waiting; false when the peer failed.
    bool flush(int index);
    void handleRecord(int index, char* data, int size);

    std::unique_ptr<ZORBELnet_tcpServer_c> listener;
    FILE* logFile;
    std::vector<Slot> slots;
    int maxClients;
    RecordCallback recordCallback;
    void* recordUserData;
    ConnectionCallback connectionCallback;
    void* connectionUserData;
};

#endif
