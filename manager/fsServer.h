// The wall manager's connection server: the system and user-interface listeners, the
// numbering of clients, the polling pass that reads whole messages and routes them by
// code, and every write the manager makes to a client.
#ifndef VORA_FS_SERVER_H
#define VORA_FS_SERVER_H

#include <memory>
#include <vector>

class orvath;
class voraMessage;
class ZORBELnet_tcpClient_c;
class ZORBELnet_tcpServer_c;

// System client ids start here; user-interface ids stay below it.
#define VORA_SYS_CLIENT_BASE 1000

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
    // client, every waiting message of each user interface. Returns 1 when the pass ended
    // at a closed connection, else 0.
    int checkClients();

    // Waits up to ms milliseconds for a listener or a client to become readable.
    void waitForActivity(int ms);

    // Each returns 0 when the whole message was written, -1 otherwise.
    int sendMessage(int id, int code, int value);
    int sendMessage(int id, int code, const char* text);
    int sendMessage(int id, int code);
    int sendMessage(voraMessage* msg);

    int sysClientNum;
    int uiClientNum;

  private:
    ZORBELnet_tcpClient_c* findClient(int id);
    void dropClient(int id);
    // Reads one message from conn into msg: 1 read, 0 nothing waiting, -1 connection closed
    // (logged by the caller), -2 stream out of frame (logged here; the client is dropped).
    int readMessage(ZORBELnet_tcpClient_c* conn, int id, voraMessage& msg, int& status);
    int writeMessage(int id, voraMessage& msg);
    void acceptFrom(ZORBELnet_tcpServer_c* listener, bool ui);

    std::unique_ptr<ZORBELnet_tcpServer_c> sysServer;
    std::unique_ptr<ZORBELnet_tcpServer_c> uiServer;
    orvath* mgr;
    bool acceptedInPass;
    // Adds a new client to the wait set.
    void watch(ZORBELnet_tcpClient_c* conn, int id);

    // Filled by waitForActivity: which clients the wait found readable.
    bool readinessKnown;
    std::vector<char> sysReady, uiReady;
    int epollFd;
    bool unwatched;
    std::vector<std::unique_ptr<ZORBELnet_tcpClient_c>> uiClients;
    std::vector<std::unique_ptr<ZORBELnet_tcpClient_c>> sysClients;
};

#endif
