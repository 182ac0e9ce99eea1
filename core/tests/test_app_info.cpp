// The window information text: the manager's bytes, and reading them back whatever the
// window's name holds.
#include <gtest/gtest.h>

#include <cstring>

#include "voraAppInfo.h"

namespace
{
// The image size agrees with the edges: 600 - 100 = 500 wide and 500 - 200 = 300 high.
// fromObjectUI keeps its initial value, which is the closing 0 in the expected text.
voraAppInfo sample(const std::string& name)
{
    voraAppInfo info;
    info.name = name;
    info.instID = 3;
    info.left = 100;
    info.right = 600;
    info.bottom = 200;
    info.top = 500;
    info.clientID = 1004;
    info.zValue = 2;
    info.rotation = 90;
    info.desktopID = 0;
    info.appID = -4;
    info.launcherID = "none";
    info.imageWidth = 500;
    info.imageHeight = 300;
    return info;
}

TEST(AppInfo, WritesTheManagersText)
{
    // The edges are written as left, right, bottom, top, so 200 comes before 500.
    EXPECT_EQ(sample("glimster").format(), "glimster 3 100 600 200 500 1004 2 90 0 -4 none 500 300 0");
    voraAppInfo flagged = sample("x");
    flagged.fromObjectUI = true;
    EXPECT_EQ(flagged.format(), "x 3 100 600 200 500 1004 2 90 0 -4 none 500 300 1");
}

TEST(AppInfo, ReadsBackWhatItWroteWithBlanksInTheName)
{
    // A name may hold blanks and even end in a number, as "window 7" does, so neither the first
    // blank nor the first number marks its end. The 14 fields that follow it do.
    for (const char* name : {"glimster", "my video window", "window 7"}) {
        voraAppInfo read;
        std::string text = sample(name).format();
        ASSERT_TRUE(read.parse(text.c_str(), text.size() + 1)) << text;
        EXPECT_EQ(read.name, name);
        EXPECT_EQ(read.instID, 3);
        EXPECT_EQ(read.top, 500);
        EXPECT_EQ(read.zValue, 2);
        EXPECT_EQ(read.appID, -4);
        EXPECT_EQ(read.launcherID, "none");
        EXPECT_EQ(read.imageHeight, 300);
        EXPECT_FALSE(read.fromObjectUI);
    }
}

TEST(AppInfo, RefusesTextsThatDoNotReadWhole)
{
    // In order: no text, too few fields, all 14 fields but no name, a letter where bottom belongs,
    // and a last number too large for 32 bits.
    const char* bad[] = {"", "glimster 3 100 600 200 500 7 0", "3 100 600 200 500 1004 2 90 0 -4 none 500 300 0",
                         "w 3 100 600 x 500 1004 2 90 0 -4 none 500 300 0",
                         "w 3 100 600 200 500 1004 2 90 0 -4 none 500 300 99999999999"};
    for (const char* text : bad) {
        voraAppInfo info;
        EXPECT_FALSE(info.parse(text, strlen(text) + 1)) << text;
    }
    // Read no further than the length: the terminator may be missing.
    std::string text = sample("w").format() + "9";
    voraAppInfo info;
    // The length leaves out the added 9. Reading one byte too far would find 09 instead of 0 as
    // the last field, and fromObjectUI would no longer be false.
    EXPECT_TRUE(info.parse(text.data(), text.size() - 1));
    EXPECT_FALSE(info.fromObjectUI);
}
}  // namespace
