// OSC sending over Qt sockets; every wait is bounded (5000 ms to connect, 1000 ms to
// disconnect).
#include "OscClient.h"

#include <QTcpSocket>
#include <QUdpSocket>

#include <memory>

namespace
{
const int connectWaitMs = 5000;
const int disconnectWaitMs = 1000;

// The socket has no parent, so the caller owns it: sendThrough holds it in a unique_ptr, init in
// the member that the destructor deletes.
QAbstractSocket* makeSocket(QAbstractSocket::SocketType type)
{
    if (type == QAbstractSocket::UdpSocket)
        return new QUdpSocket;
    return new QTcpSocket;
}

// The state is checked first because a socket with nothing left to send can be unconnected as soon
// as disconnectFromHost returns, and waitForDisconnected would then report false for a successful
// close.
bool disconnectSocket(QAbstractSocket* socket)
{
    socket->disconnectFromHost();
    return socket->state() == QAbstractSocket::UnconnectedState || socket->waitForDisconnected(disconnectWaitMs);
}

// Both temporary-socket senders run through here; name only labels the warnings. Connecting and
// disconnecting block the calling thread, so a message can take several seconds to fail.
bool sendThrough(OscMessage* message, osc_address* destination, QAbstractSocket::SocketType type, const char* name)
{
    if (!message || !destination)
        return false;
    std::unique_ptr<QAbstractSocket> socket(makeSocket(type));
    socket->connectToHost(destination->host, destination->port, QIODevice::WriteOnly);
    bool connected = socket->state() == QAbstractSocket::ConnectedState || socket->waitForConnected(connectWaitMs);
    if (!connected) {
        qWarning("OscClient::%s Couldn't connect to host: %s", name, qPrintable(socket->errorString()));
        return false;
    }
    bool ok = true;
    if (!OscClient::sendFromSocket(message, socket.get())) {
        qWarning("OscClient::%s Couldn't send message", name);
        ok = false;
    }
    // Gives TCP data still buffered time to leave before the disconnect. The result is ignored
    // because it is also false when sendFromSocket's flush has already emptied the buffer.
    if (type == QAbstractSocket::TcpSocket)
        socket->waitForBytesWritten(disconnectWaitMs);
    // A failed disconnect makes the whole send false, even though the message may have gone out.
    if (!disconnectSocket(socket.get())) {
        qWarning("OscClient::%s Couldn't disconnect from host: %s", name, qPrintable(socket->errorString()));
        ok = false;
    }
    return ok;
}
}  // namespace

OscClient::~OscClient() { delete socket; }

bool OscClient::init(const char* host, quint16 port, QAbstractSocket::SocketType type)
{
    // A repeated init drops the earlier connection, even if the new one then fails.
    delete socket;
    socket = makeSocket(type);
    socket->connectToHost(QString::fromLatin1(host ? host : ""), port, QIODevice::WriteOnly);
    if (!socket->waitForConnected(connectWaitMs)) {
        qWarning("Couldn't connect to host: %s", qPrintable(socket->errorString()));
        return false;
    }
    return true;
}

bool OscClient::disconnect()
{
    if (!socket)
        return true;
    if (!disconnectSocket(socket)) {
        qWarning("Couldn't disconnect from host: %s", qPrintable(socket->errorString()));
        return false;
    }
    return true;
}

bool OscClient::send(OscMessage* message) { return sendFromSocket(message, socket); }

bool OscClient::sendFromSocket(OscMessage* message, QAbstractSocket* socket)
{
    if (!message || !socket)
        return false;
    QByteArray bytes;
    if (!message->write(bytes)) {
        qWarning("OscClient::sendFromSocket Couldn't write OSC message");
        return false;
    }
    // TCP is a byte stream, so the receiver needs 0xC0 marks to find message ends; a UDP datagram
    // is its own boundary. Escaping comes first, or it would alter the marks too: 20 bytes with
    // nothing to escape go out as 22.
    if (socket->socketType() == QAbstractSocket::TcpSocket) {
        OscMessage::slipEncode(bytes);
        bytes.prepend(char(0xC0));
        bytes.append(char(0xC0));
    }
    qint64 written = socket->write(bytes);
    // The framed length is compared, and a write error, reported as -1, fails here too.
    if (written != bytes.size()) {
        qWarning("OscClient::sendFromSocket Only %lld out of %d bytes written", (long long)written, bytes.size());
        return false;
    }
    // Starts sending without waiting for an event loop. True means the socket took the bytes, not
    // that the receiver got them.
    socket->flush();
    return true;
}

bool OscClient::sendUdp(OscMessage* message, osc_address* destination)
{
    return sendThrough(message, destination, QAbstractSocket::UdpSocket, "SendUdp");
}

bool OscClient::sendTcp(OscMessage* message, osc_address* destination)
{
    return sendThrough(message, destination, QAbstractSocket::TcpSocket, "SendTcp");
}
