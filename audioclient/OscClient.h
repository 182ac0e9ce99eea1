// Sends OSC messages: over its own TCP or UDP socket, over any connected socket
// (sendFromSocket, SLIP-framed on TCP), or through a temporary socket per message.
#ifndef OSC_CLIENT_H
#define OSC_CLIENT_H

#include "OscMessage.h"

#include <QAbstractSocket>
#include <QObject>

class OscClient : public QObject
{
    Q_OBJECT
  public:
    OscClient() = default;
    ~OscClient() override;

    // Connects a new socket of that type to host:port (up to 5000 ms); false on failure.
    bool init(const char* host, quint16 port, QAbstractSocket::SocketType type);
    // True once the socket is unconnected (up to 1000 ms).
    bool disconnect();
    bool send(OscMessage* message);

    // Writes message to a connected socket in one write; on TCP as one SLIP frame.
    static bool sendFromSocket(OscMessage* message, QAbstractSocket* socket);
    static bool sendUdp(OscMessage* message, osc_address* destination);
    static bool sendTcp(OscMessage* message, osc_address* destination);

  private:
    QAbstractSocket* socket = nullptr;
};

#endif
