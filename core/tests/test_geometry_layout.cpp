// Stream layout texts: the display-node and application texts written by the manager and
// read back by streamers, image parts, and the bridge's block ranges.
#include <gtest/gtest.h>

#include <string>

#include "streamGroup.h"
#include "voraUtil.h"

namespace
{

// Sets the display part and receiver only; the image part stays at its default until
// addImageInfo() works it out.
streamInfo stream(int x, int y, int w, int h, int receiver)
{
    streamInfo s;
    s.displayRect.x = x;
    s.displayRect.y = y;
    s.displayRect.width = w;
    s.displayRect.height = h;
    s.receiverID = receiver;
    return s;
}

// The two streams split the 400 pixel wide window into halves starting at x 100 and 300, each of
// full height. Stream positions are in the same coordinates as the window, not relative to it.
streamGroup twoStreamWindow()
{
    streamGroup group;
    group.window.x = 100;
    group.window.y = 50;
    group.window.width = 400;
    group.window.height = 300;
    group.window.rotation = VORA_ROT_90;
    group.rcvNum = 2;
    group.addStream(stream(100, 50, 200, 300, 3));
    group.addStream(stream(300, 50, 200, 300, 4));
    return group;
}

}  // namespace

TEST(StreamLayout, DisplayNodeText)
{
    streamGroup group = twoStreamWindow();
    char text[128];
    // The fields are instance id, window x, y, width, height, rcvNum and rotation. The returned
    // length leaves out the NUL.
    EXPECT_EQ(group.createRcvMsg(7, text, sizeof(text)), (int)strlen("7 100 50 400 300 2 1"));
    EXPECT_STREQ(text, "7 100 50 400 300 2 1");
    char small[8];
    // A text that does not fit is refused as a whole, not cut as sprintRect() does.
    EXPECT_EQ(group.createRcvMsg(7, small, sizeof(small)), -1);

    // The node reads it back without the instance id; a short text clears the window.
    streamGroup shown;
    // The offset of 2 skips "7 ", so it fits a one-digit id only. The result is the number of
    // fields read, 6 for a complete text.
    EXPECT_EQ(shown.parseRcvMsg(text + 2), 6);
    EXPECT_EQ(shown.window.x, 100);
    EXPECT_EQ(shown.window.height, 300);
    EXPECT_EQ(shown.rcvNum, 2);
    EXPECT_EQ(shown.window.rotation, VORA_ROT_90);
    EXPECT_EQ(shown.parseRcvMsg("0 0 0 0 0 0"), 6);
    EXPECT_EQ(shown.window.width, 0);
    EXPECT_EQ(shown.parseRcvMsg("5 5"), 2);
    EXPECT_EQ(shown.window.width, 0);
    EXPECT_EQ(shown.rcvNum, 0);
}

TEST(StreamLayout, ApplicationTextRoundTrip)
{
    streamGroup group = twoStreamWindow();
    voraMessage msg;
    ASSERT_EQ(group.createMessage(msg, TESK_STREAM_INFO), 0);
    // Five numbers for the window, with rotation last, then five per stream: x, y, width, height
    // and receiver. The trailing blank belongs to the format.
    const std::string expected = "100 50 400 300 1 100 50 200 300 3 300 50 200 300 4 ";
    EXPECT_EQ(msg.getCode(), TESK_STREAM_INFO);
    EXPECT_EQ(msg.getDest(), 0);
    EXPECT_EQ(msg.getAppCode(), 0);
    // The payload size counts the terminating NUL, which lets the receiver use getData() as a C
    // string.
    EXPECT_EQ(msg.getSize(), (int)expected.size() + 1);
    EXPECT_EQ(std::string(msg.getData()), expected);

    streamGroup back;
    back.addStream(stream(1, 1, 1, 1, 99));  // an old layout is replaced
    // Starts from an empty store, so that any token found there after the parse would have to come
    // from parseMessage().
    vora::clearTokens();
    ASSERT_EQ(back.parseMessage(msg.getData()), 0);
    EXPECT_EQ(back.window.x, 100);
    EXPECT_EQ(back.window.height, 300);
    EXPECT_EQ(back.window.rotation, VORA_ROT_90);
    ASSERT_EQ(back.streams.size(), 2u);
    EXPECT_EQ(back.streams[0].receiverID, 3);
    EXPECT_EQ(back.streams[1].displayRect.x, 300);
    EXPECT_EQ(back.streams[1].receiverID, 4);
    // The stream ends at 500, the window's own right edge (100 + 400), and fills its height, so
    // the fraction is 1 even with the axes turned.
    EXPECT_FLOAT_EQ(back.streams[1].displayRect.right, 1.0f);
    msg.destroy();

    // The shared token store is left as it was.
    char pending[] = "a b";
    char token[VORA_TOKEN_SIZE];
    // Tokens left behind by the parse would come out ahead of "a".
    EXPECT_EQ(getToken(pending, token), 1);
    EXPECT_STREQ(token, "a");
    // The "b" has not been taken yet; clearing keeps it from reaching a later test in the same
    // process.
    vora::clearTokens();
}

TEST(StreamLayout, ShortAndCutTexts)
{
    // After the five window numbers, streams are taken five at a time and stored as they complete.
    // Twelve numbers thus give one stored stream and two left over, which returns -1 with the
    // stream kept. A caller must look at the result, not only at the stream count.
    struct Case {
        const char* text;
        int result;
        size_t streams;
    } cases[] = {
        {"0 0 100 100 0", -1, 0},                // nothing after the window
        {"0 0 100 100 0 ", 0, 0},                // a blank only: an empty layout
        {"0 0 100 100 0 1 2 3", -1, 0},          // entry cut short
        {"0 0 100 100 0 1 2 3 4 5 6 7", -1, 1},  // second entry cut short
        {"0 0 100 100 0 1 2 3 4 5", 0, 1},
        {"0 0 100", -1, 0},
        {"", -1, 0},
    };
    for (const Case& c : cases) {
        streamGroup group;
        EXPECT_EQ(group.parseMessage(c.text), c.result) << c.text;
        EXPECT_EQ(group.streams.size(), c.streams) << c.text;
    }
}

TEST(StreamLayout, ImagePartsFollowTheWindowRotation)
{
    streamGroup group;
    group.window.width = 200;
    group.window.height = 100;
    group.addStream(stream(100, 0, 100, 100, 1));
    voraRect image;
    image.width = 640;
    image.height = 480;

    // The stream covers the right half of the window, so it gets the right half of the image: 640
    // * 0.5 = 320 for both x and width.
    group.addImageInfo(image);
    EXPECT_EQ(group.streams[0].imageRect.x, 320);
    EXPECT_EQ(group.streams[0].imageRect.width, 320);
    EXPECT_EQ(group.streams[0].imageRect.height, 480);

    group.window.rotation = VORA_ROT_180;
    // Image parts are not updated when the rotation changes; addImageInfo() has to run again.
    // Turned by 180, the right half of the window shows the left half of the image.
    group.addImageInfo(image);
    EXPECT_EQ(group.streams[0].imageRect.x, 0);
    EXPECT_EQ(group.streams[0].imageRect.width, 320);

    // A window without size leaves the image parts alone.
    group.window.width = 0;
    group.streams[0].imageRect = voraRect();
    group.addImageInfo(image);
    EXPECT_EQ(group.streams[0].imageRect.width, 0);
}

TEST(BridgeLayout, RangesAndRefusals)
{
    bridgeStreamGroup group;
    // A count, then one pair per range of last block and receiver. First blocks are not sent: each
    // range starts one past the previous end, so 9, 19, 29 become 0..9, 10..19 and 20..29.
    ASSERT_EQ(group.parseMessage("3 9 0 19 1 29 2 "), 0);
    ASSERT_EQ(group.rangeNum, 3);
    const int expected[3][3] = {{0, 9, 0}, {10, 19, 1}, {20, 29, 2}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(group.ranges[i].firstBlock, expected[i][0]);
        EXPECT_EQ(group.ranges[i].lastBlock, expected[i][1]);
        EXPECT_EQ(group.ranges[i].receiverID, expected[i][2]);
    }
    // A negative count, one pair too few, a pair without its receiver, a huge count backed by one
    // pair, and no text. The count has to be checked against the pairs actually present, and a
    // refusal keeps the three ranges from before.
    const char* refused[] = {"-1", "4 9 0 19 1 29 2", "3 9 0 19 1 29", "2000000000 1 1", ""};
    for (const char* text : refused) {
        EXPECT_EQ(group.parseMessage(text), -1) << text;
        EXPECT_EQ(group.rangeNum, 3) << text;
        EXPECT_EQ(group.ranges.size(), 3u) << text;
    }
    // Zero is a valid count, unlike the refused texts, and does replace the old ranges.
    ASSERT_EQ(group.parseMessage("0"), 0);
    EXPECT_EQ(group.rangeNum, 0);
    EXPECT_TRUE(group.ranges.empty());
}
