// A single-node bridge master as a real process between a scripted application and a
// stand-in wall: registration answers in the wall manager's place, registration with the
// wall in the application's place, every block of every frame re-streamed byte for byte to
// the display node that shows it, and the wall's quit reaching the application.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "bridgeFrames.h"
#include "fakePixelSender.h"
#include "voraBridgeProcess.h"
#include "voraFakePeer.h"
#include "voraFakeWallManager.h"
#include "voraMessageCodes.h"
#include "voraStreamRegistration.h"
#include "wallNodeStandIn.h"

namespace
{

const int blockBytes = bridgeBlockBytes;
const int groupBytes = bridgeGroupBytes;

void sendFrames(fakePixelSender& sender, int first, int last) { sendBridgeFrames({&sender}, {79}, first, last); }

TEST(BridgeRestream, ApplicationReachesTwoWallsThroughTheBridge)
{
    voraFakeWallManager wall, second;
    ASSERT_GT(wall.listenOn(), 0);
    ASSERT_GT(second.listenOn(), 0);
    wallNodeStandIn left(blockBytes, groupBytes), right(blockBytes, groupBytes);
    wallNodeStandIn secondLeft(blockBytes, groupBytes), secondRight(blockBytes, groupBytes);
    ASSERT_TRUE(left.ok() && right.ok() && secondLeft.ok() && secondRight.ok());

    voraBridgeProcess bridge;
    ASSERT_EQ(bridge.startWith(), 0);
    ASSERT_TRUE(bridge.waitReady()) << bridge.proc.stderrText();

    // The application registers as it would with a wall manager.
    voraFakePeer app;
    ASSERT_EQ(app.connectTo("127.0.0.1", bridge.msgPort), 0);
    ASSERT_EQ(app.send(0, BRIDGE_REG_APP,
                       "viewer 10 20 640 480 0 127.0.0.1 " + std::to_string(wall.port()) + " 640 480 80 0"),
              0);
    voraFakeMessage msg;
    ASSERT_TRUE(app.receive(msg, 5000));
    EXPECT_EQ(msg.code, VORA_INIT_MSG);
    EXPECT_EQ(msg.payload, "0 8388608 65536 9000");
    ASSERT_TRUE(app.receive(msg, 5000));
    EXPECT_EQ(msg.code, TESK_CONNECT_TO_RCV);
    EXPECT_EQ(msg.payload, std::to_string(bridge.streamPort) + " 1 127.0.0.1 0 ");
    ASSERT_TRUE(app.receive(msg, 5000));
    EXPECT_EQ(msg.code, TESK_STREAM_INFO);
    EXPECT_EQ(msg.payload, "1 79 0 ");
    ASSERT_EQ(app.send(0, ADD_OBJECT, "button 1 0 <widget/>"), 0);

    fakePixelSender sender(blockBytes, groupBytes);
    ASSERT_EQ(
        sender.connectTo("127.0.0.1", bridge.streamPort, fakePixelSender::registration(0, groupBytes, blockBytes, 1)),
        0);

    // Once the stream is in, the bridge registers the application with its wall, and the
    // stored object follows.
    ASSERT_TRUE(wall.acceptNode(5000)) << bridge.proc.stderrText();
    ASSERT_TRUE(wall.waitFor(REG_APP, msg, 5000));
    EXPECT_EQ(msg.payload, "viewer 10 20 640 480 0 . 640 480 0 0 30 -1");
    ASSERT_TRUE(wall.waitFor(ADD_OBJECT, msg, 5000));
    EXPECT_EQ(msg.payload, "button 1 0 <widget/>");
    answerAsWall(wall, 7, "127.0.0.1", left, right);
    ASSERT_TRUE(app.waitFor(TESK_RESEND_FRAME, msg, 5000));

    // Each display node is registered with the window id the wall gave.
    for (wallNodeStandIn* node : {&left, &right}) {
        voraStreamRegistration reg;
        int connIdx = 0;
        ASSERT_EQ(reg.parseConnection(node->waitForRegistration(5000).c_str(), connIdx), 0);
        EXPECT_EQ(reg.winID, 7);
        EXPECT_EQ(reg.blockBytes, blockBytes);
    }
    // The wall asks for performance reports once a second while frames flow.
    ASSERT_EQ(wall.send(0, TESK_PERF_INFO_REQ, "1"), 0);
    sendFrames(sender, 1, 6);
    expectWholeFrames(left, right, 1, 5);
    sendFrames(sender, 7, 40);
    ASSERT_TRUE(wall.waitFor(APP_PERF_INFO, msg, 5000));
    float bandwidth = 0, rate = 0;
    ASSERT_EQ(sscanf(msg.payload.c_str(), "%f %f", &bandwidth, &rate), 2) << msg.payload;
    EXPECT_GT(bandwidth, 0.0f);
    EXPECT_GT(rate, 0.0f);

    // Events for the application come from its walls only.
    voraFakePeer console;
    ASSERT_EQ(console.connectTo("127.0.0.1", bridge.msgPort), 0);
    ASSERT_EQ(console.send(0, APP_WIDGET_EVENT, "from the console"), 0);
    ASSERT_EQ(wall.send(0, APP_WIDGET_EVENT, "from the wall"), 0);
    ASSERT_TRUE(app.waitFor(APP_WIDGET_EVENT, msg, 5000));
    EXPECT_EQ(msg.payload, "from the wall");
    EXPECT_TRUE(app.collect(APP_WIDGET_EVENT, 300).empty());

    // The wall shares the application with a second wall, which gets it with its objects.
    ASSERT_EQ(wall.send(0, VORA_APP_SHARE, "127.0.0.1 " + std::to_string(second.port())), 0);
    ASSERT_TRUE(second.acceptNode(5000)) << bridge.proc.stderrText();
    ASSERT_TRUE(second.waitFor(REG_APP, msg, 5000));
    ASSERT_TRUE(second.waitFor(ADD_OBJECT, msg, 5000));
    EXPECT_EQ(msg.payload, "button 1 0 <widget/>");
    answerAsWall(second, 3, "127.0.0.1", secondLeft, secondRight);
    ASSERT_FALSE(secondLeft.waitForRegistration(5000).empty());
    ASSERT_FALSE(secondRight.waitForRegistration(5000).empty());
    usleep(100000);
    sendFrames(sender, 41, 46);
    {
        SCOPED_TRACE("first wall");
        expectWholeFrames(left, right, 41, 45);
    }
    {
        SCOPED_TRACE("second wall");
        expectWholeFrames(secondLeft, secondRight, 42, 45);
    }
    if (HasFailure())
        ADD_FAILURE() << "the bridge's log:\n" << bridge.proc.stderrText();

    // A wall's quit clears that wall only; the last one's quit ends the application.
    ASSERT_EQ(wall.sendEmpty(0, APP_QUIT), 0);
    EXPECT_TRUE(wall.waitClosed(5000));
    EXPECT_TRUE(app.collect(APP_QUIT, 300).empty());
    ASSERT_EQ(second.sendEmpty(0, APP_QUIT), 0);
    EXPECT_TRUE(app.waitFor(APP_QUIT, msg, 5000)) << bridge.proc.stdoutText();
    EXPECT_TRUE(second.waitClosed(5000));
    EXPECT_TRUE(bridge.proc.waitForStdout("send clear app inst message", 5000));

    // The id is free again: the next registration gets instance 0 once more.
    voraFakePeer next;
    ASSERT_EQ(next.connectTo("127.0.0.1", bridge.msgPort), 0) << bridge.proc.stderrText();
    ASSERT_EQ(next.send(0, BRIDGE_REG_APP, "second 0 0 64 64 1 127.0.0.1 9 64 64 1 0"), 0);
    ASSERT_TRUE(next.waitFor(VORA_INIT_MSG, msg, 5000));
    EXPECT_EQ(msg.payload.substr(0, 2), "0 ");
}

TEST(BridgeRestream, ApplicationEndingOnItsOwnTellsEveryWall)
{
    voraFakeWallManager wall, second;
    ASSERT_GT(wall.listenOn(), 0);
    ASSERT_GT(second.listenOn(), 0);
    wallNodeStandIn left(blockBytes, groupBytes), right(blockBytes, groupBytes);
    ASSERT_TRUE(left.ok() && right.ok());
    voraBridgeProcess bridge;
    ASSERT_EQ(bridge.startWith(), 0);

    voraFakePeer app;
    ASSERT_EQ(app.connectTo("127.0.0.1", bridge.msgPort), 0);
    ASSERT_EQ(
        app.send(0, BRIDGE_REG_APP, "viewer 0 0 640 480 0 127.0.0.1 " + std::to_string(wall.port()) + " 640 480 80 0"),
        0);
    voraFakeMessage msg;
    ASSERT_TRUE(app.waitFor(TESK_STREAM_INFO, msg, 5000));
    fakePixelSender sender(blockBytes, groupBytes);
    ASSERT_EQ(
        sender.connectTo("127.0.0.1", bridge.streamPort, fakePixelSender::registration(0, groupBytes, blockBytes, 1)),
        0);
    ASSERT_TRUE(wall.acceptNode(5000));
    answerAsWall(wall, 7, "127.0.0.1", left, right);
    ASSERT_EQ(wall.send(0, VORA_APP_SHARE, "127.0.0.1 " + std::to_string(second.port())), 0);
    ASSERT_TRUE(second.acceptNode(5000));
    ASSERT_EQ(second.send(0, VORA_INIT_MSG, "12 8388608 65536 9000"), 0);
    usleep(200000);

    // The application's own end reaches both walls, each with the window id it gave.
    ASSERT_EQ(app.sendEmpty(0, NOTIFY_APP_SHUTDOWN), 0);
    ASSERT_TRUE(wall.waitFor(NOTIFY_APP_SHUTDOWN, msg, 5000)) << bridge.proc.stderrText();
    EXPECT_EQ(msg.payload, "7");
    ASSERT_TRUE(second.waitFor(NOTIFY_APP_SHUTDOWN, msg, 5000));
    EXPECT_EQ(msg.payload, "12");
    EXPECT_TRUE(bridge.proc.running());
}

}  // namespace
