// voraMessage on the wire: header bytes, getters and setters, refused values and length slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "voraMessage.h"

namespace
{
std::string slot(const char* bytes) { return std::string(bytes, VORA_MESSAGE_SLOT_SIZE); }
std::string padded(const char* digits)
{
    std::string s(digits);
    s.resize(VORA_MESSAGE_SLOT_SIZE, '\0');
    return s;
}
}  // namespace

TEST(VoraMessage, OneCharacterTextGivesThe38ByteWireForm)
{
    voraMessage msg;
    ASSERT_EQ(msg.init(3, 1000, 0, 2, "a"), 38);
    EXPECT_EQ(msg.totalLength, 38);
    EXPECT_EQ(slot(msg.getBuffer()), padded("38"));
    EXPECT_EQ(slot(msg.getBuffer() + 9), padded("3"));
    EXPECT_EQ(slot(msg.getBuffer() + 18), padded("1000"));
    EXPECT_EQ(slot(msg.getBuffer() + 27), padded("0"));
    EXPECT_EQ(std::string(msg.getBuffer() + 36, 2), std::string("a\0", 2));
    EXPECT_EQ(msg.getBuffer()[38], '\0');
    EXPECT_EQ(msg.getDest(), 3);
    EXPECT_EQ(msg.getCode(), 1000);
    EXPECT_EQ(msg.getAppCode(), 0);
    EXPECT_EQ(msg.getSize(), 2);
    EXPECT_STREQ(msg.getData(), "a");
    msg.destroy();
    EXPECT_EQ(msg.getBuffer(), nullptr);
    EXPECT_EQ(msg.getData(), nullptr);
}

TEST(VoraMessage, BareMessageHasNoPayloadEvenAfterAPayloadOne)
{
    voraMessage msg;
    ASSERT_EQ(msg.init(0, 1, 0, 5, "abcd"), 41);
    msg.destroy();
    ASSERT_EQ(msg.init(0, NOTIFY_APP_SHUTDOWN, 0, 0, nullptr), 36);
    EXPECT_EQ(msg.getData(), nullptr);
    EXPECT_EQ(msg.getSize(), 0);
    EXPECT_EQ(msg.getCode(), NOTIFY_APP_SHUTDOWN);
    msg.destroy();
}

TEST(VoraMessage, WithoutBufferGettersGiveZeroAndSettersFail)
{
    voraMessage msg;
    EXPECT_EQ(msg.getDest(), 0);
    EXPECT_EQ(msg.getCode(), 0);
    EXPECT_EQ(msg.getAppCode(), 0);
    EXPECT_EQ(msg.getSize(), 0);
    EXPECT_EQ(msg.setDest(1), -1);
    EXPECT_EQ(msg.setCode(1), -1);
    EXPECT_EQ(msg.setAppCode(1), -1);
    EXPECT_EQ(msg.setSize(0), -1);
    EXPECT_EQ(msg.setData(1, "x"), -1);
}

TEST(VoraMessage, SettersRewriteSlotsAndSizeOnlyShrinks)
{
    voraMessage msg;
    ASSERT_EQ(msg.init(0, 0, 0, 10, "123456789"), 46);
    EXPECT_EQ(msg.setDest(-9999999), 0);
    EXPECT_EQ(msg.setCode(99999999), 0);
    EXPECT_EQ(msg.setAppCode(12), 0);
    EXPECT_EQ(msg.getDest(), -9999999);
    EXPECT_EQ(msg.getCode(), 99999999);
    EXPECT_EQ(msg.getAppCode(), 12);
    EXPECT_EQ(msg.setDest(100000000), -1);
    EXPECT_EQ(msg.setCode(-10000000), -1);
    EXPECT_EQ(msg.getDest(), -9999999);

    EXPECT_EQ(msg.setSize(11), -1);
    EXPECT_EQ(msg.setSize(4), 0);
    EXPECT_EQ(msg.totalLength, 40);
    EXPECT_EQ(slot(msg.getBuffer()), padded("40"));
    EXPECT_EQ(msg.setSize(5), -1);
    EXPECT_EQ(msg.setData(3, "xyz"), 0);
    EXPECT_EQ(msg.getSize(), 3);
    EXPECT_EQ(std::string(msg.getData(), 3), "xyz");
    EXPECT_EQ(msg.set(1, 2, 3, 4, "abcd"), -1);
    EXPECT_EQ(msg.set(1, 2, 3, 2, "ab"), 0);
    EXPECT_EQ(msg.getCode(), 2);
    EXPECT_EQ(msg.getSize(), 2);
    msg.destroy();
}

TEST(VoraMessage, InitRefusesValuesThatDoNotFit)
{
    const int cases[][4] = {
        {100000000, 1, 0, 0},
        {0, -10000000, 0, 0},
        {0, 1, 123456789, 0},
        {0, 1, 0, -1},
        {0, 1, 0, VORA_MESSAGE_MAX_LENGTH - 35},
    };
    for (const auto& c : cases) {
        voraMessage msg;
        EXPECT_EQ(msg.init(c[0], c[1], c[2], c[3], nullptr), -1) << c[0] << " " << c[1] << " " << c[2] << " " << c[3];
        EXPECT_EQ(msg.getBuffer(), nullptr);
    }
    voraMessage msg;
    EXPECT_EQ(msg.init(35), -1);
    EXPECT_EQ(msg.init(VORA_MESSAGE_MAX_LENGTH + 1), -1);
}

TEST(VoraMessage, LengthSlotParsing)
{
    struct Case {
        std::string bytes;
        int expected;
    } cases[] = {
        {padded("36"), 36},
        {padded("38"), 38},
        {padded("99999999"), 99999999},
        {std::string("99999999X", 9), 99999999},  // ninth byte is forced to NUL
        {padded("35"), -1},
        {padded("0"), -1},
        {padded(""), -1},
        {padded("-40"), -1},
        {padded(" 40"), -1},
        {padded("4x0"), -1},
        {std::string("123456789", 9), 12345678},
    };
    for (const Case& c : cases)
        EXPECT_EQ(voraMessage::parseTotalLength(c.bytes.c_str()), c.expected) << c.bytes;
    EXPECT_EQ(voraMessage::parseTotalLength(nullptr), -1);
}
