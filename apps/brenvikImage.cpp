// Image reading, stereo interleave and the user-interface texts of the stereo image viewer.
#include "brenvikImage.h"

#include <wand/MagickWand.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "voraAppInfo.h"

// Turns an image file into packed RGB rows, rearranges those into stereo pixels, and formats two
// kinds of wall manager text as log lines. The reader reports failure through an empty vector and
// a reason, and sets the dimensions only once the export has succeeded. The renderer keeps no
// state and trusts its caller for buffer sizes, so it can be run again on the same source for each
// mode change.
std::vector<unsigned char> getRGB(const char* path, unsigned int& width, unsigned int& height, std::string& why)
{
    std::vector<unsigned char> pixels;
    width = height = 0;
    FILE* file = fopen(path, "rbe");
    if (file == nullptr) {
        why = std::string(path) + ": " + strerror(errno);
        return pixels;
    }
    MagickWand* wand = NewMagickWand();
    if (MagickReadImageFile(wand, file) == MagickFalse) {
        ExceptionType severity;
        // The library allocates this text, so it is copied into why and then given back with
        // MagickRelinquishMemory.
        char* text = MagickGetException(wand, &severity);
        why = text ? text : "unreadable image";
        MagickRelinquishMemory(text);
        DestroyMagickWand(wand);
        fclose(file);
        return pixels;
    }
    fclose(file);
    unsigned long long w = MagickGetImageWidth(wand), h = MagickGetImageHeight(wand);
    // Halving first means a width of 127 gives 63 and is refused, while 128 gives 64 and passes.
    if (w / 2 < (unsigned long long)BRENVIK_MIN_HALF_WIDTH || h < 1) {
        why = std::string(path) + ": an image of " + std::to_string(w) + " x " + std::to_string(h) +
              " is too narrow for two views and their thumbnails";
    } else if (w * h * 3 > BRENVIK_MAX_IMAGE_BYTES) {
        why = std::string(path) + ": an image of " + std::to_string(w) + " x " + std::to_string(h) + " is too large";
    } else {
        // The export writes three bytes for each pixel straight into this storage, so it must have
        // its full size beforehand.
        pixels.assign((size_t)(w * h * 3), 0);
        if (MagickExportImagePixels(wand, 0, 0, (size_t)w, (size_t)h, "RGB", CharPixel, pixels.data()) == MagickFalse) {
            ExceptionType severity;
            char* text = MagickGetException(wand, &severity);
            why = text ? text : "pixels not exported";
            MagickRelinquishMemory(text);
            // Emptied because callers recognise failure by an empty vector.
            pixels.clear();
        } else {
            width = (unsigned int)w;
            height = (unsigned int)h;
        }
    }
    DestroyMagickWand(wand);
    return pixels;
}

void render(int mode, const unsigned char* source, unsigned int imageWidth, unsigned int height, int halfWidth,
            unsigned char* frame)
{
    // Without this check an unknown mode would be drawn as mono by the selections below.
    if (mode != STEREO_LEFT_FIRST && mode != STEREO_RIGHT_FIRST && mode != STEREO_MONO)
        return;
    for (unsigned int i = 0; i < height; i++) {
        for (int j = 0; j < halfWidth; j++) {
            // Offsets are in bytes. With imageWidth 201, halfWidth 100, row 1 and column 2, d is 6
            // * 102 = 612, L is 3 * 203 = 609 and R is 3 * 303 = 909.
            size_t d = 6 * ((size_t)halfWidth * i + j);
            size_t L = 3 * ((size_t)i * imageWidth + j);
            size_t R = 3 * ((size_t)i * imageWidth + halfWidth + j);
            size_t first = mode == STEREO_RIGHT_FIRST ? R : L;
            // Mono fails both comparisons, so first and second are both L.
            size_t second = mode == STEREO_LEFT_FIRST ? R : L;
            memcpy(frame + d, source + first, 3);
            memcpy(frame + d + 3, source + second, 3);
        }
    }
}

std::string wallInfoLine(const char* text)
{
    int v[8];
    char line[256];
    // All eight numbers must convert; a shorter text takes the error line, so no unset element of
    // v is printed.
    if (text &&
        sscanf(text, "%d %d %d\n%d %d\n%d %d %d\n", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]) == 8)
        snprintf(line, sizeof(line), "Wall info: %d %d %d - %d %d - %d %d %d", v[0], v[1], v[2], v[3], v[4], v[5], v[6],
                 v[7]);
    else
        return std::string("Wall info: parsing error [") + (text ? text : "") + "]";
    return line;
}

std::string positionLine(const char* text, int winID)
{
    voraAppInfo info;
    // The null test comes before strlen, and instID is compared only after the text has parsed.
    if (text == nullptr || !info.parseLeading(text, strlen(text)) || info.instID != winID)
        return "";
    char line[160];
    // The edges become a size: left 100 and right 740 print a width of 640.
    snprintf(line, sizeof(line), "Position: %d x %d - %d x %d - %d", info.left, info.bottom, info.right - info.left,
             info.top - info.bottom, info.zValue);
    return line;
}
