// Control connection to the wall manager on a toolkit TCP connection.
#include "fsClient.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "voraUtil.h"

// Keeps one TCP connection to the wall manager, from its settings to whole messages in both
// directions. One of the init calls comes first and sets the port, connect then opens conn, the
// sendMessage overloads funnel into the one that takes a voraMessage, and both receive calls go
// through readMessage. The object owns conn and serverIP. Since init and a failed connect replace
// conn, a copy of that pointer must not be kept across them, while port and serverIP survive a
// failure so that connect can be repeated.
fsClient::~fsClient()
{
    delete conn;
    free(serverIP);
}

int fsClient::init(int newPort)
{
    delete conn;
    conn = new ZORBELnet_tcpClient_c();
    port = newPort;
    return 0;
}

int fsClient::init(const char* configFile, const char* key)
{
    delete conn;
    // Created before the file is opened, so after a -1 for a missing file connect can still be
    // called with an explicit address and the port held so far.
    conn = new ZORBELnet_tcpClient_c();
    FILE* file = configFile ? fopen(configFile, "re") : nullptr;
    if (file == nullptr) {
        printf("fail to open fsClient config file\n");
        fflush(stdout);
        return -1;
    }
    char token[VORA_TOKEN_SIZE];
    while (getToken(file, token) >= 0) {
        if (strcmp(token, "orvath") == 0) {
            if (getToken(file, token) < 0 || getToken(file, token) < 0)
                break;
            // A repeated entry replaces the earlier one, so the old copy is freed first.
            free(serverIP);
            serverIP = strdup(token);
        } else if (key != nullptr && strcmp(token, key) == 0) {
            if (getToken(file, token) < 0)
                break;
            char* end = nullptr;
            errno = 0;
            long value = strtol(token, &end, 10);
            // The whole token must be a number in range: "20001x" stops at the x and "70000" is
            // too large, so both are logged and port keeps its previous value.
            if (errno != 0 || end == token || *end != '\0' || value < 0 || value > 65535)
                vora::printLog("fsClient::init : invalid port \"%s\" for %s", token, key);
            else
                port = (int)value;
        }
    }
    fclose(file);
    return 0;
}

int fsClient::connect(const char* address)
{
    // A given address serves this call only; serverIP is not changed by it.
    const char* host = address ? address : serverIP;
    if (host == nullptr || strlen(host) > FS_CLIENT_MAX_ADDRESS) {
        vora::printLog("fsClient::connect : no valid server address");
        return -1;
    }
    if (conn == nullptr)
        conn = new ZORBELnet_tcpClient_c();
    // Set before connecting, because the window scale TCP agrees on in its handshake depends on
    // the receive buffer size.
    conn->setSockOptions(ZORBELnet_tcpClient_c::READ_BUFFER_SIZE, FS_CLIENT_SOCKET_BUFFER);
    conn->setSockOptions(ZORBELnet_tcpClient_c::WRITE_BUFFER_SIZE, FS_CLIENT_SOCKET_BUFFER);
    if (conn->connectToServer(host, port) < 0) {
        printf("fsClient::connect : server is not ready\n");
        fflush(stdout);
        // A socket whose connect failed is not reused: the next attempt gets a fresh one.
        delete conn;
        conn = new ZORBELnet_tcpClient_c();
        return -1;
    }
    return 0;
}

int fsClient::getSelfIP(char* text)
{
    if (text == nullptr) {
        printf("fsClient : invalid string buffer for self IP\n");
        fflush(stdout);
        return -1;
    }
    ZORBELnet_socketbase_c::getSelfIP(text);
    return 0;
}

int fsClient::sendMessage(voraMessage& msg)
{
    if (conn == nullptr || msg.getBuffer() == nullptr) {
        fprintf(stderr, "fail to send the message!\n");
        return -1;
    }
    int status = msg.write(*conn, ZORBELnet_tcpClient_c::BLOCKING);
    if (status != ZORBELnet_tcpClient_c::OK) {
        fprintf(stderr, "fail to send the message!\n\t status: %d\n", status);
        return -1;
    }
    return 0;
}

int fsClient::sendMessage(int dest, int code, int appCode, int payloadLength, const void* payload)
{
    voraMessage msg;
    if (msg.init(dest, code, appCode, payloadLength, payload) < 0) {
        fprintf(stderr, "fail to init the message!\n");
        return -1;
    }
    int result = sendMessage(msg);
    // The result is held back so that the message is destroyed after a failed send as well.
    msg.destroy();
    return result;
}

int fsClient::sendMessage(int dest, int code, int appCode, const char* text)
{
    if (text == nullptr)
        return sendMessage(dest, code, appCode, 0, nullptr);
    // The terminating zero travels too: "abc" is a payload of 4 bytes, and "" one of 1 byte,
    // unlike null, which sends no payload.
    return sendMessage(dest, code, appCode, (int)strlen(text) + 1, text);
}

int fsClient::sendMessage(int dest, int code, int number)
{
    char text[32];
    snprintf(text, sizeof(text), "%d", number);
    // The number goes out as decimal text with appCode 0, so 42 is a payload of 3 bytes: two
    // digits and the zero.
    return sendMessage(dest, code, 0, text);
}

int fsClient::sendMessage(int code, int payloadLength, const void* payload)
{
    return sendMessage(0, code, 0, payloadLength, payload);
}

int fsClient::sendMessage(int code, const char* text) { return sendMessage(0, code, 0, text); }

// Three int arguments select the dest, code, number overload, here with dest 0.
int fsClient::sendMessage(int code, int number) { return sendMessage(0, code, number); }

int fsClient::sendMessage(int code) { return sendMessage(0, code, 0, 0, nullptr); }

int fsClient::readMessage(voraMessage& msg, int firstMode)
{
    if (conn == nullptr)
        return -1;
    voraMessage::readReport report;
    switch (msg.read(*conn, firstMode, VORA_MESSAGE_READ_MAX, &report)) {
    case voraMessage::MESSAGE_READ:
        return msg.totalLength - VORA_MESSAGE_SLOT_SIZE;
    case voraMessage::NOTHING_WAITING:
        return 0;
    case voraMessage::REFUSED:
        // The stream has lost its framing: nothing after this slot can be trusted.
        vora::printLog("fsClient::rcvMessage : invalid message length \"%.8s\", closing the connection",
                       report.lengthText);
        conn->close();
        return -1;
    case voraMessage::PEER_CLOSED:
        break;
    }
    // A total that is already known means a message broke off midway. Otherwise no message had
    // begun and nothing is logged.
    if (report.total >= 0) {
        vora::printLog("fsClient::rcvMessage : message of %d bytes not read whole (status %d)", report.total,
                       report.status);
    } else if (firstMode == ZORBELnet_tcpClient_c::BLOCKING) {
        // Keeps a caller that loops on the blocking receive from spinning on a dead connection; a
        // polling caller is not held up.
        vora::sleep(1);
    }
    return -1;
}

int fsClient::rcvMessage(voraMessage& msg) { return readMessage(msg, ZORBELnet_tcpClient_c::NON_BLOCKING); }

int fsClient::rcvMessageBlk(voraMessage& msg) { return readMessage(msg, ZORBELnet_tcpClient_c::BLOCKING); }
