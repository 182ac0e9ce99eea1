// Fuzzes the RTP packet reader and the RTCP report reader with arbitrary datagrams.
#include "RtcpHandler.h"
#include "RtpPacket.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    RtcpHandler handler(0, 1, "127.0.0.1", 9);
    handler.readReport(bytes);
    RtpPacket packet;
    if (packet.read(bytes, 0)) {
        float left[64], right[64];
        float* channels[2] = {left, right};
        packet.getPayload(2, 64, channels);
    }
    return 0;
}
