// Fuzzes the reading of a received message header: length slot, allocation and getters.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "voraMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    char header[VORA_MESSAGE_HEADER_SIZE] = {0};
    memcpy(header, data, size < sizeof(header) ? size : sizeof(header));
    int total = voraMessage::parseTotalLength(header);
    if (total < 0)
        return 0;
    // Bound the allocation the fuzzer can ask for; the length check itself is exercised above.
    if (total > (1 << 20))
        return 0;
    voraMessage msg;
    if (msg.init(total) < 0)
        return 0;
    memcpy(msg.getBuffer() + VORA_MESSAGE_SLOT_SIZE, header + VORA_MESSAGE_SLOT_SIZE,
           VORA_MESSAGE_HEADER_SIZE - VORA_MESSAGE_SLOT_SIZE);
    size_t rest = size > sizeof(header) ? size - sizeof(header) : 0;
    size_t room = (size_t)total - VORA_MESSAGE_HEADER_SIZE;
    if (rest > room)
        rest = room;
    if (rest)
        memcpy(msg.getData(), data + sizeof(header), rest);
    (void)msg.getDest();
    (void)msg.getCode();
    (void)msg.getAppCode();
    int payload = msg.getSize();
    if (payload != total - VORA_MESSAGE_HEADER_SIZE)
        __builtin_trap();
    msg.setSize(payload / 2);
    msg.destroy();
    return 0;
}
