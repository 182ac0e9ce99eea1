// RTCP sender and receiver reports. Every datagram read is checked against its real size
// before a field is taken from it; loss counts use the expected count max - first + 1.
#include "RtcpHandler.h"

#include <QHostInfo>

namespace
{
// Builds sender and receiver reports field by field in network byte order and parses the same two
// layouts back. Incoming datagrams go from readPendingDatagrams() to readReport(), which stores
// the fields before it emits, so a connected slot can read them through the accessors. Reports
// leave through the bound socket once start() has succeeded, otherwise through a temporary one. A
// destination that didn't resolve stays null, and the send methods then only warn.
const quint32 secondsFrom1900To1970 = 2208988800u;

void putBig32(char* p, quint32 v)
{
    p[0] = char(v >> 24);
    p[1] = char(v >> 16);
    p[2] = char(v >> 8);
    p[3] = char(v);
}

quint32 getBig32(const unsigned char* p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// A literal address, else the first IPv4 address the name resolves to (null when none).
QHostAddress resolve(const char* text)
{
    QHostAddress address;
    if (!text || !*text)
        return address;
    if (address.setAddress(QString::fromLatin1(text)))
        return address;
    // This lookup blocks the calling thread, and it runs from the constructor when the destination
    // is a name rather than a literal address.
    QHostInfo info = QHostInfo::fromName(QString::fromLatin1(text));
    for (const QHostAddress& found : info.addresses())
        if (found.protocol() == QAbstractSocket::IPv4Protocol)
            return found;
    // With no IPv4 result, the first address of another family is used.
    return info.addresses().isEmpty() ? QHostAddress() : info.addresses().first();
}
}  // namespace

RtcpHandler::RtcpHandler(quint16 localPort, quint32 ssrc, const char* destinationAddress, quint16 destinationPort,
                         QObject* parent)
    : QObject(parent), localPort(localPort), ssrc(ssrc), destination(resolve(destinationAddress)),
      destinationPort(destinationPort)
{
}

// The socket is created without a parent, so the handler has to delete it itself.
RtcpHandler::~RtcpHandler() { delete socket; }

bool RtcpHandler::start()
{
    // A repeated start() replaces the old socket; deleting null on the first call does nothing.
    delete socket;
    socket = new QUdpSocket;
    if (!socket->bind(QHostAddress::Any, localPort)) {
        qWarning("RtcpHandler::start RTCP socket couldn't bind to port %d: %s", localPort,
                 qPrintable(socket->errorString()));
        delete socket;
        // Null tells the send methods to use a temporary socket and makes readPendingDatagrams() a
        // no-op.
        socket = nullptr;
        return false;
    }
    // Replaces a requested port 0 by the port the system chose.
    localPort = socket->localPort();
    connect(socket, &QUdpSocket::readyRead, this, &RtcpHandler::readPendingDatagrams);
    return true;
}

quint32 RtcpHandler::ntpSeconds(quint32 currentTimeSecs)
{
    // The sum is made in 64 bits and then cut to 32, so it wraps as NTP seconds do: 1 gives
    // 2208988801, and 2085978496 gives 0.
    return quint32(quint64(currentTimeSecs) + secondsFrom1900To1970);
}

quint32 RtcpHandler::ntpFraction(qint64 currentTimeMillis, quint32 currentTimeSecs)
{
    // The milliseconds within the given second: 1500 ms with second 1 leaves 500, which becomes
    // 0x80000000, half of 2^32.
    qint64 millis = currentTimeMillis - 1000 * qint64(currentTimeSecs);
    // If the two times don't belong to the same second, the milliseconds alone decide: 2100 ms
    // with second 1 gives 1100, so 100 is used. Adding 1000 keeps the remainder of a negative time
    // positive.
    if (millis < 0 || millis >= 1000)
        millis = ((currentTimeMillis % 1000) + 1000) % 1000;
    return quint32((quint64(millis) << 32) / 1000);
}

void RtcpHandler::sendSenderReport(qint64 currentTimeMillis, quint32 currentTimeSecs, quint32 timestamp,
                                   quint32 packetsSent, quint32 octetsSent)
{
    if (destination.isNull()) {
        qWarning("RtcpHandler::sendSenderReport NOT sending RTCP sender report: remote host is NULL!  ssrc = %u, "
                 "local port = %u",
                 ssrc, localPort);
        return;
    }
    char report[28];
    // Version 2, no padding, no report blocks; the type 200 that follows marks a sender report.
    report[0] = char(0x80);
    report[1] = char(200);
    report[2] = 0;
    // RTCP counts length in 32-bit words minus one: 28 / 4 - 1 = 6. It must change with the array
    // size.
    report[3] = 6;
    putBig32(report + 4, ssrc);
    putBig32(report + 8, ntpSeconds(currentTimeSecs));
    putBig32(report + 12, ntpFraction(currentTimeMillis, currentTimeSecs));
    putBig32(report + 16, timestamp);
    putBig32(report + 20, packetsSent);
    putBig32(report + 24, octetsSent);
    QUdpSocket temporary;
    // Using the bound socket makes localPort the source port of the report; the temporary one gets
    // whatever port the system gives it.
    QUdpSocket* out = socket ? socket : &temporary;
    if (out->writeDatagram(report, sizeof report, destination, destinationPort) != qint64(sizeof report))
        qWarning("RtcpHandler::sendSenderReport couldn't write datagram");
}

void RtcpHandler::sendReceiverReport(quint32 senderSsrc, qint64 firstSeqNumThisInt, qint64 maxSeqNumThisInt,
                                     quint64 packetsThisInt, quint32 firstSeqNum, quint64 maxExtendedSeqNum,
                                     quint64 packets, quint32 jitter, quint32 lastSenderTimestamp, qint64 delayMillis)
{
    if (destination.isNull()) {
        qWarning("RtcpHandler::sendReceiverReport NOT sending RTCP receiver report: remote host is NULL!  ssrc = "
                 "%u, local port = %u",
                 ssrc, localPort);
        return;
    }
    // Packets expected in the interval and in all: highest - first + 1.
    qint64 expectedThisInt = maxSeqNumThisInt - firstSeqNumThisInt + 1;
    // Duplicates can make this negative; the fraction then stays 0.
    qint64 lostThisInt = expectedThisInt - qint64(packetsThisInt);
    quint8 fraction = 0;
    // The fraction is in 256ths: 100 expected and 90 received gives 10 * 256 / 100 = 25. A total
    // loss would give 256, which wraps to 0 in a byte, hence the cap at 255. Testing
    // expectedThisInt also prevents a division by zero.
    if (expectedThisInt > 0 && lostThisInt > 0)
        fraction = quint8(qMin<qint64>(255, lostThisInt * 256 / expectedThisInt));
    qint64 lost = qint64(maxExtendedSeqNum) - qint64(firstSeqNum) + 1 - qint64(packets);
    // The cumulative count has only 24 signed bits on the wire, so it is held at the limits
    // instead of wrapping.
    lost = qBound<qint64>(-0x800000, lost, 0x7FFFFF);
    char report[32];
    report[0] = char(0x81);
    report[1] = char(201);
    report[2] = 0;
    report[3] = 7;
    putBig32(report + 4, ssrc);
    putBig32(report + 8, senderSsrc);
    // One word carries both values. The mask keeps a negative count out of the fraction's byte: -1
    // is sent as FFFFFF.
    putBig32(report + 12, (quint32(fraction) << 24) | (quint32(lost) & 0xFFFFFF));
    putBig32(report + 16, quint32(maxExtendedSeqNum));
    putBig32(report + 20, jitter);
    putBig32(report + 24, lastSenderTimestamp);
    // The delay is sent in units of 1/65536 second, so 500 ms becomes 32768.
    putBig32(report + 28, quint32(quint64(delayMillis) * 65536 / 1000));
    QUdpSocket temporary;
    QUdpSocket* out = socket ? socket : &temporary;
    if (out->writeDatagram(report, sizeof report, destination, destinationPort) != qint64(sizeof report))
        qWarning("RtcpHandler::sendReceiverReport couldn't write datagram: error %d: %s", int(out->error()),
                 qPrintable(out->errorString()));
}

bool RtcpHandler::readReport(const QByteArray& datagram)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(datagram.constData());
    const int size = datagram.size();
    // The first four bytes hold the version, type and length, so they must exist before any of
    // them is read.
    if (size < 4) {
        qWarning("RtcpHandler::readPendingDatagrams: received INVALID RTCP packet of %d bytes", size);
        return false;
    }
    if ((p[0] >> 6) != 2) {
        qWarning("RtcpHandler::readPendingDatagrams: received INVALID RTCP packet: expected version 2, got version %d",
                 p[0] >> 6);
        return false;
    }
    const int length = (p[2] << 8) | p[3];
    if (p[1] == 200) {
        // Only a bare sender report is accepted; one that carries report blocks has a larger
        // length and is refused.
        if (length != 6) {
            qWarning("RtcpHandler::read_sender_report received INVALID RTCP packet: expected length 6, got length %d",
                     length);
            return false;
        }
        // The length field is only the peer's claim, so the real size is checked as well. Bytes
        // after the report are ignored.
        if (size < 28) {
            qWarning("RtcpHandler::read_sender_report received INVALID RTCP packet: %d bytes for length 6", size);
            return false;
        }
        senderReport.senderSsrc = getBig32(p + 4);
        senderReport.ntpSeconds = getBig32(p + 8);
        senderReport.ntpFraction = getBig32(p + 12);
        senderReport.rtpTimestamp = getBig32(p + 16);
        senderReport.packetCount = getBig32(p + 20);
        senderReport.octetCount = getBig32(p + 24);
        // Passes on the middle 32 bits of the 64-bit NTP time, the form a receiver report uses to
        // name the last sender report. Seconds 0x12345678 and fraction 0x9ABCDEF0 give 0x56789ABC.
        emit senderReportReceived((senderReport.ntpSeconds << 16) | (senderReport.ntpFraction >> 16));
        return true;
    }
    if (p[1] == 201) {
        if (length != 7) {
            qWarning("RtcpHandler::read_receiver_report received INVALID RTCP packet: expected length 7, got length %d",
                     length);
            return false;
        }
        if (size < 32) {
            qWarning("RtcpHandler::read_receiver_report received INVALID RTCP packet: %d bytes for length 7", size);
            return false;
        }
        receiverReport.reporterSsrc = getBig32(p + 4);
        receiverReport.sourceSsrc = getBig32(p + 8);
        quint32 lossWord = getBig32(p + 12);
        receiverReport.fractionLost = quint8(lossWord >> 24);
        qint32 cumulative = qint32(lossWord & 0xFFFFFF);
        // Extends the sign of the 24-bit count: FFFFFF becomes -1.
        if (cumulative & 0x800000)
            cumulative -= 0x1000000;
        receiverReport.cumulativeLost = cumulative;
        receiverReport.extendedHighestSequence = getBig32(p + 16);
        receiverReport.jitter = getBig32(p + 20);
        receiverReport.lastSenderReport = getBig32(p + 24);
        receiverReport.delaySinceLastSenderReport = getBig32(p + 28);
        emit receiverReportReceived();
        return true;
    }
    qWarning("RtcpHandler::readPendingDatagrams: received UNRECOGNIZED RTCP packet type:%d", p[1]);
    return false;
}

void RtcpHandler::readPendingDatagrams()
{
    // The null test is needed because this public slot can be called before start().
    while (socket && socket->hasPendingDatagrams()) {
        qint64 pendingSize = socket->pendingDatagramSize();
        // A size of -1, Qt's answer when none is available, becomes an empty buffer instead of a
        // negative length.
        QByteArray datagram(int(qMax<qint64>(0, pendingSize)), '\0');
        qint64 got = socket->readDatagram(datagram.data(), datagram.size());
        if (got < 0)
            continue;
        datagram.resize(int(got));
        readReport(datagram);
    }
}
