// Feeds arbitrary bytes, in arbitrary pieces, to the daemon's message reader and passes
// every message it hands out through the tag check and the log writer.
#include "ZORBELnet_perfMessageReader_c.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FILE* sink = fopen("/dev/null", "w");
    if (size == 0)
        return 0;
    // The first byte picks the piece size, so one input covers many ways of arriving.
    size_t piece = 1 + data[0] % 64;
    data++;
    size--;
    ZORBELnet_perfMessageReader_c reader;
    size_t offset = 0;
    while (offset < size) {
        size_t n = size - offset < piece ? size - offset : piece;
        reader.append((const char*)data + offset, n);
        offset += n;
        for (;;) {
            char* message = nullptr;
            int length = 0;
            int status = reader.next(&message, &length);
            if (status != ZORBELnet_perfMessageReader_c::OK)
                break;
            ZORBELnet_perfMessageReader_c::tagOf(message, length);
            ZORBELnet_perfMessageReader_c::writeRecord(sink, message, length);
            free(message);
        }
        (void)reader.wanted();
    }
    return 0;
}
