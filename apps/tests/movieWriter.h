// Writes bulk movies for tests and benchmarks: tiled frames of a known pattern, either
// byte order, frames in the movie or in a data file, at any start (holes before it).
#ifndef FK_MOVIE_WRITER_H
#define FK_MOVIE_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "fkmovie.h"

struct testMovie {
    int format = 3;
    int tileWidth = 8, tileHeight = 4;
    int tilesX = 2, tilesY = 2;
    int frameCount = 6;
    // 0 puts the first frame right after the header.
    int64_t start = 0;
    // Extra bytes after each frame's tiles and frame number.
    int pad = 0;
    bool swapped = false;
    bool stereo = false;
    int rate = -1;
    int shift = 0;
    // Frame k carries the pattern and number of firstFrame + k, so movies tell apart.
    int firstFrame = 0;
    // Every tile of format 3 one colour (testMovieTileColour) instead of the pattern.
    bool solidTiles = false;
    // Relative to the movie's folder; empty keeps the frames in the movie file.
    std::string dataFile;
};

// The header the writer puts in front of m's frames, in machine order.
fkmvhead_t testMovieHeader(const testMovie& m);
// Byte at offset of frame k's tiles (the last 4 bytes of a frame hold k instead).
inline unsigned char testMovieByte(int k, int64_t offset)
{
    return (unsigned char)(offset * 13 + (offset >> 8) + k * 7);
}
// The colour of the tile in column c and row r of a movie with solidTiles.
void testMovieTileColour(int c, int r, unsigned char rgb[3]);
// The whole frame k of m as the writer stores it.
std::vector<unsigned char> testMovieFrame(const testMovie& m, int k);
// Writes the movie (and its data file); 0, or -1 when a file cannot be written.
int writeTestMovie(const std::string& path, const testMovie& m);

#endif
