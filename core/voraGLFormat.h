// The OpenGL description of every pixel format, in one table: what an application reads its
// frame with, and from it what a display node uploads the window's textures with.
#ifndef VORA_GL_FORMAT_H
#define VORA_GL_FORMAT_H

struct voraGLFormat {
    unsigned int format = 0;  // GLenum
    int internalFormat = 0;   // GLint: a component count for YUV 4:2:2
    unsigned int type = 0;    // GLenum
};

// The (format, internal format, type) an application reads a frame of pixFmt with; a
// format without an entry of its own reads as RGB.
voraGLFormat voraGLFormatOf(int pixFmt);
// The same for a display node's texture upload, valid for every format: a packed format
// whose pair OpenGL refuses takes the pair it accepts for the same bit layout, and the
// compressed and luminance formats are their own internal formats.
voraGLFormat voraGLUploadFormatOf(int pixFmt);

#endif
