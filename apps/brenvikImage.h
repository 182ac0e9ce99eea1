// The stereo image viewer's pixel side and texts: reading a side-by-side image through
// MagickWand from a file the program opens itself, interleaving its halves into the
// six-byte stereo format, and reading the wall manager's geometry and position texts.
#ifndef BRENVIK_IMAGE_H
#define BRENVIK_IMAGE_H

#include <cstddef>
#include <string>
#include <vector>

enum brenvikMode { STEREO_LEFT_FIRST = 0, STEREO_RIGHT_FIRST = 1, STEREO_MONO = 2 };

// Largest image read: its RGB bytes, and the frame of half the width at six bytes a pixel
// must fit one stream buffer.
const unsigned long long BRENVIK_MAX_IMAGE_BYTES = 1ULL << 30;
// Narrowest half width that still gives thumbnails of at least one pixel.
const int BRENVIK_MIN_HALF_WIDTH = 64;

// Opens path as a plain file and hands the open file to MagickWand, so no name syntax of
// the image library applies; exports 8-bit RGB, rows first row first. The pixels, or an
// empty vector with the reason in why (the library's own text when it refused the file).
std::vector<unsigned char> getRGB(const char* path, unsigned int& width, unsigned int& height, std::string& why);

// Writes the frame (halfWidth x height x 6 bytes) from source (imageWidth x height x 3):
// left view then right view, the reverse, or the left view twice; any other mode leaves
// the frame as it is.
void render(int mode, const unsigned char* source, unsigned int imageWidth, unsigned int height, int halfWidth,
            unsigned char* frame);

// Side of the thumbnails for a half width: 60 x half width / 3840.
inline int thumbnailSide(int halfWidth) { return 60 * halfWidth / 3840; }

// The log line for a wall description (40004), or its parsing-error line.
std::string wallInfoLine(const char* text);
// The log line for a window's position (40001) when it is window winID, else empty.
std::string positionLine(const char* text, int winID);

#endif
