// RTP packets and their sample coding, the RTP sender's stream and report timing, and RTCP
// sender and receiver reports, checked against raw loopback UDP sockets.
#include "RtcpHandler.h"
#include "RtpPacket.h"
#include "RtpSender.h"
#include "audioTestUtil.h"

#include <QDateTime>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace
{
// A UDP socket on 127.0.0.1 at a free port, read with a bounded wait.
class UdpReceiver
{
  public:
    // Packets and reports are built by the classes under test and checked byte by byte, either
    // straight from memory or as datagrams caught by a plain UDP socket. The socket binds to a
    // free loopback port, and that port is passed to a sender or report handler as its
    // destination. Multi-byte fields are decoded here with independent code, so a byte-order
    // mistake in the tested classes cannot cancel itself out. Reports are also handed to a
    // handler's reader directly, which needs no started socket. Sizes are asserted before fixed
    // offsets are read.
    UdpReceiver()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the zeroed address is 0, so the kernel picks a free one. getsockname() must
        // come after this call to learn which.
        bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        socklen_t length = sizeof at;
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
        port = ntohs(at.sin_port);
    }
    // The object owns the descriptor, so a copy of it would close the same one twice.
    ~UdpReceiver() { close(fd); }
    // The next datagram, or "" after timeoutMs.
    std::string next(int timeoutMs = 2000)
    {
        // A timeout gives 0 and an error gives -1, and both end as "". With a timeout of 0 this
        // just asks whether something is already queued.
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1)
            return "";
        // Larger than a UDP datagram can be, so nothing is cut off. The result is built with its
        // length because the data contains NUL bytes.
        char buffer[65536];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, size_t(n)) : "";
    }
    int fd;
    quint16 port;
};

// Reads through unsigned char, as a signed byte above 0x7F would spread its sign bits over the
// higher bytes. The caller makes sure that four bytes exist at the offset.
uint32_t be32(const std::string& s, size_t at)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data() + at);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Codes one sample and returns the signed value the payload carries.
int32_t coded(int payloadType, float sample)
{
    float* channels[1] = {&sample};
    RtpPacket packet;
    packet.init(0, 0, uint8_t(payloadType), 0);
    EXPECT_TRUE(packet.setPayload(1, 1, channels));
    const QByteArray& p = packet.getPayloadBytes();
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p.constData());
    // The cast restores the sign: 0x8000 becomes -32768.
    if (payloadType == 96)
        return int16_t((u[0] << 8) | u[1]);
    int32_t v = (int32_t(u[0]) << 16) | (int32_t(u[1]) << 8) | int32_t(u[2]);
    // C++ has no 24-bit integer, so bit 23 is tested by hand: 0x800001 is 8388609, and less
    // 16777216 it is -8388607. Types other than 96 end up in this three-byte branch, so it suits
    // 97 and not 98.
    return v & 0x800000 ? v - 0x1000000 : v;
}

class RtpTest : public testing::Test
{
  protected:
    void SetUp() override { audioTestApp(); }
};
}  // namespace

TEST_F(RtpTest, PacketCarriesHeaderAndChannelMajorPayload)
{
    std::vector<float> left(256, 0.0f), right(256, 0.0f);
    left[0] = 0.5f;
    right[0] = -0.5f;
    float* channels[2] = {left.data(), right.data()};
    struct Case {
        int payloadType;
        // The 12-byte header plus 2 channels of 256 frames at 2, 3 or 4 bytes a sample.
        int bytes;
    } cases[] = {{96, 12 + 1024}, {97, 12 + 1536}, {98, 12 + 2048}};
    for (const Case& c : cases) {
        RtpPacket packet;
        // The bytes within each field differ, so a swapped order shows up in the checks below.
        packet.init(0x01020304, 0xA0B0, uint8_t(c.payloadType), 0xCAFEBABE);
        ASSERT_TRUE(packet.setPayload(2, 256, channels));
        QByteArray out;
        ASSERT_TRUE(packet.write(out));
        ASSERT_EQ(out.size(), c.bytes) << c.payloadType;
        std::string s = out.toStdString();
        // Version 2 in the top two bits, with no padding, extension or contributing sources.
        EXPECT_EQ(uint8_t(s[0]), 0x80);
        EXPECT_EQ(uint8_t(s[1]), c.payloadType);
        EXPECT_EQ(uint8_t(s[2]), 0xA0);
        EXPECT_EQ(uint8_t(s[3]), 0xB0);
        EXPECT_EQ(be32(s, 4), 0x01020304u);
        EXPECT_EQ(be32(s, 8), 0xCAFEBABEu);

        // Read back and decode: the second channel starts after all frames of the first.
        RtpPacket in;
        // The arrival time is supplied by the caller and is not part of the packet.
        ASSERT_TRUE(in.read(out, 77));
        EXPECT_EQ(in.getArrival(), 77u);
        EXPECT_EQ(in.getSequenceNumber(), 0xA0B0);
        std::vector<float> a(256), b(256);
        float* back[2] = {a.data(), b.data()};
        ASSERT_TRUE(in.getPayload(2, 256, back));
        // A 16-bit step is about 0.00003, so the tolerance allows for rounding in the coarsest
        // format.
        EXPECT_NEAR(a[0], 0.5f, 1e-4);
        EXPECT_NEAR(b[0], -0.5f, 1e-4);
        EXPECT_EQ(a[1], 0.0f);
        QtLogCapture log;
        // The header does not carry the frame count, so a wrong one can be noticed by the payload
        // size alone.
        EXPECT_FALSE(in.getPayload(2, 255, back));
        EXPECT_TRUE(log.contains("RtpPacket::getPayload payload size doesn't match: expected"));
    }
    RtpPacket unknown;
    // 95 lies just below the accepted range, and the refused call must leave no partial payload.
    unknown.init(0, 0, 95, 0);
    EXPECT_FALSE(unknown.setPayload(2, 256, channels));
    EXPECT_TRUE(unknown.getPayloadBytes().isEmpty());
}

TEST_F(RtpTest, SamplesAreScaledTruncatedAndClamped)
{
    // The two widths scale differently: 0.5 times 32768 is 16384, while 0.5 times 8388607 is
    // 4194303.5 and loses its fraction. That is why -1.0 reaches the lowest 16-bit value but stops
    // one short of the lowest 24-bit value, which -1.5 reaches by clamping. NaN compares false
    // with both limits and has no defined integer conversion, so it needs a result of its own, 0.
    struct Case {
        float sample;
        int32_t as16;
        int32_t as24;
    } cases[] = {
        {0.5f, 16384, 4194303},
        {-1.0f, -32768, -8388607},
        {0.0f, 0, 0},
        // +1.0 and beyond would wrap to the most negative value: they clamp instead.
        {1.0f, 32767, 8388607},
        {0.99999f, 32767, 8388523},
        {1.5f, 32767, 8388607},
        {-1.5f, -32768, -8388608},
        {NAN, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(coded(96, c.sample), c.as16) << c.sample;
        EXPECT_EQ(coded(97, c.sample), c.as24) << c.sample;
    }
}

TEST_F(RtpTest, ReadRefusesWhatIsNotOneOfOurPackets)
{
    // The rest stays zero, so a case differs in just its first byte, its type or its size.
    auto packet = [](int first, int type, int size) {
        QByteArray p(size, '\0');
        p[0] = char(first);
        if (size > 1)
            p[1] = char(type);
        return p;
    };
    // Sizes 11 and 12 lie on either side of a complete header: one is too short, the other has no
    // payload. 0x90 still has version 2 in its top bits but sets the extension bit, and it is
    // refused with the version warning. Types 95 and 99 are the neighbours of the accepted 96 to
    // 98.
    struct Case {
        QByteArray bytes;
        const char* warning;
    } cases[] = {
        {packet(0x80, 96, 11), "RtpPacket::read Invalid packet size = 11 bytes"},
        {packet(0x80, 96, 12), "RtpPacket::read Received empty packet"},
        {packet(0x90, 96, 20), "RtpPacket::read Invalid RTP version"},
        {packet(0x80, 95, 20), "RtpPacket::read Invalid payload type: 95"},
        {packet(0x80, 99, 20), "RtpPacket::read Invalid payload type: 99"},
    };
    for (const Case& c : cases) {
        QtLogCapture log;
        RtpPacket in;
        EXPECT_FALSE(in.read(c.bytes, 0)) << c.warning;
        EXPECT_TRUE(log.contains(c.warning)) << log.text();
    }
    RtpPacket marked;
    // The top bit of the second byte is the marker. It must be masked off, or the type would read
    // as 226.
    EXPECT_TRUE(marked.read(packet(0x80, 0x80 | 98, 16), 0));
    EXPECT_EQ(marked.getPayloadType(), 98);
}

TEST_F(RtpTest, SenderStreamsConsecutivePacketsAndWraps)
{
    UdpReceiver rtp;
    RtpSender sender("127.0.0.1", rtp.port, 0, 1, 1000, 48000, 1, 256, 42, 96);
    ASSERT_TRUE(sender.init());
    std::vector<float> samples(256, 0.25f);
    float* channels[1] = {samples.data()};
    // Replaces the random start values, so it must come before the first send. Both counters are
    // placed so that the second packet wraps them to 0.
    sender.setState(0xFFFFFF00u, 65535);
    ASSERT_TRUE(sender.sendAudio(1, 256, channels));
    ASSERT_TRUE(sender.sendAudio(1, 256, channels));
    // The two declarations are evaluated from left to right, so the first datagram lands in the
    // first string.
    std::string first = rtp.next(), second = rtp.next();
    ASSERT_EQ(first.size(), 12u + 512u);
    ASSERT_EQ(second.size(), 12u + 512u);
    EXPECT_EQ(be32(first, 8), 42u);
    EXPECT_EQ(uint8_t(first[2]) << 8 | uint8_t(first[3]), 65535);
    EXPECT_EQ(uint8_t(second[2]) << 8 | uint8_t(second[3]), 0);
    EXPECT_EQ(be32(first, 4), 0xFFFFFF00u);
    EXPECT_EQ(be32(second, 4), 0u);  // 0xFFFFFF00 + 256 wraps
    EXPECT_EQ(sender.packetsSent(), 2u);
    // Payload bytes alone, 2 times 512, without the 12-byte headers.
    EXPECT_EQ(sender.octetsSent(), 1024u);

    // Start values are drawn per sender, not fixed.
    std::set<quint32> starts;
    std::set<quint16> sequences;
    // Sixteen draws from 65536 sequence numbers may collide now and then, so the bounds ask for
    // more than 8 distinct values and not for 16.
    for (int k = 0; k < 16; ++k) {
        RtpSender other("127.0.0.1", rtp.port, 0, 1, 1000, 48000, 1, 256, 1, 96);
        starts.insert(other.currentTimestamp());
        sequences.insert(other.currentSequence());
    }
    EXPECT_GT(starts.size(), 8u);
    EXPECT_GT(sequences.size(), 8u);
}

TEST_F(RtpTest, SenderReportFollowsTheAudioClock)
{
    UdpReceiver rtp, rtcp;
    // A host name works as well as an address.
    RtpSender sender("localhost", rtp.port, 0, rtcp.port, 1000, 48000, 2, 480, 7, 96);
    ASSERT_TRUE(sender.init());
    // Must be read before sending, because each packet moves it on.
    const quint32 start = sender.currentTimestamp();
    std::vector<float> samples(480, 0.0f);
    float* channels[2] = {samples.data(), samples.data()};
    for (int k = 0; k < 99; ++k)
        ASSERT_TRUE(sender.sendAudio(2, 480, channels));
    // The report goes out from the sender's thread while it runs its event loop.
    runEventsUntil([] { return false; }, 100);
    // A wait of 0 is enough here, as the event loop has already had 100 ms to send a report.
    EXPECT_EQ(rtcp.next(0), "") << "a report before the 100th packet";
    ASSERT_TRUE(sender.sendAudio(2, 480, channels));
    runEventsUntil([] { return false; }, 100);
    std::string report = rtcp.next();
    ASSERT_EQ(report.size(), 28u);
    EXPECT_EQ(uint8_t(report[0]), 0x80);
    EXPECT_EQ(uint8_t(report[1]), 200);
    // RTCP gives its length in 32-bit words less one: 28 bytes are 7 words, hence 6.
    EXPECT_EQ(uint8_t(report[3]), 6);
    EXPECT_EQ(be32(report, 4), 7u);
    // The timestamp has moved past all 100 packets, 48000 frames or one second, while the counts
    // below still leave out the packet that set off the report. The addition wraps in 32 bits,
    // just as the sender's clock does.
    EXPECT_EQ(be32(report, 16), start + 100 * 480);
    EXPECT_EQ(be32(report, 20), 99u);
    // Two channels of 480 frames at 2 bytes make 1920 payload bytes a packet.
    EXPECT_EQ(be32(report, 24), 99u * 1920u);
    // NTP seconds of now, within a minute.
    const quint32 now = quint32(QDateTime::currentMSecsSinceEpoch() / 1000) + 2208988800u;
    // Compared as signed 64-bit values, so a report slightly ahead of this clock gives a small
    // negative difference and not a huge one.
    EXPECT_LT(qint64(now) - qint64(be32(report, 8)), 60);
    EXPECT_EQ(rtp.next().size(), 12u + 1920u);
}

TEST_F(RtpTest, NtpTimeAndLastSenderReport)
{
    EXPECT_EQ(RtcpHandler::ntpSeconds(1000000000u), 3208988800u);
    // The fraction counts in units of 1/2^32 second, so 250 ms is a quarter of 2^32. The 999 ms
    // case below needs a 64-bit product before the division.
    EXPECT_EQ(RtcpHandler::ntpFraction(1000000000250LL, 1000000000u), 1073741824u);
    EXPECT_EQ(RtcpHandler::ntpFraction(1000000000999LL, 1000000000u), quint32((999ull << 32) / 1000));

    RtcpHandler handler(0, 1, "127.0.0.1", 9);
    // The spy has to be connected before the report is read, or it would miss the signal.
    QSignalSpy spy(&handler, &RtcpHandler::senderReportReceived);
    QByteArray sr("\x80\xc8\x00\x06"
                  "\x00\x00\x00\x05"
                  "\x12\x34\x56\x78"
                  "\x9a\xbc\xde\xf0"
                  "\x00\x00\x00\x01"
                  "\x00\x00\x00\x02"
                  "\x00\x00\x00\x03",
                  28);
    ASSERT_TRUE(handler.readReport(sr));
    ASSERT_EQ(spy.count(), 1);
    // The middle 32 bits of the 64-bit NTP time: the low half of 0x12345678 followed by the high
    // half of 0x9ABCDEF0.
    EXPECT_EQ(spy.at(0).at(0).toUInt(), 0x56789ABCu);
    EXPECT_EQ(handler.lastSenderReport().senderSsrc, 5u);
    EXPECT_EQ(handler.lastSenderReport().octetCount, 3u);
}

TEST_F(RtpTest, ReceiverReportCountsLossFromTheExpectedPackets)
{
    UdpReceiver peer;
    RtcpHandler handler(0, 11, "127.0.0.1", peer.port);
    ASSERT_TRUE(handler.start());
    // Expected packets are max - first + 1, since both ends count. For 100 to 109 with 8 received,
    // 2 of 10 are lost, and 2 * 256 / 10 truncates to a fraction of 51. With 12 received the
    // cumulative count is 10 - 12 = -2, while the unsigned fraction stays at 0.
    struct Case {
        qint64 first, max;
        quint64 packetsThisInt;
        quint32 firstSeq;
        quint64 maxExtended, packets;
        int fraction;
        int cumulative;
    } cases[] = {
        // Sequence numbers 100..109 are ten packets: none lost.
        {100, 109, 10, 100, 109, 10, 0, 0},
        {100, 109, 8, 100, 109, 8, 51, 2},
        // A single packet in the interval.
        {5, 5, 1, 5, 5, 1, 0, 0},
        // Duplicates: more packets than expected gives no loss and a negative count.
        {0, 9, 12, 0, 9, 12, 0, -2},
    };
    for (const Case& c : cases) {
        handler.sendReceiverReport(99, c.first, c.max, c.packetsThisInt, c.firstSeq, c.maxExtended, c.packets, 4, 5,
                                   500);
        std::string rr = peer.next();
        ASSERT_EQ(rr.size(), 32u);
        // Version 2 with a report count of one. The 32 bytes are an 8-byte header and one 24-byte
        // block, 8 words, so the length field holds 7.
        EXPECT_EQ(uint8_t(rr[0]), 0x81);
        EXPECT_EQ(uint8_t(rr[1]), 201);
        EXPECT_EQ(uint8_t(rr[3]), 7);
        EXPECT_EQ(be32(rr, 4), 11u);
        EXPECT_EQ(be32(rr, 8), 99u);
        EXPECT_EQ(uint8_t(rr[12]), c.fraction) << c.max << " " << c.packetsThisInt;
        // The delay since the last sender report is in units of 1/65536 second: 500 ms gives
        // 32768.
        EXPECT_EQ(be32(rr, 28), 500u * 65536u / 1000u);
        // Parsed by a second handler to check the sign of the loss count, which has 24 bits on the
        // wire: -2 travels as 0xFFFFFE.
        RtcpHandler reader(0, 0, "127.0.0.1", 9);
        ASSERT_TRUE(reader.readReport(QByteArray(rr.data(), int(rr.size()))));
        EXPECT_EQ(reader.lastReceiverReport().cumulativeLost, c.cumulative);
        EXPECT_EQ(reader.lastReceiverReport().extendedHighestSequence, quint32(c.maxExtended));
    }
}

TEST_F(RtpTest, RtcpReaderChecksTheDatagramItHas)
{
    RtcpHandler handler(0, 1, "127.0.0.1", 9);
    // The first two inputs have a correct header, but lengths 6 and 7 announce 28 and 32 bytes
    // where 8 and 10 exist. The four-byte inputs are bare headers with one wrong field each; 0x40,
    // for example, has 01 in its version bits.
    struct Case {
        QByteArray datagram;
        const char* warning;
    } cases[] = {
        // The length fields promise more than the datagram holds.
        {QByteArray("\x80\xc8\x00\x06\x00\x00\x00\x05", 8), "RtcpHandler::read_sender_report received INVALID"},
        {QByteArray("\x81\xc9\x00\x07\x00\x00\x00\x05\x00\x00", 10),
         "RtcpHandler::read_receiver_report received INVALID"},
        {QByteArray("\x80\xc8\x00\x05", 4), "expected length 6, got length 5"},
        {QByteArray("\x81\xc9\x00\x06", 4), "expected length 7, got length 6"},
        {QByteArray("\x40\xc8\x00\x06", 4), "expected version 2, got version 1"},
        {QByteArray("\x80\xca\x00\x06", 4), "UNRECOGNIZED RTCP packet type:202"},
        {QByteArray("\x80", 1), "INVALID RTCP packet"},
    };
    for (const Case& c : cases) {
        QtLogCapture log;
        EXPECT_FALSE(handler.readReport(c.datagram)) << c.warning;
        EXPECT_TRUE(log.contains(c.warning)) << log.text();
    }
}

TEST_F(RtpTest, SendFailuresAreReported)
{
    QtLogCapture log;
    RtcpHandler nowhere(0, 3, "", 9);
    // The call returns no result that is checked, so the log is the evidence that nothing was
    // sent.
    nowhere.sendSenderReport(0, 0, 0, 0, 0);
    EXPECT_TRUE(log.contains("NOT sending RTCP sender report: remote host is NULL!  ssrc = 3"));
    nowhere.sendReceiverReport(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(log.contains("NOT sending RTCP receiver report: remote host is NULL!"));

    UdpReceiver taken;
    // The receiver above still holds this port, so the bind must fail.
    RtcpHandler blocked(taken.port, 3, "127.0.0.1", 9);
    EXPECT_FALSE(blocked.start());
    EXPECT_TRUE(log.contains("RtcpHandler::start RTCP socket couldn't bind to port"));

    // The .invalid domain is reserved and does not resolve, so init() is left without a
    // destination.
    RtpSender lost("no.such.host.invalid", 9, 0, 9, 1000, 48000, 1, 64, 1, 96);
    EXPECT_FALSE(lost.init());
    std::vector<float> samples(64, 0.0f);
    float* channels[1] = {samples.data()};
    quint32 before = lost.currentTimestamp();
    EXPECT_FALSE(lost.sendAudio(1, 64, channels));
    EXPECT_TRUE(log.contains("RtpSender::sendAudio couldn't write datagram"));
    EXPECT_EQ(lost.packetsSent(), 0u);
    // The clock moves on by the 64 frames even though the send failed, so later packets keep their
    // place in time and the loss shows as a gap. The packet count stays at 0 because nothing left.
    EXPECT_EQ(lost.currentTimestamp(), before + 64);
}
