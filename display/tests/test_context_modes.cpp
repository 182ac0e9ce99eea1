// Window modes of the context, each tried in a child process of its own, since one process
// holds one SDL window: mode 0 a plain window, mode 1 frameless at the configured place
// without a cursor.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "displayContext.h"
#include "voraDisplayConfig.h"
#include "xvfbServer.h"

namespace
{
// Exit codes of the child: 0 as expected, others name the first check that failed.
int tryMode(int mode)
{
    voraDisplayConfig cfg;
    cfg.tileWidth = 64;
    cfg.tileHeight = 32;
    cfg.tileCols = 2;
    cfg.tileRows = 1;
    cfg.winX = 12;
    cfg.winY = 34;
    cfg.fullScreen = mode;
    sdlSingleContext context;
    if (context.init(cfg) != 0)
        return 10;
    SDL_Surface* screen = SDL_GetVideoSurface();
    if (!screen || screen->w != 128 || screen->h != 32)
        return 11;
    const char* position = getenv("SDL_VIDEO_WINDOW_POS");
    bool frameless = (screen->flags & SDL_NOFRAME) != 0;
    bool cursorShown = SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
    if (mode == 0)
        return position == nullptr && !frameless && cursorShown ? 0 : 12;
    if (!position || strcmp(position, "12,34") != 0)
        return 13;
    return frameless && !cursorShown && (screen->flags & SDL_OPENGL) ? 0 : 14;
}
}  // namespace

TEST(sdlSingleContext, windowModesZeroAndOne)
{
    if (!xvfbServer::available())
        GTEST_SKIP() << "Xvfb is not installed";
    xvfbServer server;
    ASSERT_EQ(server.start(320, 240), 0);
    for (int mode : {0, 1}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            _exit(tryMode(mode));
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "mode " << mode;
    }
}
