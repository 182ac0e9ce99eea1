// Shared set-up of the display tests: one Xvfb, one installation directory with the font,
// and one SDL OpenGL window per test binary, made on first use.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "displayContext.h"
#include "voraDisplayConfig.h"
#include "xvfbServer.h"

namespace displayTest
{
// Width and height of the test window (one tile).
static const int WINDOW_W = 256;
static const int WINDOW_H = 256;

// The geometry of the test window: one tile of WINDOW_W x WINDOW_H.
voraDisplayConfig windowConfig();
// Starts everything once; false (with the reason) when no display can be had.
bool ready(std::string& reason);
sdlSingleContext& context();
xvfbServer& server();
// The temporary VORA_DIRECTORY (with fonts/Vera.ttf and images/).
const std::string& voraDirectory();
// Pixel-space projection over the window, depth test off, blending on, cleared to black.
void beginFrame();
// 0xRRGGBB of the back buffer at (x, y), y from the bottom.
uint32_t readPixel(int x, int y);
// Writes a file into the installation directory (relative name); returns its full path.
std::string writeFile(const std::string& relative, const std::string& bytes);
}  // namespace displayTest

#define VORA_REQUIRE_DISPLAY()                                                                                         \
    do {                                                                                                               \
        std::string why;                                                                                               \
        if (!displayTest::ready(why))                                                                                  \
            GTEST_SKIP() << why;                                                                                       \
    } while (0)
