// Draw-object manager: adding, binding children that come first, removal of subtrees and
// of waiting objects, duplicates, object message dispatch and window records.
#include <gtest/gtest.h>

#include <string>

#include "overlayApp.h"
#include "voraDisplayConfig.h"
#include "voraDraw.h"
#include "widgetTestSupport.h"

namespace
{
// Describes a frame half as wide as its window and 10 high, at the left and top edges.
// parentWidget is a widget number, not an object id; -1 makes a top-level frame. rootExtra goes
// straight into the root tag, so it must start with a space.
std::string frameXml(int parentWidget = -1, int parentOrder = -1, const std::string& rootExtra = "")
{
    return "<widget parentID=\"" + std::to_string(parentWidget) + "\" parentOrder=\"" + std::to_string(parentOrder) +
           "\"" + rootExtra +
           "><common><w type=\"1\">0.5</w><h type=\"0\">10</h><x type=\"2\">1</x><y type=\"2\">4</y><z>1</z>"
           "</common><graphics/></widget>";
}

class drawManager : public overlayTest::drawFixture
{
  protected:
    void SetUp() override { makeDraw(); }

    int add(int id, int widget, int window, const std::string& xml, const char* type = "app")
    {
        // The order changes here to id, type, widget, window. Widget and window are both plain
        // integers, so the compiler would not notice a swap.
        return addObject(id, type, widget, window, xml);
    }
    void show(const std::string& text)
    {
        std::string copy = text;
        draw->showObject(&copy[0]);
    }
};
}  // namespace

TEST_F(drawManager, childrenArrivingFirstWaitAndBindWhenTheParentComes)
{
    // Grandchild (widget 3 under 2), child (widget 2 under 1), then the parent (widget 1).
    ASSERT_EQ(add(30, 3, 7, frameXml(2, 0)), 0);
    // Widget 1 is still absent, so object 20 waits as well. A waiting object does not count as a
    // parent, so 30 stays unbound and two objects wait.
    ASSERT_EQ(add(20, 2, 7, frameXml(1, 0)), 0);
    EXPECT_EQ(draw->getDrawObject(20), nullptr);
    EXPECT_EQ(draw->waitingObjects.size(), 2u);
    // Messages, show and remove for a waiting object are ignored.
    message("20 1005 1");
    show("20 0");
    // This one arrival has to release the whole chain: widget 1 lets 20 bind, and 20 in turn lets
    // 30 bind.
    ASSERT_EQ(add(10, 1, 7, frameXml()), 0);
    ASSERT_NE(draw->getDrawObject(20), nullptr);
    ASSERT_NE(draw->getDrawObject(30), nullptr);
    EXPECT_TRUE(draw->waitingObjects.empty());
    // Binding replaces the widget number from the XML with the parent's object id: 20 was sent
    // with parent 1 and now holds 10.
    EXPECT_EQ(draw->getDrawObject(20)->parentID, 10);
    EXPECT_EQ(draw->getDrawObject(30)->parentID, 20);
    EXPECT_EQ(draw->getDrawObject(10)->children.at(0), draw->getDrawObject(20));
    // The select and hide messages sent while 20 waited were dropped, not kept for later.
    EXPECT_FALSE(draw->getDrawObject(20)->isSelected);
    EXPECT_TRUE(draw->getDrawObject(20)->isVisible);

    // Bounds of the window reach the whole tree through the top-level object.
    draw->updateAppBounds(7, 100, 200, 400, 300, (voraRotation)0);
    voraDrawObject* child = draw->getDrawObject(20);
    EXPECT_TRUE(child->hasParentBounds);
    EXPECT_EQ(child->parentBounds.width, 400);
    EXPECT_EQ(draw->getDrawObject(30)->parentBounds.x, 100);
    // Relative sizes are fractions of the window; frames grow by one pixel on each side.
    EXPECT_EQ(draw->getDrawObject(30)->width, 200 + 2);
}

TEST_F(drawManager, childrenBindOnlyWithinTheirOwnWindow)
{
    // Widget numbers may repeat between windows, so a parent is found by window and widget
    // together. Object 2 asks for widget 5 of window 200, which is object 3, not object 1.
    ASSERT_EQ(add(1, 5, 100, frameXml()), 0);
    ASSERT_EQ(add(2, 6, 200, frameXml(5)), 0);
    EXPECT_EQ(draw->getDrawObject(2), nullptr);
    ASSERT_EQ(add(3, 5, 200, frameXml()), 0);
    ASSERT_NE(draw->getDrawObject(2), nullptr);
    EXPECT_EQ(draw->getDrawObject(2)->parentID, 3);
    EXPECT_TRUE(draw->getDrawObject(1)->children.empty());
}

TEST_F(drawManager, removingAParentRemovesItsSubtreeOnce)
{
    ASSERT_EQ(add(1, 1, 4, frameXml()), 0);
    ASSERT_EQ(add(2, 2, 4, frameXml(1, 0)), 0);
    ASSERT_EQ(add(3, 3, 4, frameXml(2, 0)), 0);
    ASSERT_EQ(add(4, 4, 4, frameXml(1, 1)), 0);
    draw->removeObject(2);
    EXPECT_EQ(draw->getDrawObject(2), nullptr);
    EXPECT_EQ(draw->getDrawObject(3), nullptr);
    ASSERT_NE(draw->getDrawObject(4), nullptr);
    // The parent must drop its entry for key 0 too, or its child map would keep a pointer to a
    // removed object.
    EXPECT_EQ(draw->getDrawObject(1)->children.count(0), 0u);
    draw->removeObject(1);
    EXPECT_TRUE(draw->objects.empty());
    // Object 3 went with 2, and 4 went with 1, so removing these ids again must do nothing.
    draw->removeObject(3);
    draw->removeObject(4);
    EXPECT_TRUE(draw->objects.empty());
}

TEST_F(drawManager, waitingObjectsCanBeRemoved)
{
    ASSERT_EQ(add(9, 9, 1, frameXml(99)), 0);
    ASSERT_EQ(draw->waitingObjects.size(), 1u);
    draw->removeObject(9);
    EXPECT_TRUE(draw->waitingObjects.empty());
    // A parent arriving later binds nothing.
    ASSERT_EQ(add(10, 99, 1, frameXml()), 0);
    EXPECT_TRUE(draw->getDrawObject(10)->children.empty());
}

TEST_F(drawManager, duplicateIdsAndChildKeysReplaceTheEarlierObject)
{
    ASSERT_EQ(add(1, 1, 4, frameXml()), 0);
    ASSERT_EQ(add(2, 2, 4, frameXml(1, 0)), 0);
    ASSERT_EQ(add(3, 3, 4, frameXml(1, 0)), 0);  // same key 0 under widget 1
    voraDrawObject* parent = draw->getDrawObject(1);
    EXPECT_EQ(parent->children.size(), 1u);
    EXPECT_EQ(parent->children.at(0), draw->getDrawObject(3));
    EXPECT_EQ(draw->getDrawObject(2), nullptr);

    // The same object id again: the old object and its subtree give way.
    ASSERT_EQ(add(1, 8, 4, frameXml()), 0);
    // Looked up afresh, because the parent pointer above belongs to the replaced object. Object 3
    // hung under that one and goes with it.
    EXPECT_EQ(draw->getDrawObject(1)->widgetID, 8);
    EXPECT_EQ(draw->getDrawObject(3), nullptr);
    EXPECT_EQ(draw->objects.size(), 1u);
}

TEST_F(drawManager, rejectedMessagesCreateNothing)
{
    const std::string good = frameXml();
    // Refused in turn: broken XML, an unknown kind, a description without h, x, y and z, and a
    // kind name of 300 characters. The id can be reused because a refusal leaves no object behind.
    EXPECT_EQ(add(1, 1, 1, "<widget><common>", "app"), 1);
    EXPECT_EQ(add(1, 1, 1, good, "nosuchkind"), 1);
    EXPECT_EQ(add(1, 1, 1, "<widget><common><w type=\"0\">1</w></common></widget>"), 1);
    EXPECT_EQ(add(1, 1, 1, good, std::string(300, 'a').c_str()), 1);
    std::string noHeader = "12";
    EXPECT_EQ(draw->addObjectInstance(&noHeader[0]), 1);
    std::string noXml = "1 app 1 1";
    EXPECT_EQ(draw->addObjectInstance(&noXml[0]), 1);
    EXPECT_TRUE(draw->objects.empty());
    EXPECT_TRUE(draw->waitingObjects.empty());
}

TEST_F(drawManager, objectMessagesReachTheirHandler)
{
    ASSERT_EQ(add(5, 1, 3, frameXml()), 0);
    // There is no object 6, so nothing may happen, even though code -1 changes a setting of the
    // manager and not of an object.
    message("6 -1 1");
    EXPECT_EQ(draw->drawSizerOutlines, 0);
    // One text can carry several messages, split at line ends. The empty line and the codes 1500
    // and -7 must not keep the select from arriving.
    message("5 -1 1\n\n5 1005 1\n5 1500 4\n5 -7 4");
    EXPECT_EQ(draw->drawSizerOutlines, 1);
    EXPECT_TRUE(draw->getDrawObject(5)->isSelected);
    // After the code come the window, its x, y, width and height, the rotation and the depth.
    // Object 5 carries the message, but the record that changes is window 3's.
    message("5 -3 3 0 0 640 480 0 2.5");
    const appWindowInfo& info = draw->appWindows.at(3);
    EXPECT_EQ(info.width, 640);
    EXPECT_FLOAT_EQ(info.depth, 2.5f);
    EXPECT_FLOAT_EQ(draw->getDrawObject(5)->drawZ, -2.5f);
    EXPECT_EQ(draw->getDrawObject(5)->x, -1);
    message("5 8 1");  // the frame's own code: curtain on
    // The unchecked cast holds because add() creates objects of kind "app" unless told otherwise.
    EXPECT_TRUE(static_cast<overlayApp*>(draw->getDrawObject(5))->curtainOn);
    show("5");
    EXPECT_TRUE(draw->getDrawObject(5)->isVisible);
    show("5 0");
    EXPECT_FALSE(draw->getDrawObject(5)->isVisible);
}

TEST_F(drawManager, windowRecordsGiveNewObjectsTheirBoundsAndDepth)
{
    // A window at the wall's origin still has bounds to give.
    draw->updateAppBounds(3, 0, 0, 200, 100, (voraRotation)0);
    draw->updateAppDepth(3, 4);
    ASSERT_EQ(add(1, 1, 3, frameXml()), 0);
    voraDrawObject* object = draw->getDrawObject(1);
    EXPECT_TRUE(object->hasParentBounds);
    EXPECT_EQ(object->parentBounds.width, 200);
    EXPECT_FLOAT_EQ(object->drawZ, -4.0f);
    // A record made by a depth alone gives only the depth.
    draw->updateAppDepth(5, 2);
    ASSERT_EQ(add(2, 1, 5, frameXml()), 0);
    EXPECT_FALSE(draw->getDrawObject(2)->hasParentBounds);
    EXPECT_FLOAT_EQ(draw->getDrawObject(2)->drawZ, -2.0f);

    // After the window ends its objects stay until removed.
    draw->onAppShutdown(3);
    EXPECT_EQ(draw->appWindows.count(3), 0u);
    ASSERT_NE(draw->getDrawObject(1), nullptr);
    draw->resetApp(3);
    draw->removeObject(1);
    EXPECT_EQ(draw->getDrawObject(1), nullptr);
    EXPECT_EQ(draw->getAppOverlay(5), draw->getDrawObject(2));
    EXPECT_EQ(draw->getAppOverlay(3), nullptr);
}

TEST_F(drawManager, updateStampsNewRecordsAndClearsThePulseFlag)
{
    draw->updateAppDepth(1, 1);
    // The flag is shared by all draw objects and holds the pulse to one step per update, so
    // update() has to clear it before the next round.
    voraDrawObject::selUpdated = true;
    draw->update();
    EXPECT_GT(draw->appWindows.at(1).timeStamp, 0);
    EXPECT_FALSE(voraDrawObject::selUpdated);
    double first = draw->appWindows.at(1).timeStamp;
    draw->update();
    EXPECT_EQ(draw->appWindows.at(1).timeStamp, first);
}

namespace
{
// A menu kind that counts how often its open list is drawn.
class countingMenu : public voraDrawObject
{
  public:
    int listDraws = 0;
    int draws = 0;
    void draw() override { draws++; }
    void parseMessage(char*) override {}
    void drawMenu() override { listDraws++; }
};
}  // namespace

TEST_F(drawManager, openMenusAreDrawnOnlyWhereVisibleAndOnTheirDesktop)
{
    VORA_REQUIRE_DISPLAY();
    // The menu goes into the manager's map directly, without XML, so the fields that tie it to
    // window 5 are set by hand. The test itself never deletes it.
    auto* menu = new countingMenu();
    menu->init(40, draw.get(), "menu");
    menu->appID = 5;
    menu->widgetID = 1;
    draw->objects[40] = menu;
    voraRect tile;
    // The second argument is the desktop. The third is a window, or -1 for the pass outside any
    // single window, which is where open lists are drawn.
    draw->draw(tile, 1, -1);
    EXPECT_EQ(menu->listDraws, 0);  // no window bounds yet
    draw->updateAppBounds(5, 0, 0, 100, 100, (voraRotation)0);
    draw->draw(tile, 1, -1);
    EXPECT_EQ(menu->listDraws, 1);
    draw->draw(tile, 1, 5);  // the window's own pass draws the menu, not its open list
    EXPECT_EQ(menu->listDraws, 1);
    // The counts add up over the passes, so 1 also shows that the earlier -1 passes did not call
    // draw() on the menu.
    EXPECT_EQ(menu->draws, 1);
    menu->displayID = 2;
    draw->draw(tile, 1, -1);
    EXPECT_EQ(menu->listDraws, 1);
    menu->displayID = 0;
    menu->isVisible = false;
    draw->draw(tile, 1, -1);
    EXPECT_EQ(menu->listDraws, 1);

    // Inside a hidden parent the menu is not visible either.
    ASSERT_EQ(add(41, 9, 5, frameXml()), 0);
    menu->isVisible = true;
    // Object 41 does not list the menu among its children, so the hidden parent has to be found by
    // going up through parentID.
    menu->parentID = 41;
    draw->getDrawObject(41)->isVisible = false;
    draw->draw(tile, 1, -1);
    EXPECT_EQ(menu->listDraws, 1);
    draw->getDrawObject(41)->isVisible = true;
    draw->draw(tile, 1, -1);
    EXPECT_EQ(menu->listDraws, 2);
    menu->parentID = -1;
}

TEST_F(drawManager, delayedObjectsAreDrawnAtTheEndOfThePass)
{
    VORA_REQUIRE_DISPLAY();
    auto* late = new countingMenu();
    late->init(50, draw.get(), "late");
    late->delayDraw = true;
    draw->objects[50] = late;
    voraRect tile;
    draw->draw(tile, 1, -1);
    EXPECT_EQ(late->draws, 1);
    // The list must be emptied within the pass, or the next pass would start with objects left
    // over from this one.
    EXPECT_TRUE(draw->delayedObjects.empty());
}
