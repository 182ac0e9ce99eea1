// Runs a script of unpack steps, taken from the input itself, over the rest of the
// input: every step must stay inside the buffer whatever counts it asks for.
#include "ZORBELnet_datapack_c.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    size_t steps = 1 + data[0] % 32;
    if (size < 1 + steps)
        return 0;
    const uint8_t* script = data + 1;
    const char* payload = (const char*)data + 1 + steps;
    int payloadSize = (int)(size - 1 - steps);
    // Exactly sized copy, so any read past the end is caught.
    std::vector<char> buffer(payload, payload + payloadSize);

    ZORBELnet_datapack_c unpacker;
    unpacker.initUnpack(buffer.data(), payloadSize);
    char c;
    int i;
    int32_t i32;
    float f;
    long l;
    unsigned long ul;
    int64_t i64;
    double d;
    std::vector<int64_t> scratch(64);
    for (size_t s = 0; s < steps; s++) {
        int count = script[s] >> 3;
        switch (script[s] & 7) {
        case 0:
            unpacker.unpackChar(&c);
            break;
        case 1:
            unpacker.unpackInt(&i);
            unpacker.unpackInt32(&i32);
            break;
        case 2:
            unpacker.unpackFloat(&f);
            unpacker.unpackLong(&l);
            unpacker.unpackUnsignedLong(&ul);
            break;
        case 3:
            unpacker.unpackInt64(&i64);
            unpacker.unpackDouble(&d);
            break;
        case 4:
            unpacker.unpackIntArray((int*)scratch.data(), count);
            unpacker.unpackFloatArray((float*)scratch.data(), count);
            break;
        case 5:
            unpacker.unpackLongArray((long*)scratch.data(), count);
            unpacker.unpackInt32Array((int32_t*)scratch.data(), count);
            break;
        case 6:
            unpacker.unpackInt64Array(scratch.data(), count);
            unpacker.unpackDoubleArray((double*)scratch.data(), count);
            break;
        default:
            unpacker.unpack(scratch.data(), count * 8);
            break;
        }
    }
    return 0;
}
