// RTCP for one RTP stream: writes sender reports (and receiver reports) to the stream's
// RTCP destination and reads the reports that arrive on its own port.
#ifndef RTCP_HANDLER_H
#define RTCP_HANDLER_H

#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>

#include <cstdint>

class RtcpHandler : public QObject
{
    Q_OBJECT
  public:
    RtcpHandler(quint16 localPort, quint32 ssrc, const char* destinationAddress, quint16 destinationPort,
                QObject* parent = nullptr);
    ~RtcpHandler() override;

    // Binds the handler's socket to its local port; false when it cannot.
    bool start();

    // The NTP seconds and fraction of a sender report for that wall-clock time.
    static quint32 ntpSeconds(quint32 currentTimeSecs);
    static quint32 ntpFraction(qint64 currentTimeMillis, quint32 currentTimeSecs);
    // Parses one report (SR or RR) held in datagram; false, with a warning, when it is not
    // one or its length field does not fit the datagram.
    bool readReport(const QByteArray& datagram);

    quint16 getLocalPort() const { return localPort; }

    // Fields of the last report read.
    struct ReceiverReport {
        quint32 reporterSsrc = 0, sourceSsrc = 0;
        quint8 fractionLost = 0;
        qint32 cumulativeLost = 0;
        quint32 extendedHighestSequence = 0, jitter = 0, lastSenderReport = 0, delaySinceLastSenderReport = 0;
    };
    struct SenderReport {
        quint32 senderSsrc = 0, ntpSeconds = 0, ntpFraction = 0, rtpTimestamp = 0, packetCount = 0, octetCount = 0;
    };
    const ReceiverReport& lastReceiverReport() const { return receiverReport; }
    const SenderReport& lastSenderReport() const { return senderReport; }

  public slots:
    void sendSenderReport(qint64 currentTimeMillis, quint32 currentTimeSecs, quint32 timestamp, quint32 packetsSent,
                          quint32 octetsSent);
    void sendReceiverReport(quint32 senderSsrc, qint64 firstSeqNumThisInt, qint64 maxSeqNumThisInt,
                            quint64 packetsThisInt, quint32 firstSeqNum, quint64 maxExtendedSeqNum, quint64 packets,
                            quint32 jitter, quint32 lastSenderTimestamp, qint64 delayMillis);
    void readPendingDatagrams();

  signals:
    void senderReportReceived(quint32 lastSenderTimestamp);
    void receiverReportReceived();

  private:
    quint16 localPort;
    quint32 ssrc;
    QHostAddress destination;
    quint16 destinationPort;
    QUdpSocket* socket = nullptr;
    ReceiverReport receiverReport;
    SenderReport senderReport;
};

#endif
