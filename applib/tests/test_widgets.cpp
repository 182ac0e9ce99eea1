// Application widgets: the descriptions they write byte for byte, image embedding, ids and
// trees of the registry, event dispatch to callbacks, and the messages 1200, 1202 and 1203
// that reach a loopback wall manager.
#include <gtest/gtest.h>

#include <tinyxml.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appUI.h"
#include "appWidgetKinds.h"
#include "tesk.h"
#include "teskTestConfig.h"
#include "teskTestPeers.h"
#include "voraMessage.h"
#include "voraTempDir.h"

namespace
{
// getXML hands over a new document, which the unique_ptr frees. Stream printing drops indentation
// and line breaks, so the result can be compared with a single literal, and the return copies the
// text out of the printer's buffer before the printer is destroyed.
std::string printed(appWidget& widget)
{
    std::unique_ptr<TiXmlDocument> doc(widget.getXML());
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    doc->Accept(&printer);
    return printer.CStr();
}

// The opening tag of a button without a parent: both parentID and parentOrder are -1. The wall
// tests reuse it to check what follows the header line of a sent description.
const char* const ROOT_BUTTON =
    "<widget widgetType=\"button\" isGlobal=\"1\" drawOrder=\"1\" displayID=\"0\" parentID=\"-1\" parentOrder=\"-1\">";
}  // namespace

TEST(widgetXml, DescriptionsAreWrittenByteForByte)
{
    // Sizes are written as fractions of the window: 100/1000 gives 0.1 and 100/500 gives 0.2. An
    // aligned coordinate has type 2 and holds the alignment's number instead of a position. Its
    // margin stays in plain units, and a margin of 0 is left out, as on y.
    button aligned;
    aligned.setSize(100, 100);
    aligned.align(ALIGN_CENTRE, ALIGN_BOTTOM_IN, 4, 0);
    aligned.normalizeCoords(1000, 500);

    // With no size set, the description still carries one: 0.05 of 1000 and 0.1 of 500 are both
    // 50. The same 50 gives the 0.5 seen below for windows of 100 by 100.
    label bare;
    bare.normalizeCoords(1000, 500);

    // The position is scaled like a size: 250/1000 is 0.25 and 100/500 is 0.2. Item ids count from
    // 0 in the order of adding, and an item needs no callback to be listed.
    menu files;
    files.addMenuItem("Open", nullptr);
    files.addMenuItem("Close", nullptr);
    files.setPos(250, 100);
    files.normalizeCoords(1000, 500);

    // Font sizes are relative to the window height: 25/500 is 0.05 and 10/500 is 0.02. Colours are
    // packed as red * 65536 + green * 256 + blue, so 255, 0, 0 becomes 16711680 and 37, 37, 37
    // becomes 2434341. Setting a callback lists its event even when the callback is null.
    button captioned;
    captioned.setLabel("Go", 25);
    captioned.setTooltip("Start", 10);
    captioned.setFontColor(255, 0, 0);
    captioned.setBackgroundColor(37, 37, 37);
    captioned.setAlpha(200);
    captioned.onDown(nullptr);
    captioned.onUp(nullptr);
    captioned.toggle = true;
    captioned.normalizeCoords(1000, 500);

    // These three check the parts that depend on the kind of widget. The panel's colour 1, 2, 3
    // packs to 65536 + 512 + 3 = 66051, and the rated thumbnail writes its own element ahead of
    // the one for a plain thumbnail.
    sizer row(0);
    row.normalizeCoords(100, 100);
    panel backing(1, 2, 3);
    backing.setFitWidth(false);
    backing.normalizeCoords(100, 100);
    kessalineThumbnail rated;
    rated.rating = 3;
    rated.normalizeCoords(100, 100);

    // Whole strings are compared, so the order of elements and attributes counts, and so do empty
    // elements such as <events />. The table only points at the widgets above, which have to stay
    // in scope until the loop is done.
    const struct {
        appWidget* widget;
        std::string expected;
    } cases[] = {
        {&aligned,
         std::string(ROOT_BUTTON) +
             "<common><w type=\"1\">0.1</w><h type=\"1\">0.2</h><x type=\"2\" margin=\"4\">0</x>"
             "<y type=\"2\">4</y><z offset=\"-0.2\">1</z></common><events /><specific /><graphics /></widget>"},
        {&bare, "<widget widgetType=\"label\" isGlobal=\"1\" drawOrder=\"1\" displayID=\"0\" parentID=\"-1\" "
                "parentOrder=\"-1\"><common><w type=\"1\">0.05</w><h type=\"1\">0.1</h><x type=\"1\">0</x>"
                "<y type=\"1\">0</y><z offset=\"-0.2\">1</z></common><events /><specific /><graphics /></widget>"},
        {&files, "<widget widgetType=\"menu\" isGlobal=\"1\" drawOrder=\"1\" displayID=\"0\" parentID=\"-1\" "
                 "parentOrder=\"-1\"><common><w type=\"1\">0.05</w><h type=\"1\">0.1</h><x type=\"1\">0.25</x>"
                 "<y type=\"1\">0.2</y><z offset=\"-0.2\">1</z></common><events /><specific><menu>"
                 "<menuItem id=\"0\">Open</menuItem><menuItem id=\"1\">Close</menuItem></menu></specific>"
                 "<graphics /></widget>"},
        {&captioned, std::string(ROOT_BUTTON) +
                         "<common><w type=\"1\">0.05</w><h type=\"1\">0.1</h><x type=\"1\">0</x><y type=\"1\">0</y>"
                         "<z offset=\"-0.2\">1</z></common><events><event>0</event><event>1</event></events>"
                         "<specific><label fontSize=\"25\" relativeFontSize=\"0.05\">Go</label>"
                         "<tooltip fontSize=\"10\" relativeTooltipSize=\"0.02\">Start</tooltip><toggle /></specific>"
                         "<graphics><fontColor>16711680</fontColor><backgroundColor>2434341</backgroundColor>"
                         "<alpha>200</alpha></graphics></widget>"},
        {&row, "<widget widgetType=\"sizer\" isGlobal=\"1\" drawOrder=\"1\" displayID=\"0\" parentID=\"-1\" "
               "parentOrder=\"-1\"><common><w type=\"1\">0.5</w><h type=\"1\">0.5</h><x type=\"1\">0</x>"
               "<y type=\"1\">0</y><z offset=\"-0.2\">1</z></common><events /><specific><sizer direction=\"0\" />"
               "</specific><graphics /></widget>"},
        {&backing, "<widget widgetType=\"panel\" isGlobal=\"1\" drawOrder=\"1\" displayID=\"0\" parentID=\"-1\" "
                   "parentOrder=\"-1\"><common><w type=\"1\">0.5</w><h type=\"1\">0.5</h><x type=\"1\">0</x>"
                   "<y type=\"1\">0</y><z offset=\"-0.2\">1</z></common><events /><specific>"
                   "<fit width=\"0\" height=\"1\" /></specific><graphics><backgroundColor>66051</backgroundColor>"
                   "</graphics></widget>"},
        {&rated, "<widget widgetType=\"kessalineThumbnail\" isGlobal=\"1\" drawOrder=\"1\" displayID=\"0\" "
                 "parentID=\"-1\" parentOrder=\"-1\"><common><w type=\"1\">0.5</w><h type=\"1\">0.5</h>"
                 "<x type=\"1\">0</x><y type=\"1\">0</y><z offset=\"-0.2\">1</z></common><events /><specific>"
                 "<kessalineThumbnail rating=\"3\" /><thumbnail scaleMultiplier=\"1.4\" /></specific><graphics />"
                 "</widget>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(printed(*c.widget), c.expected) << c.widget->widgetType;

    // A sized widget writes its label alignment.
    captioned.setSize(10, 10);
    // The description is built afresh from the widget's current state. The relative font size is
    // still 0.05, since only the widget's size has changed.
    EXPECT_NE(printed(captioned).find("<label fontSize=\"25\" relativeFontSize=\"0.05\" labelAlignment=\"1\">Go"),
              std::string::npos);
}

TEST(widgetXml, NumbersAndBase64)
{
    // Floats are written with at most six significant digits and no trailing zeros, so 1/30 ends
    // after 0.0333333 and 1.4f does not show its binary rounding error. Very small values switch
    // to an exponent.
    EXPECT_EQ(toString(1.4f), "1.4");
    EXPECT_EQ(toString(0.1f), "0.1");
    EXPECT_EQ(toString(1.0f / 30), "0.0333333");
    EXPECT_EQ(toString(-0.2f), "-0.2");
    EXPECT_EQ(toString(1e-7f), "1e-07");
    EXPECT_EQ(toString(-12), "-12");

    // One, two and three input bytes cover the endings with two, one and no padding characters.
    // The last case gives its length explicitly because it contains a zero byte, at which a plain
    // literal would be cut off; its high bytes would also expose signed arithmetic.
    const struct {
        std::string bytes, encoded;
    } cases[] = {
        {"", ""},        {"a", "YQ=="},         {"ab", "YWI="},
        {"abc", "YWJj"}, {"hello", "aGVsbG8="}, {std::string("\xff\xfe\xfd\x00\x01", 5), "//79AAE="},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
        EXPECT_EQ(
            voraEncodeBase64(reinterpret_cast<const unsigned char*>(cases[i].bytes.data()), cases[i].bytes.size()),
            cases[i].encoded)
            << i;
    // Long input stays on one line.
    std::string big(3000, 'q');
    // 3000 bytes are 1000 groups of three, each giving four characters, so exactly 4000 leaves no
    // room for padding or line breaks.
    std::string encoded = voraEncodeBase64(reinterpret_cast<const unsigned char*>(big.data()), big.size());
    EXPECT_EQ(encoded.size(), 4000u);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
}

// Supplies an install directory with image files, found through VORA_DIRECTORY. The contents are
// plain text, which is enough because embedding encodes the bytes without decoding a picture.
class widgetImages : public testing::Test
{
  protected:
    void SetUp() override
    {
        dir.write("images/five.png", "hello");
        dir.write("images/empty.png", "");
        setenv("VORA_DIRECTORY", dir.path().c_str(), 1);
    }
    // The environment belongs to the whole process, so the variable is cleared before other tests
    // run.
    void TearDown() override { unsetenv("VORA_DIRECTORY"); }
    voraTempDir dir;
};

TEST_F(widgetImages, FilesAreEmbeddedAndUnreadableOnesLeftOut)
{
    // An empty file and a missing one both give an empty string, so a caller cannot tell them
    // apart by the result.
    EXPECT_EQ(appWidget::getFileAsBase64("images/five.png"), "aGVsbG8=");
    EXPECT_EQ(appWidget::getFileAsBase64("images/empty.png"), "");
    EXPECT_EQ(appWidget::getFileAsBase64("images/missing.png"), "");
    // A file beyond the limit is refused before anything is read or allocated.
    std::string huge = dir.write("images/huge.png", "");
    // truncate extends the empty file to one byte over the limit, the smallest size that must be
    // refused, without the test having to write that much data.
    ASSERT_EQ(truncate(huge.c_str(), appWidget::MAX_IMAGE_FILE_BYTES + 1), 0);
    EXPECT_EQ(appWidget::getFileAsBase64("images/huge.png"), "");

    // Only the up image yields any data. The other two must leave no element at all, which is why
    // the search string includes both graphics tags.
    button pressed;
    pressed.upImage = "images/five.png";
    pressed.downImage = "images/empty.png";
    pressed.overImage = "images/missing.png";
    pressed.normalizeCoords(100, 100);
    std::string xml = printed(pressed);
    EXPECT_NE(xml.find("<graphics><up format=\"0\">aGVsbG8=</up></graphics>"), std::string::npos) << xml;

    icon picture;
    picture.image = "images/five.png";
    EXPECT_NE(printed(picture).find("<graphics><image format=\"0\">aGVsbG8=</image></graphics>"), std::string::npos);

    // The same widget now prints without its image, which shows that the file is looked up at each
    // getXML and not kept from the earlier call.
    unsetenv("VORA_DIRECTORY");
    EXPECT_NE(printed(picture).find("<graphics /></widget>"), std::string::npos);
}

// ---- registry without a wall

namespace
{
// Collects one line per callback, so that a test can check which callbacks ran, in what order and
// with what values.
struct eventLog {
    std::vector<std::string> calls;
};

// The tesk is never initialised here, so ids, trees and dispatch are exercised without a
// connection. Widgets passed to addWidget are created with new and are not deleted by the tests.
class widgetRegistry : public testing::Test
{
  protected:
    tesk app;
};
}  // namespace

TEST_F(widgetRegistry, IdsCountFromOneAndTreesGetParentFirst)
{
    auto* first = new label();
    auto* second = new icon();
    auto* third = new button();
    app.addWidget(first);
    app.addWidget(second);
    app.addWidget(third);
    EXPECT_EQ(first->widgetID, 1);
    EXPECT_EQ(second->widgetID, 2);
    EXPECT_EQ(third->widgetID, 3);

    // The tree is put together before it is registered. Adding the root then numbers it first and
    // its children after it, in the order they were added, so a child's parentID refers to an id
    // already given out. parentOrder counts from 0 within the parent.
    auto* row = new sizer(1);
    auto* left = new button();
    auto* right = new label();
    row->addChild(left);
    row->addChild(right);
    app.addWidget(row);
    EXPECT_EQ(row->widgetID, 4);
    EXPECT_EQ(left->widgetID, 5);
    EXPECT_EQ(right->widgetID, 6);
    EXPECT_EQ(left->parentOrder, 0);
    EXPECT_EQ(right->parentOrder, 1);
    EXPECT_EQ(left->parentID, 4);
    EXPECT_EQ(right->parentID, 4);

    // A child added to a registered parent is registered at once.
    auto* late = new icon();
    row->addChild(late);
    EXPECT_EQ(late->widgetID, 7);
    EXPECT_EQ(late->parentID, 4);
    EXPECT_EQ(late->parentOrder, 2);

    // Removal takes the children along; ids are not reused.
    app.removeWidget(row);
    // Seven widgets were registered; the row and its three children are gone, which leaves the
    // first three.
    EXPECT_EQ(app.ui->widgets.size(), 3u);
    auto* after = new label();
    app.addWidget(after);
    EXPECT_EQ(after->widgetID, 8);
}

TEST_F(widgetRegistry, EventsReachTheirCallbacks)
{
    eventLog log;
    auto* press = new button();
    // The callbacks hold a reference to the local log, so events may be dispatched only while this
    // test body is running.
    press->onDown([&](int event, button* b) { log.calls.push_back("down " + std::to_string(b->widgetID)); });
    press->onUp([&](int event, button* b) { log.calls.push_back("up " + std::to_string(event)); });
    auto* rated = new kessalineThumbnail();
    // The callback receives the base type and has to cast to read the rating. The cast holds
    // because it is set on a kessalineThumbnail, and the expected "rating 5" requires the new
    // value to be stored before the call.
    rated->onRatingChange([&](int event, thumbnail* t) {
        log.calls.push_back("rating " + std::to_string(static_cast<kessalineThumbnail*>(t)->rating));
    });
    auto* choices = new menu();
    char tag[] = "tag";
    // All items share one callback and one tag. The comparison with tag is by address, so it
    // checks that the very pointer given to addMenuItem comes back.
    for (const char* caption : {"Open", "Save", "Close"})
        choices->addMenuItem(
            caption,
            [&](menuItem* item) {
                log.calls.push_back(std::string("item ") + item->caption + (item->userData == tag ? " tagged" : ""));
            },
            tag);
    auto* silent = new button();  // no callbacks set
    app.addWidget(press);
    app.addWidget(rated);
    app.addWidget(choices);
    app.addWidget(silent);
    std::string longWord(600, 'w');

    // An event text is the event number, the widget id and a value. "0 3 2" goes to widget 3, the
    // menu, and picks item 2, "Close". Index 3 is one past the end, and -1, "1x" and "five" are no
    // valid values, so nothing is called. The same holds for an unknown widget, an event without a
    // callback and text that does not parse.
    const struct {
        std::string text;
        std::vector<std::string> calls;
    } cases[] = {
        {"0 1 x", {"down 1"}},
        {"1 1 x", {"up 1"}},
        {"2 1 x", {}},
        {"3 2 5", {"rating 5"}},
        {"0 2 x", {}},
        {"3 2 five", {}},
        {"0 3 2", {"item Close tagged"}},
        {"0 3 3", {}},
        {"0 3 -1", {}},
        {"0 3 1x", {}},
        {"0 4 x", {}},
        {"1 99 x", {}},
        {"1 1 " + longWord, {"up 1"}},
        {"garbage", {}},
    };
    for (const auto& c : cases) {
        log.calls.clear();
        app.ui->processWidgetEvent(c.text.c_str());
        EXPECT_EQ(log.calls, c.calls) << c.text.substr(0, 20);
    }
    // The later "3 2 five" must leave the rating from "3 2 5" untouched.
    EXPECT_EQ(rated->rating, 5);
}

TEST_F(widgetRegistry, SettersAndCaptions)
{
    auto* b = new button();
    b->setBackgroundColor(37, 37, 37);
    EXPECT_EQ(b->backgroundColor, 2434341);
    EXPECT_TRUE(*b == "button");
    EXPECT_TRUE(*b != "menu");
    menu m;
    // addMenuItem returns the new item's index. A caption is cut to 255 characters plus the
    // terminator, and a null caption becomes an empty one.
    std::string longCaption(400, 'c');
    EXPECT_EQ(m.addMenuItem(longCaption.c_str(), nullptr), 0);
    EXPECT_EQ(m.addMenuItem(nullptr, nullptr), 1);
    EXPECT_EQ(strlen(m.items[0].caption), 255u);
    EXPECT_STREQ(m.items[1].caption, "");
    // This button was never registered, so the test has to free it itself.
    delete b;
}

// ---- against a loopback wall manager

namespace
{
// Starts the manager and registers one button before the application connects, so the tests can
// see what happens to widgets that exist before the window. SetUp returns once the registration
// has arrived, with the window still unopened. The application is declared after the manager and
// is therefore destroyed before it.
class widgetWall : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_EQ(manager.start(), 0);
        early = new button();
        early->setSize(100, 50);
        early->onUp([this](int, button*) { pressed++; });
        app.addWidget(early);
        teskConfig cfg = makeTestConfig(manager.port(), 1000, 500);
        ASSERT_EQ(app.init(cfg), 0);
        peerMessage reg;
        ASSERT_TRUE(manager.waitFor(REG_APP, reg));
    }
    // The leading 5 comes back in what the application sends about its widgets, as in "button 1 5"
    // or "2 5".
    void openWindow() { manager.send(VORA_INIT_MSG, "5 8388608 65536 9000"); }

    fakeManager manager;
    tesk app;
    button* early = nullptr;
    std::atomic<int> pressed{0};
};
}  // namespace

TEST_F(widgetWall, DescriptionsWaitForTheWindowAndLaterOnesGoAtOnce)
{
    early->setLabel("Before", 12);
    // count does not wait, so a message sent too early needs time to arrive before its absence
    // means anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(manager.count(ADD_OBJECT), 0);
    EXPECT_EQ(manager.count(OBJECT_MESSAGE), 0);

    openWindow();
    peerMessage add;
    ASSERT_TRUE(manager.waitFor(ADD_OBJECT, add));
    // rfind with position 0 matches only at the start of the text. The header line holds the kind,
    // the widget id and the 5 from openWindow, and the XML follows it.
    EXPECT_EQ(add.text.rfind(std::string("button 1 5\n") + ROOT_BUTTON, 0), 0u) << add.text;
    EXPECT_NE(add.text.find("<w type=\"1\">0.1</w><h type=\"1\">0.1</h>"), std::string::npos);
    EXPECT_NE(add.text.find(">Before</label>"), std::string::npos);

    auto* later = new label();
    app.addWidget(later);
    ASSERT_TRUE(manager.waitFor(ADD_OBJECT, add));
    EXPECT_EQ(add.text.rfind("label 2 5\n<widget widgetType=\"label\"", 0), 0u);

    early->setLabel("After", 14);
    peerMessage update;
    ASSERT_TRUE(manager.waitFor(OBJECT_MESSAGE, update));
    // Once the widget has been described, a new label travels as a short update with the font size
    // and the text, not as a second description.
    EXPECT_EQ(update.text, "1 5 1001 14 After");

    manager.send(APP_WIDGET_EVENT, "1 1 x");
    // The callback runs only as messages are taken in, so this polls for about three seconds at
    // most. A return of 1 means that a message was handed out, and the caller has to destroy it.
    for (int i = 0; i < 300 && pressed == 0; i++) {
        voraMessage msg;
        if (app.checkMsg(msg, false) == 1)
            msg.destroy();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(pressed, 1);
}

TEST_F(widgetWall, RemovingATreeSendsOneRemoval)
{
    openWindow();
    peerMessage add;
    // Takes the description of the fixture's button first, so that the three waits below see only
    // the tree: panel 2, button 3 and label 4.
    ASSERT_TRUE(manager.waitFor(ADD_OBJECT, add));
    auto* box = new panel(0, 0, 0);
    box->addChild(new button());
    box->addChild(new label());
    app.addWidget(box);
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(manager.waitFor(ADD_OBJECT, add));
    EXPECT_EQ(add.text.rfind("label 4 5\n", 0), 0u);
    EXPECT_NE(add.text.find("parentID=\"2\" parentOrder=\"1\""), std::string::npos);
    app.removeWidget(box);
    peerMessage removal;
    // Only the root is named; its children get no removal of their own. The pause that follows
    // gives any surplus message time to show up in the count.
    ASSERT_TRUE(manager.waitFor(REMOVE_OBJECT, removal));
    EXPECT_EQ(removal.text, "2 5");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(manager.count(REMOVE_OBJECT), 1);
    EXPECT_EQ(app.ui->widgets.size(), 1u);
}

TEST_F(widgetWall, WidgetsAddedWhileTheWindowOpensAreEachDescribedOnce)
{
    // Being a constant, it can be read inside the lambda without a capture.
    const int added = 300;
    // Widgets are added on one thread while the window opens on another path. Each must be
    // described either by the opening or by its own addWidget: a gap between the two would lose
    // some, and an overlap would send some twice.
    std::thread adder([this] {
        for (int i = 0; i < added; i++)
            app.addWidget(new label());
    });
    openWindow();
    adder.join();
    // The extra one is the fixture's button, so 301 are expected. The loop ends as soon as that
    // many have arrived, and the short sleep after it lets duplicates push the count higher.
    for (int i = 0; i < 500 && manager.count(ADD_OBJECT) < added + 1; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(manager.count(ADD_OBJECT), added + 1);
}
