// Fuzzes the layout-text readers: application layouts, bridge block ranges and rectangles.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "streamGroup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The readers take no length, so they need a terminator that the raw input lacks.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    streamGroup layout;
    layout.parseMessage(text.data());
    voraRect image;
    image.width = 1920;
    image.height = 1080;
    layout.addImageInfo(image);
    char rcvText[128];
    layout.createRcvMsg(1, rcvText, sizeof(rcvText));
    streamGroup shown;
    shown.parseRcvMsg(text.data());
    // This holds for refused texts too, since the result of parseRcvMsg is not looked at.
    if ((int)shown.window.rotation < 0 || (int)shown.window.rotation > 3)
        __builtin_trap();

    bridgeStreamGroup bridge;
    bridge.parseMessage(text.data());
    // A rangeNum above the vector's size would send a loop over the ranges past its end.
    if (bridge.rangeNum != (int)bridge.ranges.size())
        __builtin_trap();

    voraRect rect;
    rect.sscanRect(text.data());
    return 0;
}
