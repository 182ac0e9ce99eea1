// Rectangle geometry: overlap, rotation, normalising against rotated windows, texture corners,
// the side-sticking-out test and refusals of zero sizes.
#include <gtest/gtest.h>

#include <cmath>

#include "voraRect.h"

namespace
{

// Sets only the pixel fields and the rotation. The fractions left, right, bottom and top keep what
// the default constructor gives them, so a test that needs other fractions sets them afterwards.
voraRect rect(int x, int y, int w, int h, voraRotation r = VORA_ROT_0)
{
    voraRect out;
    out.x = x;
    out.y = y;
    out.width = w;
    out.height = h;
    out.rotation = r;
    return out;
}

// The arguments go left, right, bottom, top, the same order as the l, r, b, t columns in the case
// tables, not the x, y, width, height order of rect().
void expectBounds(const voraRect& r, float l, float rt, float b, float t)
{
    EXPECT_FLOAT_EQ(r.left, l);
    EXPECT_FLOAT_EQ(r.right, rt);
    EXPECT_FLOAT_EQ(r.bottom, b);
    EXPECT_FLOAT_EQ(r.top, t);
}

}  // namespace

TEST(VoraRect, RotationArithmeticWrapsModuloFour)
{
    // Counted in quarter turns, 3 + 1 = 4 wraps to 0.
    EXPECT_EQ(VORA_ROT_270 + VORA_ROT_90, VORA_ROT_0);
    EXPECT_EQ(VORA_ROT_270 + VORA_ROT_270, VORA_ROT_180);
    // Going below zero has to wrap upward: 0 - 1 must give 3 quarter turns, whereas a plain C++
    // remainder would leave -1.
    EXPECT_EQ(VORA_ROT_0 - VORA_ROT_90, VORA_ROT_270);
    EXPECT_EQ(VORA_ROT_180 - VORA_ROT_90, VORA_ROT_90);
}

TEST(VoraRect, OverlapOfInclusivePixelRanges)
{
    // A rectangle covers x to x + width - 1. Columns 0..9 and 10..14 therefore only touch, while
    // 0..9 and 9..13 share the single column 9. In the fourth case -5..2 by -5..24 cut against
    // 0..9 by 0..9 leaves 3 columns and 10 rows. Zero or negative sizes overlap nothing.
    struct Case {
        voraRect a, b;
        bool overlap;
        int x, y, w, h;
    } cases[] = {
        {rect(0, 0, 10, 10), rect(10, 0, 5, 10), false, 0, 0, 0, 0},
        {rect(0, 0, 10, 10), rect(9, 0, 5, 10), true, 9, 0, 1, 10},
        {rect(0, 0, 10, 10), rect(2, 3, 4, 4), true, 2, 3, 4, 4},
        {rect(0, 0, 10, 10), rect(-5, -5, 8, 30), true, 0, 0, 3, 10},
        {rect(0, 0, 10, 10), rect(0, 10, 10, 10), false, 0, 0, 0, 0},
        {rect(0, 0, 0, 10), rect(0, 0, 10, 10), false, 0, 0, 0, 0},
        {rect(0, 0, 10, 10), rect(5, 5, -3, 4), false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Filled with -1, a value no overlapping case expects, so that a write to out on a refused
        // overlap shows up below.
        voraRect out = rect(-1, -1, -1, -1);
        EXPECT_EQ(c.a.isOverLap(c.b, out), c.overlap) << c.b.x << "," << c.b.y;
        // crop() changes the rectangle it is called on, so it works on a copy and c.a stays
        // available for the comparison when nothing overlaps.
        voraRect cropped = c.a;
        EXPECT_EQ(cropped.crop(c.b), c.overlap);
        if (c.overlap) {
            EXPECT_EQ(out.x, c.x);
            EXPECT_EQ(out.y, c.y);
            EXPECT_EQ(out.width, c.w);
            EXPECT_EQ(out.height, c.h);
            EXPECT_EQ(cropped.x, c.x);
            EXPECT_EQ(cropped.width, c.w);
        } else {
            EXPECT_EQ(out.x, -1) << "out touched without overlap";
            EXPECT_EQ(cropped.width, c.a.width);
        }
    }
}

TEST(VoraRect, RotateTurnsAboutTheCentreAndBack)
{
    // The centre is (200, 150). A quarter turn swaps the sides to 100 x 200, so the corner moves
    // to 200 - 50 = 150 and 150 - 100 = 50.
    voraRect r = rect(100, 100, 200, 100);
    r.rotate(VORA_ROT_90);
    EXPECT_EQ(r.x, 150);
    EXPECT_EQ(r.y, 50);
    EXPECT_EQ(r.width, 100);
    EXPECT_EQ(r.height, 200);
    EXPECT_EQ(r.rotation, VORA_ROT_90);
    // Rotations add up: 90 + 270 wraps to 0, and the second swap of the sides restores the first
    // position exactly.
    r.rotate(VORA_ROT_270);
    EXPECT_EQ(r.x, 100);
    EXPECT_EQ(r.y, 100);
    EXPECT_EQ(r.width, 200);
    EXPECT_EQ(r.height, 100);
    EXPECT_EQ(r.rotation, VORA_ROT_0);
    // A half turn keeps width and height, so the position stays too and only the rotation field
    // changes.
    r.rotate(VORA_ROT_180);
    EXPECT_EQ(r.width, 200);
    EXPECT_EQ(r.x, 100);
    EXPECT_EQ(r.rotation, VORA_ROT_180);
}

TEST(VoraRect, NormalizeByWindowRotation)
{
    // The first four cases put the same right half, x 100..200 of 200, into a window at each
    // rotation. Unrotated it is 0.5..1 across; at 180 it is mirrored to 0..0.5. At 90 and 270 the
    // x range lands on bottom and top instead, as 0..0.5 and 0.5..1.
    struct Case {
        voraRotation rotation;
        voraRect part;
        float l, r, b, t;
    } cases[] = {
        {VORA_ROT_0, rect(100, 0, 100, 100), 0.5f, 1.0f, 0.0f, 1.0f},
        {VORA_ROT_180, rect(100, 0, 100, 100), 0.0f, 0.5f, 0.0f, 1.0f},
        {VORA_ROT_90, rect(100, 0, 100, 100), 0.0f, 1.0f, 0.0f, 0.5f},
        {VORA_ROT_270, rect(100, 0, 100, 100), 0.0f, 1.0f, 0.5f, 1.0f},
        {VORA_ROT_0, rect(0, 25, 50, 50), 0.0f, 0.25f, 0.25f, 0.75f},
    };
    for (const Case& c : cases) {
        // The window keeps its 200 x 100 pixel size for every rotation; only the mapping of axes
        // to fractions differs.
        voraRect window = rect(0, 0, 200, 100, c.rotation);
        voraRect part = c.part;
        EXPECT_EQ(part.normalize(window), 0);
        expectBounds(part, c.l, c.r, c.b, c.t);
    }
}

TEST(VoraRect, ZeroSizesAreRefusedWithoutInfOrNaN)
{
    voraRect part = rect(10, 10, 5, 5);
    // One zero width, one zero height and one negative width, since each of them would be a
    // divisor.
    const voraRect empties[] = {rect(0, 0, 0, 100), rect(0, 0, 100, 0), rect(0, 0, -4, 10)};
    for (const voraRect& empty : empties) {
        EXPECT_EQ(part.normalize(empty), -1);
        // The same part goes through all three refusals, so its fractions must still read as the
        // full 0..1 range after each one.
        part /= empty;
        expectBounds(part, 0.0f, 1.0f, 0.0f, 1.0f);
        EXPECT_EQ(part.isOverLap(empty, 0.5f), 4);
    }
    EXPECT_EQ(part.normalize(0.0f, 2.0f), -1);
    // Dividing by zero yields a width of 0 instead of an infinity that would then have to become
    // an int.
    voraRect divided = part / 0.0f;
    EXPECT_EQ(divided.width, 0);

    voraRect flat = rect(3, 4, 10, 10);
    // With left equal to right the span is zero, so locate() has nothing to divide the width by
    // and x keeps its 3.
    flat.left = flat.right = 0.5f;
    flat.locate();
    EXPECT_EQ(flat.x, 3);

    voraRect huge = rect(0, 0, 100, 100);
    // Converting NaN or an out-of-range float to int is undefined in C++. The product must be
    // bounded first: NaN ends as 0 and the huge value as the largest 32-bit int.
    huge.left = NAN;
    huge.right = 1e30f;
    voraRect picked = rect(0, 0, 100, 100) * huge;
    EXPECT_EQ(picked.x, 0);
    EXPECT_EQ(picked.width, 2147483647);
}

TEST(VoraRect, ArithmeticOperators)
{
    voraRect a = rect(10, 20, 30, 40);
    voraRect sum = a + rect(1, 2, 3, 4);
    EXPECT_EQ(sum.x, 11);
    EXPECT_EQ(sum.height, 44);

    voraRect half = rect(11, 20, 31, 40) / 2.0f;
    EXPECT_EQ(half.x, 6);  // 5.5 rounds up
    EXPECT_EQ(half.width, 16);

    // The division leaves fractions of the divisor: 50 / 200 = 0.25 and 100 / 200 = 0.5.
    voraRect inside = rect(50, 0, 50, 100);
    inside /= rect(0, 0, 200, 100);
    expectBounds(inside, 0.25f, 0.5f, 0.0f, 1.0f);

    voraRect image = rect(0, 0, 640, 480);
    // Multiplying applies those fractions to pixels: x = 640 * 0.25 and width = 640 * (0.5 -
    // 0.25), both 160. The result is a rectangle of its own, so its fractions are 0..1 again.
    voraRect picked = image * inside;
    EXPECT_EQ(picked.x, 160);
    EXPECT_EQ(picked.width, 160);
    EXPECT_EQ(picked.y, 0);
    EXPECT_EQ(picked.height, 480);
    expectBounds(picked, 0.0f, 1.0f, 0.0f, 1.0f);

    voraRect scaled = rect(0, 0, 100, 50);
    // Scaling keeps the centre: the width drops by 50, so x moves by 25; the height drops by 25,
    // so y moves by 12.5, which rounds to 13.
    scaled.scale(0.5f);
    EXPECT_EQ(scaled.x, 25);
    EXPECT_EQ(scaled.y, 13);
    EXPECT_EQ(scaled.width, 50);
    EXPECT_EQ(scaled.height, 25);

    voraRect moved = rect(5, 5, 1, 1);
    // translate() adds the other corner and moveOrigin() subtracts it: 5 + 10 - 1 = 14 and 5 + 20
    // - 1 = 24.
    moved.translate(rect(10, 20, 0, 0));
    moved.moveOrigin(rect(1, 1, 0, 0));
    EXPECT_EQ(moved.x, 14);
    EXPECT_EQ(moved.y, 24);

    voraRect located = rect(0, 0, 100, 50);
    located.left = 0.25f;
    located.right = 0.75f;
    located.bottom = 0.5f;
    located.top = 1.0f;
    // Works back from size and fractions to a position: 100 pixels are half of the whole width, so
    // that is 200 and x = 200 * 0.25 = 50; likewise the height is 100 and y = 100 * 0.5 = 50.
    located.locate();
    EXPECT_EQ(located.x, 50);
    EXPECT_EQ(located.y, 50);
}

TEST(VoraRect, TextureCornersFollowRotation)
{
    // Expected (s, t) per rotation and corner, with l=0.1 r=0.9 b=0.2 t=0.8.
    const float l = 0.1f, r = 0.9f, b = 0.2f, t = 0.8f;
    // Corners run bottom left, bottom right, top right, top left. Each further rotation shifts
    // that list by one place, so the entry is the unrotated one at (corner - rotation) modulo 4;
    // rotation 1, corner 0 gives index 3, {l, t}.
    const float expected[4][4][2] = {
        {{l, b}, {r, b}, {r, t}, {l, t}},
        {{l, t}, {l, b}, {r, b}, {r, t}},
        {{r, t}, {l, t}, {l, b}, {r, b}},
        {{r, b}, {r, t}, {l, t}, {l, b}},
    };
    voraRect tex = rect(0, 0, 10, 10);
    tex.left = l;
    tex.right = r;
    tex.bottom = b;
    tex.top = t;
    for (int rotation = 0; rotation < 4; ++rotation) {
        tex.rotation = (voraRotation)rotation;
        for (int corner = 0; corner < 4; ++corner) {
            float s = -1, tt = -1;
            tex.genTexCoord(corner, s, tt);
            EXPECT_FLOAT_EQ(s, expected[rotation][corner][0]) << rotation << "/" << corner;
            EXPECT_FLOAT_EQ(tt, expected[rotation][corner][1]) << rotation << "/" << corner;
        }
    }
    float s = -1, tt = -1;
    // A rotation outside 0..3 must leave the output alone, so s keeps its starting -1.
    tex.rotation = (voraRotation)5;
    tex.genTexCoord(0, s, tt);
    EXPECT_EQ(s, -1);
}

TEST(VoraRect, SideStickingOut)
{
    voraRect desktop = rect(0, 0, 1000, 1000);
    // Sides are 0 left, 1 right, 2 below, 3 above and 4 for none. A side counts when more than
    // half of the window lies beyond it, and the larger share wins. For the window at y 980, 980 +
    // 100 - 1000 = 80 of its 100 rows stick out.
    struct Case {
        voraRect window;
        int side;
    } cases[] = {
        {rect(-60, -70, 100, 100), 2},  // 60 % left, 70 % below
        {rect(-60, -55, 100, 100), 0},  // 60 % left, 55 % below
        {rect(960, 100, 100, 100), 1},  // 60 % right
        {rect(100, 980, 100, 100), 3},  // 80 % above
        {rect(-40, -40, 100, 100), 4},  // nothing beyond half
        {rect(100, 100, 100, 100), 4},
        {rect(-60, 960, 100, 100), 0},  // 60 % left and above: a tie keeps the horizontal side
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktop.isOverLap(c.window, 0.5f), c.side) << c.window.x << "," << c.window.y;
}

TEST(VoraRect, PointsContainmentAndRectText)
{
    voraRect r = rect(0, 0, 10, 10);
    EXPECT_TRUE(r.isInRect(0, 0));
    EXPECT_TRUE(r.isInRect(9, 9));
    EXPECT_FALSE(r.isInRect(10, 5));
    // The float form includes the far edge at 10, while the int form stops at pixel 9.
    EXPECT_TRUE(r.isInRect(10.0f, 10.0f));
    voraRect inner = rect(2, 2, 8, 8);
    EXPECT_TRUE(r.isInRect(inner));
    // 2 + 8 = 10 just fits inside the outer rectangle; 2 + 9 = 11 is one column too many.
    voraRect outer = rect(2, 2, 9, 8);
    EXPECT_FALSE(r.isInRect(outer));

    voraRect text = rect(1, -2, 30, 40);
    text.left = 0.25f;
    char buffer[128];
    EXPECT_GT(text.sprintRect(buffer, sizeof(buffer)), 0);
    voraRect back;
    EXPECT_EQ(back.sscanRect(buffer), 0);
    EXPECT_EQ(back.y, -2);
    EXPECT_EQ(back.height, 40);
    EXPECT_FLOAT_EQ(back.left, 0.25f);
    EXPECT_EQ(back.sscanRect("1 2 3"), -1);
    EXPECT_EQ(back.x, 1);
    char small[6];
    // A buffer of 6 holds 5 characters and the NUL. The return value is what was written, not the
    // full length that snprintf would report.
    EXPECT_EQ(text.sprintRect(small, sizeof(small)), 5);
}
