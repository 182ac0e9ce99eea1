// Row flipping and the libjpeg writer of the display node's screenshots (quality 75,
// baseline), writing rows from the top of the picture down.
#include "voraImage.h"

#include <jpeglib.h>
#include <setjmp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

// Mirrors pictures top to bottom in place and writes them as JPEG through libjpeg. The path
// overload of image_write opens the file, hands it to the FILE overload and closes it; that one
// checks the picture and passes it to writeJpeg. Failures end in imageError, which logs one line
// and gives the -1 that travels back up. Row 0 of the data becomes the top scanline and nothing
// here flips on its own, so a picture stored bottom row first has to go through image_flip before
// it is written.
static int imageError(const char* name, const char* reason)
{
    fprintf(stderr, "Image error: %s: %s\n", name ? name : "(null)", reason);
    return -1;
}

int image_flip(int width, int height, int components, int bytesPerComponent, unsigned char* data)
{
    if (!data || width <= 0 || height <= 0 || components <= 0 || bytesPerComponent <= 0)
        return imageError("image_flip", "Invalid image");
    size_t rowBytes = (size_t)width * (size_t)components * (size_t)bytesPerComponent;
    unsigned char* row = (unsigned char*)malloc(rowBytes);
    if (!row)
        return imageError("image_flip", "Failure to allocate temporary buffer");
    // Stops at the middle, since going on would swap the rows back. With height 5 it swaps rows 0
    // and 4, then 1 and 3, and row 2 stays.
    for (int i = 0; i < height / 2; i++) {
        unsigned char* a = data + rowBytes * (size_t)i;
        unsigned char* b = data + rowBytes * (size_t)(height - 1 - i);
        memcpy(row, a, rowBytes);
        memcpy(a, b, rowBytes);
        memcpy(b, row, rowBytes);
    }
    free(row);
    return 0;
}

static bool endsWith(const char* name, const char* ending)
{
    size_t n = strlen(name), e = strlen(ending);
    // The length test comes first because name + n - e would point before a name shorter than the
    // ending.
    return n >= e && strcmp(name + n - e, ending) == 0;
}

namespace
{
// libjpeg reports fatal errors through error_exit; jumping back keeps the node alive.
struct jpegErrorJump {
    // Must stay the first member: jpegErrorExit casts info->err, which points here, back to the
    // whole struct.
    jpeg_error_mgr base;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr info)
{
    jpegErrorJump* err = (jpegErrorJump*)info->err;
    (*info->err->format_message)(info, err->message);
    // libjpeg does not allow error_exit to return. The message lies in writeJpeg's own frame, so
    // it can still be read after the jump.
    longjmp(err->jump, 1);
}
}  // namespace

static int writeJpeg(FILE* file, const char* name, int width, int height, int components, unsigned char* data)
{
    jpeg_compress_struct info;
    jpegErrorJump err;
    // The error path destroys info even when jpeg_create_compress itself fails; zeroed, it then
    // holds no memory manager to free.
    memset(&info, 0, sizeof(info));
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = jpegErrorExit;
    err.message[0] = 0;
    // Has to be set before the first libjpeg call that can fail, as jpegErrorExit jumps here.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&info);
        return imageError(name, err.message);
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = (JDIMENSION)width;
    info.image_height = (JDIMENSION)height;
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space and overwrite the quantisation tables, so they come
    // after the one and before the quality.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 75, TRUE);
    jpeg_start_compress(&info, TRUE);
    size_t rowBytes = (size_t)width * (size_t)components;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = data + rowBytes * info.next_scanline;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    if (fflush(file) != 0 || ferror(file))
        return imageError(name, strerror(errno));
    return 0;
}

int image_write(FILE* file, const char* name, int width, int height, int components, int bytesPerComponent,
                unsigned char* data)
{
    if (!name)
        return imageError(name, "No file name");
    if (!endsWith(name, ".jpg") && !endsWith(name, ".JPG"))
        return imageError(name, "Unsupported image format extension");
    if (!file || !data || width <= 0 || height <= 0 || bytesPerComponent != 1 || (components != 1 && components != 3))
        return imageError(name, "Invalid image");
    return writeJpeg(file, name, width, height, components, data);
}

int image_write(const char* name, int width, int height, int components, int bytesPerComponent, unsigned char* data)
{
    if (!name)
        return imageError(name, "No file name");
    if (!endsWith(name, ".jpg") && !endsWith(name, ".JPG"))
        return imageError(name, "Unsupported image format extension");
    // The "e" is a glibc extension that closes the descriptor in programs started by exec.
    FILE* file = fopen(name, "wbe");
    if (!file)
        return imageError(name, strerror(errno));
    int result = image_write(file, name, width, height, components, bytesPerComponent, data);
    // The file is closed either way, but a close error is logged only if the write succeeded, so
    // one failure gives one line.
    if (fclose(file) != 0 && result == 0)
        result = imageError(name, strerror(errno));
    return result;
}
