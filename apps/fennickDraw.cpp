// Format mapping and tile copy of the bulk movie player.
#include "fennickDraw.h"

#include <cstdint>
#include <cstring>

bool fennickFormat(int code, voraPixFmt& format, float& pixelSize)
{
    switch (code) {
    case 2:
        format = PF_RGB565;
        break;
    case 3:
        format = PF_RGB888;
        break;
    case 4:
        format = PF_RGBA8888;
        break;
    case 5:
        format = PF_DXT1;
        break;
    // Returns before either output is written, so format and pixelSize keep what the caller had in
    // them.
    default:
        return false;
    }
    pixelSize = fkpixelsize(code);
    return true;
}

void draweye(const unsigned char* frame, const fkmvhead_t& head, int x0, int x1, float pixelSize, unsigned char* dest,
             int destWidth, int destHeight)
{
    size_t rowBytes = (size_t)(head.tileWidth * pixelSize);
    for (int r = 0; r < head.tilesY; r++) {
        // Only whole tiles are drawn. The 64-bit products here and below keep large images from
        // overflowing an int.
        if ((int64_t)(r + 1) * head.tileHeight > destHeight)
            break;
        for (int c = x0; c < x1; c++) {
            if ((int64_t)(c + 1) * head.tileWidth > destWidth)
                break;
            // The strides are byte distances from the header, so tiles need not be stored in row
            // order.
            const unsigned char* tile = frame + (int64_t)c * head.tileStrideX + (int64_t)r * head.tileStrideY;
            for (int y = 0; y < head.tileHeight; y++) {
                // For a tile of 512 x 512 at r 1, c 1, y 0 in a 1024 wide image: 512 x 1024 + 512
                // = 524800.
                int64_t pixel = ((int64_t)r * head.tileHeight + y) * destWidth + (int64_t)c * head.tileWidth;
                memcpy(dest + (size_t)(pixel * pixelSize), tile + y * rowBytes, rowBytes);
            }
        }
    }
}
