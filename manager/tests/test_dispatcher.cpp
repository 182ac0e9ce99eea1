// The dispatcher and window instances through a real orvath with fake display nodes,
// applications and user interfaces: registration and its messages in order, moves,
// depth, resize and rotation, rate control, draw objects, late and restarted nodes,
// network-resource approval, hostile inputs and shutdown.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "voraFakeApplication.h"
#include "voraFakeDisplayNode.h"
#include "voraFakeUserInterface.h"
#include "voraManagerProcess.h"
#include "voraMessage.h"

namespace
{

// kWait is an upper bound for something that must arrive, and ends early when it does. kQuiet is
// spent in full whenever a message rightly stays away, so it is kept short.
const int kWait = 5000;
const int kQuiet = 300;

// orvath with a row of two 1920 x 1080 tiles (x 0 and 2020), two fake nodes (1000, 1001)
// registered and one user interface (0).
class Dispatcher : public ::testing::Test
{
  protected:
    // Brings the fixture to a known state: manager listening, nodes registered one by one, then
    // the user interface. The ASSERT macros return from the function they stand in, which is why
    // the set-up helpers return void.
    void startWall(const std::string& extra = "", int registered = 2)
    {
        ASSERT_EQ(mgr.startWith(voraManagerProcess::rowLayout(2), extra), 0);
        ASSERT_TRUE(mgr.waitListening());
        for (int i = 0; i < registered; i++)
            addNode(i);
        // With fewer than two nodes the wall is incomplete, so the user interface is left
        // unconnected; such a test adds the missing node and then waits for the listener itself.
        if (registered < 2)
            return;
        ASSERT_TRUE(mgr.waitUiListener()) << mgr.proc.stderrText();
        ASSERT_EQ(ui.connectTo("127.0.0.1", mgr.uiPort), 0);
        ASSERT_EQ(ui.registerUI(), 0);
        // Taking the display information off the connection shows that the manager has handled the
        // registration, so a window opened after this is announced to the user interface.
        voraFakeMessage msg;
        ASSERT_TRUE(ui.waitFor(UI_DISPLAY_INFO, msg, kWait));
    }
    // Registers node number index on desktop 0. Waiting for its init text before returning keeps
    // the connection ids in call order: nodes get 1000 and 1001, and the first application then
    // gets 1002, as the expected texts below rely on.
    void addNode(int index)
    {
        nodes.emplace_back(new voraFakeDisplayNode());
        ASSERT_EQ(nodes.back()->connectTo("127.0.0.1", mgr.systemPort), 0);
        ASSERT_EQ(nodes.back()->registerNode(index, 0), 0);
        voraRcvInit init;
        ASSERT_TRUE(nodes.back()->waitInit(init));
    }
    // Registers an application and answers its streams from every node.
    voraFakeApplication& addApp(const voraFakeAppFields& fields, bool connectStreams = true)
    {
        // Each application is held by pointer, so the reference returned here stays valid when a
        // later call makes the vector grow.
        apps.emplace_back(new voraFakeApplication());
        voraFakeApplication& app = *apps.back();
        // EXPECT instead of ASSERT, because this function returns a reference and ASSERT needs a
        // void function.
        EXPECT_EQ(app.connectTo("127.0.0.1", mgr.systemPort), 0);
        EXPECT_EQ(app.registerApp(fields), 0);
        EXPECT_GE(app.waitInstance(), 0);
        // Passing false leaves the window unannounced, for a test that wants to read the
        // application's first messages itself.
        if (connectStreams) {
            // Each node has to report before the manager announces the window, so one missing
            // report would leave the two waits below to time out.
            for (auto& node : nodes)
                node->send(0, RCV_STREAMS_CONNECTED, std::to_string(app.instID));
            voraFakeMessage msg;
            // These two announcements end the registration. What is left over is then dropped, so
            // that the caller sees only the messages its own commands cause.
            EXPECT_TRUE(ui.waitFor(UI_APP_INFO, msg, kWait));
            EXPECT_TRUE(ui.waitFor(UI_Z_ORDER, msg, kWait));
            drainAll();
        }
        return app;
    }
    std::string next(voraFakePeer& peer, int code)
    {
        voraFakeMessage msg;
        if (!peer.waitFor(code, msg, kWait))
            return "<none>";
        return msg.payload;
    }
    // True when no message with this code arrives within kQuiet. A message that does arrive is
    // taken off the connection, so it cannot be checked afterwards.
    bool quiet(voraFakePeer& peer, int code)
    {
        voraFakeMessage msg;
        return !peer.waitFor(code, msg, kQuiet);
    }
    // Forgets everything received so far.
    void drainAll()
    {
        // Reads each peer until a receive with a limit of 100 brings nothing. A message that the
        // manager sends after that pause is still seen by the test, so a test first waits for the
        // last effect of a command and then drains.
        voraFakeMessage msg;
        for (auto& node : nodes)
            while (node->receive(msg, 100)) {
            }
        for (auto& app : apps)
            while (app->receive(msg, 100)) {
            }
        while (ui.receive(msg, 100)) {
        }
    }

    // Declared first and so destroyed last: the user interface, applications and nodes go before
    // the manager process object does.
    voraManagerProcess mgr;
    std::vector<std::unique_ptr<voraFakeDisplayNode>> nodes;
    std::vector<std::unique_ptr<voraFakeApplication>> apps;
    voraFakeUserInterface ui;
};

// The window's five numbers at the head of an application layout text.
std::string windowPart(const std::string& layout)
{
    // Finds the fifth space and cuts there: "30 10 400 300 0 30 10 ..." gives "30 10 400 300 0".
    // With fewer than five spaces the whole text is returned; the npos test in the loop matters
    // because npos + 1 wraps to 0 and would start the search again.
    size_t pos = 0;
    for (int i = 0; i < 5 && pos != std::string::npos; i++)
        pos = layout.find(' ', pos + 1);
    return layout.substr(0, pos);
}

// Sets position, size and protocol; the other fields keep the defaults of voraFakeAppFields, which
// is where the "testapp" and "launcher" in the expected texts come from. Protocol 1 selects the
// rate-controlled kind of window, 0 the other.
voraFakeAppFields fieldsAt(int x, int y, int w, int h, int protocol = 0)
{
    voraFakeAppFields f;
    f.x = x;
    f.y = y;
    f.width = w;
    f.height = h;
    f.protocol = protocol;
    return f;
}

}  // namespace

// Reads the application's first messages one at a time, then lets the nodes report one by one, to
// pin down both the order of the messages and the moment at which the window is announced.
TEST_F(Dispatcher, RegistrationSendsItsMessagesInOrder)
{
    startWall();
    // A local application instead of addApp, which would wait for the instance and drain the very
    // messages checked here.
    voraFakeApplication app;
    ASSERT_EQ(app.connectTo("127.0.0.1", mgr.systemPort), 0);
    ASSERT_EQ(app.registerApp(fieldsAt(1900, 20, 400, 300)), 0);
    std::vector<voraFakeMessage> got;
    voraFakeMessage msg;
    // Plain receive takes whatever comes next, so a wrong order or an extra message in between
    // fails the test.
    for (int i = 0; i < 3 && app.receive(msg, kWait); i++)
        got.push_back(msg);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].code, VORA_INIT_MSG);
    EXPECT_EQ(got[0].payload, "0 8388608 65536 9000");
    EXPECT_EQ(got[1].code, TESK_CONNECT_TO_RCV);
    // The list holds the stream port, the number of nodes, then an address and a node number for
    // each of them.
    EXPECT_EQ(got[1].payload, "21000 2 127.0.0.2 0 127.0.0.3 1 ");
    // The window spans x 1900 to 2300. Tile 0 ends at 1920 and shows 20 columns; tile 1 starts at
    // 2020 and shows 280. The 100 columns between the tiles are on neither, and 20 + 100 + 280
    // makes up the width of 400.
    EXPECT_EQ(got[2].code, TESK_STREAM_INFO);
    // The window covers both tiles: one stream per tile.
    EXPECT_EQ(got[2].payload, "1900 20 400 300 0 1900 20 20 300 0 2020 20 280 300 1 ");
    for (auto& node : nodes)
        EXPECT_EQ(next(*node, RCV_UPDATE_DISPLAY), "0 1900 20 400 300 2 0");

    // The window is announced only after every node reported its streams.
    nodes[0]->send(0, RCV_STREAMS_CONNECTED, "0");
    // One of two nodes has reported, so neither the nodes nor the user interface may hear of the
    // window yet.
    EXPECT_TRUE(quiet(*nodes[0], RCV_UPDATE_APP_BOUNDS));
    EXPECT_TRUE(quiet(ui, UI_APP_INFO));
    nodes[1]->send(0, RCV_STREAMS_CONNECTED, "0");
    // Read with receive because the order counts: the bounds come first, then the depth.
    ASSERT_TRUE(nodes[1]->receive(msg, kWait));
    EXPECT_EQ(msg.code, RCV_UPDATE_APP_BOUNDS);
    EXPECT_EQ(msg.payload, "0 1900 20 400 300 0");
    ASSERT_TRUE(nodes[1]->receive(msg, kWait));
    EXPECT_EQ(msg.code, RCV_CHANGE_DEPTH);
    // A count, followed by pairs of instance and depth: one window, instance 0 at depth 0.
    EXPECT_EQ(msg.payload, "1 0 0 ");
    // Edges and not sizes here: left 1900, right 1900 + 400, bottom 20, top 20 + 300. The 1002 is
    // the application's connection id, the next after the two nodes.
    EXPECT_EQ(next(ui, UI_APP_INFO), "testapp 0 1900 2300 20 320 1002 0 0 0 1 launcher 400 300 0");
    EXPECT_EQ(next(ui, UI_Z_ORDER), "1 0 0 ");

    // A second user interface hears of the window at once.
    voraFakeUserInterface late;
    ASSERT_EQ(late.connectTo("127.0.0.1", mgr.uiPort), 0);
    ASSERT_EQ(late.registerUI(), 0);
    // Two tiles in a 2 x 1 layout. The total width counts the gap between them: 1920 + 100 + 1920
    // = 3940.
    EXPECT_EQ(next(late, UI_DISPLAY_INFO), "2 2 1\n3940 1080\n1920 1080 0\n");
    EXPECT_EQ(next(late, UI_APP_INFO), "testapp 0 1900 2300 20 320 1002 0 0 0 1 launcher 400 300 0");
}

// Follows one window through a move, a resize and a rotation, each starting from where the last
// one ended, so the order of the commands decides the expected numbers.
TEST_F(Dispatcher, MovesInStepsAndResizesAndRotates)
{
    startWall();
    voraFakeApplication& app = addApp(fieldsAt(10, 20, 400, 300));
    // A move is an offset and is split into five steps by default: (100, -50) becomes five times
    // (20, -10), which takes the window from (10, 20) to (110, -30).
    ASSERT_EQ(ui.send(0, MOVE_WINDOW, "0 100 -50"), 0);
    std::vector<std::string> layouts;
    for (int i = 0; i < 5; i++)
        layouts.push_back(windowPart(next(app, TESK_STREAM_INFO)));
    EXPECT_EQ(layouts, (std::vector<std::string>{"30 10 400 300 0", "50 0 400 300 0", "70 -10 400 300 0",
                                                 "90 -20 400 300 0", "110 -30 400 300 0"}));
    EXPECT_TRUE(quiet(app, TESK_STREAM_INFO));
    // The application gets a layout for each step, while this first bounds message already carries
    // the final position.
    EXPECT_EQ(next(*nodes[0], RCV_UPDATE_APP_BOUNDS), "0 110 -30 400 300 0");
    EXPECT_EQ(next(ui, UI_APP_INFO), "testapp 0 110 510 -30 270 1002 0 0 0 1 launcher 400 300 0");

    drainAll();
    // The four numbers are left, right, bottom and top, so the new size is 900 - 100 = 800 by 650
    // - 50 = 600.
    ASSERT_EQ(ui.send(0, RESIZE_WINDOW, "0 100 900 50 650"), 0);
    std::string last;
    // A resize is animated in five steps too; only the last layout has to match the target.
    for (int i = 0; i < 5; i++)
        last = next(app, TESK_STREAM_INFO);
    EXPECT_EQ(windowPart(last), "100 50 800 600 0");
    EXPECT_EQ(next(*nodes[0], RCV_UPDATE_APP_BOUNDS), "0 100 50 800 600 0");

    drainAll();
    // Left equals right, which gives a width of 0. The command is refused as a whole, so the
    // window keeps its 800 x 600 for the rotation below.
    ASSERT_EQ(ui.send(0, RESIZE_WINDOW, "0 100 100 50 650"), 0);
    EXPECT_TRUE(mgr.proc.waitForStderr("fsCore/RESIZE_WINDOW : refusing a window of 0 x 600", kWait));
    EXPECT_TRUE(quiet(app, TESK_STREAM_INFO));

    // The centre stays in place: (100 + 400, 50 + 300) = (500, 350). With the sides swapped to 600
    // x 800 the corner moves to (500 - 300, 350 - 400) = (200, -50). The application is told 1
    // where the nodes are told 90.
    ASSERT_EQ(ui.send(0, ROTATE_WINDOW, "0 90"), 0);
    EXPECT_EQ(windowPart(next(app, TESK_STREAM_INFO)), "200 -50 600 800 1");
    EXPECT_EQ(next(*nodes[0], RCV_UPDATE_APP_BOUNDS), "0 200 -50 600 800 90");
    // An angle of 45 is logged as an error and changes nothing, yet the application still gets its
    // unchanged layout once more.
    ASSERT_EQ(ui.send(0, ROTATE_WINDOW, "0 45"), 0);
    EXPECT_TRUE(mgr.proc.waitForStderr("rotation commnad error : invalid rotation degree", kWait));
    EXPECT_EQ(windowPart(next(app, TESK_STREAM_INFO)), "200 -50 600 800 1");
}

// A lower depth is nearer the front. Each step builds on the depths left by the one before, so the
// commands cannot be reordered without working out new texts.
TEST_F(Dispatcher, DepthTexts)
{
    startWall();
    for (int i = 0; i < 3; i++)
        addApp(fieldsAt(10 + 10 * i, 20, 100, 100));
    // Window 0 goes to depth 0 and each other window moves back by one: window 1 from 1 to 2 and
    // window 2 from 0 to 1.
    ASSERT_EQ(ui.send(0, BRING_TO_FRONT, "0"), 0);
    EXPECT_EQ(next(*nodes[0], RCV_CHANGE_DEPTH), "3 0 0 1 2 2 1 ");
    EXPECT_EQ(next(ui, UI_Z_ORDER), "3 0 0 1 2 2 1 ");
    // Only the pushed window is reported. It gets 3, one more than the largest depth in use.
    ASSERT_EQ(ui.send(0, PUSH_TO_BACK, "2"), 0);
    EXPECT_EQ(next(*nodes[0], RCV_CHANGE_DEPTH), "1 2 3 ");
    EXPECT_EQ(next(ui, UI_Z_ORDER), "1 2 3 ");
    // There is no window 9, but a text with a count of 0 still goes out to both kinds of peer.
    ASSERT_EQ(ui.send(0, PUSH_TO_BACK, "9"), 0);
    EXPECT_EQ(next(*nodes[0], RCV_CHANGE_DEPTH), "0 ");
    EXPECT_EQ(next(ui, UI_Z_ORDER), "0 ");
    // The text is passed on as it came, including the pair for window 7, which does not exist.
    ASSERT_EQ(ui.send(0, CHANGE_DEPTH, "2 1 5 7 0"), 0);
    EXPECT_EQ(next(*nodes[0], RCV_CHANGE_DEPTH), "2 1 5 7 0");
    EXPECT_EQ(next(ui, UI_Z_ORDER), "2 1 5 7 0");
    // Shows that the depth set for window 1 was stored: 5 becomes 6 and window 2 goes from 3 to 4,
    // while window 7 does not appear.
    ASSERT_EQ(ui.send(0, BRING_TO_FRONT, "0"), 0);
    EXPECT_EQ(next(*nodes[0], RCV_CHANGE_DEPTH), "3 0 0 1 6 2 4 ");
    ASSERT_EQ(ui.sendEmpty(0, ADMIN_INFO_REQ), 0);
    EXPECT_EQ(next(ui, UI_ADMIN_INFO),
              "App Name : testapp\n   App Instance ID : 0\n   position (left, right, bottom, top) : "
              "( 10 , 110 , 20 , 120 )\n   Z-Value : 0\n   0 Rendering Nodes    0 Display Nodes    0 "
              "Streams\n");
    // A count of three, then the instance and the connection id of each window whose application
    // has the given name.
    ASSERT_EQ(ui.send(0, APP_STATUS_REQ, "testapp"), 0);
    EXPECT_EQ(next(ui, UI_APP_STATUS), "3 0 1002 1 1003 2 1004");
}

// Rate control needs the reports of both nodes, a loss and a byte count, and it applies to
// protocol 1 only. Each condition is taken away in turn to show that no rate is sent without it.
TEST_F(Dispatcher, RateControlOfUdpWindows)
{
    startWall();
    voraFakeApplication& udp = addApp(fieldsAt(10, 20, 400, 300, 1));
    // Reports from both nodes: 400 Mbit/s received, 10 missing, 2000000 bytes, rate 30.
    nodes[0]->send(0, RCV_BANDWIDTH, "0  200.00    5.00 1000000");
    // A single report must not set a rate, since the sum over the nodes is not complete.
    EXPECT_TRUE(quiet(udp, TESK_FRAME_RATE));
    nodes[1]->send(0, RCV_BANDWIDTH, "0  200.00    5.00 1000000");
    // The rate drops from 30 to 27, nine tenths of it. The number is padded to seven places, so
    // the leading spaces belong to the expected text.
    EXPECT_EQ(next(udp, TESK_FRAME_RATE), "  27.00");
    // No loss, or no bytes: no change.
    for (const char* report : {"0 200.00 0.00 1000000", "0 200.00 5.00 0"}) {
        nodes[0]->send(0, RCV_BANDWIDTH, report);
        nodes[1]->send(0, RCV_BANDWIDTH, report);
        EXPECT_TRUE(quiet(udp, TESK_FRAME_RATE)) << report;
    }
    // A move asks for the application's own rate again.
    ASSERT_EQ(ui.send(0, MOVE_WINDOW, "0 10 0"), 0);
    // The application's own rate is sent in its plain form "30", unlike the padded text of a
    // computed one.
    EXPECT_EQ(next(udp, TESK_FRAME_RATE), "30");

    // The performance report reaches the user interfaces; loss 10 of 410 Mbit/s.
    udp.send(0, APP_PERF_INFO, "render 12");
    // The application's text is appended unchanged after "Rendering". The loss is 10 / 410 = 2.44
    // percent, over received and missing data together.
    EXPECT_EQ(next(ui, UI_PERF_INFO), "0\nDisplay  400.00    0.00    2.44 1\nRendering render 12");

    // The same losses on a window of protocol 0, which is instance 1: not even a move makes the
    // manager send it a rate.
    voraFakeApplication& tcp = addApp(fieldsAt(10, 20, 400, 300, 0));
    nodes[0]->send(0, RCV_BANDWIDTH, "1 200.00 5.00 1000000");
    nodes[1]->send(0, RCV_BANDWIDTH, "1 200.00 5.00 1000000");
    ASSERT_EQ(ui.send(0, MOVE_WINDOW, "1 10 0"), 0);
    EXPECT_TRUE(quiet(tcp, TESK_FRAME_RATE));
}

// An application or user interface names an object by widget and window; the manager gives it a
// number of its own, and nodes and the object user interface know it by that number. The test
// follows the translation in both directions.
TEST_F(Dispatcher, DrawObjectsAreNumberedPerWindowOfTheSender)
{
    startWall();
    voraFakeUserInterface objects;
    ASSERT_EQ(objects.connectTo("127.0.0.1", mgr.uiPort), 0);
    // Registering with true makes this the user interface that hears about draw objects; the
    // fixture's own one stays an ordinary one.
    ASSERT_EQ(objects.registerUI(true), 0);
    voraFakeApplication& app = addApp(fieldsAt(10, 20, 100, 100));
    // The payload names window 99; the object belongs to the sender's window 0.
    app.send(0, ADD_OBJECT, "button 7 99 <w><graphics>AAAA</graphics><label>ok</label></w>");
    // Object 0 is widget 7 of window 0: the 99 from the payload has been replaced. Nodes need the
    // graphics to draw with, so they get the full description, while the object user interface
    // below gets it without the graphics element.
    EXPECT_EQ(next(*nodes[0], ADD_OBJECT), "0 button 7 0\n<w><graphics>AAAA</graphics><label>ok</label></w>");
    EXPECT_EQ(next(objects, UI_ADD_OBJECT), "0 button 7 0\n<w><label>ok</label></w>");
    // The widget number is looked up among the sender's objects, so the 99 is ignored here as well
    // and the message goes out for object 0.
    app.send(0, OBJECT_MESSAGE, "7 99 set label yes");
    EXPECT_EQ(next(*nodes[0], OBJECT_MESSAGE), "0 set label yes");
    EXPECT_EQ(next(objects, UI_OBJECT_MESSAGE), "0 set label yes");
    app.send(0, REMOVE_OBJECT, "7 99");
    EXPECT_EQ(next(*nodes[0], REMOVE_OBJECT), "0");
    EXPECT_EQ(next(objects, UI_REMOVE_OBJECT), "0");

    // A user interface names widget and window; the object user interface names the object.
    ui.send(0, REMOVE_OBJECT, "7 -1");
    EXPECT_TRUE(mgr.proc.waitForStdout("fsCore: REMOVE_OBJECT - invalid object ID -1", kWait));
    // The new object gets number 1 although object 0 has been removed, so a late message for a
    // removed object cannot reach a newer one. A window of -1 ties the object to no window.
    ui.send(0, ADD_OBJECT, "pointer -1 -1 <p/>");
    EXPECT_EQ(next(*nodes[0], ADD_OBJECT), "1 pointer -1 -1\n<p/>");
    objects.send(0, SHOW_OBJECT, "1 1");
    EXPECT_EQ(next(*nodes[0], SHOW_OBJECT), "1 1");
    // Object 2 was never added, so the request is logged and not passed on.
    objects.send(0, SHOW_OBJECT, "2 1");
    EXPECT_TRUE(mgr.proc.waitForStdout("fsCore: SHOW_OBJECT - invalid object ID 2", kWait));
    objects.send(0, OBJECT_MESSAGE, "1 hide");
    EXPECT_EQ(next(*nodes[0], OBJECT_MESSAGE), "1 hide");
    // A message that comes from the object user interface goes to the nodes but is not echoed back
    // to it.
    EXPECT_TRUE(quiet(objects, UI_OBJECT_MESSAGE));
}

TEST_F(Dispatcher, LateAndRestartedNodesGetTheOpenWindows)
{
    // Starts with one of the two nodes, so the user interface listener is not open yet and the
    // fixture's user interface stays unconnected.
    startWall("", 1);
    // addApp would wait for announcements to a user interface that is not there, so the
    // application is registered by hand.
    voraFakeApplication app;
    ASSERT_EQ(app.connectTo("127.0.0.1", mgr.systemPort), 0);
    ASSERT_EQ(app.registerApp(fieldsAt(1900, 20, 400, 300)), 0);
    ASSERT_EQ(app.waitInstance(), 0);
    // A window can be opened on an incomplete wall; its layout already counts both nodes.
    EXPECT_EQ(next(*nodes[0], RCV_UPDATE_DISPLAY), "0 1900 20 400 300 2 0");
    // The second node comes after the window: it gets RCV_INIT, then the window's layout.
    addNode(1);
    EXPECT_EQ(next(*nodes[1], RCV_UPDATE_DISPLAY), "0 1900 20 400 300 2 0");
    ASSERT_TRUE(mgr.waitUiListener()) << mgr.proc.stderrText();
    // Node 0 restarts on a new connection.
    voraFakeDisplayNode again;
    // The old connection of node 0 is still open at this point, so the new registration has to
    // take its place.
    ASSERT_EQ(again.connectTo("127.0.0.1", mgr.systemPort), 0);
    again.registerNode(0, 0);
    voraRcvInit init;
    ASSERT_TRUE(again.waitInit(init));
    EXPECT_EQ(next(again, RCV_UPDATE_DISPLAY), "0 1900 20 400 300 2 0");
    // The wall became complete once; registering node 0 again must not open the listener a second
    // time.
    EXPECT_EQ(mgr.proc.countStderr("user interfaces can connect"), 1);
}

// A node that is lost is named and no longer written to; when it registers again the
// window's layout goes to the nodes and to the application, which then connects to it.
TEST_F(Dispatcher, LostNodeIsNamedAndItsReturnSendsTheLayoutAgain)
{
    startWall();
    // The window lies across both tiles, so the loss and the return of node 1 both concern it.
    voraFakeApplication& app = addApp(fieldsAt(1900, 20, 400, 300));
    // The log line is awaited before the next command, so that the screenshot request is handled
    // after the manager has noticed the loss.
    nodes[1]->disconnect();
    EXPECT_TRUE(mgr.proc.waitForStderr("lost display node 1 of desktop 0 (127.0.0.3)", kWait)) << mgr.proc.stderrText();
    ui.send(0, SAVE_SCREENSHOT, "shots 0 0 0");
    // The remaining node is still served while the other is away.
    EXPECT_EQ(next(*nodes[0], SAVE_SCREENSHOT), "shots 0 0 0");

    voraFakeDisplayNode back;
    ASSERT_EQ(back.connectTo("127.0.0.1", mgr.systemPort), 0);
    back.registerNode(1, 0);
    voraRcvInit init;
    ASSERT_TRUE(back.waitInit(init));
    EXPECT_EQ(next(back, RCV_UPDATE_DISPLAY), "0 1900 20 400 300 2 0");
    // The node that stayed gets the layout again as well, not only the one that came back.
    EXPECT_EQ(next(*nodes[0], RCV_UPDATE_DISPLAY), "0 1900 20 400 300 2 0");
    EXPECT_EQ(windowPart(next(app, TESK_STREAM_INFO)), "1900 20 400 300 0");
    ui.send(0, SAVE_SCREENSHOT, "again 0 0 0");
    EXPECT_EQ(next(back, SAVE_SCREENSHOT), "again 0 0 0");
    EXPECT_EQ(next(*nodes[0], SAVE_SCREENSHOT), "again 0 0 0");
    // Counts failed writes over the whole test: none shows that the manager stopped writing to the
    // closed connection.
    EXPECT_EQ(mgr.proc.countStderr("does not take messages"), 0) << mgr.proc.stderrText();
}

TEST_F(Dispatcher, NetworkResourceRequestsAreAnsweredByInstance)
{
    // With this setting a registration is held back until a user interface answers for it.
    startWall("NRM 1");
    // Registered by hand, since addApp expects an announcement that comes only after approval.
    voraFakeApplication first, second;
    for (voraFakeApplication* app : {&first, &second}) {
        ASSERT_EQ(app->connectTo("127.0.0.1", mgr.systemPort), 0);
        ASSERT_EQ(app->registerApp(fieldsAt(10, 20, 100, 100)), 0);
    }
    EXPECT_EQ(first.waitInstance(), 0);
    EXPECT_EQ(second.waitInstance(), 1);
    // The last number is the instance, which the reply has to name; both requests are open at the
    // same time.
    EXPECT_EQ(next(ui, UI_NRM_REQUEST), "127.0.0.1 127.0.0.2 100 0");
    EXPECT_EQ(next(ui, UI_NRM_REQUEST), "127.0.0.1 127.0.0.2 100 1");
    // Approve the first, refuse the second, although the second came last.
    ui.send(0, NRM_REPLY, "1 0");
    // A reply is the decision followed by the instance: "1 0" approves instance 0, which now gets
    // the messages that other registrations get at once.
    EXPECT_NE(next(first, TESK_CONNECT_TO_RCV), "<none>");
    EXPECT_NE(next(first, TESK_STREAM_INFO), "<none>");
    EXPECT_EQ(next(ui, UI_APP_INFO).substr(0, 10), "testapp 0 ");
    ui.send(0, NRM_REPLY, "0 1");
    voraFakeMessage msg;
    EXPECT_TRUE(second.waitFor(APP_QUIT, msg, kWait));
    EXPECT_TRUE(quiet(second, TESK_CONNECT_TO_RCV));
    // Instance 1 has already been refused, so a second answer finds nothing waiting and cannot
    // bring it back.
    ui.send(0, NRM_REPLY, "1 1");
    EXPECT_TRUE(mgr.proc.waitForStderr("fsCore/NRM_REPLY : no registration 1 is waiting", kWait));
}

// Each bad input must end in its own log line and leave the other clients served. Waiting for that
// line also makes sure that one input is handled before the next is judged.
TEST_F(Dispatcher, HostileInputsAreRefusedAndTheOthersServed)
{
    startWall();
    voraFakeApplication& good = addApp(fieldsAt(10, 20, 100, 100));
    voraFakeAppFields longName = fieldsAt(10, 20, 100, 100);
    // Well over the limit of 255 characters for a field; the launcher text further down has 256,
    // the first length that is refused.
    longName.name = std::string(300, 'n');
    voraFakeApplication bad;
    ASSERT_EQ(bad.connectTo("127.0.0.1", mgr.systemPort), 0);
    ASSERT_EQ(bad.registerApp(longName), 0);
    EXPECT_TRUE(mgr.proc.waitForStderr("field 1 of the registration is longer than 255", kWait));
    EXPECT_EQ(bad.waitInstance(300), -1);
    voraFakeAppFields longLauncher = fieldsAt(10, 20, 100, 100);
    longLauncher.launcherID = std::string(256, 'l');
    bad.registerApp(longLauncher);
    EXPECT_TRUE(mgr.proc.waitForStderr("field 14 of the registration is longer than 255", kWait));

    // The largest 32-bit int as width: adding any positive x to it would overflow.
    voraFakeAppFields huge = fieldsAt(10, 20, 2147483647, 100);
    bad.registerApp(huge);
    EXPECT_TRUE(mgr.proc.waitForStderr("fsCore::regApp : refusing testapp with a window of 2147483647", kWait));
    // A number far beyond the range of int, so it has to be refused before it is converted.
    ui.send(0, MOVE_WINDOW, "0 1e30 0");
    EXPECT_TRUE(mgr.proc.waitForStderr("fsCore/MOVE_WINDOW : refusing a move by (1e+30, 0)", kWait));
    // This offset fits an int but would take the window out of reach, so it is the resulting
    // position that is refused.
    ui.send(0, MOVE_WINDOW, "0 19000000 0");
    EXPECT_TRUE(mgr.proc.waitForStderr("fsCore : refusing to move window 0 out of reach", kWait));
    // Neither refused move may have sent a layout, not even for a first step.
    EXPECT_TRUE(quiet(good, TESK_STREAM_INFO));

    bad.send(0, REG_AUDIO_RCV, "3");
    EXPECT_TRUE(mgr.proc.waitForStderr("fsCore/REG_AUDIO_RCV : no audio node 3; registration ignored", kWait));
    // These two inputs have no log line to wait for; the line for app 77 after them shows that the
    // manager got past both.
    bad.send(0, 9999, "unknown");
    bad.sendEmpty(0, NOTIFY_APP_SHUTDOWN);
    bad.send(0, NOTIFY_APP_SHUTDOWN, "77");
    EXPECT_TRUE(mgr.proc.waitForStderr("fsCore/NOTIFY_APP_SHUTDOWN : app 77  doesn't exist", kWait));
    ui.send(0, MOVE_WINDOW, "55 1 1");
    EXPECT_TRUE(mgr.proc.waitForStdout("FsCore/MOVE_WINDOW : app 55 doesn't exist", kWait));
    ui.send(0, ROTATE_WINDOW, "55 90");
    EXPECT_TRUE(mgr.proc.waitForStderr("fsCore::rotateWindow : app 55 doesn't exist", kWait));
    nodes[0]->send(0, REG_GRCV, "0 9");
    EXPECT_TRUE(mgr.proc.waitForStderr("fsCore/REG_GRCV : no display node 0 on desktop 9", kWait));

    // A peer that vanishes in the middle of a message.
    voraFakePeer vanishing;
    ASSERT_EQ(vanishing.connectTo("127.0.0.1", mgr.systemPort), 0);
    voraMessage m;
    // The message announces 200 bytes of payload, 199 characters and the closing null, but only
    // the first 60 bytes of the message are sent before the connection closes. The manager must
    // not wait for the rest.
    m.init(0, REG_APP, 0, 200, std::string(199, 'x').c_str());
    vanishing.sendRaw(std::string(m.getBuffer(), 60));
    m.destroy();
    vanishing.disconnect();

    // The first application and the user interface still work after all of the above.
    ui.send(0, MOVE_WINDOW, "0 5 0");
    EXPECT_NE(next(good, TESK_STREAM_INFO), "<none>");
    EXPECT_TRUE(mgr.proc.running());
}

// Covers three ways for a window to end: on a user interface's command, by the application's own
// notice, and with the whole wall.
TEST_F(Dispatcher, ApplicationEndsAndTheWallShutsDown)
{
    startWall();
    voraFakeApplication& first = addApp(fieldsAt(10, 20, 100, 100));
    voraFakeApplication& second = addApp(fieldsAt(10, 20, 100, 100));
    // The application is told to quit, and both the nodes and the user interface learn that the
    // window is gone.
    ui.send(0, SHUTDOWN_APP, "0");
    voraFakeMessage msg;
    EXPECT_TRUE(first.waitFor(APP_QUIT, msg, kWait));
    EXPECT_EQ(next(*nodes[0], RCV_SHUTDOWN_APP), "0");
    EXPECT_EQ(next(ui, UI_APP_SHUTDOWN), "0");
    // Instance 1 is still found after 0 went; a new registration gets 2.
    voraFakeApplication& third = addApp(fieldsAt(10, 20, 100, 100));
    // Numbers are not reused, so a late message for instance 0 cannot reach a newer window.
    EXPECT_EQ(third.instID, 2);
    second.send(0, NOTIFY_APP_SHUTDOWN, "1");
    EXPECT_EQ(next(ui, UI_APP_SHUTDOWN), "1");

    // Only the third application is left; it and both nodes are told before the manager exits with
    // 0.
    ui.sendEmpty(0, VORA_SHUTDOWN);
    EXPECT_TRUE(third.waitFor(APP_QUIT, msg, kWait));
    for (auto& node : nodes)
        EXPECT_TRUE(node->waitFor(RCV_SHUTDOWN, msg, kWait));
    EXPECT_EQ(mgr.proc.waitExit(kWait), 0);
}

TEST_F(Dispatcher, UserInterfaceCommandsReachTheirPeers)
{
    startWall("winStep 3");
    voraFakeApplication& app = addApp(fieldsAt(10, 20, 100, 100));
    // One row for each command and receiver. PERF_INFO_REQ has two rows because it goes to both
    // kinds of peer. An application gets the text without the leading instance number, while the
    // nodes need that number to tell the windows apart.
    struct Case {
        int code;
        const char* payload;
        bool toApp;  // else to the display nodes
        int expectCode;
        const char* expect;
    } cases[] = {
        {PERF_INFO_REQ, "0 2", false, RCV_PERF_INFO_REQ, "0 2"},
        {PERF_INFO_REQ, "0 2", true, TESK_PERF_INFO_REQ, "2"},
        {STOP_PERF_INFO, "0", true, TESK_STOP_PERF_INFO, ""},
        {APP_FRAME_RATE, "0 24.5 extra", true, TESK_FRAME_RATE, "24.5 extra"},
        {VORA_APP_SHARE, "0 wall2.example 20002", true, VORA_APP_SHARE, "wall2.example 20002"},
        {VORA_FLIP_WINDOW, "0", true, TESK_FLIP_WINDOW, ""},
        {VORA_CHECK_LATENCY, "0", true, TESK_CHECK_LATENCY, ""},
        {CHANGE_BG_COLOR, "10 20 30", false, RCV_CHANGE_BGCOLOR, "10 20 30"},
        {SAVE_SCREENSHOT, "/tmp/shots", false, SAVE_SCREENSHOT, "/tmp/shots"},
        {UPDATE_WIN_PROP, "0", false, RCV_UPDATE_APP_BOUNDS, "0 10 20 100 100 0"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(ui.send(0, c.code, c.payload), 0);
        // The second node is the one checked, which shows that the command goes further than the
        // first.
        voraFakePeer& peer = c.toApp ? static_cast<voraFakePeer&>(app) : *nodes[1];
        voraFakeMessage msg;
        ASSERT_TRUE(peer.waitFor(c.expectCode, msg, kWait)) << c.code;
        EXPECT_EQ(msg.payload, c.expect) << c.code;
    }
    // An application with audio learns the audio receivers (none are known on this wall).
    voraFakeAppFields withAudio = fieldsAt(10, 20, 100, 100);
    withAudio.audio = 1;
    // Streams are left unreported, since addApp would otherwise drain the audio message that is
    // checked next.
    voraFakeApplication& sound = addApp(withAudio, false);
    EXPECT_EQ(next(sound, TESK_AUDIO_RCV_INFO), "23000 0  1");

    // winStep 3: three layouts for a move.
    drainAll();
    ASSERT_EQ(ui.send(0, MOVE_WINDOW, "0 10 0"), 0);
    // Collects for a fixed time instead of stopping at the third layout, so that a fourth would be
    // noticed.
    EXPECT_EQ(app.collect(TESK_STREAM_INFO, 600).size(), 3u);
}

TEST(DispatcherPorts, NodesWithTheirOwnPortsMakeTheListCarryPorts)
{
    voraManagerProcess mgr;
    // The first node names a port of its own and the second a number that is not accepted as one,
    // so the two cases meet in one list.
    ASSERT_EQ(mgr.startWith("TILEDISPLAY DIMENSIONS 2 1 RESOLUTION 100 100\n"
                            "DISPLAYNODE IP 127.0.0.2:22000 MONITORS 1 (0 0)\n"
                            "DISPLAYNODE IP 127.0.0.3:1000 MONITORS 1 (1 0)\n"),
              0);
    ASSERT_TRUE(mgr.waitListening());
    voraFakeDisplayNode first, second;
    voraRcvInit init;
    ASSERT_EQ(first.connectTo("127.0.0.1", mgr.systemPort), 0);
    first.registerNode(0, 0);
    ASSERT_TRUE(first.waitInit(init));
    EXPECT_EQ(init.streamPort, 22000);
    ASSERT_EQ(second.connectTo("127.0.0.1", mgr.systemPort), 0);
    second.registerNode(1, 0);
    ASSERT_TRUE(second.waitInit(init));
    EXPECT_EQ(init.streamPort, 21000);  // 1000 is no port of its own
    voraFakeApplication app;
    ASSERT_EQ(app.connectTo("127.0.0.1", mgr.systemPort), 0);
    ASSERT_EQ(app.registerApp(fieldsAt(0, 0, 50, 50)), 0);
    voraFakeMessage msg;
    ASSERT_TRUE(app.waitFor(TESK_CONNECT_TO_RCV_PORT, msg, kWait));
    // One node with its own port is enough to change the kind of message: each entry now has
    // address, port and node number, and the second node appears with the general port 21000.
    EXPECT_EQ(msg.payload, "21000 2 127.0.0.2 22000 0 127.0.0.3 21000 1 ");
}

TEST(DispatcherDesktops, AWindowCrossesALinkedEdgeToTheNextDesktop)
{
    voraManagerProcess mgr;
    // Two desktops of one tile each, with the right edge of desktop 0 linked to the left edge of
    // desktop 1.
    ASSERT_EQ(mgr.startWith("TILEDISPLAY DIMENSIONS 1 1 RESOLUTION 1920 1080\n"
                            "DISPLAYNODE IP 127.0.0.2 MONITORS 1 (0 0)\n"
                            "TILEDISPLAY DIMENSIONS 1 1 RESOLUTION 1920 1080\n"
                            "DISPLAYNODE IP 127.0.0.3 MONITORS 1 (0 0)\n"
                            "DISPLAY_CONNECTIONS CONNECTION 0 RIGHT 1 LEFT 0\n"),
              0);
    ASSERT_TRUE(mgr.waitListening());
    voraFakeDisplayNode left, right;
    voraRcvInit init;
    ASSERT_EQ(left.connectTo("127.0.0.1", mgr.systemPort), 0);
    left.registerNode(0, 0);
    ASSERT_TRUE(left.waitInit(init));
    ASSERT_EQ(right.connectTo("127.0.0.1", mgr.systemPort), 0);
    // Node numbers start again on each desktop: this is node 0 of desktop 1.
    right.registerNode(0, 1);
    ASSERT_TRUE(right.waitInit(init));
    // Global sync: desktop 1 syncs with desktop 0's first node.
    EXPECT_EQ(init.syncHost, "127.0.0.2");
    // Counts the nodes of its own desktop, not the two of the whole wall.
    EXPECT_EQ(init.nodeCount, 1);
    ASSERT_TRUE(mgr.waitUiListener());
    voraFakeUserInterface ui;
    ASSERT_EQ(ui.connectTo("127.0.0.1", mgr.uiPort), 0);
    ui.registerUI();
    voraFakeMessage msg;
    ASSERT_TRUE(ui.waitFor(UI_DISPLAY_INFO, msg, kWait));
    // One block of three lines for each desktop, with the desktop's number at the end of its last
    // line.
    EXPECT_EQ(msg.payload, "1 1 1\n1920 1080\n1920 1080 0\n1 1 1\n1920 1080\n1920 1080 1\n");
    ASSERT_TRUE(ui.waitFor(UI_DISPLAY_CONNECTIONS, msg, kWait));
    EXPECT_EQ(msg.payload, "0 1 1 0 0\n");

    voraFakeApplication app;
    ASSERT_EQ(app.connectTo("127.0.0.1", mgr.systemPort), 0);
    ASSERT_EQ(app.registerApp(fieldsAt(1000, 100, 400, 300)), 0);
    ASSERT_TRUE(app.waitFor(TESK_CONNECT_TO_RCV, msg, kWait));
    // The window covers x 1000 to 1400 and so lies on desktop 0 alone, yet the application is
    // given the nodes of both desktops, numbered through the wall, so that it can cross later.
    EXPECT_EQ(msg.payload, "21000 2 127.0.0.2 0 127.0.0.3 1 ");
    ASSERT_TRUE(left.waitFor(RCV_UPDATE_DISPLAY, msg, kWait));
    ASSERT_TRUE(right.waitFor(RCV_CLEAR_DISPLAY, msg, kWait));
    EXPECT_EQ(msg.payload, "0");
    // Takes the first layout off the connection, so that the collection below holds only those of
    // the move.
    ASSERT_TRUE(app.waitFor(TESK_STREAM_INFO, msg, kWait));

    // The fifth step puts 70 % of the window past the right edge: it enters desktop 1 at its
    // left edge and the animation stops there.
    ui.send(0, MOVE_WINDOW, "0 800 0");
    // Steps of 800 / 5 = 160 lead to x 1160, 1320, 1480, 1640 and 1800. At 1640 the window ends at
    // 2040 and 280 columns are visible. At 1800 it would end at 2200, 280 of its 400 columns past
    // the edge, which is the 70 percent.
    std::vector<voraFakeMessage> layouts = app.collect(TESK_STREAM_INFO, 800);
    ASSERT_EQ(layouts.size(), 5u);
    EXPECT_EQ(layouts[3].payload, "1640 100 400 300 0 1640 100 280 300 0 ");
    // The position is now relative to desktop 1: x is 0, y is still 100, and the single stream
    // goes to node 1.
    EXPECT_EQ(layouts[4].payload, "0 100 400 300 0 0 100 400 300 1 ");
    std::vector<voraFakeMessage> onRight = right.collect(RCV_UPDATE_DISPLAY, 300);
    ASSERT_FALSE(onRight.empty());
    EXPECT_EQ(onRight.back().payload, "0 0 100 400 300 1 0");
    ASSERT_TRUE(ui.waitFor(UI_APP_INFO, msg, kWait));
    // The user interface sees the new left and right edges, 0 and 400, and the third number after
    // the connection id has become 1, the new desktop.
    EXPECT_EQ(msg.payload, "testapp 0 0 400 100 400 1002 0 0 1 1 launcher 400 300 0");
}
