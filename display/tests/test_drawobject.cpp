// Draw object base: the description reader, the layout tables, label fitting, common
// messages, showing and the selection pulse.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <vector>

#include "voraDraw.h"
#include "voraDrawObject.h"
#include "xvfbFixture.h"

namespace
{
// A kind that draws nothing and keeps the lines of its own codes.
class plainObject : public voraDrawObject
{
  public:
    // Counts calls of draw(), which shows whether redraw() let the object through or held it back.
    int draws = 0;
    std::vector<std::string> lines;
    void draw() override { draws++; }
    void parseMessage(char* line) override { lines.push_back(line); }
};

// The rest argument lands beside the common element, not inside it, as graphics and specific
// blocks need. Text for rootAttributes must start with a space.
std::string description(const std::string& common, const std::string& rest = "", const std::string& rootAttributes = "")
{
    return "<widget" + rootAttributes + "><common>" + common + "</common>" + rest + "</widget>";
}

// The smallest description that is accepted: w, h, x and y with a type and a value, and z with a
// value.
const char* const PLAIN_COMMON = "<w type=\"0\">40</w><h type=\"0\">20</h><x type=\"0\">5</x>"
                                 "<y type=\"0\">6</y><z>1</z>";

int parse(voraDrawObject& object, const std::string& xml)
{
    // The document is destroyed on return while the tests go on reading the object, so nothing the
    // object keeps may point into the XML tree.
    TiXmlDocument doc;
    doc.Parse(xml.c_str());
    // A separate value, so that a typing error in a test's XML cannot pass for the -1 that
    // parseXml() gives for an incomplete description.
    if (doc.Error())
        return -2;
    return object.parseXml(doc.FirstChildElement());
}

// Size 40 x 20 and the margins 3 and 2 are fixed here; the expected positions in the tests are
// worked out from them.
std::string positioned(int xType, const std::string& xText, int yType, const std::string& yText,
                       const std::string& extra = "")
{
    return "<w type=\"0\">40</w><h type=\"0\">20</h><x type=\"" + std::to_string(xType) + "\" margin=\"3\">" + xText +
           "</x><y type=\"" + std::to_string(yType) + "\" margin=\"2\">" + yText + "</y><z>1</z>" + extra;
}
}  // namespace

TEST(voraDrawObject, incompleteDescriptionsAreRefused)
{
    // The gaps in turn: no common element, no w, w without a type, w without a value, no z, y
    // without a type, and an empty z. The rest of each description is complete, so the refusal can
    // be put down to that one gap.
    const char* cases[] = {
        "<widget/>",
        "<widget><common><h type=\"0\">1</h><x type=\"0\">1</x><y type=\"0\">1</y><z>1</z></common></widget>",
        "<widget><common><w>1</w><h type=\"0\">1</h><x type=\"0\">1</x><y type=\"0\">1</y><z>1</z></common></widget>",
        "<widget><common><w type=\"0\"/><h type=\"0\">1</h><x type=\"0\">1</x><y "
        "type=\"0\">1</y><z>1</z></common></widget>",
        "<widget><common><w type=\"0\">1</w><h type=\"0\">1</h><x type=\"0\">1</x><y "
        "type=\"0\">1</y></common></widget>",
        "<widget><common><w type=\"0\">1</w><h type=\"0\">1</h><x type=\"0\">1</x><y>1</y><z>1</z></common></widget>",
        "<widget><common><w type=\"0\">1</w><h type=\"0\">1</h><x type=\"0\">1</x><y "
        "type=\"0\">1</y><z/></common></widget>",
    };
    for (const char* xml : cases) {
        // A new object for each case, so that values read from one description cannot fill a gap
        // in the next.
        plainObject object;
        EXPECT_EQ(parse(object, xml), -1) << xml;
    }
    plainObject ok;
    EXPECT_EQ(parse(ok, description(PLAIN_COMMON)), 0);
    EXPECT_EQ(ok.width, 40);
    EXPECT_EQ(ok.x, 5);
}

TEST(voraDrawObject, rootCommonAndGraphicsFieldsAreRead)
{
    plainObject object;
    std::string xml = description(
        "<w type=\"1\">0.5</w><h type=\"0\">20</h><x type=\"2\" margin=\"7\">1</x><y type=\"1\">0.25</y>"
        "<z offset=\"0.25\">0</z><scale>1.5</scale><parentBounds x=\"10\" y=\"20\" w=\"300\" h=\"200\"/>",
        "<graphics><fontColor>16711935</fontColor><backgroundColor>65280</backgroundColor><alpha>99</alpha>"
        "</graphics>",
        " delayDraw=\"1\" isVisible=\"0\" isSlideHidden=\"3\" displayID=\"2\" parentID=\"9\" parentOrder=\"4\""
        " drawOrder=\"0\" displayScale=\"2.5\" widgetType=\"button\"");
    ASSERT_EQ(parse(object, xml), 0);
    EXPECT_TRUE(object.delayDraw);
    EXPECT_FALSE(object.isVisible);
    // The attribute holds 3: a number other than 0 counts as true, not just 1.
    EXPECT_TRUE(object.isSlideHidden);
    EXPECT_EQ(object.displayID, 2);
    EXPECT_EQ(object.parentID, 9);
    EXPECT_EQ(object.parentOrder, 4);
    EXPECT_EQ(object.drawOrder, 0);
    EXPECT_FLOAT_EQ(object.displayScale, 2.5f);
    EXPECT_EQ(object.widthType, 1);
    EXPECT_FLOAT_EQ(object.relW, 0.5f);
    EXPECT_EQ(object.xType, 2);
    // The type decides where the number goes. With type 2 it is an alignment code, with type 1 a
    // fraction of the parent, as for relY below.
    EXPECT_EQ(object.xAlignment, 1);
    EXPECT_EQ(object.xMargin, 7);
    EXPECT_FLOAT_EQ(object.relY, 0.25f);
    EXPECT_FLOAT_EQ(object.drawZ, -0.75f);
    EXPECT_FLOAT_EQ(object.scale, 1.5f);
    EXPECT_EQ(object.parentBounds.width, 300);
    EXPECT_FLOAT_EQ(object.parentBounds.right, 310.0f);
    // Colours are one decimal number holding red, green and blue from high byte to low. 16711935
    // is 0xFF00FF, so red and blue are 255 and green is 0; 65280 is 0x00FF00, pure green.
    EXPECT_EQ(object.fontColor.r, 255);
    EXPECT_EQ(object.fontColor.g, 0);
    EXPECT_EQ(object.fontColor.b, 255);
    EXPECT_EQ(object.backgroundColor.g, 255);
    EXPECT_EQ(object.alpha, 99);
    // An alpha given in the graphics element takes effect at once, without a call of showObject().
    EXPECT_EQ(object.currentAlpha, 99);
}

TEST(voraDrawObject, zTextAndOffsetGiveTheDrawDepth)
{
    struct {
        const char* z;
        float depth;
        float expected;
    } cases[] = {{"<z offset=\"0.25\">0</z>", 3, -0.75f},
                 {"<z offset=\"0.25\">2</z>", 3, -9998.75f},
                 {"<z offset=\"0.25\">1</z>", 3, -3.25f}};
    for (auto& c : cases) {
        plainObject object;
        std::string common =
            std::string("<w type=\"0\">1</w><h type=\"0\">1</h><x type=\"0\">1</x><y type=\"0\">1</y>") + c.z;
        ASSERT_EQ(parse(object, description(common)), 0);
        // Only the object with z text 1 is given the window's depth: 3 and the offset 0.25 make
        // -3.25. The texts 0 and 2 must have their final depth from parsing alone, -1 + 0.25 and
        // -9999 + 0.25.
        if (std::string(c.z).find(">1<") != std::string::npos)
            object.updateParentDepth(c.depth);
        EXPECT_FLOAT_EQ(object.drawZ, c.expected) << c.z;
    }
}

TEST(voraDrawObject, alignmentCodesPlaceTheObjectAgainstItsParent)
{
    // Window at (100, 200), 400 x 300; object 40 x 20; x margin 3, y margin 2.
    struct {
        // With type 2, code 0 centres the object. For x, 1 and 2 are inside the left and right
        // edges, 5 and 6 outside them. For y, 3 and 4 are inside the bottom and top, 7 and 8
        // outside. A code of the other axis, as in the row with 3 and 1, gives the parent's origin
        // without a margin. Type 1 adds a fraction of the parent's size to its origin (100 + 0.25
        // * 400 = 200), and type 0 is taken as it is.
        int xType;
        const char* xText;
        int yType;
        const char* yText;
        // A slide-hidden object moves just past the edge it is aligned to, with a gap of one pixel
        // in place of the margin: 100 - 40 - 1 = 59 for the left edge.
        bool slideHidden;
        int x, y;
    } cases[] = {
        {2, "0", 2, "0", false, 100 + 200 - 20, 200 + 150 - 10},
        {2, "1", 2, "3", false, 103, 500 - 20 - 2},
        {2, "2", 2, "4", false, 500 - 40 - 3, 202},
        {2, "5", 2, "7", false, 100 - 40 - 3, 502},
        {2, "6", 2, "8", false, 503, 200 - 20 - 2},
        {2, "1", 2, "3", true, 100 - 40 - 1, 501},
        {2, "2", 2, "4", true, 501, 200 - 20 - 1},
        {2, "3", 2, "1", false, 100, 200},
        {1, "0.25", 1, "0.5", false, 200, 350},
        {0, "17", 0, "19", false, 17, 19},
    };
    for (auto& c : cases) {
        plainObject object;
        std::string root = c.slideHidden ? " isSlideHidden=\"1\"" : "";
        ASSERT_EQ(parse(object, description(positioned(c.xType, c.xText, c.yType, c.yText), "", root)), 0);
        object.updateParentBounds(100, 200, 400, 300, (voraRotation)0);
        EXPECT_EQ(object.x, c.x) << c.xType << " " << c.xText << " / " << c.yType << " " << c.yText;
        EXPECT_EQ(object.y, c.y) << c.xType << " " << c.xText << " / " << c.yType << " " << c.yText;
        // The right edge is stored on its own, so it has to be brought up to date whenever x or
        // the width changes.
        EXPECT_FLOAT_EQ(object.right, (float)(c.x + 40));
    }
}

TEST(voraDrawObject, sizesFollowTheirTypeAndScale)
{
    plainObject relative;
    ASSERT_EQ(parse(relative, description("<w type=\"1\">0.25</w><h type=\"1\">0.1</h><x type=\"0\">0</x>"
                                          "<y type=\"0\">0</y><z>1</z><scale>3</scale>")),
              0);
    relative.updateParentBounds(0, 0, 401, 300, (voraRotation)0);
    // A quarter of 401 is 100.25, which is cut to 100. The scale of 3 plays no part, since a
    // relative size follows the window alone.
    EXPECT_EQ(relative.width, 100);
    EXPECT_EQ(relative.height, 30);
    // Message 1006 changes only the absolute size of a relatively sized object.
    char setSize[] = "1 1006 7 9";
    // The same buffer is sent again to the second object below, so parsing must leave the text
    // unchanged.
    relative.parseCommonMessage(setSize);
    EXPECT_EQ(relative.absW, 7);
    EXPECT_EQ(relative.width, 100);

    plainObject absolute;
    ASSERT_EQ(parse(absolute, description("<w type=\"0\">10</w><h type=\"0\">20</h><x type=\"0\">0</x>"
                                          "<y type=\"0\">0</y><z>1</z><scale>1.5</scale>")),
              0);
    absolute.updateParentBounds(0, 0, 400, 300, (voraRotation)0);
    EXPECT_EQ(absolute.width, 15);
    EXPECT_EQ(absolute.height, 30);
    absolute.parseCommonMessage(setSize);
    // The new absolute width is scaled and then cut: 7 * 1.5 = 10.5 gives 10.
    EXPECT_EQ(absolute.width, 10);
    char setPos[] = "1 1007 11 12";
    absolute.parseCommonMessage(setPos);
    EXPECT_EQ(absolute.x, 11);
    EXPECT_EQ(absolute.y, 12);
}

TEST(voraDrawObject, hugeValuesFromOutsideStayWithinIntegerRange)
{
    plainObject object;
    // Converting a float that is too large, or not a number, to int is undefined in C++, and so is
    // overflow in int sums. These values drive both: 1e30 times the window width, a height beyond
    // 32 bits, a margin at the top of the int range and a huge scale.
    ASSERT_EQ(parse(object, description("<w type=\"1\">1e30</w><h type=\"0\">99999999999</h>"
                                        "<x type=\"1\">nan</x><y type=\"2\" margin=\"2147483647\">8</y><z>1</z>"
                                        "<scale>1e38</scale>")),
              0);
    object.updateParentBounds(2147483647, 2147483647, 2147483647, 2147483647, (voraRotation)0);
    char line[] = "1 1006 2147483647 -2147483648";
    object.parseCommonMessage(line);
    // Width is checked from above and height from below, because the message has just set the
    // height to the lowest int while the width stays relative.
    EXPECT_LE(object.width, 1 << 24);
    EXPECT_GE(object.height, -(1 << 24));
}

TEST(voraDrawObject, labelsSizeTheObjectAroundTheirText)
{
    VORA_REQUIRE_DISPLAY();
    voraDrawObject::initFonts();
    struct {
        // Font size times scale gives the point size, held between 8 and 200: 10 * 1.5 is 15, 4
        // rises to 8 and 300 falls to 200.
        int fontSize;
        float scale;
        int pointSize;
    } cases[] = {{10, 1.5f, 15}, {4, 1.0f, 8}, {300, 1.0f, 200}};
    for (auto& c : cases) {
        plainObject object;
        std::string common = "<w type=\"0\">1</w><h type=\"0\">1</h><x type=\"0\">0</x><y type=\"0\">0</y><z>1</z>"
                             "<scale>" +
                             std::to_string(c.scale) + "</scale>";
        std::string specific =
            "<specific><label fontSize=\"" + std::to_string(c.fontSize) + "\">Wall AB</label></specific>";
        ASSERT_EQ(parse(object, description(common, specific)), 0);
        object.updateParentBounds(0, 0, 1000, 1000, (voraRotation)0);
        SDL_Rect text;
        // The expected text size is measured with the same font, so the test does not depend on
        // the glyph widths of one font file.
        voraDrawObject::getFont(c.pointSize)->textSize("Wall AB", &text);
        // Padding has the lower limit of 8 but not the upper one. At size 300 the glyphs are drawn
        // at 200 points, yet the width grows by 0.8 * 300 = 240 and the height by 120.
        int padSize = (int)(c.fontSize * c.scale) < 8 ? 8 : (int)(c.fontSize * c.scale);
        EXPECT_EQ(object.width, (int)(0.8 * padSize) + text.w) << c.fontSize;
        EXPECT_EQ(object.height, (int)(0.4 * padSize) + text.h) << c.fontSize;
        // Comparing pointers works because getFont() hands back the same font object for the same
        // size.
        EXPECT_EQ(object.currentFont, voraDrawObject::getFont(c.pointSize));
        EXPECT_EQ(object.fontX, (int)(padSize * 0.4));
    }
}

TEST(voraDrawObject, tooltipWidthIsMeasuredOnceWhenRead)
{
    VORA_REQUIRE_DISPLAY();
    voraDrawObject::initFonts();
    plainObject object;
    ASSERT_EQ(parse(object, description(PLAIN_COMMON, "<specific><tooltip fontSize=\"20\" relativeTooltipSize=\"0.5\">"
                                                      "Tip</tooltip></specific>")),
              0);
    SDL_Rect text;
    voraDrawObject::getFont(20)->textSize("Tip", &text);
    EXPECT_EQ(object.tooltipWidth, text.w);
    EXPECT_GT(object.tooltipWidth, 0);
    object.widgetID = 3;
    object.updateParentBounds(0, 0, 100, 100, (voraRotation)0);
    // The relative tooltip size 0.5 of a window of 100 gives 50, yet the width stays as measured
    // at font size 20 and is not taken again.
    EXPECT_EQ(object.tooltipSize, 50);
    EXPECT_EQ(object.tooltipWidth, text.w);
}

TEST(voraDrawObject, commonMessagesChangeTheirFields)
{
    plainObject object;
    ASSERT_EQ(parse(object, description(positioned(2, "1", 0, "0"), "", " isSlideHidden=\"1\"")), 0);
    object.updateParentBounds(100, 200, 400, 300, (voraRotation)0);
    EXPECT_EQ(object.x, 100 - 40 - 1);
    char slide[] = "4 1004 0";
    object.parseCommonMessage(slide);
    // Clearing the slide state moves the object back at once, without new bounds: left edge 100
    // plus margin 3.
    EXPECT_EQ(object.x, 103);
    // The four numbers are left, right, top and bottom, not a corner followed by a size.
    char marker[] = "4 1002 1 2 3 4";
    object.parseCommonMessage(marker);
    EXPECT_TRUE(object.markerVisible);
    EXPECT_FLOAT_EQ(object.markerRect.left, 1);
    EXPECT_FLOAT_EQ(object.markerRect.right, 2);
    EXPECT_FLOAT_EQ(object.markerRect.top, 3);
    EXPECT_FLOAT_EQ(object.markerRect.bottom, 4);
    char select[] = "4 1005 1";
    object.parseCommonMessage(select);
    EXPECT_TRUE(object.isSelected);
    char scale[] = "4 1003 2";
    object.parseCommonMessage(scale);
    EXPECT_EQ(object.width, 80);
    // The font size comes first, and the whole rest of the line is the label, spaces included.
    char label[] = "4 1001 12 two words";
    object.parseCommonMessage(label);
    EXPECT_EQ(object.fontSize, 12);
    EXPECT_EQ(object.labelText, "two words");
    // Unknown codes and missing arguments change nothing.
    char unknown[] = "4 1500 9 9";
    char bare[] = "4 1006";
    object.parseCommonMessage(unknown);
    object.parseCommonMessage(bare);
    EXPECT_EQ(object.absW, 40);
}

TEST(voraDrawObject, showingRestoresOpacityAndHidingClearsIt)
{
    plainObject object;
    ASSERT_EQ(parse(object, description(PLAIN_COMMON)), 0);
    EXPECT_EQ(object.currentAlpha, 0);  // no graphics element: transparent until shown
    object.showObject(true, true);
    // The description named no alpha, so showing brings in the default of 200.
    EXPECT_EQ(object.currentAlpha, 200);
    object.showObject(false, true);
    EXPECT_EQ(object.currentAlpha, 0);
    EXPECT_FALSE(object.isVisible);
    object.redraw(true);
    EXPECT_EQ(object.draws, 0);
    object.showObject(true, true);
    object.redraw(true);
    EXPECT_EQ(object.draws, 1);
    // A widget of an application waits for its window's bounds.
    object.widgetID = 2;
    // The two draws before this were allowed without a call of updateParentBounds(), because the
    // object had no widget number yet.
    object.hasParentBounds = false;
    object.redraw(true);
    EXPECT_EQ(object.draws, 1);
}

TEST(voraDrawObject, selectedFramePulsesBetween120And255OncePerUpdate)
{
    plainObject frame;
    frame.objectType = "app";
    frame.isSelected = true;
    // The pulse state is static, so earlier tests may have moved it; it is set here to a known
    // start. It rises by 7 per step, 19 steps reaching 253, and the next is held at 255 and turns
    // the direction round. On the way down 122 is held at 120, so a full cycle takes 40 steps, and
    // the 42 rounds run into the next one.
    voraDrawObject::selLineWidth = 120;
    voraDrawObject::selPulseDir = 7;
    std::vector<int> seen;
    double now = frame.lastUpdate;
    for (int i = 0; i < 42; i++) {
        now += 60000;
        frame.update(now);
        frame.update(now + 60000 * 0.5);  // too soon: no step
        seen.push_back(voraDrawObject::selLineWidth);
        // Stands in for the manager's update(), which clears the flag after a round. Left set, it
        // would stop the pulse after its first step.
        voraDrawObject::selUpdated = false;
    }
    EXPECT_EQ(seen[0], 127);
    EXPECT_EQ(seen[18], 253);
    EXPECT_EQ(seen[19], 255);
    EXPECT_EQ(seen[20], 248);
    EXPECT_EQ(seen[38], 122);
    EXPECT_EQ(seen[39], 120);
    EXPECT_EQ(seen[40], 127);
}
