// libjpeg decoding for the display tests.
#include "jpegReader.h"

#include <jpeglib.h>
#include <setjmp.h>

#include <cstdio>

namespace
{
// Decodes a JPEG through libjpeg into packed RGB rows and averages one channel over a rectangle of
// them. libjpeg's default fatal error handler exits the process, so readJpeg installs one that
// jumps back into it, where it cleans up and returns false.
struct errorJump {
    jpeg_error_mgr base;
    jmp_buf jump;
};
// The cast works because base is the first member, so both share one address.
void onError(j_common_ptr info) { longjmp(((errorJump*)info->err)->jump, 1); }
}  // namespace

bool readJpeg(const std::string& path, std::vector<unsigned char>& rgb, int& width, int& height)
{
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    jpeg_decompress_struct info;
    errorJump err;
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = onError;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        fclose(file);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    // The output format has to be set after the header is read and before decompression starts.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    width = (int)info.output_width;
    height = (int)info.output_height;
    rgb.assign((size_t)width * height * 3, 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = rgb.data() + (size_t)info.output_scanline * width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    fclose(file);
    return true;
}

// An empty rectangle gives 0; any other must lie inside the picture.
double meanChannel(const std::vector<unsigned char>& rgb, int width, int x0, int y0, int w, int h, int channel)
{
    double sum = 0;
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++)
            sum += rgb[((size_t)y * width + x) * 3 + channel];
    return w * h > 0 ? sum / (w * h) : 0;
}
