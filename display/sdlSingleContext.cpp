// One SDL 1.2 window with an OpenGL context covering every tile of the node.
// The window is made once; GLEW must load, since textures and shaders need it.
#include <GL/glew.h>
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "displayContext.h"
#include "glslUtil.h"
#include "voraUtil.h"

// The tile table of the configuration holds at most this many tiles.
static const int MAX_TILES = 100;

// Opens the X display, makes the window, and then serves the draw loop with clear, viewport, swap
// and background calls plus an event check. openDisplay retries until SDL starts and leaves it
// running; init then checks the tile grid, creates the window and loads GLEW. The drawing calls
// act on the OpenGL context that init makes current, so init must succeed first. windowCreated
// lets a later init take a new configuration while keeping the window.
sdlSingleContext::~sdlSingleContext() { SDL_Quit(); }

int sdlSingleContext::openDisplay(int attempts, int firstPauseMs)
{
    // The node draws on an X display: without this SDL falls back to other drivers (a text
    // terminal among them) when the X server does not answer.
    setenv("SDL_VIDEODRIVER", "x11", 0);
    const char* display = getenv("DISPLAY");
    int pauseMs = firstPauseMs;
    std::string reason;
    // The pause doubles after each failure and is skipped after the last one: 4 attempts from 500
    // ms wait 500, 1000 and 2000 ms. With attempts below 1 nothing is tried and the result is -1.
    for (int attempt = 1; attempt <= attempts; attempt++) {
        if (SDL_Init(SDL_INIT_VIDEO) == 0)
            return 0;
        // Copied before SDL_Quit, because SDL_GetError returns a pointer into SDL's own buffer.
        reason = SDL_GetError();
        SDL_Quit();
        if (attempt == attempts)
            break;
        vora::printLog("sdlSingleContext::openDisplay : cannot open the X display %s (attempt %d of %d: %s); trying "
                       "again in %d ms",
                       display ? display : "(unset)", attempt, attempts, reason.c_str(), pauseMs);
        vora::usleep((long)pauseMs * 1000);
        pauseMs *= 2;
    }
    vora::printLog("Unable to initialize SDL: %s", reason.c_str());
    return -1;
}

int sdlSingleContext::init(voraDisplayConfig& cfg)
{
    config = cfg;
    if (config.fullScreen != 0) {
        // putenv keeps the pointer: the entry must live as long as the process.
        static char windowPos[64];
        snprintf(windowPos, sizeof(windowPos), "SDL_VIDEO_WINDOW_POS=%d,%d", config.winX, config.winY);
        putenv(windowPos);
    }
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        vora::printLog("Unable to initialize SDL: %s", SDL_GetError());
        return -1;
    }
    // Negative counts are tested apart, since -2 x -3 would pass as 6 tiles. The product is taken
    // in 64 bits so that large counts cannot wrap below the limit.
    if (config.tileCols < 0 || config.tileRows < 0 || (long long)config.tileCols * config.tileRows > MAX_TILES) {
        vora::printLog("sdlSingleContext::init() : The tile number exceeds the maximum");
        return -1;
    }
    if (!windowCreated) {
        Uint32 flags = SDL_OPENGL;
        if (config.fullScreen != 0) {
            vora::printLog("Fullscreen> flag %d", config.fullScreen);
            flags = config.fullScreen == 2 ? (SDL_FULLSCREEN | SDL_OPENGL) : (SDL_OPENGL | SDL_RESIZABLE | SDL_NOFRAME);
        }
        long long w = (long long)config.tileWidth * config.tileCols;
        long long h = (long long)config.tileHeight * config.tileRows;
        // The window spans the whole grid: 4 columns of 1920 give a width of 7680. The bounds also
        // keep the casts to int below exact.
        if (w <= 0 || h <= 0 || w > 65535 || h > 65535) {
            vora::printLog("sdlSingleContext::init() : invalid window size %lldx%lld", w, h);
            return -1;
        }
        if (!SDL_SetVideoMode((int)w, (int)h, 0, flags)) {
            vora::printLog("Unable to create OpenGL screen: %s", SDL_GetError());
            SDL_Quit();
            exit(2);
        }
        SDL_WM_SetCaption("VORA DISPLAY", nullptr);
        if (config.fullScreen != 0)
            SDL_ShowCursor(SDL_DISABLE);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_TEXTURE_2D);
        // glewInit needs a current context, so it follows SDL_SetVideoMode. On failure
        // windowCreated stays false and the next init goes through window creation again.
        GLenum glewResult = glewInit();
        if (glewResult != GLEW_OK) {
            vora::printLog("sdlSingleContext::init() : GLEW failed: %s", (const char*)glewGetErrorString(glewResult));
            return -1;
        }
        vora::printLog("sdlSingleContext:init(): Window created");
        windowCreated = true;
    }
    GLprintError("sdlSingleContext", __LINE__);
    return 0;
}

void sdlSingleContext::clearScreen()
{
    GLprintError("sdlSingleContext", __LINE__);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void sdlSingleContext::setupViewport(int tile, voraRect& viewport)
{
    GLprintError("sdlSingleContext", __LINE__);
    glViewport(viewport.x, viewport.y, viewport.width, viewport.height);
}

void sdlSingleContext::refreshScreen()
{
    GLprintError("sdlSingleContext", __LINE__);
    SDL_GL_SwapBuffers();
}

void sdlSingleContext::changeBackground(int red, int green, int blue)
{
    GLprintError("sdlSingleContext", __LINE__);
    // Maps 0..255 to 0..1, so 255 becomes 1.0. The colour shows from the next clearScreen on.
    glClearColor(red / 255.0f, green / 255.0f, blue / 255.0f, 0.0f);
}

void sdlSingleContext::checkEvent()
{
    SDL_Event event;
    // Empties the whole queue; events other than quit and Escape are dropped. Those two end the
    // process here, so the caller does not get control back.
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT || (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE)) {
            SDL_Quit();
            exit(0);
        }
    }
}
