// A small application for the wall: a colour pattern that moves one step per frame.
// Usage: colourPattern [width height [frames [manager address]]]; frames 0 runs until
// the wall manager asks it to quit.
#include <cstdio>
#include <cstdlib>

#include "teskProcedural.h"

namespace
{
void draw(unsigned char* pixels, int width, int height, int step)
{
    for (int row = 0; row < height; row++) {
        unsigned char* line = pixels + (size_t)row * width * 3;
        for (int col = 0; col < width; col++) {
            line[col * 3 + 0] = (unsigned char)(col + step);
            line[col * 3 + 1] = (unsigned char)(row + 2 * step);
            line[col * 3 + 2] = (unsigned char)((col ^ row) + 3 * step);
        }
    }
}
}  // namespace

int main(int argc, char** argv)
{
    int width = argc > 2 ? atoi(argv[1]) : 640;
    int height = argc > 2 ? atoi(argv[2]) : 480;
    int frames = argc > 3 ? atoi(argv[3]) : 0;
    const char* manager = argc > 4 ? argv[4] : nullptr;
    if (width <= 0 || height <= 0 || frames < 0) {
        fprintf(stderr, "usage: colourPattern [width height [frames [manager address]]]\n");
        return 2;
    }
    tesk* t = createTESK("colourPattern", width, height, PF_RGB888, manager, 1, 30, nullptr);
    if (!t) {
        fprintf(stderr, "colourPattern: cannot start\n");
        return 1;
    }
    for (int step = 0; frames == 0 || step < frames; step++) {
        unsigned char* pixels = (unsigned char*)nextBuffer(t);
        if (!pixels)
            break;
        draw(pixels, width, height, step);
        if (swapBuffer(t) < 0)
            break;
        processMessages(t, nullptr, nullptr);
    }
    deleteTESK(t);
    return 0;
}
