// RtpSender: one source's RTP stream. Each sendAudio sends one packet of one audio buffer
// and, once per report interval of audio, asks its RtcpHandler for a sender report. The
// report's figures are left in a slot that a timer on the sender's own thread picks up and
// emits as sendRtcpTick there: a queued signal from the audio thread would allocate. Reports
// therefore go out while the creating thread runs its event loop.
#ifndef RTP_SENDER_H
#define RTP_SENDER_H

#include "RtcpHandler.h"
#include "RtpPacket.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>

class RtpSender : public QObject
{
    Q_OBJECT
  public:
    // channels and bufferFrames are accepted and not kept. The destination is an address
    // text or a host name.
    RtpSender(const char* destinationAddress, quint16 rtpPort, quint16 rtcpLocalPort, quint16 rtcpDestinationPort,
              int reportIntervalMs, quint32 sampleRate, unsigned int channels, unsigned int bufferFrames, quint32 ssrc,
              quint8 payloadType, QObject* parent = nullptr);
    ~RtpSender() override;

    // Starts the RTCP handler; false when its socket cannot bind (or the RTP socket failed).
    bool init();
    // Sends one packet of frames frames per channel (audio thread; allocates nothing).
    // False when the datagram could not be written: that buffer is lost, counters unchanged.
    bool sendAudio(unsigned int channels, unsigned int frames, float** buffers);

    quint16 localPort() const { return rtpLocalPort; }
    quint32 currentTimestamp() const { return timestamp; }
    quint16 currentSequence() const { return sequence; }
    quint32 packetsSent() const { return packetCount; }
    quint32 octetsSent() const { return octetCount; }
    RtcpHandler* rtcpHandler() const { return handler; }
    // Sets the running state, for tests of wrap-around and report timing.
    void setState(quint32 newTimestamp, quint16 newSequence);

  signals:
    // Emitted on the sender's thread, at most one report-check interval after the report fell due.
    void sendRtcpTick(qint64 currentTimeMillis, quint32 currentTimeSecs, quint32 timestamp, quint32 packetsSent,
                      quint32 octetsSent);

  private slots:
    void emitDueReport();

  private:
    // How often the sender's thread looks for a report that fell due.
    static constexpr int reportCheckMs = 20;

    int socketFd = -1;
    quint16 rtpLocalPort = 0;
    sockaddr_storage destination{};
    socklen_t destinationLength = 0;
    quint16 rtpPort;
    quint16 rtcpDestinationPort;
    quint32 sampleRate;
    quint32 ssrc;
    quint8 payloadType;
    quint32 timestamp;
    quint16 sequence;
    QByteArray datagram;
    RtpPacket packet;
    quint32 interval;
    quint32 nextReport;
    quint32 packetCount = 0;
    quint32 octetCount = 0;
    RtcpHandler* handler;
    QTimer reportTimer;
    // The due report: written by the audio thread, read by the sender's thread. reportSerial
    // is odd while the audio thread writes and changes with every report; the reader retries
    // when it moved under it.
    std::atomic<quint32> reportSerial{0};
    std::atomic<qint64> reportMillis{0};
    std::atomic<quint32> reportTimestamp{0}, reportPackets{0}, reportOctets{0};
    quint32 reportSerialSeen = 0;
};

#endif
