// Xvfb for display tests: "-displayfd" lets the server choose a free display number, so
// test binaries that ctest runs in parallel never share one.
#include "xvfbServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

// Runs an Xvfb as a child process and reads its screen back from a file. start makes a temporary
// directory, forks the server with that directory as its -fbdir and learns the display number
// through a pipe; readScreen parses the XWD image the server keeps there. stop ends the child and
// then removes the directory, so a screen can be read only between the two.
static const char* XVFB_PATH = "/usr/bin/Xvfb";

bool xvfbServer::available() { return access(XVFB_PATH, X_OK) == 0; }

int xvfbServer::start(int width, int height)
{
    if (!available())
        return -1;
    screenDir.reset(new voraTempDir());
    fbDir = screenDir->path();
    if (fbDir.empty())
        return -1;
    int fds[2];
    // Close-on-exec, so that no other child of the test holds the pipe; the server's own
    // end is opened for it again below.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    char screen[64], fdText[16];
    snprintf(screen, sizeof(screen), "%dx%dx24", width, height);
    snprintf(fdText, sizeof(fdText), "%d", fds[1]);
    pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        close(fds[0]);
        fcntl(fds[1], F_SETFD, 0);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execl(XVFB_PATH, XVFB_PATH, "-displayfd", fdText, "-screen", "0", screen, "-nolisten", "tcp", "-fbdir",
              fbDir.c_str(), "-noreset", (char*)nullptr);
        // _exit skips the exit handlers and stdio buffers copied from the test process. The pipe
        // then closes without a number and the parent's start returns -1.
        _exit(127);
    }
    // While the parent held this end too, read() would never report end of file if the server
    // died.
    close(fds[1]);
    char number[32] = {0};
    size_t got = 0;
    // The number may arrive in pieces, so reading goes on to the newline. The last byte of the
    // array is never filled and stays the terminator; "7\n" gives ":7".
    while (got < sizeof(number) - 1) {
        ssize_t n = read(fds[0], number + got, sizeof(number) - 1 - got);
        if (n <= 0)
            break;
        got += (size_t)n;
        if (memchr(number, '\n', got))
            break;
    }
    close(fds[0]);
    if (got == 0) {
        stop();
        return -1;
    }
    display = std::string(":") + std::string(number, strcspn(number, "\n"));
    setenv("DISPLAY", display.c_str(), 1);
    return 0;
}

void xvfbServer::stop()
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        // Waiting reaps the child and makes sure it is gone before its directory is removed. With
        // pid back at -1, the destructor may call stop again.
        waitpid(pid, &status, 0);
        pid = -1;
    }
    screenDir.reset();
    fbDir.clear();
}

static uint32_t bigEndian32(const unsigned char* p)
{
    // The casts come before the shifts because a byte of 128 or more shifted by 24 would overflow
    // an int.
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

bool xvfbServer::readScreen(std::vector<uint32_t>& rgb, int& width, int& height) const
{
    std::ifstream in(fbDir + "/Xvfb_screen0", std::ios::binary);
    if (!in)
        return false;
    std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 100)
        return false;
    uint32_t headerSize = bigEndian32(&file[0]);
    width = (int)bigEndian32(&file[16]);
    height = (int)bigEndian32(&file[20]);
    uint32_t bitsPerPixel = bigEndian32(&file[44]);
    uint32_t bytesPerLine = bigEndian32(&file[48]);
    uint32_t colours = bigEndian32(&file[76]);
    // The pixels follow the header and a colour table of 12 bytes per entry: a header of 160 and
    // 256 colours put them at 160 + 3072 = 3232.
    size_t offset = (size_t)headerSize + (size_t)colours * 12;
    if (bitsPerPixel != 32 || offset + (size_t)bytesPerLine * height > file.size())
        return false;
    rgb.resize((size_t)width * height);
    for (int row = 0; row < height; row++) {
        // Rows are stepped by bytesPerLine, which may be larger than width * 4 when lines are
        // padded.
        const unsigned char* line = &file[offset + (size_t)row * bytesPerLine];
        for (int col = 0; col < width; col++) {
            const unsigned char* px = line + col * 4;  // B, G, R, X
            rgb[(size_t)row * width + col] = ((uint32_t)px[2] << 16) | ((uint32_t)px[1] << 8) | px[0];
        }
    }
    return true;
}
