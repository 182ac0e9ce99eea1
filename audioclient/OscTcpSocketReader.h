// Reads one TCP connection's SLIP frames and emits each parsed OSC message.
#ifndef OSC_TCP_SOCKET_READER_H
#define OSC_TCP_SOCKET_READER_H

#include "OscFrameReader.h"
#include "OscMessage.h"

#include <QAbstractSocket>
#include <QObject>
#include <QTcpSocket>

class OscTcpSocketReader : public QObject
{
    Q_OBJECT
  public:
    explicit OscTcpSocketReader(QTcpSocket* socket);

  public slots:
    void readFromSocket();

  signals:
    // The receiver owns message and copies the sender text if it keeps it: the text lives
    // only while the signal is delivered.
    void messageReady(OscMessage* message, const char* sender, QAbstractSocket* socket);

  private:
    QTcpSocket* socket;
    OscFrameReader frames;
};

#endif
