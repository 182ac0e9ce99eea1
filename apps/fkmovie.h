// The bulk movie file: a 2176-byte header of 32-bit words (a 64-bit start) in the writer's
// byte order, then uncompressed frames of tiles, in the movie file or in a data file it names.
#ifndef FK_MOVIE_H
#define FK_MOVIE_H

#include <cstddef>
#include <cstdint>
#include <string>

// "fkm3", most significant byte first, read in the machine's order.
const uint32_t FKMV_MAGIC = 0x666B6D33;
const int FKMV_HEADER_BYTES = 2176;
// Bytes 0 to 127 are the swapped words; the data-file name follows.
const int FKMV_WORDS_BYTES = 128;

// Frames live in the file named by dataFile.
const int FKMV_FLAG_DATAFILE = 1;
// Left eye in the left half of the tiles, right eye in the right half.
const int FKMV_FLAG_STEREO = 2;
const int FKMV_FLAG_RATE = 4;
const int FKMV_FLAG_SHIFT = 8;

struct fkmvhead_t {
    uint32_t magic;
    int32_t width;
    int32_t height;
    int32_t format;
    int32_t frameSize;
    int32_t tileWidth;
    int32_t tileHeight;
    int32_t tilesX;
    int32_t tilesY;
    int32_t unused36;
    int32_t tileStrideX;
    int32_t tileStrideY;
    int32_t frameCount;
    int32_t flags;
    int64_t start;
    int32_t rate;
    int32_t shift;
    char unused72[FKMV_WORDS_BYTES - 72];
    char dataFile[FKMV_HEADER_BYTES - FKMV_WORDS_BYTES];
};
static_assert(sizeof(fkmvhead_t) == FKMV_HEADER_BYTES, "the movie header is 2176 bytes");
static_assert(offsetof(fkmvhead_t, start) == 56, "start sits at byte 56");
static_assert(offsetof(fkmvhead_t, dataFile) == 128, "the data-file name sits at byte 128");

// Reverses the bytes of the 32 words of bytes 0 to 127 and exchanges the halves of start
// (a 64-bit swap of it); the name stays as it is.
void swabfkmv(fkmvhead_t* head);
// Brings a header read from a file into the machine's order: 0 when the magic matches as
// read or after the swap, -1 when it matches neither way.
int fkmvorder(fkmvhead_t* head);

// Bytes per pixel of a movie format code (2, 3, 4, 5); 0 for any other code.
float fkpixelsize(int format);

// Checks a header in machine order before anything is sized from it: positive sizes and
// counts, a start at or past the header, tiles that fit inside a frame before its 4-byte
// frame number, and a data-file name ended inside the header. 0, or -1 with the reason in why.
int fkmvcheck(const fkmvhead_t* head, std::string& why);

// The data file of a movie: the header's name, taken relative to the movie's own folder
// unless it begins with "/".
std::string fkmvdatapath(const fkmvhead_t* head, const std::string& moviePath);

#endif
