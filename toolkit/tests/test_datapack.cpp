// The packer's space checks and native-order round trips.
#include "ZORBELnet_datapack_c.h"

#include <gtest/gtest.h>

#include <cstring>

using Pack = ZORBELnet_datapack_c;

// Packing and unpacking use two objects that share only the buffer. The data carries no type tags
// or lengths, so the unpack calls must repeat the order and counts of the pack calls exactly.
TEST(DataPack, RoundTripsEveryKind)
{
    char buffer[128];
    Pack p;
    p.initPack(buffer, sizeof(buffer));
    int ints[3] = {1, -2, 3};
    double doubles[2] = {0.5, -1e300};
    long longs[2] = {-1, 0x1234567890L};
    ASSERT_EQ(p.packChar('z'), Pack::OK);
    ASSERT_EQ(p.packInt(-7), Pack::OK);
    ASSERT_EQ(p.packFloat(2.5f), Pack::OK);
    ASSERT_EQ(p.packInt64(-(1LL << 40)), Pack::OK);
    ASSERT_EQ(p.packDouble(3.25), Pack::OK);
    ASSERT_EQ(p.packLong(-1), Pack::OK);
    ASSERT_EQ(p.packUnsignedLong(0x1ffffffffUL), Pack::OK);
    ASSERT_EQ(p.packIntArray(ints, 3), Pack::OK);
    ASSERT_EQ(p.packDoubleArray(doubles, 2), Pack::OK);
    ASSERT_EQ(p.packLongArray(longs, 2), Pack::OK);
    ASSERT_EQ(p.pack("abc", 3), Pack::OK);
    // The terms follow the pack calls. A long takes 4 bytes whatever its size in memory, so the
    // array of two adds 8, three ints add 12 and two doubles 16; the total is 72.
    EXPECT_EQ(p.getPosition(), 1 + 4 + 4 + 8 + 8 + 4 + 4 + 12 + 16 + 8 + 3);

    Pack u;
    // The packed size, 72, is the limit here, not the buffer's 128, so the extra unpackChar at the
    // end has nothing to read.
    u.initUnpack(buffer, p.getPosition());
    char c;
    int i;
    float f;
    int64_t i64;
    double d;
    long l;
    unsigned long ul;
    int intsBack[3];
    double doublesBack[2];
    long longsBack[2];
    char bytes[3];
    ASSERT_EQ(u.unpackChar(&c), Pack::OK);
    ASSERT_EQ(u.unpackInt(&i), Pack::OK);
    ASSERT_EQ(u.unpackFloat(&f), Pack::OK);
    ASSERT_EQ(u.unpackInt64(&i64), Pack::OK);
    ASSERT_EQ(u.unpackDouble(&d), Pack::OK);
    ASSERT_EQ(u.unpackLong(&l), Pack::OK);
    ASSERT_EQ(u.unpackUnsignedLong(&ul), Pack::OK);
    ASSERT_EQ(u.unpackIntArray(intsBack, 3), Pack::OK);
    ASSERT_EQ(u.unpackDoubleArray(doublesBack, 2), Pack::OK);
    ASSERT_EQ(u.unpackLongArray(longsBack, 2), Pack::OK);
    ASSERT_EQ(u.unpack(bytes, 3), Pack::OK);
    EXPECT_EQ(c, 'z');
    EXPECT_EQ(i, -7);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(i64, -(1LL << 40));
    EXPECT_EQ(d, 3.25);
    EXPECT_EQ(l, 4294967295L) << "longs come back as their low 32 bits, unsigned";
    // 0x1ffffffff needs 33 bits; the top one is lost and the low 32 come back.
    EXPECT_EQ(ul, 0xffffffffUL);
    EXPECT_EQ(memcmp(intsBack, ints, sizeof(ints)), 0);
    EXPECT_EQ(memcmp(doublesBack, doubles, sizeof(doubles)), 0);
    EXPECT_EQ(longsBack[0], 4294967295L);
    // 0x1234567890 loses its leading 0x12 and leaves 0x34567890.
    EXPECT_EQ(longsBack[1], 0x34567890L);
    EXPECT_EQ(memcmp(bytes, "abc", 3), 0);
    EXPECT_EQ(u.unpackChar(&c), Pack::FAILED) << "nothing is left";
}

TEST(DataPack, SpaceChecksMoveNothingOnFailure)
{
    char buffer[10];
    memset(buffer, 0x55, sizeof(buffer));
    Pack p;

    // Another initPack on the same object starts again at position 0 with a new limit. Three bytes
    // are one short of an int.
    p.initPack(buffer, 3);
    EXPECT_EQ(p.packInt(1), Pack::FAILED);
    EXPECT_EQ(p.getPosition(), 0);

    p.initPack(buffer, 10);
    int ints[3] = {1, 2, 3};
    EXPECT_EQ(p.packIntArray(ints, 3), Pack::FAILED) << "12 bytes do not fit in 10";
    EXPECT_EQ(p.getPosition(), 0);
    EXPECT_EQ(buffer[0], 0x55) << "an array checks all its space before moving any";
    // The result is the same by packed size (12 bytes) or by the size in memory: neither fits in
    // 10.
    long longs[3] = {1, 2, 3};
    EXPECT_EQ(p.packLongArray(longs, 3), Pack::FAILED);
    EXPECT_EQ(buffer[0], 0x55);
    EXPECT_EQ(p.packIntArray(ints, -1), Pack::FAILED);
    EXPECT_EQ(p.packDoubleArray(nullptr, 1), Pack::FAILED);
    EXPECT_EQ(p.pack(nullptr, 1), Pack::FAILED);
    EXPECT_EQ(p.checkspace(10), Pack::OK);
    EXPECT_EQ(p.checkspace(11), Pack::FAILED);
    EXPECT_EQ(p.checkspace(-1), Pack::FAILED);
    // This takes 8 of the 10 bytes. The int that follows must fail without using the last 2, or
    // the two chars after it would not fit.
    EXPECT_EQ(p.packInt64(1), Pack::OK);
    EXPECT_EQ(p.packInt(1), Pack::FAILED);
    EXPECT_EQ(p.packChar(1), Pack::OK);
    EXPECT_EQ(p.packChar(1), Pack::OK);
    EXPECT_EQ(p.packChar(1), Pack::FAILED);

    Pack u;
    // With 6 bytes the int64 fails and leaves the position at 0, so the first int takes bytes 0 to
    // 3 and the second finds only 2 left.
    u.initUnpack(buffer, 6);
    int64_t big;
    int small;
    EXPECT_EQ(u.unpackInt64(&big), Pack::FAILED);
    EXPECT_EQ(u.unpackInt(&small), Pack::OK);
    EXPECT_EQ(u.unpackInt(&small), Pack::FAILED);
    EXPECT_EQ(u.getPosition(), 4);
    EXPECT_EQ(u.unpackInt(nullptr), Pack::FAILED);
    int huge[2];
    // 0x40000001 ints are 0x100000004 bytes, which becomes 4 when cut to 32 bits.
    EXPECT_EQ(u.unpackIntArray(huge, 0x40000001), Pack::FAILED) << "a count that overflows 32 bits";
}

TEST(DataPack, NullBufferWarnsAndFails)
{
    Pack p;
    testing::internal::CaptureStderr();
    p.initPack(nullptr, 100);
    p.initUnpack(nullptr, 100);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ZORBELnet_datapack_c::initPack WARNING: buffer is NULL\n"
                                                      "ZORBELnet_datapack_c::initUnpack WARNING: buffer is NULL\n");
    int value;
    // The size of 100 given with the null buffer counts for nothing: both directions refuse.
    EXPECT_EQ(p.unpackInt(&value), Pack::FAILED);
    EXPECT_EQ(p.packChar('a'), Pack::FAILED);
}
