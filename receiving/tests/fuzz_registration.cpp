// Any stream-connection text: the receiver either refuses it or sizes itself from values
// that passed its range checks, and always shuts down cleanly.
#include <cstdint>
#include <string>

#include "rcvSharedData.h"
#include "voraPixelReceiver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static rcvSharedData shared;
    std::string text(reinterpret_cast<const char*>(data), size);
    voraPixelReceiver receiver(text.c_str(), &shared, nullptr, nullptr);
    if (receiver.isValid() && (receiver.getStreamNum() < 1 || receiver.getStreamNum() > VORA_MAX_STREAMS))
        __builtin_trap();
    return 0;
}
