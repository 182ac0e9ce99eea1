// Frame reassembly on one connection: junk outside a frame is dropped with a warning, the
// frames around it are kept.
#include "OscTcpSocketReader.h"

OscTcpSocketReader::OscTcpSocketReader(QTcpSocket* socket) : socket(socket) {}

void OscTcpSocketReader::readFromSocket()
{
    if (sender() && sender() != socket)
        qWarning("OscTcpSocketReader::readFromSocket socket mismatch!");
    QByteArray bytes = socket->readAll();
    OscFrameReader::Result found = frames.feed(bytes);
    if (!found.junk.isEmpty())
        qWarning("Invalid message fragment received: %s", found.junk.toHex().constData());
    if (found.overlongFrames)
        qWarning("OscTcpSocketReader::readFromSocket dropped a frame longer than %d bytes",
                 OscFrameReader::maxFrameBytes);
    // Kept alive until every signal of this read has been delivered.
    const QByteArray peer = oscSenderText(socket->peerAddress());
    for (QByteArray& frame : found.frames) {
        OscMessage::slipDecode(frame);
        OscMessage* message = new OscMessage;
        if (!message->read(frame)) {
            delete message;
            continue;
        }
        emit messageReady(message, peer.constData(), socket);
    }
}
