// Widget overlays: button images and states, menus opened and highlighted, sizers and
// panels around their children, thumbnails growing and shrinking, rated frames, and
// widgets drawn where their alignment puts them over their window.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include "glslUtil.h"
#include "overlayButton.h"
#include "overlayMenu.h"
#include "overlayPanel.h"
#include "overlaySizer.h"
#include "overlaySplitter.h"
#include "overlayThumbnail.h"
#include "widgetTestSupport.h"

using overlayTest::description;

namespace
{
// Gives each test a draw manager with application window 5 laid over the whole 256 x 256 test
// window, so window coordinates equal pixel coordinates. Tests add widgets from XML text, send
// them message lines, draw with drawAll and look at single pixels with at(), or read the widget's
// fields directly.
class widgetOverlays : public overlayTest::overlayFixture
{
  protected:
    void SetUp() override
    {
        overlayFixture::SetUp();
        // The skip in the base class only leaves the base SetUp. Without this check the lines
        // below would run with no manager and possibly no installation directory.
        if (IsSkipped())
            return;
        // Has the bytes of the default image under another name, so a button using it shows
        // something but holds a texture id of its own.
        displayTest::writeFile("images/up.png", overlayTest::defaultButtonImage());
        draw->updateAppBounds(5, 0, 0, 256, 256, (voraRotation)0);
    }
    // Reads the back buffer, y counted from the bottom. drawAll clears to black first, so 0 means
    // nothing visible was drawn there.
    uint32_t at(int x, int y) { return displayTest::readPixel(x, y); }
};

const char* const UP_IMAGE = "<up format=\"1\">images/up.png</up>";
}  // namespace

// Checks which texture a button falls back on when images are left out, then walks a toggle button
// through press, release and hover messages.
TEST_F(widgetOverlays, buttonImagesAndStates)
{
    overlayButton* plain = add<overlayButton>(1, "button", 1, 5, description(10, 10, 64, 32));
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(overlayButton::default_tex, 0u);
    EXPECT_EQ(plain->currentTexture, overlayButton::default_tex);
    EXPECT_EQ(plain->overTexture, overlayButton::default_tex);
    drawAll();
    EXPECT_NE(at(40, 25), 0u);  // the default image is drawn

    overlayButton* onlyUp = add<overlayButton>(2, "button", 2, 5, description(100, 10, 64, 32, "", "", UP_IMAGE));
    ASSERT_NE(onlyUp, nullptr);
    EXPECT_NE(onlyUp->upTexture, overlayButton::default_tex);
    // Only an up image is given, so the down and over states reuse it instead of the default.
    EXPECT_EQ(onlyUp->downTexture, onlyUp->upTexture);
    EXPECT_EQ(onlyUp->overTexture, onlyUp->upTexture);

    std::string toggleXml = description(10, 100, 64, 32, "", "<toggle/>", UP_IMAGE);
    overlayButton* toggle = add<overlayButton>(3, "button", 3, 5, toggleXml);
    ASSERT_NE(toggle, nullptr);
    EXPECT_TRUE(toggle->toggle);
    toggle->downTexture = 77;  // tells the images apart without loading a second one
    // Differs from the 255 in the description, so the steps can tell a restored alpha from the
    // opaque one used while hovering.
    toggle->alpha = 120;
    // The steps run in order and each starts from the state the one before left. The third number
    // of a line is the event: 0 press, 1 release, 2 over, 3 gone. The 9 names no known event and
    // must change nothing. The hover after the release still shows 77 although isDown is false.
    const struct {
        const char* line;
        GLuint shown;
        int opacity;
        bool down;
    } steps[] = {
        {"3 0 0", 77, 120, true},  // pressed
        {"3 0 2", 77, 255, true},  // over: a toggle shows its pressed image, opaque
        {"3 0 3", 77, 120, true},  // gone: back to the remembered image and alpha
        {"3 0 1", toggle->upTexture, 120, false},
        {"3 0 2", 77, 255, false},
        {"3 0 3", toggle->upTexture, 120, false},
        {"3 0 9", toggle->upTexture, 120, false},
    };
    toggle->currentAlpha = 120;
    for (const auto& s : steps) {
        message(s.line);
        EXPECT_EQ(toggle->currentTexture, s.shown) << s.line;
        EXPECT_EQ(toggle->currentAlpha, s.opacity) << s.line;
        EXPECT_EQ(toggle->isDown, s.down) << s.line;
    }
    // Takes the made-up id 77 out again, so the button does not end the test holding a texture
    // that was never loaded.
    toggle->downTexture = toggle->upTexture;
}

TEST_F(widgetOverlays, widgetsAreDrawnWhereTheirAlignmentPutsThem)
{
    // A quarter-size button at the window's top right, inside its edges with margins of 8.
    std::string xml = "<widget><common><w type=\"1\">0.25</w><h type=\"1\">0.125</h><x type=\"2\" margin=\"8\">2</x>"
                      "<y type=\"2\" margin=\"8\">3</y><z>1</z></common><graphics><alpha>255</alpha></graphics>"
                      "<specific/></widget>";
    overlayButton* corner = add<overlayButton>(1, "button", 1, 5, xml);
    ASSERT_NE(corner, nullptr);
    // The width is 0.25 * 256 = 64, so x is 256 - 64 - 8 = 184. The height is 0.125 * 256 = 32,
    // which puts y at 216.
    EXPECT_EQ(corner->x, 256 - 64 - 8);
    EXPECT_EQ(corner->y, 256 - 32 - 8);
    drawAll();
    // (216, 232) lies inside the button, which covers 184 to 248 and 216 to 248. The mirrored
    // point at the lower left must stay black.
    EXPECT_NE(at(256 - 40, 256 - 24), 0u);
    EXPECT_EQ(at(40, 24), 0u);

    // The window moves: the button follows.
    draw->updateAppBounds(5, 0, 0, 128, 128, (voraRotation)0);
    // Size and place are worked out again from the fractions: the width is now 0.25 * 128 = 32
    // while the margin stays 8 pixels, giving x 88.
    EXPECT_EQ(corner->x, 128 - 32 - 8);
    drawAll();
    EXPECT_EQ(at(256 - 40, 256 - 24), 0u);
    EXPECT_NE(at(128 - 24, 128 - 12), 0u);
}

// Opens menus with message 10, highlights with 12 and closes with 11. Rows are placed by entry id,
// while the highlight message takes the position in the list.
TEST_F(widgetOverlays, menuRowsAndHighlightFollowEntryIds)
{
    const char* entries =
        "<menu><item id=\"0\">Open</item><item id=\"1\">Save</item><item id=\"2\">Close</item></menu>";
    overlayMenu* files = add<overlayMenu>(1, "menu", 1, 5, description(0, 0, 40, 20, "", entries));
    ASSERT_NE(files, nullptr);
    ASSERT_EQ(files->menuEntries.size(), 3u);
    // The four numbers after the 10 are the left, right, top and bottom of the list area. The
    // height of 150 is shared by three entries, so each row is 50 high and entry i starts at 400 -
    // 50 * (i + 1).
    message("1 10 100 300 400 250");
    EXPECT_EQ(files->isClosed, 0);
    const int rows[3] = {350, 300, 250};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(files->menuEntries[i]->y, rows[i]);
        EXPECT_EQ(files->menuEntries[i]->height, 50);
        EXPECT_EQ(files->menuEntries[i]->width, 200);
        EXPECT_EQ(files->menuEntries[i]->x, 100);
    }

    // Entries listed out of id order: the highlight lies on the row its entry was placed in.
    const char* reversed = "<menu><item id=\"2\">C</item><item id=\"1\">B</item><item id=\"0\">A</item></menu>";
    overlayMenu* back = add<overlayMenu>(2, "menu", 2, 5, description(0, 0, 40, 20, "", reversed));
    ASSERT_NE(back, nullptr);
    // One text carries two messages, one on each line. The list covers x 10 to 210 and y 50 to
    // 200.
    message("2 10 10 210 200 50\n2 12 0");
    // The first listed entry has id 2, so it takes the third row from the top: 200 - 3 * 50 = 50.
    EXPECT_EQ(back->menuEntries[0]->y, 50);
    drawAll();
    // The shift binds before the mask, so this is the red channel; 0.3 * 255 is about 76.
    EXPECT_NEAR((int)(at(200, 75) >> 16 & 255), 76, 3);  // row of id 2, at 0.3 white
    EXPECT_EQ(at(200, 175), 0u);
    message("2 12 5");
    drawAll();
    EXPECT_EQ(at(200, 75), 0u);  // an index that names no entry highlights nothing
    // Closing must also drop the highlight that was just set on row 1, so that a later opening
    // starts without one.
    message("2 12 1\n2 11");
    EXPECT_EQ(back->highlighted, -1);
    drawAll();
    EXPECT_EQ(at(200, 125), 0u);  // closed

    // A menu without entries and a list area upside down place nothing.
    overlayMenu* empty = add<overlayMenu>(3, "menu", 3, 5, description(0, 0, 40, 20, "", "<menu/>"));
    ASSERT_NE(empty, nullptr);
    // Opening must cope with zero entries to share the height among, and the menu still counts as
    // open.
    message("3 10 0 100 100 0");
    EXPECT_EQ(empty->isClosed, 0);
    // Here the top is 0 and the bottom 100, so the request is refused and the menu stays closed
    // from the earlier message 11.
    message("2 10 0 100 0 100");
    EXPECT_EQ(back->isClosed, 1);
    EXPECT_EQ(GLprintError("test_widget_overlays", __LINE__), 0);
}

// A sizer lays its children out in a row and takes its size from them; a panel does so only along
// the axes its fit element turns on.
TEST_F(widgetOverlays, sizerAndPanelTakeTheSizeOfTheirChildren)
{
    overlaySizer* row = add<overlaySizer>(1, "sizer", 1, 5, description(20, 20, 0, 0, "", "<sizer direction=\"0\"/>"));
    ASSERT_NE(row, nullptr);
    ASSERT_NE(add<overlayButton>(2, "button", 2, 5,
                                 "<widget parentID=\"1\" parentOrder=\"0\"><common><w type=\"0\">40</w><h type=\"0\">"
                                 "30</h><x type=\"0\">0</x><y type=\"2\" margin=\"0\">4</y><z>1</z></common>"
                                 "<specific/></widget>"),
              nullptr);
    std::string second = description(0, 0, 60, 10, " parentID=\"1\" parentOrder=\"1\"");
    overlayButton* right = add<overlayButton>(3, "button", 3, 5, second);
    ASSERT_NE(right, nullptr);
    voraDrawObject* left = draw->getDrawObject(2);
    // The margins are set directly on the objects, past the messages, so the row has to be
    // refreshed by hand.
    left->xMargin = 5;
    right->xMargin = 10;
    row->refresh();
    // 5 + 40 + 10 + 60 = 115 across; the height is that of the taller child, 30 against 10.
    EXPECT_EQ(row->width, 115);
    EXPECT_EQ(row->height, 30);
    EXPECT_EQ(left->x, 25);
    // The row starts at 20, the left child with its margin takes 45, and the right child's own
    // margin adds 10.
    EXPECT_EQ(right->x, 20 + 45 + 10);
    std::string slide = "2 1004 1";
    draw->forwardObjectMessage(&slide[0]);
    // Message 1004 with 1 takes the left child out of the row: its 45 pixels go, leaving 10 + 60,
    // and the right child moves up to 20 + 10.
    EXPECT_EQ(row->width, 70);
    EXPECT_EQ(right->x, 30);

    overlayPanel* box = add<overlayPanel>(
        10, "panel", 10, 5,
        description(0, 0, 10, 10, "", "<fit width=\"1\" height=\"0\"/>", "<backgroundColor>255</backgroundColor>"));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(add<overlayButton>(11, "button", 11, 5, description(0, 0, 40, 5, " parentID=\"10\" parentOrder=\"0\"")),
              nullptr);
    ASSERT_NE(add<overlayButton>(12, "button", 12, 5, description(0, 0, 60, 5, " parentID=\"10\" parentOrder=\"1\"")),
              nullptr);
    // The width is fitted to 40 + 60. The height is not fitted and keeps the 10 of the
    // description.
    EXPECT_EQ(box->width, 100);
    EXPECT_EQ(box->height, 10);

    // A curtain of another direction leaves the plain background.
    message("10 2 2 0.5");
    EXPECT_TRUE(box->curtainOn);
    // Only the panel is drawn, not its buttons, so the pixel shows the panel's background: 255 is
    // pure blue.
    displayTest::beginFrame();
    box->draw();
    EXPECT_EQ(at(90, 2), 0x0000ffu);
    message("10 1 150 150");
    EXPECT_EQ(box->x, 150);
    EXPECT_EQ(box->xType, 0);
}

// Hovering enlarges the thumbnail about its centre, leaving starts a timed shrink, and dragging
// moves it.
TEST_F(widgetOverlays, thumbnailGrowsAroundItsCentreAndShrinksBack)
{
    overlayThumbnail* thumb = add<overlayThumbnail>(
        1, "thumbnail", 1, 5, description(10, 20, 100, 80, "", "<thumbnail scaleMultiplier=\"1.4\"/>"));
    ASSERT_NE(thumb, nullptr);
    message("1 0 2");
    EXPECT_TRUE(thumb->delayDraw);
    drawAll();
    // 140 x 112 with its lower left corner at (-10, 4).
    EXPECT_NE(at(128, 114), 0u);
    // The enlarged thumbnail spans x -10 to 130 and y 4 to 116, so this point lies just past its
    // right edge and (2, 2) just below it.
    EXPECT_EQ(at(132, 114), 0u);
    EXPECT_NE(at(2, 6), 0u);
    EXPECT_EQ(at(2, 2), 0u);

    message("1 0 3 1");
    EXPECT_FALSE(thumb->delayDraw);
    EXPECT_TRUE(thumb->shrinking);
    // Times are made up from the last update, so the test need not wait. Each step of just over
    // 100000 takes 0.2 off the scale: 1.4, 1.2, 1.0.
    double now = thumb->lastUpdate;
    const float expected[] = {1.2f, 1.0f};
    for (float scale : expected) {
        now += 100001;
        thumb->update(now);
        EXPECT_NEAR(thumb->currentScale, scale, 1e-4) << scale;
    }
    EXPECT_FALSE(thumb->shrinking);

    message("1 1 40 50");
    EXPECT_EQ(thumb->state, overlayThumbnail::STATE_DRAGGED);
    EXPECT_TRUE(thumb->delayDraw);
    drawAll();
    // The undragged rectangle ends at x 110 and y 100, so something drawn here shows that the
    // thumbnail has moved.
    EXPECT_NE(at(135, 125), 0u);  // follows the drag point
}

TEST_F(widgetOverlays, ratedThumbnailFrames)
{
    std::string rated = "<kessalineThumbnail rating=\"3\"/>";
    overlayKessalineThumbnail* thumb =
        add<overlayKessalineThumbnail>(1, "kessalineThumbnail", 1, 5, description(50, 50, 100, 80, "", rated));
    ASSERT_NE(thumb, nullptr);
    // The first case sends nothing and shows the rating of 3 from the description. Message 2 then
    // sets a new rating, and 0 draws no frame.
    const struct {
        const char* line;
        uint32_t frame;
    } cases[] = {{nullptr, 0x788700}, {"1 2 0", 0}, {"1 2 9", 0xff0000}, {"1 2 1", 0x00ff00}};
    for (const auto& c : cases) {
        if (c.line)
            message(c.line);
        drawAll();
        // The thumbnail starts at x 50, so a point five pixels to its left can only be coloured by
        // the frame.
        EXPECT_EQ(at(45, 90), c.frame) << (c.line ? c.line : "initial");
    }

    // Without its own element the kind keeps its defaults, whatever else the description says.
    overlayKessalineThumbnail* plain = add<overlayKessalineThumbnail>(
        2, "kessalineThumbnail", 2, 5,
        description(0, 0, 10, 10, "", "<thumbnail scaleMultiplier=\"2\" drawOutline=\"1\"/><toggle/>"));
    ASSERT_NE(plain, nullptr);
    EXPECT_FLOAT_EQ(plain->scaleMultiplier, 1.4f);
    EXPECT_FALSE(plain->outlineOn);
    EXPECT_FALSE(plain->toggle);
}

TEST_F(widgetOverlays, splitterBarIsCentredOnItsLine)
{
    displayTest::writeFile("images/bar.png", overlayTest::defaultButtonImage());
    // With widget and window -1 the bar belongs to no window and is drawn by the free passes of
    // drawAll.
    overlaySplitter* bar = add<overlaySplitter>(
        1, "splitter", -1, -1,
        description(100, 20, 10, 200, "", "<splitter scaleMultiplier=\"3\" direction=\"1\" buffer=\"20\"/>",
                    "<image format=\"1\">images/bar.png</image>"));
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(bar->splitterTexture, 0u);
    drawAll();
    // The bar covers x 95 to 105. If it started at its x instead, 98 would be black and 108
    // covered.
    EXPECT_NE(at(98, 120), 0u);
    EXPECT_EQ(at(108, 120), 0u);  // 10 wide, centred on x 100
    EXPECT_EQ(at(100, 25), 0u);   // shortened by half the buffer at each end
    message("1 0 0 20");
    EXPECT_TRUE(bar->delayDraw);
    drawAll();
    // Three times 10 is 30, so the active bar covers x 85 to 115.
    EXPECT_NE(at(112, 120), 0u);  // widened three times while active
    message("1 0 1");
    EXPECT_FALSE(bar->delayDraw);
}

TEST_F(widgetOverlays, applicationDescriptionsAreReadAsWritten)
{
    // Texts as the application library writes them for a 1000 x 500 buffer.
    const std::string aligned =
        "<widget widgetType=\"button\" isGlobal=\"1\" drawOrder=\"1\" displayID=\"0\" parentID=\"-1\" "
        "parentOrder=\"-1\"><common><w type=\"1\">0.1</w><h type=\"1\">0.2</h><x type=\"2\" margin=\"4\">0</x>"
        "<y type=\"2\">4</y><z offset=\"-0.2\">1</z></common><events /><specific><label fontSize=\"25\" "
        "relativeFontSize=\"0.05\" labelAlignment=\"1\">Go</label></specific><graphics><alpha>255</alpha>"
        "</graphics></widget>";
    const std::string files =
        "<widget widgetType=\"menu\" isGlobal=\"1\" drawOrder=\"1\" displayID=\"0\" parentID=\"-1\" "
        "parentOrder=\"-1\"><common><w type=\"1\">0.05</w><h type=\"1\">0.1</h><x type=\"1\">0.25</x>"
        "<y type=\"1\">0.2</y><z offset=\"-0.2\">1</z></common><events /><specific><menu>"
        "<menuItem id=\"0\">Open</menuItem><menuItem id=\"1\">Close</menuItem></menu></specific>"
        "<graphics /></widget>";
    // The window is smaller than the buffer the texts were written for, so the checks below hold
    // only if sizes come from the fractions.
    draw->updateAppBounds(5, 0, 0, 200, 100, (voraRotation)0);
    overlayButton* go = add<overlayButton>(1, "button", 1, 5, aligned);
    overlayMenu* list = add<overlayMenu>(2, "menu", 2, 5, files);
    ASSERT_NE(go, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(go->width, 20);
    EXPECT_EQ(go->height, 20);
    // Alignment value 0 centres the button: the middle of the 200 wide window less half its width
    // of 20. Value 4 for y puts it at the bottom edge.
    EXPECT_EQ(go->x, 100 - 10);
    EXPECT_EQ(go->y, 0);
    // The relative size wins over the written 25: 0.05 * 100 = 5.
    EXPECT_EQ(go->fontSize, 5);
    EXPECT_EQ(go->labelText, "Go");
    EXPECT_FLOAT_EQ(go->drawZ, 0.2f);  // window depth 0, offset -0.2
    EXPECT_EQ(list->x, 50);
    EXPECT_EQ(list->y, 20);
    // Entries are written as menuItem here and as item in the menu test above; both forms must be
    // read.
    ASSERT_EQ(list->menuEntries.size(), 2u);
    EXPECT_EQ(list->menuEntries[1]->labelText, "Close");
    EXPECT_EQ(list->menuEntries[1]->entryID, 1);
    drawAll();
    EXPECT_NE(at(100, 10), 0u);
    // The menu button is 10 x 10 at (50, 20), so this point is inside it, while (150, 60) is clear
    // of both widgets.
    EXPECT_NE(at(55, 25), 0u);
    EXPECT_EQ(at(150, 60), 0u);
}
