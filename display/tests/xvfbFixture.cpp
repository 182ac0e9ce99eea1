// One Xvfb, installation directory and window per test binary; removed at exit.
#include "xvfbFixture.h"

#include <GL/glew.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "voraDisplayConfig.h"
#include "voraTempDir.h"

namespace displayTest
{
// Linked into the temporary installation as fonts/Vera.ttf. Where it cannot be read the display
// tests are skipped, not failed.
static const char* SYSTEM_FONT = "/usr/share/fonts/truetype/ttf-bitstream-vera/Vera.ttf";

// Holds what ready() has built, for the life of the test binary. The destructor stops the server
// first; the members, among them the installation directory, go after it.
struct state {
    // Set before the first attempt, so a failed start is remembered and not repeated for each
    // test.
    bool tried = false;
    bool ok = false;
    std::string reason;
    xvfbServer server;
    // A plain pointer that is not deleted, which keeps the window open until the process ends.
    sdlSingleContext* context = nullptr;
    std::unique_ptr<voraTempDir> install;
    std::string dir;
    // The window stays open to the end: closing it unloads the GL driver, whose own
    // allocations would then show up unattributed in leak reports.
    ~state() { server.stop(); }
};

static state& shared()
{
    static state s;
    return s;
}

voraDisplayConfig windowConfig()
{
    voraDisplayConfig cfg;
    cfg.tileWidth = WINDOW_W;
    cfg.tileHeight = WINDOW_H;
    cfg.tileCols = 1;
    cfg.tileRows = 1;
    cfg.tileRect[0].width = WINDOW_W;
    cfg.tileRect[0].height = WINDOW_H;
    return cfg;
}

// Each step needs the one before: server, directory, then window. Later calls only return the
// stored outcome and reason, so every skipped test reports the same cause.
bool ready(std::string& reason)
{
    state& s = shared();
    if (!s.tried) {
        s.tried = true;
        if (!xvfbServer::available()) {
            s.reason = "Xvfb is not installed";
        } else if (access(SYSTEM_FONT, R_OK) != 0) {
            s.reason = "Vera.ttf is not installed";
        } else if (s.server.start(WINDOW_W, WINDOW_H) != 0) {
            s.reason = "Xvfb did not start";
        } else {
            s.install.reset(new voraTempDir());
            if (!s.install->path().empty()) {
                s.dir = s.install->path();
                s.install->makeDir("images");
                if (symlink(SYSTEM_FONT, (s.install->makeDir("fonts") + "/Vera.ttf").c_str()) != 0) {
                }
                // Set before the window is made and before any widget is added, replacing a value
                // inherited from the caller's environment.
                setenv("VORA_DIRECTORY", s.dir.c_str(), 1);
                voraDisplayConfig cfg = windowConfig();
                s.context = new sdlSingleContext();
                if (s.context->init(cfg) == 0)
                    s.ok = true;
                else
                    s.reason = "the OpenGL window could not be made";
            } else {
                s.reason = "no temporary directory";
            }
        }
    }
    reason = s.reason;
    return s.ok;
}

// Usable only after ready() has returned true; until then the pointer is null.
sdlSingleContext& context() { return *shared().context; }
xvfbServer& server() { return shared().server; }
const std::string& voraDirectory() { return shared().dir; }

void beginFrame()
{
    glViewport(0, 0, WINDOW_W, WINDOW_H);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is one pixel, with the origin at the bottom left.
    glOrtho(0, WINDOW_W, 0, WINDOW_H, -20000, 20000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Set again for each frame, because the drawing under test may have changed these states.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

uint32_t readPixel(int x, int y)
{
    unsigned char px[4] = {0, 0, 0, 0};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    // Alpha is dropped: bytes 78, 87, 00 in hexadecimal become 0x788700.
    return ((uint32_t)px[0] << 16) | ((uint32_t)px[1] << 8) | px[2];
}

// Needs the directory made by ready(), so call it only after that has succeeded.
std::string writeFile(const std::string& relative, const std::string& bytes)
{
    return shared().install->write(relative, bytes);
}
}  // namespace displayTest
