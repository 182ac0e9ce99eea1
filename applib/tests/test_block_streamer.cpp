// Block sizing of the block streamer: UDP blocks fill one datagram of the MTU, and
// settings that leave no room for a block are refused instead of dividing by zero.
#include <gtest/gtest.h>

#include <string>

#include "streamerConfig.h"
#include "voraBlockStreamer.h"
#include "voraUtil.h"

namespace
{
// One row: a pixel format number and an MTU, with the block sides and bytes per block that
// setNwConfig has to choose for them.
struct autoCase {
    int pixFmt, mtu;
    int expectW, expectH, expectBytes;
};

// blockSize and groupSize start at 0, so the values the tests read back from nwCfg come from
// setNwConfig.
voraNwConfig nwDefaults(int mtu)
{
    voraNwConfig nw;
    nw.rcvBufSize = 8388608;
    nw.sendBufSize = 65536;
    nw.mtu = mtu;
    nw.blockSize = 0;
    nw.groupSize = 0;
    nw.maxBandWidth = 1000.0;
    nw.maxCheckInterval = 1000;
    nw.flowWindow = 5;
    return nw;
}

// One part that covers the whole 640 x 480 image, with sides chosen automatically; the cases with
// fixed sides switch protocol and flag back.
streamerConfig udpConfig(int pixFmt)
{
    streamerConfig cfg;
    cfg.nwProtocol = 1;
    cfg.autoBlockSize = true;
    cfg.pixFmt = (voraPixFmt)pixFmt;
    cfg.renderBufX = cfg.imageWidth = 640;
    cfg.renderBufY = cfg.imageHeight = 480;
    cfg.imageMap.width = 640;
    cfg.imageMap.height = 480;
    return cfg;
}
}  // namespace

TEST(blockStreamer, UdpBlocksFillOneDatagram)
{
    // Each block carries 128 bytes beside its pixels. Format 5 at MTU 9000 gives 54 * 54 * 3 + 128
    // = 8876, while 55 x 55 would need 9203. At 1500 it gives 21 * 21 * 3 + 128 = 1451, while 22 x
    // 22 would need 1580.
    const autoCase cases[] = {
        {5, 9000, 54, 54, 8876},    {7, 9000, 47, 47, 8964},  {12, 9000, 64, 69, 8960},
        {11, 9000, 132, 132, 8840}, {14, 9000, 92, 96, 8960}, {5, 1500, 21, 21, 1451},
    };
    for (const autoCase& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.pixFmt) + " mtu " + std::to_string(c.mtu));
        streamerConfig cfg = udpConfig(c.pixFmt);
        voraBlockStreamer streamer(cfg, getPixelSize((voraPixFmt)c.pixFmt));
        voraNwConfig nw = nwDefaults(c.mtu);
        // The chosen sides are logged to stderr inside setNwConfig, so the capture has to start
        // before the call.
        testing::internal::CaptureStderr();
        ASSERT_EQ(streamer.setNwConfig(nw), 0);
        std::string log = testing::internal::GetCapturedStderr();
        std::string line = "voraBlockStreamer::setNwConfig> autoBlockSize: " + std::to_string(c.expectW) + " x " +
                           std::to_string(c.expectH);
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_EQ(streamer.config.blockWidth, c.expectW);
        EXPECT_EQ(streamer.config.blockHeight, c.expectH);
        EXPECT_EQ(streamer.blockBytes, c.expectBytes);
        EXPECT_EQ(streamer.nwCfg.blockSize, c.expectBytes);
        EXPECT_LE(streamer.blockBytes, c.mtu);
    }
}

TEST(blockStreamer, RefusesSettingsWithoutRoomForABlock)
{
    {
        streamerConfig cfg = udpConfig(5);
        voraBlockStreamer streamer(cfg, 3);
        // An MTU of 100 is below the 128 bytes that go with every block, so no pixel fits.
        voraNwConfig nw = nwDefaults(100);
        EXPECT_EQ(streamer.setNwConfig(nw), -1);
    }
    {
        streamerConfig cfg = udpConfig(5);
        cfg.nwProtocol = 0;
        // With automatic sizing off, the width of 0 is taken as it stands and has to be refused.
        cfg.autoBlockSize = false;
        cfg.blockWidth = 0;
        voraBlockStreamer streamer(cfg, 3);
        voraNwConfig nw = nwDefaults(9000);
        EXPECT_EQ(streamer.setNwConfig(nw), -1);
    }
    {
        // A group smaller than one block could never be sent: it grows to one block.
        streamerConfig cfg = udpConfig(5);
        cfg.nwProtocol = 0;
        cfg.autoBlockSize = false;
        cfg.blockWidth = cfg.blockHeight = 160;
        cfg.groupSize = 1000;
        voraBlockStreamer streamer(cfg, 3);
        voraNwConfig nw = nwDefaults(9000);
        ASSERT_EQ(streamer.setNwConfig(nw), 0);
        // 160 * 160 * 3 + 128 = 76928 replaces the configured 1000.
        EXPECT_EQ(streamer.nwCfg.groupSize, 160 * 160 * 3 + 128);
    }
}
