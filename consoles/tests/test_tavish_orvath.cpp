// The wall console against the real wall manager with fake display nodes and a fake
// application on loopback: what each typed command makes the manager do, the replies the
// console prints, a console started too early, and the wall's shutdown.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "voraChildProcess.h"
#include "voraFakeApplication.h"
#include "voraFakeDisplayNode.h"
#include "voraManagerProcess.h"
#include "voraMessage.h"

namespace
{

// Upper limit in milliseconds for a single wait.
const int kWait = 5000;

// The manager and the console are real processes, while the display node and the application are
// played by the test. A typed command is followed from the console through the manager to
// whichever of them should receive it.
class TavishOrvathTest : public ::testing::Test
{
  protected:
    // The layout has a single display node, so one registerNode() completes the wall. Nothing may
    // connect before the manager listens.
    void SetUp() override
    {
        ASSERT_EQ(mgr.startWith(voraManagerProcess::rowLayout(1)), 0);
        ASSERT_TRUE(mgr.waitListening());
    }
    // The manager opens its user-interface listener only once the node has registered. A test that
    // wants a connected console therefore calls this before startConsole().
    void registerNode()
    {
        ASSERT_EQ(node.connectTo("127.0.0.1", mgr.systemPort), 0);
        ASSERT_EQ(node.registerNode(0, 0), 0);
        voraRcvInit init;
        ASSERT_TRUE(node.waitInit(init));
        ASSERT_TRUE(mgr.waitUiListener());
    }
    void startConsole()
    {
        console.reset(new voraChildProcess());
        console->enableInput();
        // The console is given the manager's own directory, so it finds the port in the same
        // settings the manager runs with.
        ASSERT_EQ(console->start(voraBuildPath("bin/tavish"), {}, {"VORA_DIRECTORY=" + mgr.dir.path()}, mgr.dir.path()),
                  0);
    }
    // An application whose window every display node has reported as streaming, so that user
    // interfaces hear of it.
    void openWindow()
    {
        ASSERT_EQ(app.connectTo("127.0.0.1", mgr.systemPort), 0);
        voraFakeAppFields fields;
        fields.x = 10;
        fields.y = 20;
        ASSERT_EQ(app.registerApp(fields), 0);
        ASSERT_EQ(app.waitInstance(), 0);
        voraFakeMessage msg;
        // The order is fixed: the node is told of the new window, answers that its streams are
        // connected, and then receives the bounds. Without that answer the wait for the bounds
        // would run out.
        ASSERT_TRUE(node.waitFor(RCV_UPDATE_DISPLAY, msg, kWait));
        ASSERT_EQ(node.send(0, RCV_STREAMS_CONNECTED, "0"), 0);
        ASSERT_TRUE(node.waitFor(RCV_UPDATE_APP_BOUNDS, msg, kWait));
    }

    // Declared first and so destroyed last, after the console and the fake peers that connect to
    // it.
    voraManagerProcess mgr;
    voraFakeDisplayNode node;
    voraFakeApplication app;
    std::unique_ptr<voraChildProcess> console;
};

}  // namespace

TEST_F(TavishOrvathTest, DrivesTheWallAndPrintsItsReplies)
{
    registerNode();
    startConsole();
    // The registration is answered with the wall's geometry.
    EXPECT_TRUE(console->waitForStdout("Message : 40004\n1 1 1\n1920 1080\n1920 1080 0\n\n\n", kWait))
        << console->stdoutText();
    openWindow();
    EXPECT_TRUE(
        console->waitForStdout("Message : 40001\ntestapp 0 10 410 20 320 1001 0 0 0 1 launcher 400 300 0\n\n", kWait))
        << console->stdoutText();

    voraFakeMessage msg;
    ASSERT_TRUE(console->type("move 0 100 50\n"));
    ASSERT_TRUE(node.waitFor(RCV_UPDATE_APP_BOUNDS, msg, kWait));
    // The move is relative: 10 + 100 = 110 and 20 + 50 = 70, with the size still 400 by 300. The
    // console prints edges instead, so the right is 110 + 400 = 510 and the top 70 + 300 = 370.
    EXPECT_EQ(msg.payload, "0 110 70 400 300 0");
    EXPECT_TRUE(
        console->waitForStdout("Message : 40001\ntestapp 0 110 510 70 370 1001 0 0 0 1 launcher 400 300 0\n\n", kWait))
        << console->stdoutText();

    ASSERT_TRUE(console->type("depth 1 0 4\n"));
    // The window's opening brought it to the front first.
    std::vector<std::string> depths;
    // Depth messages that came before the typed one are collected until its exact text arrives. If
    // it never does, the wait runs out and the next check fails.
    while (node.waitFor(RCV_CHANGE_DEPTH, msg, kWait) && msg.payload != " 1 0 4\n")
        depths.push_back(msg.payload);
    EXPECT_EQ(msg.payload, " 1 0 4\n");
    EXPECT_EQ(depths, std::vector<std::string>{"1 0 0 "});
    // The text keeps its own newline and the console adds two, hence three at the end.
    EXPECT_TRUE(console->waitForStdout("Message : 40005\n 1 0 4\n\n\n", kWait));

    ASSERT_TRUE(console->type("admin\n"));
    EXPECT_TRUE(console->waitForStdout("Message : 40008\nApp Name : testapp\n   App Instance ID : 0\n"
                                       "   position (left, right, bottom, top) : ( 110 , 510 , 70 , 370 )\n",
                                       kWait))
        << console->stdoutText();

    struct appCase {
        const char* typed;
        int code;
        const char* payload;
    };
    // The leading 0 selects the application and is cut off before forwarding, so "rate 0 24"
    // arrives as "24". Commands with nothing else arrive with an empty payload.
    const appCase toApp[] = {
        {"rate 0 24\n", TESK_FRAME_RATE, "24\n"},
        {"flip 0\n", TESK_FLIP_WINDOW, ""},
        {"latency 0\n", TESK_CHECK_LATENCY, ""},
        {"share 0 127.0.0.9 21000\n", VORA_APP_SHARE, "127.0.0.9 21000"},
    };
    for (const appCase& c : toApp) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(console->type(c.typed));
        ASSERT_TRUE(app.waitFor(c.code, msg, kWait));
        EXPECT_EQ(msg.payload, c.payload);
    }

    struct nodeCase {
        const char* typed;
        int code;
        const char* contains;
    };
    // The resize gives edges and the node gets position and size: 900 - 100 = 800 wide and 650 -
    // 50 = 600 high. Resize and rotate produce the same message code, so each is received before
    // the next is typed.
    const nodeCase toNode[] = {
        {"bg 1 2 3\n", RCV_CHANGE_BGCOLOR, "1 2 3"},
        {"resize 0 100 900 50 650\n", RCV_UPDATE_APP_BOUNDS, "0 100 50 800 600 0"},
        {"rotate 0 90\n", RCV_UPDATE_APP_BOUNDS, " 90"},
        {"add_object label 7 0 <label/>\n", ADD_OBJECT, "0 label 7 0\n"},
        {"object_msg 7 0 hello\n", OBJECT_MESSAGE, "hello"},
        {"remove_object 7 0\n", REMOVE_OBJECT, "0"},
    };
    for (const nodeCase& c : toNode) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(console->type(c.typed));
        ASSERT_TRUE(node.waitFor(c.code, msg, kWait));
        // Only a part is compared, as the payload may hold more than the case names.
        EXPECT_NE(msg.payload.find(c.contains), std::string::npos) << msg.payload;
    }
    ASSERT_TRUE(console->type("perf 0 2\n"));
    ASSERT_TRUE(app.waitFor(TESK_PERF_INFO_REQ, msg, kWait));
    EXPECT_EQ(msg.payload, "2");
    ASSERT_TRUE(console->type("stopperf 0\n"));
    EXPECT_TRUE(app.waitFor(TESK_STOP_PERF_INFO, msg, kWait));
    // Commands the manager takes without any effect leave it serving.
    ASSERT_TRUE(console->type("exec viewer 1\nmove_object 1\nreserved\n"));

    // Refused lines reach nobody; the next accepted one still works.
    ASSERT_TRUE(console->type("kill\nmove 0 5\nkill 0\n"));
    // All three lines are typed at once, so the two refused ones must not swallow the kill that
    // follows them.
    ASSERT_TRUE(app.waitFor(APP_QUIT, msg, kWait));
    EXPECT_TRUE(console->waitForStdout("Message : 40003\n0\n\n", kWait)) << console->stdoutText();
    EXPECT_NE(console->stdoutText().find("wrong number of arguments (0) for kill"), std::string::npos);
    EXPECT_NE(console->stdoutText().find("wrong number of arguments (2) for move"), std::string::npos);

    // One command has to end three parties: the console by itself, the node through its message,
    // and the manager with status 0.
    ASSERT_TRUE(console->type("shutdown\n"));
    EXPECT_EQ(console->waitExit(kWait), 0);
    EXPECT_TRUE(node.waitFor(RCV_SHUTDOWN, msg, kWait));
    EXPECT_EQ(mgr.proc.waitExit(kWait), 0);
}

TEST_F(TavishOrvathTest, StartedBeforeTheListenerItEndsSayingSo)
{
    // No node has registered yet, so the manager is running but does not accept user interfaces.
    startConsole();
    EXPECT_TRUE(console->waitForStdout("fsClient::connect : server is not ready", kWait));
    // It tries once and says what to do instead of reading commands it cannot deliver.
    EXPECT_EQ(console->waitExit(kWait), 1);
    EXPECT_NE(console->stderrText().find("tavish : no wall manager answers at"), std::string::npos)
        << console->stderrText();
    // Opening the listener now shows that the console left nothing behind that connects late: the
    // manager's log must not mention a user interface.
    registerNode();
    EXPECT_EQ(mgr.proc.stderrText().find("UI 0 connected"), std::string::npos) << mgr.proc.stderrText();
}
