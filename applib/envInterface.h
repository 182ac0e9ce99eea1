// Control channel of a tesk: a manager connection (to the wall manager, the bridge or the
// application's master node) and, on the master of a parallel application, the listener
// and connections of the application's other nodes.
#ifndef ENV_INTERFACE_H
#define ENV_INTERFACE_H

#include <vector>

#include "fsClient.h"
#include "teskConfig.h"
#include "voraMessage.h"

class ZORBELnet_tcpClient_c;
class ZORBELnet_tcpServer_c;

class envInterface : public fsClient
{
  public:
    envInterface();
    ~envInterface();
    envInterface(const envInterface&) = delete;
    envInterface& operator=(const envInterface&) = delete;

    // Connects through the wall manager's settings file (master) or to the master (node);
    // 0, or -1 when the settings file cannot be found or read. Retries once a second.
    int init(teskConfig& cfg);
    // Connects to the given address and port (master) or to the master (node); 0.
    int init(teskConfig& cfg, const char* address, int port);

    // Polls one node connection: 1 message read, 0 none or no connection, -1 connection ended.
    int readClientMsg(voraMessage& msg, int node);
    // Master: sends to every connected node; 0, or -1 on a non-master.
    int distributeMessage(voraMessage& msg);
    int distributeMessage(int code);
    // Master: sends to the node named by the destination slot; 0, or -1.
    int msgToClient(voraMessage& msg);
    int msgToClient(int node, int code);
    int msgToClient(int node, int code, const char* text);
    int msgToClient(int node, int code, int value);
    // Master: accepts at most one waiting node connection; 0, or -1 on a non-master.
    int checkClients();

    // Nodes whose connection is still up.
    int liveClients() const;

    teskConfig config;
    ZORBELnet_tcpServer_c* server = nullptr;
    int slaveCount = 0;
    std::vector<ZORBELnet_tcpClient_c*> slaves;

  private:
    int connectLoop(const char* address, const char* retryLine);
    int openNodeListener();
    int connectToMaster();
    int writeToNode(int node, voraMessage& msg);
    void dropNode(int node, const char* why);
};

#endif
