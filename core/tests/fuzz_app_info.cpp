// Window information texts from anywhere: reading never crashes, and what reads back writes
// a text that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "voraAppInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    voraAppInfo info;
    if (!info.parse(reinterpret_cast<const char*>(data), size))
        return 0;
    std::string text = info.format();
    voraAppInfo again;
    if (!again.parse(text.c_str(), text.size() + 1) || again.format() != text)
        abort();
    return 0;
}
