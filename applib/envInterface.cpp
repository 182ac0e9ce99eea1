// The control channel of a tesk: connect loops towards the wall manager, the bridge or
// the master node, and the master's side of its nodes (accept, poll, relay, address).
#include "envInterface.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ZORBELnet_tcpClient_c.h"
#include "ZORBELnet_tcpServer_c.h"
#include "data_path.h"
#include "voraUtil.h"

namespace
{
// A node that takes nothing of a message for this long is stuck and dropped, so that one
// frozen node does not stall the relay to all the others.
const int NODE_STALL_SECONDS = 2;
const int SOCKET_BUFFER_BYTES = 65536;
}  // namespace

envInterface::envInterface() {}

envInterface::~envInterface()
{
    delete server;
    server = nullptr;
    // Slots emptied by dropNode hold null, which delete accepts.
    for (ZORBELnet_tcpClient_c* node : slaves)
        delete node;
    slaves.clear();
}

// Blocks until the connection stands, trying once a second without limit, so the result is always
// 0. With a null retryLine it waits silently.
int envInterface::connectLoop(const char* address, const char* retryLine)
{
    while (connect(address) != 0) {
        if (retryLine) {
            printf("%s\n", retryLine);
            fflush(stdout);
        }
        vora::sleep(1);
    }
    return 0;
}

int envInterface::openNodeListener()
{
    slaveCount = 0;
    // A single node needs no listener; checkClients takes the null server to mean that there is
    // nobody to accept.
    if (config.nodeNum < 2) {
        server = nullptr;
        return 0;
    }
    server = new ZORBELnet_tcpServer_c();
    // Adding appID gives each application its own port: msgPort 4000 and appID 3 listen on 4003.
    // connectToMaster computes the same sum, and the two must stay equal.
    if (server->init(config.msgPort + config.appID) != ZORBELnet_tcpServer_c::OK) {
        vora::printLog("envInterface::init : cannot listen for nodes on port %d", config.msgPort + config.appID);
        return -1;
    }
    server->setSockOptions(ZORBELnet_tcpServer_c::READ_BUFFER_SIZE, SOCKET_BUFFER_BYTES);
    server->setSockOptions(ZORBELnet_tcpServer_c::WRITE_BUFFER_SIZE, SOCKET_BUFFER_BYTES);
    return 0;
}

int envInterface::connectToMaster()
{
    if (config.nodeNum <= 1)
        return 0;
    fsClient::init(config.msgPort + config.appID);
    return connectLoop(config.masterIP, "envInterface::init() : retry to connect to master");
}

int envInterface::init(teskConfig& cfg)
{
    // Copied first because connectToMaster and openNodeListener read config. A node that is not
    // the master returns below without looking for the configuration file.
    config = cfg;
    if (!config.master)
        return connectToMaster();
    // A missing variable is only logged; the search still runs, and init fails only when it finds
    // no file.
    if (getenv("VORA_DIRECTORY") == nullptr) {
        vora::printLog("envInterface: cannot find the environment variable VORA_DIRECTORY");
        vora::printLog("envInterface:     using current and home directories as default");
    }
    data_path search("");
    std::string file = search.get_file("orvath.conf");
    if (file.empty()) {
        vora::printLog("envInterface: cannot find the file [%s]", "orvath.conf");
        return -1;
    }
    vora::printLog("envInterface: using [%s] configuration file", file.c_str());
    if (fsClient::init(file.c_str(), "systemPort") != 0)
        return -1;
    connectLoop(nullptr, nullptr);
    // The listener opens only after the connection above stands. Nodes that start earlier keep
    // retrying in their own connectLoop until then.
    return openNodeListener();
}

// Does the same with an address and port from the caller in place of the configuration file. On
// the master, -1 means that the node listener could not be opened.
int envInterface::init(teskConfig& cfg, const char* address, int port)
{
    config = cfg;
    if (!config.master)
        return connectToMaster();
    printf("try to connect to %s:%d\n", address ? address : "", port);
    fflush(stdout);
    fsClient::init(port);
    connectLoop(address, nullptr);
    return openNodeListener();
}

// Accepts at most one waiting node and returns at once, so it has to be called repeatedly until
// all nodes have joined.
int envInterface::checkClients()
{
    if (!config.master) {
        printf("envInterface::checkClients() : this function cannot be called by slaves\n");
        return -1;
    }
    if (!server)
        return 0;
    const int noWait = 0;
    ZORBELnet_tcpClient_c* node = server->checkForNewConnections(noWait);
    if (node) {
        // Set before the node joins the list, so that no relay write to it can block without
        // limit.
        node->setTimeOut(NODE_STALL_SECONDS);
        printf("teskClient %d connected\n", slaveCount);
        fflush(stdout);
        // The position in slaves is the node's number from now on, given in order of connection
        // and used as the destination by msgToClient.
        slaves.push_back(node);
        slaveCount++;
    }
    return 0;
}

int envInterface::liveClients() const
{
    int live = 0;
    for (ZORBELnet_tcpClient_c* node : slaves)
        if (node)
            live++;
    return live;
}

void envInterface::dropNode(int node, const char* why)
{
    printf("connection to client %d was terminated\n", node);
    fflush(stdout);
    if (why)
        vora::printLog("envInterface : dropping node %d (%s)", node, why);
    delete slaves[node];
    // The slot is emptied, not erased, so the other nodes keep their numbers: after dropping 1 of
    // 0, 1, 2, node 2 is still at index 2. Code that walks slaves must therefore skip null
    // entries.
    slaves[node] = nullptr;
}

// Returns 1 when a message was read, 0 when nothing waits or the node is gone, and -1 when this
// call dropped the node.
int envInterface::readClientMsg(voraMessage& msg, int node)
{
    if (node < 0 || node >= (int)slaves.size() || slaves[node] == nullptr)
        return 0;
    voraMessage::readReport report;
    switch (msg.read(*slaves[node], ZORBELnet_tcpClient_c::NON_BLOCKING, VORA_MESSAGE_READ_MAX, &report)) {
    case voraMessage::MESSAGE_READ:
        return 1;
    case voraMessage::NOTHING_WAITING:
        return 0;
    case voraMessage::PEER_CLOSED:
        dropNode(node, nullptr);
        return -1;
    case voraMessage::REFUSED:
        break;
    }
    // The node is dropped after either kind of refusal; the total only decides which reason is
    // logged.
    if (report.total >= 0) {
        dropNode(node, "message too large");
        return -1;
    }
    // A length below the header or beyond the largest message is a framing error: the
    // stream can no longer be trusted, so the node is dropped.
    vora::printLog("envInterface::readClientMsg : bad message length %ld from node %d",
                   strtol(report.lengthText, nullptr, 10), node);
    dropNode(node, "framing error");
    return -1;
}

// A write that makes no progress within the node connection's time-out drops the node.
int envInterface::writeToNode(int node, voraMessage& msg)
{
    int status = msg.write(*slaves[node], ZORBELnet_tcpClient_c::BLOCKING);
    if (status != ZORBELnet_tcpClient_c::OK) {
        dropNode(node, status == ZORBELnet_tcpClient_c::TIMED_OUT ? "stuck" : "write failed");
        return -1;
    }
    return 0;
}

int envInterface::distributeMessage(voraMessage& msg)
{
    if (!config.master) {
        printf("envInterface::distributeMessage() : this function cannot be called by slaves\n");
        return -1;
    }
    // A failed write empties the node's slot without shifting the others, so the loop can carry
    // on. The result stays 0 even if some nodes were lost; liveClients shows how many remain.
    for (int node = 0; node < slaveCount && node < (int)slaves.size(); node++) {
        if (slaves[node] == nullptr)
            continue;
        if (writeToNode(node, msg) != 0)
            printf("envInterface::distributeMessage() : Fail to send message to tesk client %d\n", node);
    }
    return 0;
}

int envInterface::distributeMessage(int code)
{
    voraMessage msg;
    // The destination 0 has no effect here, as the relay goes to every connected node without
    // looking at it.
    if (msg.init(0, code, 0, 0, nullptr) < 0) {
        fprintf(stderr, "fail to init the message!\n");
        return -1;
    }
    int result = distributeMessage(msg);
    msg.destroy();
    return result;
}

int envInterface::msgToClient(voraMessage& msg)
{
    if (!config.master) {
        printf("envInterface::msgToClient() : this function cannot be called by slaves\n");
        return -1;
    }
    int node = msg.getDest();
    // The destination comes from the message itself, so it is checked before it is used as an
    // index; a node already dropped also gives -1.
    if (node < 0 || node >= slaveCount || node >= (int)slaves.size() || slaves[node] == nullptr)
        return -1;
    return writeToNode(node, msg);
}

int envInterface::msgToClient(int node, int code)
{
    voraMessage msg;
    if (msg.init(node, code, 0, 0, nullptr) < 0) {
        fprintf(stderr, "fail to init the message!\n");
        return -1;
    }
    int result = msgToClient(msg);
    msg.destroy();
    return result;
}

int envInterface::msgToClient(int node, int code, const char* text)
{
    voraMessage msg;
    // Counts the terminating zero so that it travels with the text: "ok" is sent as 3 bytes. A
    // null text sends a message without data.
    int length = text ? (int)strlen(text) + 1 : 0;
    if (msg.init(node, code, 0, length, text) < 0) {
        fprintf(stderr, "fail to init the message!\n");
        return -1;
    }
    int result = msgToClient(msg);
    msg.destroy();
    return result;
}

// The number travels as decimal text, so 42 arrives as "42" with its terminating zero and the
// receiver has to parse it.
int envInterface::msgToClient(int node, int code, int value)
{
    char text[32];
    snprintf(text, sizeof(text), "%d", value);
    return msgToClient(node, code, text);
}
