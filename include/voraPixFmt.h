// Pixel formats of the whole system and their sizes in bytes.
// Every stream, texture and block size is derived from getPixelSize.
#ifndef VORA_PIXFMT_H
#define VORA_PIXFMT_H

enum voraPixFmt : int {
    PF_RGB5551 = 1,
    PF_BGR5551 = 2,
    PF_RGB565 = 3,
    PF_BGR565 = 4,
    PF_RGB888 = 5,  // default format of an application
    PF_BGR888 = 6,
    PF_RGBA8888 = 7,
    PF_BGRA8888 = 8,
    PF_RESERVED9 = 9,
    PF_RESERVED10 = 10,
    PF_DXT1 = 11,  // size is per 4x4 block
    PF_YUV422 = 12,
    PF_STEREO_RGB = 13,  // left RGB, then right RGB
    PF_DXT5 = 14,        // size is per 4x4 block
    PF_DXT5_YCOCG = 15   // size is per 4x4 block
};

// Bytes per pixel (per 4x4 block for the DXT formats); unknown values count as 3.
int getPixelSize(voraPixFmt format);
// True for the DXT formats, which are sized and cut in 4x4 cells.
bool isCompressedFormat(int format);

#endif
