// Pointer overlay: shapes and colours on the screen, the messages that change them, the
// touch pointer's fade, and pointers that are hidden or faded out drawing nothing.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include "glslUtil.h"
#include "overlayPointer.h"
#include "widgetTestSupport.h"

using overlayTest::description;

namespace
{
class pointerOverlay : public overlayTest::overlayFixture
{
  protected:
    overlayPointer* addPointer(int id, const std::string& specific = "", const std::string& graphics = "")
    {
        return add<overlayPointer>(id, "pointer", -1, -1, description(0, 0, 40, 60, "", specific, graphics));
    }
    // A point of the arrow's coloured inside, 36 pixels down its axis from the tip at (100, 100).
    uint32_t arrowInside()
    {
        drawAll();
        return displayTest::readPixel(114, 67);
    }
};

bool near(uint32_t colour, int r, int g, int b)
{
    return std::abs((int)(colour >> 16 & 255) - r) < 8 && std::abs((int)(colour >> 8 & 255) - g) < 8 &&
           std::abs((int)(colour & 255) - b) < 8;
}
}  // namespace

TEST_F(pointerOverlay, arrowIsTurnedAndColouredByMessages)
{
    overlayPointer* pointer = addPointer(1);
    ASSERT_NE(pointer, nullptr);
    message("1 1 100 100");
    EXPECT_EQ(pointer->x, 100);
    EXPECT_EQ(pointer->absY, 100);
    EXPECT_TRUE(near(arrowInside(), 229, 25, 25));
    // Nothing beside the tip on the side the arrow is not turned to.
    EXPECT_EQ(displayTest::readPixel(80, 70), 0u);

    const struct {
        const char* line;
        int r, g, b;
    } colours[] = {
        {"1 10 0 255 0", 0, 255, 0}, {"1 4", 178, 0, 0},   {"1 5", 0, 255, 0},
        {"1 6 1", 204, 216, 0},      {"1 6 0", 0, 255, 0},
    };
    for (const auto& c : colours) {
        message(c.line);
        uint32_t seen = arrowInside();
        EXPECT_TRUE(near(seen, c.r, c.g, c.b)) << c.line << " gives " << std::hex << seen;
    }

    const struct {
        const char* line;
        int mode;
    } modes[] = {{"1 2", 11}, {"1 3 1", 12}, {"1 8", 13}, {"1 9", 14}, {"1 14", 15}, {"1 0", 10}, {"1 99", 10}};
    for (const auto& m : modes) {
        message(m.line);
        EXPECT_EQ(pointer->pointerMode, m.mode) << m.line;
        drawAll();  // every shape draws without a GL error
        EXPECT_EQ(GLprintError("test_pointer", __LINE__), 0) << m.line;
    }
    message("1 3 1");
    EXPECT_EQ(pointer->corner, 1);
    message("1 3");
    EXPECT_EQ(pointer->corner, 1);  // a missing value leaves the field alone
}

TEST_F(pointerOverlay, selectionGuideAndCapture)
{
    overlayPointer* pointer = addPointer(1);
    ASSERT_NE(pointer, nullptr);
    message("1 1 200 200\n1 11 20 120 180 60");
    EXPECT_TRUE(pointer->selectionOn);
    drawAll();
    uint32_t inside = displayTest::readPixel(70, 120);
    EXPECT_NEAR((int)(inside >> 16 & 255), 43, 4);  // white at 0.17
    EXPECT_EQ(displayTest::readPixel(150, 120), 0u);

    // A vertical guide shades 50 pixels on each side and draws a light line on its axis.
    message("1 0\n1 12 100 0 100 250 50 1");
    EXPECT_FALSE(pointer->selectionOn);
    drawAll();
    EXPECT_GT(displayTest::readPixel(100, 120) >> 16 & 255, 120u);
    EXPECT_EQ(displayTest::readPixel(70, 120), 0u);  // shading is black
    message("1 12 100 0 100 250 50 0");
    EXPECT_FALSE(pointer->guideOn);

    message("1 14\n1 13 1 20 120 180 60");
    EXPECT_TRUE(pointer->captureOn);
    EXPECT_EQ(pointer->selectionRect[3], 60);
    drawAll();
    EXPECT_EQ(GLprintError("test_pointer", __LINE__), 0);
}

TEST_F(pointerOverlay, touchPointerFadesOutAndThenDrawsNothing)
{
    displayTest::writeFile("images/touch.png", overlayTest::defaultButtonImage());
    overlayPointer* touch =
        addPointer(1, "<tooltip fontSize=\"10\">pqlabs 1</tooltip>", "<image format=\"1\">images/touch.png</image>");
    ASSERT_NE(touch, nullptr);
    ASSERT_NE(touch->pointerTexture, 0u);
    message("1 1 100 100");
    EXPECT_EQ(touch->currentAlpha, 255);
    drawAll();
    EXPECT_NE(displayTest::readPixel(100, 100), 0u);

    double now = touch->lastUpdate;
    touch->update(now + 1000);  // too soon: nothing changes
    EXPECT_EQ(touch->currentAlpha, 255);
    for (int tick = 1; tick <= 10; tick++) {
        now += 50001;
        touch->update(now);
        EXPECT_EQ(touch->currentAlpha, 255 - 25 * tick) << tick;
        EXPECT_TRUE(touch->isVisible);
    }
    now += 50001;
    touch->update(now);
    EXPECT_FALSE(touch->isVisible);
    EXPECT_EQ(touch->currentAlpha, 0);
    touch->draw();  // even when asked directly
    drawAll();
    touch->draw();
    EXPECT_EQ(displayTest::readPixel(100, 100), 0u);
    EXPECT_EQ(displayTest::readPixel(114, 67), 0u);

    message("1 1 120 120");
    EXPECT_TRUE(touch->isVisible);
    EXPECT_EQ(touch->currentAlpha, 255);
}

TEST_F(pointerOverlay, hiddenPointerDrawsNothingUntilShown)
{
    overlayPointer* pointer = addPointer(1);
    ASSERT_NE(pointer, nullptr);
    message("1 1 100 100");
    std::string hide = "1 0", show = "1 1";
    draw->showObject(&hide[0]);
    drawAll();
    pointer->draw();
    EXPECT_EQ(displayTest::readPixel(114, 67), 0u);
    message("1 1 100 100");  // moving does not show it again
    drawAll();
    EXPECT_EQ(displayTest::readPixel(114, 67), 0u);
    draw->showObject(&show[0]);
    EXPECT_TRUE(near(arrowInside(), 229, 25, 25));
}
