// Writes a bulk movie with the test writer, so that fennick can be tried without an outside
// converter. Usage: makeTestMovie file.pak [tiles-across tiles-down tile-width tile-height frames]
#include <cstdio>
#include <cstdlib>

#include "movieWriter.h"

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 7) {
        fprintf(stderr, "usage: makeTestMovie file.pak [tiles-across tiles-down tile-width tile-height frames]\n");
        return 1;
    }
    testMovie m;
    m.tilesX = 4;
    m.tilesY = 3;
    m.tileWidth = 160;
    m.tileHeight = 160;
    m.frameCount = 120;
    if (argc == 7) {
        m.tilesX = atoi(argv[2]);
        m.tilesY = atoi(argv[3]);
        m.tileWidth = atoi(argv[4]);
        m.tileHeight = atoi(argv[5]);
        m.frameCount = atoi(argv[6]);
    }
    fkmvhead_t head = testMovieHeader(m);
    std::string why;
    if (fkmvcheck(&head, why) != 0) {
        fprintf(stderr, "makeTestMovie: %s\n", why.c_str());
        return 1;
    }
    if (writeTestMovie(argv[1], m) != 0) {
        perror(argv[1]);
        return 1;
    }
    printf("%s: %d frames of %d x %d pixels\n", argv[1], m.frameCount, head.width, head.height);
    return 0;
}
