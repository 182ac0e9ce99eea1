// Upload time per 1920x1080 frame in formats 5, 7, 11 and 12 through the node's texture
// path, beside a bare glTexSubImage2D of the same bytes and a memcpy, in one run.
// Starts its own Xvfb when no DISPLAY is set.
#include <GL/glew.h>
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "displayContext.h"
#include "voraDisplayConfig.h"
#include "voraTexture.h"
#include "xvfbServer.h"

namespace
{
// Times three ways of moving the same frame and prints a table row for each pixel format. main
// gets an X display and a GL context first, then runs measure for each format under both settings
// of the static flag voraTexture::persistentMapping. measure fills a texture through the node's
// own calls, then reads that texture's target, size and GL formats to set up an equivalent bare
// upload, and ends with a plain memory copy. The three figures are averages over the same number
// of frames, so they can be compared directly.
const int FRAME_W = 1920;
const int FRAME_H = 1080;
const int FRAMES = 200;

double nowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct figures {
    double nodeMs, bareMs, copyMs;
};

figures measure(voraPixFmt format)
{
    std::unique_ptr<voraTexture> tex(voraCreateTexture(FRAME_W, FRAME_H, format));
    voraRect image, size;
    image.width = size.width = FRAME_W;
    image.height = size.height = FRAME_H;
    tex->init(image, size, (voraRotation)0);
    tex->renewTexture();
    tex->genTexCoord();
    std::vector<char> frame(tex->blockBytes(FRAME_W, FRAME_H));
    // 131 is odd, so the low byte runs through all 256 values before it repeats: 0, 131, 6, 137
    // and so on.
    for (size_t i = 0; i < frame.size(); i++)
        frame[i] = (char)(i * 131);
    tex->copyIntoTexture(0, 0, FRAME_W, FRAME_H, frame.data());

    figures f{};
    // Node path: the whole host image through the pixel-buffer objects.
    tex->uploadTexture();
    // The first upload stays outside the timing, and waiting here keeps its unfinished work from
    // spilling into the first timed frame.
    glFinish();
    double start = nowMs();
    for (int i = 0; i < FRAMES; i++) {
        // Flipping one bit makes every frame differ from the one before; the modulo keeps the
        // index inside the image.
        tex->pixels[(size_t)i % tex->pixelBytes] ^= 1;
        tex->uploadTexture();
        // GL only queues work, so without this wait the loop would time the issuing of commands
        // and not the transfer.
        glFinish();
    }
    f.nodeMs = (nowMs() - start) / FRAMES;

    // Bare upload of the same bytes from client memory into a texture of the same kind.
    GLuint bare = 0;
    glGenTextures(1, &bare);
    // The uploads below pass client pointers, so no buffer may be bound to GL_PIXEL_UNPACK_BUFFER
    // here; GL would read the pointer as an offset into it.
    glBindTexture(tex->target, bare);
    // Rows are packed without padding. At this width the default of 4 would give the same layout
    // for RGB (5760 bytes a row), but not at every width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    bool compressed = isCompressedFormat(format);
    if (compressed)
        glCompressedTexImage2D(tex->target, 0, tex->glFormat, tex->width, tex->height, 0, (GLsizei)frame.size(),
                               frame.data());
    else
        glTexImage2D(tex->target, 0, tex->glInternalFormat, tex->width, tex->height, 0, tex->glFormat, tex->glType,
                     frame.data());
    glFinish();
    start = nowMs();
    for (int i = 0; i < FRAMES; i++) {
        frame[(size_t)i % frame.size()] ^= 1;
        if (compressed)
            glCompressedTexSubImage2D(tex->target, 0, 0, 0, tex->width, tex->height, tex->glFormat,
                                      (GLsizei)frame.size(), frame.data());
        else
            glTexSubImage2D(tex->target, 0, 0, 0, tex->width, tex->height, tex->glFormat, tex->glType, frame.data());
        glFinish();
    }
    f.bareMs = (nowMs() - start) / FRAMES;
    glDeleteTextures(1, &bare);

    std::vector<char> target(frame.size());
    start = nowMs();
    for (int i = 0; i < FRAMES; i++) {
        frame[(size_t)i % frame.size()] ^= 1;
        memcpy(target.data(), frame.data(), target.size());
    }
    f.copyMs = (nowMs() - start) / FRAMES;
    // Reading the result keeps the copies from being optimised away. Byte 200 is past the 200
    // bytes the loops flip, so it holds 200 * 131 mod 256 = 88 and the space is not printed.
    if (target[(size_t)FRAMES % target.size()] == 42)
        printf(" ");
    return f;
}
}  // namespace

int main()
{
    xvfbServer server;
    if (!getenv("DISPLAY") && server.start(FRAME_W, FRAME_H) != 0) {
        fprintf(stderr, "texture_upload: no X display and Xvfb did not start\n");
        return 1;
    }
    voraDisplayConfig cfg;
    cfg.tileWidth = 640;
    cfg.tileHeight = 360;
    cfg.tileCols = 1;
    cfg.tileRows = 1;
    sdlSingleContext context;
    if (context.init(cfg) != 0)
        return 1;
    fflush(stderr);
    printf("renderer: %s, %dx%d frames, %d per figure\n", (const char*)glGetString(GL_RENDERER), FRAME_W, FRAME_H,
           FRAMES);
    const voraPixFmt formats[] = {PF_RGB888, PF_RGBA8888, PF_DXT1, PF_YUV422};
    // The node's path as used, then the copy-per-upload path it falls back to.
    for (bool persistent : {true, false}) {
        // Set before measure creates its texture, so a texture sees one setting for its whole
        // life.
        voraTexture::persistentMapping = persistent;
        printf("\nhost image %s\n",
               persistent ? "in a persistently mapped buffer" : "copied into fresh buffer storage");
        printf("%-8s %12s %12s %12s %12s %10s\n", "format", "bytes", "node ms", "bare ms", "memcpy ms", "node/bare");
        for (voraPixFmt format : formats) {
            figures f = measure(format);
            std::unique_ptr<voraTexture> probe(voraCreateTexture(FRAME_W, FRAME_H, format));
            size_t bytes = probe->blockBytes(FRAME_W, FRAME_H);
            // The last column divides the bare time by the node time, so it compares speeds: 1 ms
            // bare and 2 ms through the node print 0.50, and higher is better for the node.
            printf("%-8d %12zu %12.3f %12.3f %12.3f %10.2f\n", (int)format, bytes, f.nodeMs, f.bareMs, f.copyMs,
                   f.bareMs / f.nodeMs);
        }
    }
    return 0;
}
