// Arbitrary registration, port, block-header and performance-report texts: every parse
// stays inside its buffer, every port it accepts is a port, and a registration that parses
// writes back to the same values.
#include <cstdint>
#include <cstring>
#include <string>

#include "streamProtocol.h"
#include "voraBlock.h"
#include "voraPerfReport.h"
#include "voraUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = false;
    if (!started) {
        vora::initUtil();
        started = true;
    }
    // Registration: 128 received bytes, then the "%d %s" text in buffers of any size.
    char reg[VORA_REG_MSG_SIZE + 1];
    std::memset(reg, 'r', sizeof(reg));
    std::memcpy(reg, data, size < VORA_REG_MSG_SIZE ? size : VORA_REG_MSG_SIZE);
    char small[8];
    char info[VORA_CONN_INFO_SIZE];
    streamProtocol::formatConnInfo(small, sizeof(small), 7, reg);
    int n = streamProtocol::formatConnInfo(info, sizeof(info), 123456, reg);
    if (n < 0 || std::strlen(info) >= sizeof(info))
        __builtin_trap();
    voraStreamRegistration parsed;
    int connIdx = 0;
    if (parsed.parseConnection(info, connIdx) == 0) {
        std::string written = parsed.text();
        voraStreamRegistration again;
        if (!written.empty() && (again.parse(written.c_str()) != 0 || again.text() != written))
            __builtin_trap();
        // The checks never size anything; they only compare.
        const voraStreamLimits limits{16384, (int64_t)1 << 30, (int64_t)1 << 20};
        if (parsed.exceeds(limits) == nullptr && parsed.gridValid() &&
            (parsed.frameBytes() > limits.maxFrameBytes || parsed.blockCount() > limits.maxBlocks))
            __builtin_trap();
    }
    voraFrameRateReport rate;
    voraBandwidthReport bandwidth;
    rate.parse(reg);
    bandwidth.parse(reg);

    // Port text: 1024 received bytes.
    char port[VORA_PORT_MSG_SIZE];
    std::memset(port, '7', sizeof(port));
    std::memcpy(port, data, size < sizeof(port) ? size : sizeof(port));
    int value = streamProtocol::parsePortText(port);
    if (value != -1 && (value < 1 || value > 65535))
        __builtin_trap();

    // Block headers as a peer sends them.
    voraPixelBlock pixel(VORA_BLOCK_HEADER_SIZE + 16);
    std::memset(pixel.buffer, 'p', pixel.bufSize);
    std::memcpy(pixel.buffer, data, size < 144 ? size : 144);
    pixel.updateBlockConfig();
    if (pixel.bufSize != VORA_BLOCK_HEADER_SIZE + 16)
        __builtin_trap();
    voraAudioBlock audio;
    audio.initBuffer(VORA_BLOCK_HEADER_SIZE);
    std::memset(audio.buffer, 'a', audio.bufSize);
    std::memcpy(audio.buffer, data, size < VORA_BLOCK_HEADER_SIZE ? size : VORA_BLOCK_HEADER_SIZE);
    if (audio.updateBlockConfig() == 1 && audio.headerRest != nullptr &&
        (audio.headerRest < audio.buffer || audio.headerRest >= audio.buffer + VORA_BLOCK_HEADER_SIZE))
        __builtin_trap();
    return 0;
}
