// Preloaded into a display node by the swap-skew benchmark: stands in front of the
// toolkit's buffer swap and appends the monotonic times of each swap's start and end, in
// nanoseconds, one line per swap, to the file named by VORA_SWAP_LOG.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

extern "C" void SDL_GL_SwapBuffers(void)
{
    static void (*next)(void) = (void (*)(void))dlsym(RTLD_NEXT, "SDL_GL_SwapBuffers");
    static int fd = getenv("VORA_SWAP_LOG") ? open(getenv("VORA_SWAP_LOG"), O_WRONLY | O_CREAT | O_APPEND, 0600) : -1;
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (next)
        next();
    if (fd < 0)
        return;
    clock_gettime(CLOCK_MONOTONIC, &end);
    char line[64];
    int n = snprintf(line, sizeof(line), "%lld %lld\n", (long long)start.tv_sec * 1000000000LL + start.tv_nsec,
                     (long long)end.tv_sec * 1000000000LL + end.tv_nsec);
    if (n > 0 && write(fd, line, (size_t)n) < 0)
        return;
}
