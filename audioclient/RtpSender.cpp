// The RTP path uses a plain UDP socket: Qt's datagram write builds an address record per
// call, and the audio thread must not allocate. Start timestamp and sequence number come
// from a generator seeded per sender, drawn in full width.
#include "RtpSender.h"

#include <QDateTime>
#include <QHostAddress>
#include <QHostInfo>

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>

namespace
{
// Gives a null address for a null or empty text, which leaves the sender without a socket. A
// literal address is taken as it stands; anything else goes through a blocking name lookup.
QHostAddress resolveAddress(const char* text)
{
    QHostAddress address;
    if (!text || !*text)
        return address;
    if (address.setAddress(QString::fromLatin1(text)))
        return address;
    QHostInfo info = QHostInfo::fromName(QString::fromLatin1(text));
    // IPv4 is preferred: a host listed with an IPv6 address first and an IPv4 one second yields
    // the IPv4 one. Without any IPv4 entry the first address found is used.
    for (const QHostAddress& found : info.addresses())
        if (found.protocol() == QAbstractSocket::IPv4Protocol)
            return found;
    return info.addresses().isEmpty() ? QHostAddress() : info.addresses().first();
}

std::mt19937_64 seededGenerator(const void* salt)
{
    // Four values are mixed, so two senders made at nearly the same moment still differ by the
    // random draws and by their own address, passed as salt.
    std::random_device device;
    std::seed_seq seed{uint64_t(device()), uint64_t(device()),
                       uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()),
                       uint64_t(uintptr_t(salt))};
    return std::mt19937_64(seed);
}
}  // namespace

RtpSender::RtpSender(const char* destinationAddress, quint16 rtpPort, quint16 rtcpLocalPort,
                     quint16 rtcpDestinationPort, int reportIntervalMs, quint32 sampleRate, unsigned int channels,
                     unsigned int bufferFrames, quint32 ssrc, quint8 payloadType, QObject* parent)
    : QObject(parent), rtpPort(rtpPort), rtcpDestinationPort(rtcpDestinationPort), sampleRate(sampleRate), ssrc(ssrc),
      payloadType(payloadType)
{
    QHostAddress address = resolveAddress(destinationAddress);
    const QByteArray addressText = address.toString().toLatin1();
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        sockaddr_in6* six = reinterpret_cast<sockaddr_in6*>(&destination);
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(rtpPort);
        Q_IPV6ADDR raw = address.toIPv6Address();
        memcpy(&six->sin6_addr, raw.c, 16);
        destinationLength = sizeof(sockaddr_in6);
    } else if (!address.isNull()) {
        sockaddr_in* four = reinterpret_cast<sockaddr_in*>(&destination);
        four->sin_family = AF_INET;
        four->sin_port = htons(rtpPort);
        four->sin_addr.s_addr = htonl(address.toIPv4Address());
        destinationLength = sizeof(sockaddr_in);
    }
    if (destinationLength) {
        socketFd = ::socket(destination.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_storage local{};
        local.ss_family = destination.ss_family;
        // The zeroed local address means any interface and port 0, so the kernel picks a free
        // port; getsockname then reads back which one.
        if (socketFd >= 0 && ::bind(socketFd, reinterpret_cast<sockaddr*>(&local), destinationLength) == 0) {
            socklen_t length = sizeof local;
            getsockname(socketFd, reinterpret_cast<sockaddr*>(&local), &length);
            // The port lies at the same offset in the IPv4 and IPv6 address structures, so this
            // read serves both families.
            rtpLocalPort = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
        } else if (socketFd >= 0) {
            ::close(socketFd);
            socketFd = -1;
        }
    }
    std::mt19937_64 generator = seededGenerator(this);
    timestamp = quint32(generator());
    sequence = quint16(generator());
    // The interval is counted in frames: 1000 ms at 48000 Hz gives 48000. The product is 64-bit
    // because 90000 ms at that rate is 4,320,000,000, beyond 32 bits. A negative interval counts
    // as 0.
    interval = quint32(quint64(reportIntervalMs > 0 ? reportIntervalMs : 0) * sampleRate / 1000);
    nextReport = timestamp + interval;
    // The largest packet of one buffer, so that sending never grows the array.
    datagram.reserve(RtpPacket::headerBytes + int(channels * bufferFrames) * 4 + 16);
    handler = new RtcpHandler(rtcpLocalPort, ssrc, addressText.constData(), rtcpDestinationPort, this);
    connect(this, &RtpSender::sendRtcpTick, handler, &RtcpHandler::sendSenderReport, Qt::AutoConnection);
    connect(&reportTimer, &QTimer::timeout, this, &RtpSender::emitDueReport);
    reportTimer.start(reportCheckMs);
}

// Reader side of the report slot. An unchanged serial means nothing new, an odd one a write in
// progress; both leave the work to a later tick.
void RtpSender::emitDueReport()
{
    quint32 serial = reportSerial.load(std::memory_order_acquire);
    if (serial == reportSerialSeen || (serial & 1))
        return;
    const qint64 millis = reportMillis.load(std::memory_order_relaxed);
    const quint32 stamp = reportTimestamp.load(std::memory_order_relaxed);
    const quint32 packets = reportPackets.load(std::memory_order_relaxed);
    const quint32 octets = reportOctets.load(std::memory_order_relaxed);
    // The fence keeps the four loads above before the second look at the serial. An equal serial
    // then proves that the figures belong to one report.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (reportSerial.load(std::memory_order_relaxed) != serial)
        return;  // rewritten meanwhile: the next tick takes the newer one
    reportSerialSeen = serial;
    emit sendRtcpTick(millis, quint32(millis / 1000), stamp, packets, octets);
}

RtpSender::~RtpSender()
{
    // Deleting the handler here also takes it off the list of children, so the QObject destructor
    // does not delete it again.
    delete handler;
    if (socketFd >= 0)
        ::close(socketFd);
}

bool RtpSender::init()
{
    if (socketFd < 0) {
        qWarning("RtpSender::init RTP socket couldn't be opened for the destination");
        return false;
    }
    return handler->start();
}

// nextReport is derived from the timestamp and has to move with it, or the next report would fall
// due at the wrong time.
void RtpSender::setState(quint32 newTimestamp, quint16 newSequence)
{
    timestamp = newTimestamp;
    sequence = newSequence;
    nextReport = timestamp + interval;
}

bool RtpSender::sendAudio(unsigned int channels, unsigned int frames, float** buffers)
{
    packet.init(timestamp, sequence, payloadType, ssrc);
    packet.setPayload(channels, frames, buffers);
    // A lost buffer still moves the clock: the next one carries the following timestamp.
    timestamp += frames;
    sequence = quint16(sequence + 1);
    // Emptying keeps the storage reserved in the constructor, so write appends without allocating.
    datagram.resize(0);
    packet.write(datagram);
    ssize_t sent = -1;
    if (socketFd >= 0)
        sent = ::sendto(socketFd, datagram.constData(), size_t(datagram.size()), MSG_DONTWAIT,
                        reinterpret_cast<const sockaddr*>(&destination), destinationLength);
    if (sent != ssize_t(datagram.size())) {
        qWarning("RtpSender::sendAudio couldn't write datagram");
        return false;
    }
    // The signed difference survives wrap-around: with nextReport 0xFFFFFFF0 and timestamp 0x10 it
    // is 32, so the report is due, where a plain comparison would say it is not.
    if (qint32(timestamp - nextReport) >= 0) {
        const quint32 serial = reportSerial.load(std::memory_order_relaxed);
        // An odd serial marks the slot as being written. The release fence keeps this store ahead
        // of the figures, and the final store of serial + 2 publishes them as complete.
        reportSerial.store(serial + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        reportMillis.store(QDateTime::currentMSecsSinceEpoch(), std::memory_order_relaxed);
        reportTimestamp.store(timestamp, std::memory_order_relaxed);
        reportPackets.store(packetCount, std::memory_order_relaxed);
        reportOctets.store(octetCount, std::memory_order_relaxed);
        reportSerial.store(serial + 2, std::memory_order_release);
        nextReport += interval;
    }
    ++packetCount;
    octetCount += quint32(datagram.size() - RtpPacket::headerBytes);
    return true;
}
