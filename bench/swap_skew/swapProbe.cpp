// Preloaded into a display node by the swap benchmarks: stands in front of the toolkit's
// buffer swap and appends the monotonic times of each swap's start and end, in nanoseconds,
// one line per swap, to the file named by VORA_SWAP_LOG. With VORA_SWAP_PIXEL="x y" the line
// also carries the red, green and blue of that back-buffer pixel, read just before the swap,
// so a benchmark that paints a frame number into its frames knows which frame each swap shows.
#include <GL/gl.h>
#include <GL/glx.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace
{
typedef void (*bindBufferFn)(GLenum, GLuint);

// The back-buffer pixel at (x, y), with the node's own pack settings left as they were.
void readPixel(int x, int y, unsigned char rgb[3])
{
    static bindBufferFn bindBuffer = (bindBufferFn)glXGetProcAddressARB((const GLubyte*)"glBindBuffer");
    GLint packBuffer = 0;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
    if (packBuffer && bindBuffer)
        bindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    GLint readBuffer = 0;
    glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    glReadBuffer(GL_BACK);
    glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    glReadBuffer((GLenum)readBuffer);
    glPopClientAttrib();
    if (packBuffer && bindBuffer)
        bindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)packBuffer);
}
}  // namespace

extern "C" void SDL_GL_SwapBuffers(void)
{
    static void (*next)(void) = (void (*)(void))dlsym(RTLD_NEXT, "SDL_GL_SwapBuffers");
    static int fd = getenv("VORA_SWAP_LOG") ? open(getenv("VORA_SWAP_LOG"), O_WRONLY | O_CREAT | O_APPEND, 0600) : -1;
    static int pixelX = -1, pixelY = -1;
    static bool pixelRead =
        getenv("VORA_SWAP_PIXEL") && sscanf(getenv("VORA_SWAP_PIXEL"), "%d %d", &pixelX, &pixelY) == 2;
    unsigned char rgb[3] = {0, 0, 0};
    if (pixelRead && fd >= 0)
        readPixel(pixelX, pixelY, rgb);
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (next)
        next();
    if (fd < 0)
        return;
    clock_gettime(CLOCK_MONOTONIC, &end);
    char line[96];
    long long startNs = (long long)start.tv_sec * 1000000000LL + start.tv_nsec;
    long long endNs = (long long)end.tv_sec * 1000000000LL + end.tv_nsec;
    int n = pixelRead ? snprintf(line, sizeof(line), "%lld %lld %d %d %d\n", startNs, endNs, rgb[0], rgb[1], rgb[2])
                      : snprintf(line, sizeof(line), "%lld %lld\n", startNs, endNs);
    if (n > 0 && write(fd, line, (size_t)n) < 0)
        return;
}
