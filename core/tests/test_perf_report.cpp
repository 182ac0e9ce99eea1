// The display node's frame-rate and bandwidth reports: the texts written and what the wall
// manager reads back, including the padded figures and refused texts.
#include <gtest/gtest.h>

#include "voraPerfReport.h"

TEST(PerfReport, TextsAsTheNodeWritesThemAndTheManagerReadsThem)
{
    char buf[1024];
    voraBandwidthReport bandwidth;
    bandwidth.instID = 3;
    bandwidth.receivedMbit = 200.0;
    bandwidth.missingMbit = 0.0;
    bandwidth.expectedBytes = 3000000;
    ASSERT_EQ(0, bandwidth.format(buf, sizeof(buf)));
    EXPECT_STREQ("3  200.00    0.00 3000000", buf);
    voraBandwidthReport back;
    ASSERT_TRUE(back.parse(buf));
    EXPECT_EQ(3, back.instID);
    EXPECT_DOUBLE_EQ(200.0, back.receivedMbit);
    EXPECT_EQ(3000000, back.expectedBytes);

    voraFrameRateReport rate;
    rate.instID = 3;
    rate.fps = 29.5;
    ASSERT_EQ(0, rate.format(buf, sizeof(buf)));
    EXPECT_STREQ("3 29.500000", buf);
    voraFrameRateReport rateBack;
    ASSERT_TRUE(rateBack.parse(buf));
    EXPECT_DOUBLE_EQ(29.5, rateBack.fps);

    for (const char* bad : {"", "3", "3 x", "x 2.0"})
        EXPECT_FALSE(rateBack.parse(bad)) << bad;
    for (const char* bad : {"3 200.00 0.00", "3 200.00 x 5"})
        EXPECT_FALSE(back.parse(bad)) << bad;
    char small[4];
    EXPECT_EQ(-1, bandwidth.format(small, sizeof(small)));
}
