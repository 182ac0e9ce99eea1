// The pixel format -> OpenGL table shared by the application library and the display node.
#include "voraGLFormat.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include "voraPixFmt.h"

namespace
{
struct formatRow {
    int pixFmt;
    voraGLFormat gl;
};

const formatRow FORMATS[] = {
    {PF_RGB5551, {GL_RGB, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1}},
    {PF_BGR5551, {GL_BGR, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1}},
    {PF_RGB565, {GL_RGB, GL_RGBA, GL_UNSIGNED_SHORT_5_6_5}},
    {PF_BGR565, {GL_BGR, GL_RGBA, GL_UNSIGNED_SHORT_5_6_5}},
    {PF_RGB888, {GL_RGB, GL_RGB8, GL_UNSIGNED_BYTE}},
    {PF_STEREO_RGB, {GL_RGB, GL_RGB8, GL_UNSIGNED_BYTE}},
    {PF_BGR888, {GL_BGR, GL_RGB8, GL_UNSIGNED_BYTE}},
    {PF_RGBA8888, {GL_RGBA, GL_RGBA8, GL_UNSIGNED_BYTE}},
    {PF_BGRA8888, {GL_BGRA, GL_RGBA8, GL_UNSIGNED_BYTE}},
    {PF_DXT1, {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_RGBA, GL_UNSIGNED_BYTE}},
    {PF_YUV422, {GL_LUMINANCE_ALPHA, 2, GL_UNSIGNED_BYTE}},  // two components per pixel
    {PF_DXT5, {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_RGBA, GL_UNSIGNED_BYTE}},
    {PF_DXT5_YCOCG, {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_RGBA, GL_UNSIGNED_BYTE}},
};
}  // namespace

voraGLFormat voraGLFormatOf(int pixFmt)
{
    for (const formatRow& row : FORMATS)
        if (row.pixFmt == pixFmt)
            return row.gl;
    return {GL_RGB, GL_RGBA, GL_UNSIGNED_BYTE};
}

voraGLFormat voraGLUploadFormatOf(int pixFmt)
{
    voraGLFormat gl = voraGLFormatOf(pixFmt);
    // GL_UNSIGNED_SHORT_5_5_5_1 goes only with GL_RGBA or GL_BGRA, GL_UNSIGNED_SHORT_5_6_5
    // only with GL_RGB (its reverse order stands for BGR).
    if (pixFmt == PF_RGB5551)
        gl.format = GL_RGBA;
    else if (pixFmt == PF_BGR5551)
        gl.format = GL_BGRA;
    else if (pixFmt == PF_BGR565) {
        gl.format = GL_RGB;
        gl.type = GL_UNSIGNED_SHORT_5_6_5_REV;
    }
    // glCompressedTexImage2D wants the compressed format as internal format, and the YUV
    // texture is a luminance-alpha one.
    if (isCompressedFormat(pixFmt) || pixFmt == PF_YUV422)
        gl.internalFormat = (int)gl.format;
    return gl;
}
