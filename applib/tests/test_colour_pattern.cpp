// The example application runs against a loopback wall manager: it registers under its
// own name, streams its moving pattern and ends after the frames it was asked for.
#include <gtest/gtest.h>

#include <string>

#include "teskTestPeers.h"
#include "voraChildProcess.h"
#include "voraMessage.h"
#include "voraTempDir.h"

TEST(colourPattern, StreamsItsFramesAndEnds)
{
    fakeManager manager;
    ASSERT_EQ(manager.start(), 0);
    fakePixelReceiver display;
    ASSERT_GT(display.getPort(), 0);
    voraTempDir dir;
    std::string settings = dir.write("colourPattern.conf", "FSPORT " + std::to_string(manager.port()) + "\n");

    voraChildProcess app;
    ASSERT_EQ(
        app.start(voraBuildPath("bin/colourPattern"), {"64", "48", "6", "127.0.0.1"}, {"VORA_APP_CONFIG=" + settings}),
        0);
    peerMessage reg;
    ASSERT_TRUE(manager.waitFor(REG_APP, reg));
    EXPECT_EQ(reg.text.find("colourPattern 100 100 64 48 "), 0u) << reg.text;
    manager.send(VORA_INIT_MSG, "2 8388608 65536 9000");
    std::string list = std::to_string(display.getPort()) + " 1 127.0.0.1 " + std::to_string(display.getPort()) + " 0";
    manager.send(TESK_CONNECT_TO_RCV_PORT, list);
    manager.send(TESK_STREAM_INFO, "0 0 64 48 0 0 0 64 48 0 ");
    ASSERT_TRUE(display.waitForFrames(5));
    EXPECT_EQ(app.waitExit(10000), 0);
    peerMessage bye;
    EXPECT_TRUE(manager.waitFor(NOTIFY_APP_SHUTDOWN, bye));
    // The pattern moves: the first and the last frame differ.
    std::vector<receivedFrame> frames = display.frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_NE(frames.front().blocks[0].pixels, frames.back().blocks[0].pixels);
}
