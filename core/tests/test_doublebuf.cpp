// voraDoubleBuf between a drawing thread and a network thread: hand-over, blocking of the
// second swap, resends, and shutdown that wakes both sides and hands out nothing more.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "voraBlock.h"
#include "voraDoubleBuf.h"
#include "voraUtil.h"

namespace
{

// Gives each test a fresh buffer over two frames of 1000 bytes. The fixture frees neither frame,
// as the double buffer takes them over in init().
struct doubleBufFixture : public ::testing::Test {
    void SetUp() override
    {
        frames[0] = new voraPixelBlock(1000);
        frames[1] = new voraPixelBlock(1000);
        ASSERT_EQ(buf.init(frames), 0);
    }
    voraPixelData* frames[2];
    voraDoubleBuf buf;
};

}  // namespace

// The first swap returns without waiting because no frame is pending. It makes frames[1] the one
// to draw on and offers frames[0] to the network side, which stays busy until the release.
TEST_F(doubleBufFixture, SwapHandsTheDrawnFrameToTheNetworkThread)
{
    EXPECT_EQ(buf.getBuffer(0), frames[0]);
    EXPECT_EQ(buf.getBuffer(2), nullptr);
    EXPECT_EQ(buf.getBuffer(-1), nullptr);
    EXPECT_EQ(buf.bufSize(), 2000);
    EXPECT_EQ(buf.getFrontBuffer(), frames[0]);
    EXPECT_FALSE(buf.swapped);
    ASSERT_EQ(buf.swapBuffer(), 0);
    EXPECT_TRUE(buf.swapped);
    EXPECT_EQ(buf.getFrontBuffer(), frames[1]);
    EXPECT_TRUE(buf.isBusy());
    EXPECT_EQ(buf.getBackBuffer(), frames[0]);
    buf.releaseBackBuffer();
    EXPECT_FALSE(buf.isBusy());
}

TEST_F(doubleBufFixture, SecondSwapWaitsForTheFirstFrameToBeReleased)
{
    ASSERT_EQ(buf.swapBuffer(), 0);
    std::atomic<bool> secondDone{false};
    std::thread drawer([&] {
        buf.swapBuffer();
        secondDone = true;
    });
    // Gives the second swap time to finish wrongly. It may complete only after the release below.
    vora::usleep(50000);
    EXPECT_FALSE(secondDone) << "the second swap must wait for the send of the first frame";
    ASSERT_EQ(buf.getBackBuffer(), frames[0]);
    buf.releaseBackBuffer();
    drawer.join();
    EXPECT_TRUE(secondDone);
    // The released swap has now handed over the other frame.
    EXPECT_EQ(buf.getBackBuffer(), frames[1]);
    buf.releaseBackBuffer();
}

TEST_F(doubleBufFixture, ResendSendsTheBackFrameAgain)
{
    ASSERT_EQ(buf.swapBuffer(), 0);
    // Two resends on top of the pending send make three takes, all of the same frame, and only the
    // third release ends the busy state.
    buf.resendBuffer(2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(buf.getBackBuffer(), frames[0]);
        buf.releaseBackBuffer();
    }
    EXPECT_FALSE(buf.isBusy());
}

TEST_F(doubleBufFixture, ShutdownWakesBothSidesAndHandsOutNothingMore)
{
    // No swap has happened, so this take has nothing to return and waits until releaseLocks()
    // wakes it with a null pointer.
    std::thread network([&] { EXPECT_EQ(buf.getBackBuffer(), nullptr); });
    vora::usleep(20000);
    buf.releaseLocks();
    network.join();
    // Releasing without a frame taken is harmless; later takes and swaps refuse at once.
    EXPECT_EQ(buf.releaseBackBuffer(), 0);
    EXPECT_EQ(buf.getBackBuffer(), nullptr);
    EXPECT_EQ(buf.swapBuffer(), -1);
    EXPECT_TRUE(buf.isShutDown());
}

TEST_F(doubleBufFixture, ShutdownReleasesAWaitingSwap)
{
    ASSERT_EQ(buf.swapBuffer(), 0);
    // The first frame is not released, so this swap can end only through the shutdown, which it
    // reports as -1.
    std::thread drawer([&] { EXPECT_EQ(buf.swapBuffer(), -1); });
    vora::usleep(20000);
    buf.releaseLocks();
    drawer.join();
}

// With one frame in both halves, the destructor must notice the equal pointers, or it would delete
// the frame twice.
TEST(DoubleBuf, OneFrameForBothHalvesIsFreedOnce)
{
    voraDoubleBuf* buf = new voraDoubleBuf;
    voraPixelData* shared = new voraPixelBlock(256);
    voraPixelData* frames[2] = {shared, shared};
    ASSERT_EQ(buf->init(frames), 0);
    EXPECT_EQ(buf->getBuffer(1), shared);
    delete buf;
    // Without frames there is no size to report, and null frames are refused.
    voraDoubleBuf empty;
    EXPECT_EQ(empty.bufSize(), -1);
    voraPixelData* missing[2] = {nullptr, nullptr};
    EXPECT_EQ(empty.init(missing), -1);
}
