// One RTP packet (12-byte header and a channel-major payload) with the sample codings of
// payload types 96 (16-bit), 97 (24-bit) and 98 (float).
#ifndef RTP_PACKET_H
#define RTP_PACKET_H

#include <QByteArray>

#include <cstdint>

class RtpPacket
{
  public:
    static constexpr int headerBytes = 12;

    RtpPacket();
    virtual ~RtpPacket();
    RtpPacket(const RtpPacket&) = default;
    RtpPacket& operator=(const RtpPacket&) = default;

    // Sets the header fields and empties the payload (its storage is kept); true.
    bool init(uint32_t timestamp, uint16_t sequenceNumber, uint8_t payloadType, uint32_t ssrc);
    // Appends the coded samples, channel after channel; false (nothing appended) for an
    // unknown payload type. Samples beyond the coding's range are clamped to it.
    bool setPayload(unsigned int channels, unsigned int frames, float** buffers);
    // Appends the header and the payload to out; true.
    bool write(QByteArray& out) const;
    // Parses a received packet; false (with a warning) for one too short, empty, of another
    // version or with extensions, or of an unknown payload type.
    bool read(const QByteArray& bytes, uint32_t arrival);
    // Decodes the payload into one buffer of frames floats per channel; false when its size
    // is not channels x frames x sample bytes or the payload type is unknown.
    bool getPayload(unsigned int channels, unsigned int frames, float** buffers) const;

    // Bytes per sample of a payload type; 0 for an unknown one.
    static int bytesPerSample(int payloadType);

    uint32_t getArrival() const { return arrival; }
    uint32_t getTimestamp() const { return timestamp; }
    uint16_t getSequenceNumber() const { return sequenceNumber; }
    uint32_t getSsrc() const { return ssrc; }
    uint8_t getPayloadType() const { return payloadType; }
    const QByteArray& getPayloadBytes() const { return payload; }

  private:
    uint32_t arrival = 0;
    uint32_t timestamp = 0;
    uint16_t sequenceNumber = 0;
    uint32_t ssrc = 0;
    uint8_t payloadType = 0;
    QByteArray payload;
};

#endif
