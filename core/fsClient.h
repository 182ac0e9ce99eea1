// The client side of a control connection to the wall manager: set up from a port or a
// settings file, connect, send messages in several forms and read them whole.
#ifndef VORA_FS_CLIENT_H
#define VORA_FS_CLIENT_H

#include "ZORBELnet_tcpClient_c.h"
#include "voraMessage.h"

#define FS_CLIENT_SOCKET_BUFFER 65536
#define FS_CLIENT_MAX_ADDRESS 127

class fsClient
{
  public:
    fsClient() = default;
    fsClient(const fsClient&) = delete;
    fsClient& operator=(const fsClient&) = delete;
    virtual ~fsClient();

    // Creates the connection object and keeps the port; 0.
    int init(int port);
    // Creates the connection object and reads the manager's address (after "orvath" and its
    // name) and the port (after key) from a settings file; 0, or -1 when it does not open.
    int init(const char* configFile, const char* key);
    // Connects to address, or to serverIP when it is null; 0 or -1. May be called again.
    int connect(const char* address = nullptr);
    // This host's IPv4 address as dotted text; 0 or -1.
    int getSelfIP(char* text);

    // Every form writes one whole message in one blocking write; 0 or -1.
    int sendMessage(voraMessage& msg);
    int sendMessage(int dest, int code, int appCode, int payloadLength, const void* payload);
    int sendMessage(int dest, int code, int appCode, const char* text);
    int sendMessage(int dest, int code, int number);
    int sendMessage(int code, int payloadLength, const void* payload);
    int sendMessage(int code, const char* text);
    int sendMessage(int code, int number);
    int sendMessage(int code);

    // Polls for a message: 0 when none is waiting, the bytes read after the length slot once a
    // whole message is in msg, -1 when the peer has gone, the read failed or the length slot is
    // not valid (the connection is then closed). msg holds no buffer after a failure.
    int rcvMessage(voraMessage& msg);
    // The same, waiting for the first byte; a failed wait pauses one second and returns -1.
    int rcvMessageBlk(voraMessage& msg);

    ZORBELnet_tcpClient_c* conn = nullptr;
    char* serverIP = nullptr;
    int port = 0;

  private:
    int readMessage(voraMessage& msg, int firstMode);
};

#endif
