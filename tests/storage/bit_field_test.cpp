#include "storage/bit_field.h"

#include <gtest/gtest.h>

TEST(BitField, CountsClearBitsAsBitsChange) {
    CBitField bits(10);
    EXPECT_EQ(bits.GetClearCount(), 10);
    EXPECT_TRUE(bits.Set(3));
    EXPECT_FALSE(bits.Set(3));  // already set: no change to the count
    EXPECT_EQ(bits.GetClearCount(), 9);
    EXPECT_TRUE(bits.Test(3));
    EXPECT_FALSE(bits.Clear(4));
    EXPECT_TRUE(bits.Clear(3));
    EXPECT_EQ(bits.GetClearCount(), 10);
    for (int i = 0; i < 10; ++i) bits.Set(i);
    EXPECT_TRUE(bits.IsFull());
}

TEST(BitField, WireFormPutsBitZeroHighAndIgnoresSpareBits) {
    CBitField bits(10);
    EXPECT_FALSE(bits.AssignFromBytes(std::string(1, '\xFF')));  // 10 bits need 2 bytes
    EXPECT_EQ(bits.GetClearCount(), 10);
    // Bits 0 and 9 set; the 6 spare bits of the second byte and a third byte
    // are ignored.
    ASSERT_TRUE(bits.AssignFromBytes(std::string("\x80\x7F\xFF", 3)));
    EXPECT_TRUE(bits.Test(0));
    EXPECT_FALSE(bits.Test(1));
    EXPECT_FALSE(bits.Test(8));
    EXPECT_TRUE(bits.Test(9));
    EXPECT_EQ(bits.GetClearCount(), 8);
    EXPECT_EQ(bits.ToBytes(), std::string("\x80\x40", 2));
    // Indices outside the field read as clear and change nothing.
    EXPECT_FALSE(bits.Test(10));
    EXPECT_FALSE(bits.Set(-1));
    EXPECT_EQ(bits.GetClearCount(), 8);
}
