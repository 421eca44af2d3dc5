/*
 * Checks the three-byte unsigned integer against tables of worked values. Conversions go from
 * bytes, 16-bit and 32-bit integers into the type and back out at both widths. Arithmetic runs
 * through the binary and the compound operators with the same operands, so the two forms must
 * agree. The last tests fix the unsigned ordering and the byte layout in memory.
 */
#include "engine/core/med.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Med, ConversionsOfBytesAndIntegers) {
  struct Case {
    med value;
    int32_t as32;
    int16_t as16;
  };
  // 1, 2, 3 is 65,536 + 512 + 3 = 66,051, and its low two bytes give 515. 16,777,221 is 2^24 + 5,
  // so 5 remains.
  const Case cases[] = {
      {med(BYTE{1}, BYTE{2}, BYTE{3}), 66051, 515},
      {med(int32_t{16777221}), 5, 5},
      {med(int32_t{-2}), 16777214, -2},
      {med(int32_t{-1}), 16777215, -1},
      {med(int16_t{-2}), 65534, -2},
      {med(int16_t{-1}), 65535, -1},
      {med(BYTE{0}, BYTE{0xFF}, BYTE{0xFF}), 65535, -1},
      {med(BYTE{0x7F}, BYTE{0x80}, BYTE{0x00}), 0x7F8000, -32768},  // byte 0 ignored in 16 bits
      {med(), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(int32_t(c.value), c.as32);
    EXPECT_EQ(int16_t(c.value), c.as16) << int32_t(c.value);
  }
}

TEST(Med, ArithmeticWrapsModulo2To24) {
  struct Case {
    int32_t a;
    char op;
    int32_t b;
    int32_t expected;
  };
  // 16,777,215 stands for -1 modulo 2^24, so its square is 1; 4096 * 4096 is 2^24 itself and
  // leaves 0.
  const Case cases[] = {
      {16777215, '+', 1, 0},       {3, '-', 5, 16777214},        {0, '-', 1, 16777215},
      {4096, '*', 4096, 0},        {16777215, '*', 16777215, 1}, {7, '/', 2, 3},
      {16777215, '/', 2, 8388607},
  };
  for (const Case& c : cases) {
    med a(c.a), b(c.b), r;
    med compound = a;
    switch (c.op) {
      case '+':
        r = a + b;
        compound += b;
        break;
      case '-':
        r = a - b;
        compound -= b;
        break;
      case '*':
        r = a * b;
        compound *= b;
        break;
      default:
        r = a / b;
        compound /= b;
        break;
    }
    EXPECT_EQ(int32_t(r), c.expected) << c.a << c.op << c.b;
    EXPECT_EQ(int32_t(compound), c.expected) << c.a << c.op << "= " << c.b;
  }
}

TEST(Med, ComparesAsUnsignedValues) {
  med small(int32_t{1}), big(int32_t{-1});  // -1 is 16,777,215, the largest
  EXPECT_TRUE(small < big);
  EXPECT_TRUE(small <= big);
  EXPECT_TRUE(big > small);
  EXPECT_TRUE(big >= small);
  EXPECT_FALSE(big < small);
  EXPECT_TRUE(med(BYTE{0}, BYTE{1}, BYTE{0}) == med(int32_t{256}));
  EXPECT_TRUE(med(int32_t{5}) <= med(int32_t{16777221}));
}

TEST(Med, IsThreeBytesMostSignificantFirstInAnArray) {
  med values[2] = {med(int32_t{0x010203}), med(int32_t{0x0A0B0C})};
  const BYTE expected[6] = {1, 2, 3, 0x0A, 0x0B, 0x0C};
  // Comparing six bytes across two elements also shows that no padding lies between them.
  EXPECT_EQ(std::memcmp(values, expected, sizeof expected), 0);
}

}  // namespace
