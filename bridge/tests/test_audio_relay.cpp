// The bridge master's audio relay as a real process: an application registered with audio is
// told where to send it, a wall's receiver list is connected, every audio block the
// application sends reaches the wall's receiver whole, and a registration that asks for an
// oversized buffer is refused without harm. Plus the sample sizes of every format.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "fakePixelSender.h"
#include "voraAudioBridge.h"
#include "voraBridgeProcess.h"
#include "voraFakePeer.h"
#include "voraFakeWallManager.h"
#include "voraFreePort.h"
#include "voraMessageCodes.h"
#include "voraTcpModule.h"

namespace
{

TEST(AudioRelay, SampleSizesOfEveryFormat)
{
    const int formats[][2] = {{0, 4}, {1, 2}, {2, 1}, {3, 1}, {-1, 2}, {9, 2}};
    for (const auto& f : formats)
        EXPECT_EQ(voraAudioDup::bytesPerSample(f[0]), f[1]) << "format " << f[0];
}

// 2 channels of 256 float samples after the 128-byte header.
const int audioBytes = 128 + 2 * 256 * 4;

TEST(AudioRelay, BlocksReachTheWallsReceiver)
{
    voraFakeWallManager wall;
    ASSERT_GT(wall.listenOn(), 0);
    voraBridgeProcess bridge;
    ASSERT_EQ(bridge.startWith("enableSync 0\n"), 0) << bridge.proc.stderrText();
    ASSERT_TRUE(bridge.proc.waitForStderr("VORA Audio Bridge : udp network object was initialized successfully", 5000));

    voraFakePeer app;
    ASSERT_EQ(app.connectTo("127.0.0.1", bridge.msgPort), 0);
    ASSERT_EQ(app.send(0, BRIDGE_REG_APP, "sound 0 0 64 64 0 127.0.0.1 " + std::to_string(wall.port()) + " 64 64 1 1"),
              0);
    voraFakeMessage msg;
    ASSERT_TRUE(app.waitFor(TESK_AUDIO_RCV_INFO, msg, 5000));
    EXPECT_EQ(msg.payload, std::to_string(bridge.audioPort) + " 1 127.0.0.1 0");

    // The application's audio connection: instance 0, the buffer size in the fifth stream
    // value and float samples.
    voraNwConfig cfg;
    voraTcpModule appAudio;
    ASSERT_EQ(appAudio.init(VORA_STREAM_SEND, bridge.audioPort, cfg), 0);
    const std::string audioReg = "5 0 0 0 0 0 " + std::to_string(audioBytes) + " 0 0 48000 2";
    ASSERT_EQ(appAudio.connect("127.0.0.1", audioReg.c_str()), 0);
    ASSERT_TRUE(bridge.proc.waitForStdout("stream info ", 5000)) << bridge.proc.stdoutText();

    // The pixel stream brings the wall in.
    const int blockBytes = 64 * 64 * 3 + 128;
    fakePixelSender pixels(blockBytes, blockBytes);
    ASSERT_EQ(
        pixels.connectTo("127.0.0.1", bridge.streamPort, fakePixelSender::registration(0, blockBytes, blockBytes, 1)),
        0);
    ASSERT_TRUE(wall.acceptNode(5000)) << bridge.proc.stderrText();

    // The wall's receiver list: one receiver, then the window id.
    voraTcpModule receiver;
    ASSERT_EQ(receiver.init(VORA_STREAM_RECEIVE, 0, cfg), 0);
    char connText[VORA_CONN_INFO_SIZE] = {};
    int index = -1;
    std::thread acceptor([&] {
        for (int waited = 0; waited < 500 && index < 0; waited++) {
            index = receiver.checkConnections(connText, VORA_NW_NONBLOCK, sizeof(connText));
            if (index < 0)
                usleep(10000);
        }
    });
    ASSERT_EQ(wall.send(0, TESK_AUDIO_RCV_INFO, std::to_string(receiver.getPort()) + " 1 127.0.0.1 0 9"), 0);
    acceptor.join();
    ASSERT_GE(index, 0) << bridge.proc.stdoutText() << bridge.proc.stderrText();
    // The receiver's registration carries the window id the wall gave.
    EXPECT_EQ(std::string(connText).substr(0, 4), "0 9 ");

    voraAudioBlock out(0, VORA_SAMPLE_FLOAT32, 4, 48000, 2, 256);
    ASSERT_EQ(out.initBuffer(audioBytes), 0);
    voraAudioBlock in(0, VORA_SAMPLE_FLOAT32, 4, 48000, 2, 256);
    ASSERT_EQ(in.initBuffer(audioBytes), 0);
    for (int frame = 1; frame <= 5; frame++) {
        out.frameID = frame;
        out.updateBufferHeader();
        memset(out.buffer + 128, frame, audioBytes - 128);
        ASSERT_EQ(appAudio.send(0, &out, 0), audioBytes);
        ASSERT_EQ(receiver.recv(index, &in, 0), audioBytes);
        EXPECT_EQ(in.frameID, frame);
        EXPECT_EQ(memcmp(in.buffer + 128, out.buffer + 128, audioBytes - 128), 0);
    }

    // A second audio registration asking for a gigabyte is refused; the bridge goes on.
    voraTcpModule hostile;
    ASSERT_EQ(hostile.init(VORA_STREAM_SEND, bridge.audioPort, cfg), 0);
    ASSERT_GE(hostile.connect("127.0.0.1", "5 0 0 0 0 0 1000000000 0 0 48000 2"), 0);
    EXPECT_TRUE(bridge.proc.waitForStderr("audio buffer of 1000000000 bytes is not from 1 to", 5000));
    EXPECT_TRUE(bridge.proc.running());
}

}  // namespace
