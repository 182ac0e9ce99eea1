// Window context and fonts: the window's caption and size, refused tile grids, glyph
// textures on power-of-two surfaces and text measuring.
#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "Font.h"
#include "displayContext.h"
#include "glslUtil.h"
#include "voraDisplayConfig.h"
#include "xvfbFixture.h"

// Checks the window context and the Font class against a real OpenGL window, comparing SDL and
// OpenGL state and the pixels that come out. The context tests use one shared context whose
// window, configuration and clear colour outlive each test, so they put back what they change. The
// font tests go from size rounding through glyph loading and measuring to drawn text, and end with
// a font that cannot be opened.
TEST(sdlSingleContext, windowHasItsCaptionAndCoversTheTileGrid)
{
    VORA_REQUIRE_DISPLAY();
    char* title = nullptr;
    char* icon = nullptr;
    SDL_WM_GetCaption(&title, &icon);
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title, "VORA DISPLAY");
    SDL_Surface* screen = SDL_GetVideoSurface();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->w, displayTest::WINDOW_W);
    EXPECT_EQ(screen->h, displayTest::WINDOW_H);
    // Both this and the cursor check hold only for a context opened with fullScreen 0; other modes
    // set the variable and hide the cursor.
    EXPECT_EQ(getenv("SDL_VIDEO_WINDOW_POS"), nullptr);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    EXPECT_TRUE(displayTest::context().windowCreated);

    // A second init keeps the window; a grid of more than 100 tiles is refused.
    sdlSingleContext& context = displayTest::context();
    voraDisplayConfig cfg = context.config;
    EXPECT_EQ(context.init(cfg), 0);
    EXPECT_EQ(SDL_GetVideoSurface(), screen);
    // 10 x 11 gives 110 tiles. init stores the configuration before it checks the grid, so the
    // refused one stays in the shared context until the one-tile init below replaces it.
    cfg.tileCols = 10;
    cfg.tileRows = 11;
    EXPECT_EQ(context.init(cfg), -1);
    cfg.tileCols = 1;
    cfg.tileRows = 1;
    EXPECT_EQ(context.init(cfg), 0);
}

TEST(sdlSingleContext, viewportBackgroundAndSwapReachOpenGL)
{
    VORA_REQUIRE_DISPLAY();
    sdlSingleContext& context = displayTest::context();
    voraRect viewport;
    viewport.x = 10;
    viewport.y = 20;
    viewport.width = 100;
    viewport.height = 50;
    context.setupViewport(0, viewport);
    GLint box[4];
    glGetIntegerv(GL_VIEWPORT, box);
    EXPECT_EQ(box[0], 10);
    EXPECT_EQ(box[3], 50);
    context.changeBackground(255, 0, 0);
    context.clearScreen();
    // Pixel (5, 5) lies outside the viewport that starts at (10, 20), yet it turns red: glClear is
    // not limited by the viewport.
    EXPECT_EQ(displayTest::readPixel(5, 5), 0xff0000u);
    context.refreshScreen();
    // The swapped picture is what Xvfb shows.
    std::vector<uint32_t> screen;
    int w = 0, h = 0;
    ASSERT_TRUE(displayTest::server().readScreen(screen, w, h));
    ASSERT_EQ(w, displayTest::WINDOW_W);
    // The picture is stored row by row, so this is the sixth pixel of the last row.
    EXPECT_EQ(screen[(size_t)(h - 1) * w + 5], 0xff0000u);
    // The clear colour is context state and would tint the frames of later tests.
    context.changeBackground(0, 0, 0);
    EXPECT_EQ(GLprintError("test_context_font", __LINE__), 0);
}

TEST(Font, powerOfTwoRoundsUp)
{
    // Zero gives 1, exact powers stay as they are, and anything between goes up: 19 becomes 32.
    const int cases[][2] = {{0, 1}, {1, 1}, {5, 8}, {64, 64}, {65, 128}, {10, 16}, {19, 32}};
    for (auto& c : cases)
        EXPECT_EQ(Font::power_of_two(c[0]), c[1]) << c[0];
}

TEST(Font, glyphsBecomeTexturesOnFirstUseAndTextIsMeasuredAsOneLine)
{
    VORA_REQUIRE_DISPLAY();
    Font font(20);
    ASSERT_NE(font.font, nullptr);
    EXPECT_GT(font.getHeight(), 0);
    EXPECT_EQ(font.glyphs[(int)'A'].surface, nullptr);
    font.loadChar('A');
    fontGlyph& a = font.glyphs[(int)'A'];
    ASSERT_NE(a.surface, nullptr);
    EXPECT_NE(a.texture, 0u);
    // The glyph fills only part of its power-of-two texture, and these coordinates mark where it
    // ends: a glyph 10 wide on a 16 wide texture ends at 0.625.
    EXPECT_FLOAT_EQ(a.texCoord[2], (float)a.surface->w / Font::power_of_two(a.surface->w));
    EXPECT_FLOAT_EQ(a.texCoord[3], (float)a.surface->h / Font::power_of_two(a.surface->h));

    SDL_Rect size;
    font.textSize("", &size);
    EXPECT_EQ(size.w, 0);
    EXPECT_EQ(size.h, font.getHeight());
    font.textSize("AB", &size);
    // Every glyph but the last counts with its advance; the last counts only to its right edge,
    // maxx.
    EXPECT_EQ(size.w, font.glyphs[(int)'A'].advance + font.glyphs[(int)'B'].maxx);
    SDL_Rect withControls;
    // Control characters add no width. The literal is split because \x7f followed directly by B
    // would be read as one longer hex escape.
    font.textSize("A\x01\n\x7f"
                  "B",
                  &withControls);
    EXPECT_EQ(withControls.w, size.w);

    // Drawing puts white glyph pixels tinted with the colour on the screen.
    displayTest::beginFrame();
    WIDGET_color green;
    green.r = 0;
    green.g = 255;
    green.b = 0;
    font.drawText("HHHH", 10, 10, 0, green, 255);
    int lit = 0;
    for (int x = 10; x < 60; x++)
        for (int y = 10; y < 30; y++) {
            uint32_t px = displayTest::readPixel(x, y);
            // Pixels are packed as 0xRRGGBB. Strong green with little red counts, so 0x00ff00 is
            // lit while an untinted white 0xffffff is not.
            lit += ((px >> 8) & 255) > 128 && ((px >> 16) & 255) < 64;
        }
    EXPECT_GT(lit, 20);
    EXPECT_EQ(GLprintError("test_context_font", __LINE__), 0);
}

TEST(Font, aMissingFontFileMeasuresAndDrawsNothing)
{
    std::string why;
    displayTest::ready(why);
    const char* saved = getenv("VORA_DIRECTORY");
    // Copied, since the setenv below may invalidate the pointer that getenv returned.
    std::string keep = saved ? saved : "";
    setenv("VORA_DIRECTORY", "/nonexistent-vora", 1);
    Font font(12);
    if (!keep.empty())
        setenv("VORA_DIRECTORY", keep.c_str(), 1);
    EXPECT_EQ(font.font, nullptr);
    SDL_Rect size;
    font.textSize("abc", &size);
    EXPECT_EQ(size.w, 0);
    // Passes by returning: drawing with a null font must not crash.
    font.drawText("abc", 0, 0, 0, WIDGET_color(), 255);
}
