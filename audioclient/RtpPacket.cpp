// RTP header and sample coding. Payload storage is reserved and kept between packets, so a
// sender that reuses one packet allocates nothing per packet.
#include "RtpPacket.h"

#include <QtGlobal>

#include <cmath>
#include <cstring>

namespace
{
// Converts float samples to and from big-endian RTP payloads, one whole channel after another
// rather than interleaved. The payload type selects the coding in both directions, so init() or
// read() must set it before setPayload() or getPayload() is called. When sending, init() empties
// the payload, setPayload() appends samples and write() adds header and payload to a buffer; when
// receiving, read() checks and stores a packet and getPayload() decodes it.
const double scale16 = 32768.5;
const double scale24 = 8388607.5;

// Truncates x * scale toward zero and clamps it to [low, high]; NaN codes as 0.
int32_t codeSample(float x, double scale, int32_t low, int32_t high)
{
    double scaled = double(x) * scale;
    // Only NaN differs from itself. It would fail both range tests below and reach the integer
    // cast, whose result is then undefined.
    if (!(scaled == scaled))
        return 0;
    // Clamping precedes the cast because converting an out-of-range double is undefined. With
    // scale16, 1.0 gives 32768.5 and is held at 32767.
    if (scaled >= double(high))
        return high;
    if (scaled <= double(low))
        return low;
    return int32_t(scaled);
}

void putBig32(char* p, uint32_t v)
{
    p[0] = char(v >> 24);
    p[1] = char(v >> 16);
    p[2] = char(v >> 8);
    p[3] = char(v);
}

uint32_t getBig32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
}  // namespace

RtpPacket::RtpPacket() = default;
RtpPacket::~RtpPacket() = default;

// The result 0 marks an unsupported type, which setPayload() and getPayload() turn into a false
// return.
int RtpPacket::bytesPerSample(int type)
{
    switch (type) {
    case 96:
        return 2;
    case 97:
        return 3;
    case 98:
        return 4;
    default:
        return 0;
    }
}

bool RtpPacket::init(uint32_t newTimestamp, uint16_t newSequence, uint8_t newPayloadType, uint32_t newSsrc)
{
    timestamp = newTimestamp;
    sequenceNumber = newSequence;
    payloadType = newPayloadType;
    ssrc = newSsrc;
    // A reserved array keeps its storage when it shrinks to 0.
    if (payload.capacity() < 4096)
        payload.reserve(4096);
    payload.resize(0);
    return true;
}

bool RtpPacket::setPayload(unsigned int channels, unsigned int frames, float** buffers)
{
    const int sampleBytes = bytesPerSample(payloadType);
    if (sampleBytes == 0)
        return false;
    // New samples go after those already there, so several calls build one payload until init()
    // empties it.
    const int start = payload.size();
    // For example, 2 channels of 128 frames at 2 bytes add 512 bytes.
    const int added = int(channels * frames) * sampleBytes;
    if (payload.capacity() < start + added)
        payload.reserve(start + added);
    payload.resize(start + added);
    char* out = payload.data() + start;
    for (unsigned int c = 0; c < channels; ++c) {
        const float* in = buffers[c];
        for (unsigned int f = 0; f < frames; ++f) {
            if (payloadType == 96) {
                // 0.5 becomes 16384.25, is cut to 16384 and goes out as 40 00.
                int32_t v = codeSample(in[f], scale16, -32768, 32767);
                out[0] = char(v >> 8);
                out[1] = char(v);
                out += 2;
            } else if (payloadType == 97) {
                int32_t v = codeSample(in[f], scale24, -8388608, 8388607);
                out[0] = char(v >> 16);
                out[1] = char(v >> 8);
                out[2] = char(v);
                out += 3;
            } else {
                uint32_t bits;
                // Float samples keep their exact bits, so values beyond 1.0 and NaN pass through
                // without clamping.
                memcpy(&bits, &in[f], 4);
                putBig32(out, bits);
                out += 4;
            }
        }
    }
    return true;
}

bool RtpPacket::write(QByteArray& out) const
{
    // The packet is appended, so whatever out already holds stays in front of it; a caller reusing
    // the buffer must empty it first.
    const int start = out.size();
    out.resize(start + headerBytes + payload.size());
    char* p = out.data() + start;
    p[0] = char(0x80);
    // The mask leaves the top bit, RTP's marker, at 0.
    p[1] = char(payloadType & 0x7F);
    p[2] = char(sequenceNumber >> 8);
    p[3] = char(sequenceNumber);
    putBig32(p + 4, timestamp);
    putBig32(p + 8, ssrc);
    if (!payload.isEmpty())
        memcpy(p + headerBytes, payload.constData(), size_t(payload.size()));
    return true;
}

bool RtpPacket::read(const QByteArray& bytes, uint32_t newArrival)
{
    const int size = bytes.size();
    if (size < headerBytes) {
        qWarning("RtpPacket::read Invalid packet size = %d bytes", size);
        return false;
    }
    if (size == headerBytes) {
        qWarning("RtpPacket::read Received empty packet");
        return false;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    // Comparing the whole byte also refuses padding, a header extension and contributing sources,
    // so the payload can be taken to start right after the fixed header.
    if (p[0] != 0x80) {
        qWarning("RtpPacket::read Invalid RTP version");
        return false;
    }
    int type = p[1] & 0x7F;
    if (type < 96 || type > 98) {
        qWarning("RtpPacket::read Invalid payload type: %d", type);
        return false;
    }
    // Members are assigned only after the checks, so a refused packet leaves the previous one
    // intact.
    payloadType = uint8_t(type);
    sequenceNumber = uint16_t((p[2] << 8) | p[3]);
    timestamp = getBig32(p + 4);
    ssrc = getBig32(p + 8);
    payload = bytes.mid(headerBytes);
    arrival = newArrival;
    return true;
}

bool RtpPacket::getPayload(unsigned int channels, unsigned int frames, float** buffers) const
{
    const int sampleBytes = bytesPerSample(payloadType);
    if (sampleBytes == 0)
        return false;
    // The product is formed in 64 bits so that large counts don't wrap into a matching size. On a
    // mismatch the buffers aren't written.
    const long long expected = (long long)channels * frames * sampleBytes;
    if (expected != payload.size()) {
        qWarning("RtpPacket::getPayload payload size doesn't match: expected %d bytes, found %d", int(expected),
                 payload.size());
        return false;
    }
    const unsigned char* in = reinterpret_cast<const unsigned char*>(payload.constData());
    for (unsigned int c = 0; c < channels; ++c) {
        for (unsigned int f = 0; f < frames; ++f) {
            if (payloadType == 96) {
                // The cast restores the sign: 80 00 is read as -32768 and decodes to just above
                // -1.0.
                int16_t v = int16_t((in[0] << 8) | in[1]);
                buffers[c][f] = float(v / scale16);
                in += 2;
            } else if (payloadType == 97) {
                int32_t v = (int32_t(in[0]) << 16) | (int32_t(in[1]) << 8) | int32_t(in[2]);
                // There is no 24-bit type to cast to, so the sign is extended by hand: 800000
                // becomes -8388608.
                if (v & 0x800000)
                    v -= 0x1000000;
                buffers[c][f] = float(v / scale24);
                in += 3;
            } else {
                uint32_t bits = getBig32(in);
                memcpy(&buffers[c][f], &bits, 4);
                in += 4;
            }
        }
    }
    return true;
}
