// Window frame: geometry, messages 0 to 10, the window record flags it sets, and what the
// draw passes show on the screen (outline, passes by order and desktop, curtain, title).
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>

#include "glslUtil.h"
#include "overlayApp.h"
#include "voraDisplayConfig.h"
#include "voraDraw.h"
#include "widgetTestSupport.h"

namespace
{
const char* const FRAME_XML = "<widget><common><w type=\"1\">1</w><h type=\"1\">1</h><x type=\"2\">0</x>"
                              "<y type=\"2\">0</y><z>1</z></common><graphics><alpha>255</alpha></graphics>"
                              "<specific><tooltip fontSize=\"16\">Title</tooltip></specific></widget>";

class windowFrame : public overlayTest::drawFixture
{
  protected:
    void SetUp() override
    {
        std::string why;
        displayTest::ready(why);  // the fonts need the installation directory
        makeDraw();
    }
    overlayApp* addFrame(int id, int window, const char* xml = FRAME_XML, const char* root = nullptr)
    {
        std::string body = xml;
        if (root)
            body.insert(7, root);
        if (addObject(id, "app", -1, window, body) != 0)
            return nullptr;
        return static_cast<overlayApp*>(draw->getDrawObject(id));
    }
};
}  // namespace

TEST_F(windowFrame, frameGrowsByOnePixelAroundItsWindow)
{
    draw->updateAppBounds(5, 100, 200, 400, 300, (voraRotation)0);
    overlayApp* frame = addFrame(1, 5);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->x, 99);
    EXPECT_EQ(frame->y, 199);
    EXPECT_EQ(frame->width, 402);
    EXPECT_EQ(frame->height, 302);
    EXPECT_FLOAT_EQ(frame->aspect, 402.0f / 302.0f);
    EXPECT_EQ(draw->getAppOverlay(5), frame);

    message("1 2 20 0 4");
    EXPECT_EQ(frame->frameState, overlayApp::FRAME_RESIZING);
    EXPECT_FLOAT_EQ(frame->right, 501 + 20);
    EXPECT_FLOAT_EQ(frame->bottom, 199 - 20 / (402.0f / 302.0f));
    EXPECT_EQ(frame->cornerMarks[3], 1);
    message("1 1 5 -5 0");
    EXPECT_EQ(frame->frameState, overlayApp::FRAME_MOVING);
    EXPECT_FLOAT_EQ(frame->left, 99 + 5);
    message("1 5 1 2 3 4 99");
    EXPECT_FLOAT_EQ(frame->left, 1);
    EXPECT_FLOAT_EQ(frame->bottom, 4);
    message("1 4 3 1\n1 4 9 1\n1 2 10 0 7");
    EXPECT_EQ(frame->cornerMarks[2], 1);
    EXPECT_EQ(frame->cornerMarks[0] + frame->cornerMarks[1], 0);
    message("1 0 100 1");
    EXPECT_EQ(frame->frameState, overlayApp::FRAME_NORMAL);
    EXPECT_EQ(frame->cornerSize, 100);
    EXPECT_EQ(frame->displayID, 1);
    EXPECT_EQ(frame->cornerMarks[2], 0);
}

TEST_F(windowFrame, flagMessagesActOnTheFramesOwnWindow)
{
    draw->updateAppBounds(5, 100, 200, 400, 300, (voraRotation)0);
    overlayApp* frame = addFrame(1, 5);
    ASSERT_NE(frame, nullptr);
    message("1 6 77 1");
    EXPECT_EQ(frame->frameState, overlayApp::FRAME_MINIMIZED);
    EXPECT_TRUE(draw->appWindows.at(5).minimized);
    EXPECT_EQ(draw->appWindows.count(77), 0u);
    message("1 0 100 0");
    EXPECT_EQ(frame->frameState, overlayApp::FRAME_MINIMIZED);
    message("1 6 5 0");
    EXPECT_FALSE(draw->appWindows.at(5).minimized);

    message("1 7 1 77");
    EXPECT_TRUE(frame->shadowOn);
    EXPECT_TRUE(draw->appWindows.at(5).shadow);
    EXPECT_EQ(draw->appWindows.count(77), 0u);
    // A move keeps the drop shadow of a frame whose shadow is on.
    draw->updateAppBounds(5, 120, 220, 400, 300, (voraRotation)0);
    EXPECT_TRUE(draw->appWindows.at(5).shadow);
    message("1 7 0 5");
    draw->updateAppBounds(5, 130, 220, 400, 300, (voraRotation)0);
    EXPECT_FALSE(draw->appWindows.at(5).shadow);

    message("1 9 0.5");
    EXPECT_TRUE(frame->transparencyOn);
    EXPECT_EQ((int)(frame->transparency * 255), 127);
    message("1 9 7");
    EXPECT_FLOAT_EQ(frame->transparency, 1.0f);
    message("1 10");
    EXPECT_FALSE(frame->transparencyOn);
    EXPECT_FLOAT_EQ(frame->transparency, 1.0f);
    message("1 8 1");
    EXPECT_TRUE(frame->curtainOn);
    message("1 3 1\n1 500 1");
    EXPECT_EQ(frame->frameState, overlayApp::FRAME_NORMAL);
}

TEST_F(windowFrame, passesDrawTheFrameOnlyInItsOwnPassAndDesktop)
{
    VORA_REQUIRE_DISPLAY();
    const int W = displayTest::WINDOW_W;
    draw->updateAppBounds(5, 20, 20, 200, 200, (voraRotation)0);
    overlayApp* frame = addFrame(1, 5);
    ASSERT_NE(frame, nullptr);
    message("1 7 1 5");  // outline on
    voraRect tile;
    struct {
        int order, window;
        bool drawn;
    } passes[] = {{1, 5, true}, {1, -1, false}, {0, -1, false}, {2, -1, false}, {1, 6, false}};
    for (auto& p : passes) {
        displayTest::beginFrame();
        draw->draw(tile, p.order, p.window);
        uint32_t edge = displayTest::readPixel(120, 19 + 200 + 1);  // the top edge, light colour
        if (p.drawn)
            EXPECT_NE(edge, 0u) << p.order << " " << p.window;
        else
            EXPECT_EQ(edge, 0u) << p.order << " " << p.window;
    }
    // On another desktop the frame is not drawn.
    message("1 0 250 3");
    displayTest::beginFrame();
    draw->draw(tile, 1, 5);
    EXPECT_EQ(displayTest::readPixel(120, 220), 0u);
    // A frame of order 0 that belongs to a window is drawn by no pass.
    overlayApp* topmost = addFrame(2, 3, FRAME_XML, " drawOrder=\"0\"");
    ASSERT_NE(topmost, nullptr);
    draw->updateAppBounds(3, 20, 20, 200, 200, (voraRotation)0);
    message("2 7 1 3");
    // The passes the compositor runs: below all windows, the window's own, above windows, topmost.
    const int compositorPasses[4][2] = {{2, -1}, {1, 3}, {1, -1}, {0, -1}};
    for (auto& pass : compositorPasses) {
        displayTest::beginFrame();
        draw->draw(tile, pass[0], pass[1]);
        EXPECT_EQ(displayTest::readPixel(120, 220), 0u) << pass[0] << " " << pass[1];
    }
    (void)W;
    EXPECT_EQ(GLprintError("test_overlayapp", __LINE__), 0);
}

TEST_F(windowFrame, curtainLiesBehindTheWindowAndTitleIsDrawn)
{
    VORA_REQUIRE_DISPLAY();
    draw->updateAppBounds(5, 20, 20, 200, 200, (voraRotation)0);
    overlayApp* frame = addFrame(1, 5);
    ASSERT_NE(frame, nullptr);
    voraRect tile;

    // Title bar: shadow on, no curtain; the band is dark grey at the top of the frame.
    message("1 7 1 5");
    displayTest::beginFrame();
    draw->draw(tile, 1, 5);
    uint32_t band = displayTest::readPixel(150, 19 + 202 - 4);
    EXPECT_NE(band, 0u);
    EXPECT_LT((band >> 16) & 255, 80u);

    // The curtain goes before the window's pixels; the window drawn over it stays untouched,
    // and the frame's own pass adds no curtain on top.
    message("1 8 1\n1 9 0.5\n1 7 0 5");
    displayTest::beginFrame();
    glDisable(GL_TEXTURE_2D);
    glColor4f(1, 1, 1, 1);
    glRectf(0, 0, 256, 256);
    draw->drawCurtain(5);
    glDisable(GL_TEXTURE_2D);
    glColor4f(0, 1, 0, 1);
    glRectf(20, 20, 220, 220);  // the window
    glEnable(GL_TEXTURE_2D);
    draw->draw(tile, 1, 5);
    EXPECT_EQ(displayTest::readPixel(120, 120), 0x00ff00u);
    // Around the window the curtain darkens the background at half opacity.
    uint32_t around = displayTest::readPixel(19, 120);
    EXPECT_NEAR((int)((around >> 16) & 255), 127, 3);
    EXPECT_EQ(GLprintError("test_overlayapp", __LINE__), 0);
}

TEST_F(windowFrame, cornerMarksPointIntoTheFrameAtTheirOwnCorners)
{
    VORA_REQUIRE_DISPLAY();
    draw->updateAppBounds(5, 20, 20, 200, 200, (voraRotation)0);
    overlayApp* frame = addFrame(1, 5);
    ASSERT_NE(frame, nullptr);
    message("1 0 30 0\n1 4 1 1\n1 4 3 1");
    voraRect tile;
    displayTest::beginFrame();
    draw->draw(tile, 1, 5);
    // Frame edges: left/bottom 19, right/top 221; marks are 30 pixels inside each marked corner.
    struct {
        int x, y;
        bool marked;
    } probes[] = {{30, 30, true}, {210, 210, true}, {30, 210, false}, {210, 30, false}, {120, 120, false}};
    for (auto& p : probes) {
        uint32_t px = displayTest::readPixel(p.x, p.y);
        if (p.marked)
            EXPECT_GT(px & 255, 40u) << p.x << "," << p.y;
        else
            EXPECT_EQ(px, 0u) << p.x << "," << p.y;
    }
}
