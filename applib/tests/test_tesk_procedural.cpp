// The procedural interface: creation from a settings file, refusals of null or failed
// tesks, and a shared copy that streams the same frames to a second wall manager.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "teskProcedural.h"
#include "teskTestPeers.h"
#include "voraMessage.h"
#include "voraTempDir.h"

namespace
{
int preInitCalls = 0;
void countPreInit(tesk*) { preInitCalls++; }

// Answers a registration: window id, a receiver of its own, and a layout over it all.
void serveWindow(fakeManager& manager, fakePixelReceiver& receiver, int winID, int w, int h)
{
    char text[256];
    snprintf(text, sizeof(text), "%d 8388608 65536 9000", winID);
    manager.send(VORA_INIT_MSG, text);
    snprintf(text, sizeof(text), "%d 1 127.0.0.1 %d 0", receiver.getPort(), receiver.getPort());
    manager.send(TESK_CONNECT_TO_RCV_PORT, text);
    snprintf(text, sizeof(text), "0 0 %d %d 0 0 0 %d %d 0 ", w, h, w, h);
    manager.send(TESK_STREAM_INFO, text);
}
}  // namespace

TEST(teskProcedural, CreatesFromTheSettingsFileAndRefusesFailedTesks)
{
    fakeManager manager;
    ASSERT_EQ(manager.start(), 0);
    voraTempDir dir;
    std::string settings =
        dir.write("app.conf", "FSIP 10.9.9.9\nFSPORT " + std::to_string(manager.port()) + "\nWINX 5\n");
    ASSERT_FALSE(dir.path().empty());
    setenv("VORA_APP_CONFIG", settings.c_str(), 1);

    preInitCalls = 0;
    tesk* t = createTESK("viewer", 64, 32, PF_RGB888, "127.0.0.1", 1, 30, countPreInit);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(preInitCalls, 1);
    peerMessage reg;
    ASSERT_TRUE(manager.waitFor(REG_APP, reg));
    std::vector<std::string> field = reg.words();
    ASSERT_GE(field.size(), 5u);
    // Without WINWIDTH the window is as large as the buffer.
    EXPECT_EQ(field[0], "viewer");
    EXPECT_EQ(field[1], "5");
    EXPECT_EQ(field[3], "64");
    EXPECT_EQ(field[4], "32");
    EXPECT_NE(nextBuffer(t), nullptr);
    deleteTESK(t);

    // A name that would shift the registration fields fails init: no tesk at all.
    EXPECT_EQ(createTESK("my viewer", 64, 32, PF_RGB888, "127.0.0.1", 1, 30, nullptr), nullptr);
    EXPECT_EQ(nextBuffer(nullptr), nullptr);
    EXPECT_EQ(swapBuffer(nullptr), -1);
    EXPECT_EQ(swapWithBuffer(nullptr, nullptr), -1);
    EXPECT_EQ(swapAndNextBuffer(nullptr), nullptr);
    EXPECT_EQ(addNewClient(nullptr, "127.0.0.2"), -1);
    unsetenv("VORA_APP_CONFIG");
}

TEST(teskProcedural, ShareOrderStreamsTheSameFramesToASecondWall)
{
    fakeManager wallA;
    ASSERT_EQ(wallA.start("127.0.0.1"), 0);
    // The copy keeps the port of the settings and changes the address only.
    fakeManager wallB;
    ASSERT_EQ(wallB.start("127.0.0.2", wallA.port()), 0);
    fakePixelReceiver receiverA, receiverB;
    ASSERT_GT(receiverA.getPort(), 0);
    ASSERT_GT(receiverB.getPort(), 0);
    voraTempDir dir;
    std::string settings = dir.write("app.conf", "FSPORT " + std::to_string(wallA.port()) + "\nASYNCUPDATE false\n");
    setenv("VORA_APP_CONFIG", settings.c_str(), 1);

    const int w = 64, h = 32;
    tesk* t = createTESK("viewer", w, h, PF_RGB888, "127.0.0.1", 1, 60, nullptr);
    ASSERT_NE(t, nullptr);
    peerMessage reg;
    ASSERT_TRUE(wallA.waitFor(REG_APP, reg));
    serveWindow(wallA, receiverA, 3, w, h);

    size_t copiesBefore = Clients.size();
    wallA.send(APP_SHARE_ORDER, "127.0.0.2");
    for (int i = 0; i < 200 && Clients.size() == copiesBefore; i++) {
        processMessages(t, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(Clients.size(), copiesBefore + 1);
    ASSERT_TRUE(wallB.waitFor(REG_APP, reg));
    EXPECT_EQ(reg.words()[0], "viewer");
    serveWindow(wallB, receiverB, 4, w, h);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    for (int f = 1; f <= 3; f++) {
        unsigned char* pixels = (unsigned char*)nextBuffer(t);
        ASSERT_NE(pixels, nullptr);
        memset(pixels, 10 * f, w * h * 3);
        EXPECT_EQ(swapBuffer(t), 0);
    }
    ASSERT_TRUE(receiverA.waitForFrames(3));
    ASSERT_TRUE(receiverB.waitForFrames(3));
    for (fakePixelReceiver* receiver : {&receiverA, &receiverB}) {
        std::vector<receivedFrame> frames = receiver->frames();
        for (int f = 1; f <= 3; f++) {
            ASSERT_FALSE(frames[f - 1].blocks.empty());
            EXPECT_EQ(frames[f - 1].blocks[0].pixels[0], 10 * f);
        }
    }
    // swapAndNextBuffer feeds the tesk alone.
    memset(nextBuffer(t), 99, w * h * 3);
    EXPECT_NE(swapAndNextBuffer(t), nullptr);
    ASSERT_TRUE(receiverA.waitForFrames(4));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(receiverB.frames().size(), 3u);

    deleteTESK(t);
    // The copy stays, but no longer takes frames from anyone.
    EXPECT_EQ(Clients.back()->shareSource, nullptr);
    unsetenv("VORA_APP_CONFIG");
}

TEST(teskProcedural, QuitOrderEndsTheProcessWithStatusOne)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            fakeManager manager;
            manager.start();
            tesk* t = nullptr;
            {
                // The process ends by exit(): the folder goes as soon as the tesk has read it.
                voraTempDir dir;
                setenv("VORA_APP_CONFIG",
                       dir.write("app.conf", "FSPORT " + std::to_string(manager.port()) + "\n").c_str(), 1);
                t = createTESK("viewer", 16, 16, PF_RGB888, "127.0.0.1", 1, 30, nullptr);
            }
            peerMessage reg;
            manager.waitFor(REG_APP, reg);
            manager.sendBare(APP_QUIT);
            for (int i = 0; i < 500; i++) {
                processMessages(
                    t, [](tesk*) { fprintf(stderr, "quit callback\n"); }, nullptr);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            exit(0);
        },
        testing::ExitedWithCode(1), "quit callback");
}
