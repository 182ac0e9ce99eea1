// OSC server: a TCP listener with one frame reader per connection and a UDP socket.
#include "OscServer.h"

#include "OscTcpSocketReader.h"

// Merges two sources into one messageReady signal: stream connections, each with its own reader so
// that partial frames don't mix, and datagrams, parsed directly. The constructor wires the
// sockets, but nothing arrives until start() succeeds. Input that fails to parse is deleted on the
// way and never reaches the signal.
OscServer::OscServer(quint16 port, QObject* parent)
    : QObject(parent), serverPort(port), tcpServer(new QTcpServer(this)), udpSocket(new QUdpSocket(this))
{
    connect(tcpServer, &QTcpServer::newConnection, this, &OscServer::handleTcpConnection);
    connect(udpSocket, &QUdpSocket::readyRead, this, &OscServer::readPendingDatagrams);
}

OscServer::~OscServer()
{
    stop();
    delete tcpServer;
    delete udpSocket;
}

bool OscServer::start()
{
    if (!tcpServer->listen(QHostAddress::Any, serverPort)) {
        qWarning("OscServer::start(): TCP server couldn't listen on port %d", serverPort);
        return false;
    }
    // With port 0 the system has just picked a port; reading it back lets UDP bind the same number
    // and port() report it.
    serverPort = tcpServer->serverPort();
    if (!udpSocket->bind(QHostAddress::Any, serverPort)) {
        qWarning("OscServer::start(): UDP socket couldn't bind to port %d: %s", serverPort,
                 qPrintable(udpSocket->errorString()));
        // Undoes the listen, so a failed start() doesn't leave TCP running alone.
        tcpServer->close();
        return false;
    }
    return true;
}

void OscServer::stop()
{
    tcpServer->close();
    udpSocket->close();
}

void OscServer::handleTcpConnection()
{
    QTcpSocket* socket = tcpServer->nextPendingConnection();
    if (!socket)
        return;
    OscTcpSocketReader* reader = new OscTcpSocketReader(socket);
    connect(socket, &QTcpSocket::readyRead, reader, &OscTcpSocketReader::readFromSocket);
    // Deletion is deferred to the event loop, so a slot of the reader or socket still running can
    // finish first.
    connect(socket, &QTcpSocket::disconnected, reader, &QObject::deleteLater);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(reader, &OscTcpSocketReader::messageReady, this,
            [this](OscMessage* message, const char* sender, QAbstractSocket*) { handleOscMessage(message, sender); });
}

void OscServer::handleOscMessage(OscMessage* message, const char* sender) { emit messageReady(message, sender); }

void OscServer::readPendingDatagrams()
{
    while (udpSocket->hasPendingDatagrams()) {
        QByteArray datagram(int(udpSocket->pendingDatagramSize()), '\0');
        QHostAddress from;
        quint16 fromPort = 0;
        qint64 got = udpSocket->readDatagram(datagram.data(), datagram.size(), &from, &fromPort);
        if (got < 0)
            continue;
        datagram.resize(int(got));
        OscMessage* message = new OscMessage;
        if (!message->read(datagram)) {
            delete message;
            continue;
        }
        // The signal carries a bare pointer into this array, so it needs a named variable that
        // outlives the emit.
        const QByteArray sender = oscSenderText(from);
        emit messageReady(message, sender.constData());
    }
}
