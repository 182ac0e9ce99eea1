// Byte order, checks and the data-file path of bulk movie headers.
#include "fkmovie.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace
{
uint32_t swap32(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24); }
}  // namespace

void swabfkmv(fkmvhead_t* head)
{
    uint32_t words[FKMV_WORDS_BYTES / 4];
    memcpy(words, head, sizeof(words));
    for (uint32_t& w : words)
        w = swap32(w);
    // start spans words 14 and 15: swapping each word and then the pair swaps all 8 bytes.
    uint32_t low = words[14];
    words[14] = words[15];
    words[15] = low;
    memcpy(head, words, sizeof(words));
}

int fkmvorder(fkmvhead_t* head)
{
    if (head->magic == FKMV_MAGIC)
        return 0;
    swabfkmv(head);
    return head->magic == FKMV_MAGIC ? 0 : -1;
}

float fkpixelsize(int format)
{
    switch (format) {
    case 2:
        return 2.0f;
    case 3:
        return 3.0f;
    case 4:
        return 4.0f;
    case 5:
        return 0.5f;
    default:
        return 0.0f;
    }
}

int fkmvcheck(const fkmvhead_t* head, std::string& why)
{
    struct {
        const char* name;
        int32_t value;
    } positive[] = {{"frame size", head->frameSize},   {"tile width", head->tileWidth},
                    {"tile height", head->tileHeight}, {"tiles across", head->tilesX},
                    {"tiles down", head->tilesY},      {"frame count", head->frameCount}};
    for (const auto& field : positive) {
        if (field.value <= 0) {
            why = std::string(field.name) + " " + std::to_string(field.value) + " is not usable";
            return -1;
        }
    }
    if (head->tileStrideX < 0 || head->tileStrideY < 0) {
        why = "tile strides " + std::to_string(head->tileStrideX) + " " + std::to_string(head->tileStrideY) +
              " are not usable";
        return -1;
    }
    if (head->start < FKMV_HEADER_BYTES && !(head->flags & FKMV_FLAG_DATAFILE)) {
        why = "first frame at " + std::to_string(head->start) + " lies inside the header";
        return -1;
    }
    if (head->start < 0) {
        why = "first frame at " + std::to_string(head->start) + " is not usable";
        return -1;
    }
    float pixelSize = fkpixelsize(head->format);
    if (pixelSize > 0) {
        // Every tile's rows must lie inside the frame; the image must fit one stream buffer.
        int64_t tileBytes = (int64_t)ceil((double)head->tileWidth * head->tileHeight * pixelSize);
        int64_t lastTile =
            (int64_t)(head->tilesX - 1) * head->tileStrideX + (int64_t)(head->tilesY - 1) * head->tileStrideY;
        if (lastTile + tileBytes > head->frameSize) {
            why = "tiles end at byte " + std::to_string(lastTile + tileBytes) + ", past the frame size " +
                  std::to_string(head->frameSize);
            return -1;
        }
        int64_t imageBytes =
            (int64_t)ceil((double)head->tilesX * head->tileWidth * head->tilesY * head->tileHeight * pixelSize);
        if (imageBytes > INT_MAX / 2) {
            why = "image of " + std::to_string(imageBytes) + " bytes is too large";
            return -1;
        }
    }
    if ((head->flags & FKMV_FLAG_DATAFILE) &&
        (memchr(head->dataFile, 0, sizeof(head->dataFile)) == nullptr || head->dataFile[0] == '\0')) {
        why = "data-file name is empty or not terminated";
        return -1;
    }
    return 0;
}

std::string fkmvdatapath(const fkmvhead_t* head, const std::string& moviePath)
{
    std::string name(head->dataFile, strnlen(head->dataFile, sizeof(head->dataFile)));
    if (name.empty() || name[0] == '/')
        return name;
    size_t slash = moviePath.rfind('/');
    if (slash == std::string::npos)
        return name;
    return moviePath.substr(0, slash + 1) + name;
}
