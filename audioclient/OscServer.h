// Receives OSC messages on one port over TCP (SLIP frames, one reader per connection) and
// UDP (one message per datagram).
#ifndef OSC_SERVER_H
#define OSC_SERVER_H

#include "OscMessage.h"

#include <QObject>
#include <QTcpServer>
#include <QUdpSocket>

class OscServer : public QObject
{
    Q_OBJECT
  public:
    OscServer(quint16 port, QObject* parent = nullptr);
    ~OscServer() override;

    // Listens on TCP and binds UDP to the same port (0: the system picks, for both).
    bool start();
    void stop();
    quint16 port() const { return serverPort; }

  public slots:
    void handleTcpConnection();
    void handleOscMessage(OscMessage* message, const char* sender);
    void readPendingDatagrams();

  signals:
    // The receiver owns message; the sender text lives while the signal is delivered.
    void messageReady(OscMessage* message, const char* sender);

  private:
    quint16 serverPort;
    QTcpServer* tcpServer;
    QUdpSocket* udpSocket;
};

#endif
