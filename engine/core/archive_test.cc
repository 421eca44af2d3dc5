/*
 * Checks the archive encodings in both directions: values go through ArchiveWriter and are
 * compared with literal bytes, then ArchiveReader must give the same values back. The literals
 * matter because a mistake shared by writer and reader would survive a plain round trip. The
 * failure tests start from handmade or cut bytes and expect a failed read, an untouched output and
 * a reader that stays failed. A reader points into the string it is given, so that string must
 * outlive it unchanged.
 */
#include "engine/core/archive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::engine {
namespace {

// Bytes past max are dropped silently, so longer data needs a larger max to be compared whole. The
// cast to BYTE keeps 0xE9 from becoming a negative index where char is signed; it gives "E9".
std::string Hex(const std::string& s, size_t max = 16) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < s.size() && i < max; ++i) {
    if (i) out += ' ';
    out += digits[static_cast<BYTE>(s[i]) >> 4];
    out += digits[static_cast<BYTE>(s[i]) & 15];
  }
  return out;
}

TEST(ArchiveEncoding, CountsAtTheEscapeBoundaries) {
  struct Case {
    DWORD count;
    std::string bytes;
  };
  // 0xFFFE is the last count that fits in two bytes; 0xFFFF equals the escape, so it takes six.
  // Literals holding a zero byte need an explicit length, or the string would end there.
  const Case cases[] = {
      {0, std::string("\x00\x00", 2)},
      {0xFFFE, "\xFE\xFF"},
      {0xFFFF, std::string("\xFF\xFF\xFF\xFF\x00\x00", 6)},
      {0x10000, std::string("\xFF\xFF\x00\x00\x01\x00", 6)},
      {0xFFFFFFFF, "\xFF\xFF\xFF\xFF\xFF\xFF"},
  };
  for (const Case& c : cases) {
    ArchiveWriter w;
    w.WriteCount(c.count);
    EXPECT_EQ(Hex(w.bytes()), Hex(c.bytes)) << c.count;
    ArchiveReader r(c.bytes.data(), c.bytes.size());
    DWORD back = 12345;
    ASSERT_TRUE(r.ReadCount(&back));
    EXPECT_EQ(back, c.count);
    EXPECT_TRUE(r.AtEnd());
  }
}

TEST(ArchiveEncoding, StringLengthsAtTheEscapeBoundaries) {
  struct Case {
    size_t length;
    std::string prefix;
  };
  // The 16-bit form stops at 0xFFFD, since 0xFFFE there would read as the wide-string marker;
  // length 0xFFFE therefore moves to the 32-bit form with a 7-byte prefix.
  const Case cases[] = {
      {0, std::string("\x00", 1)},
      {0xFE, "\xFE"},
      {0xFF, std::string("\xFF\xFF\x00", 3)},
      {0xFFFD, "\xFF\xFD\xFF"},
      {0xFFFE, std::string("\xFF\xFF\xFF\xFE\xFF\x00\x00", 7)},
      {0x10000, std::string("\xFF\xFF\xFF\x00\x00\x01\x00", 7)},
  };
  for (const Case& c : cases) {
    std::string text(c.length, 'a');
    // A repeating alphabet instead of one letter makes a shifted or lost byte visible in the
    // comparison.
    for (size_t i = 0; i < c.length; ++i) text[i] = static_cast<char>('a' + i % 26);
    ArchiveWriter w;
    w.WriteString(text);
    ASSERT_EQ(w.size(), c.prefix.size() + c.length) << c.length;
    EXPECT_EQ(Hex(w.bytes().substr(0, c.prefix.size())), Hex(c.prefix)) << c.length;
    ArchiveReader r(w.bytes().data(), w.size());
    std::string back;
    ASSERT_TRUE(r.ReadString(&back)) << c.length;
    EXPECT_EQ(back, text);
    EXPECT_TRUE(r.AtEnd());
  }
}

TEST(ArchiveEncoding, NumbersAndArraysAreLittleEndianWithoutPadding) {
  ArchiveWriter w;
  w.WriteByte(0x7A);
  w.WriteWord(0x1234);
  w.WriteLong(-2);
  w.WriteDword(0xA1B2C3D4);
  w.WriteStringArray({"", "\xE9t\xE9", "ab"});
  w.WriteWordArray({1, 0xFFFF});
  // The literal is split after "\x02" because a hex escape would swallow the following "ab" as
  // more digits.
  const std::string expected(
      "\x7A"
      "\x34\x12"
      "\xFE\xFF\xFF\xFF"
      "\xD4\xC3\xB2\xA1"
      "\x03\x00"
      "\x00"
      "\x03\xE9t\xE9"
      "\x02"
      "ab"
      "\x02\x00"
      "\x01\x00"
      "\xFF\xFF",
      27);
  // The default limit of 16 would stop inside the string array and leave the word array
  // uncompared.
  EXPECT_EQ(Hex(w.bytes(), 64), Hex(expected, 64));

  ArchiveReader r(w.bytes().data(), w.size());
  BYTE b;
  WORD wd;
  int32_t l;
  DWORD d;
  // The existing element shows that the read appends to the vector instead of replacing its
  // content.
  std::vector<std::string> strings{"kept"};
  std::vector<WORD> words;
  ASSERT_TRUE(r.ReadByte(&b) && r.ReadWord(&wd) && r.ReadLong(&l) && r.ReadDword(&d));
  EXPECT_EQ(b, 0x7A);
  EXPECT_EQ(wd, 0x1234);
  EXPECT_EQ(l, -2);
  EXPECT_EQ(d, 0xA1B2C3D4u);
  ASSERT_TRUE(r.ReadStringArray(&strings));
  EXPECT_EQ(strings, (std::vector<std::string>{"kept", "", "\xE9t\xE9", "ab"}));
  ASSERT_TRUE(r.ReadWordArray(&words));
  EXPECT_EQ(words, (std::vector<WORD>{1, 0xFFFF}));
  EXPECT_TRUE(r.AtEnd());
  EXPECT_TRUE(r.ok());
}

TEST(ArchiveReader, WideStringMarkerFailsCleanly) {
  // FF, then FE FF as a little-endian word, forms the marker; bytes follow it, so the failure is
  // not caused by running out of data.
  const std::string bytes(
      "\xFF\xFE\xFF\x02"
      "a\0b\0",
      8);
  ArchiveReader r(bytes.data(), bytes.size());
  std::string s = "unchanged";
  EXPECT_FALSE(r.ReadString(&s));
  EXPECT_EQ(s, "unchanged");
  EXPECT_FALSE(r.ok());
  BYTE b;
  EXPECT_FALSE(r.ReadByte(&b)) << "failure is sticky";
}

TEST(ArchiveReader, LengthsBeyondTheDataFailCleanly) {
  const std::string cases[] = {
      std::string("\x05"
                  "abc",
                  4),  // 1-byte length
      std::string("\xFF\x00\x01"
                  "abc",
                  6),  // 16-bit length 256
      std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
                  "abc",
                  10),                         // 32-bit length 0xFFFFFFFF
      std::string("\xFF\xFF", 2),              // 16-bit length cut
      std::string("\xFF\xFF\xFF\x00\x00", 5),  // 32-bit length cut
  };
  for (const std::string& bytes : cases) {
    ArchiveReader r(bytes.data(), bytes.size());
    std::string s = "unchanged";
    EXPECT_FALSE(r.ReadString(&s)) << Hex(bytes);
    EXPECT_EQ(s, "unchanged");
    // A failed string read also gives back the length bytes it had already passed, so the position
    // returns to the start of the item.
    EXPECT_EQ(r.position(), 0u);
    EXPECT_FALSE(r.ok());
  }
}

TEST(ArchiveReader, ReadingFromNothingReportsTheEnd) {
  ArchiveReader r(nullptr, 0);
  EXPECT_TRUE(r.AtEnd());
  DWORD d;
  EXPECT_FALSE(r.ReadCount(&d));
  EXPECT_FALSE(r.ok());
}

TEST(ArchiveReader, HugeCountsFailWithoutAllocating) {
  // A count of 0xFFFFFFFF followed by almost nothing: a damaged stream.
  const std::string bytes("\xFF\xFF\xFF\xFF\xFF\xFF\x01\x00", 8);
  for (int kind = 0; kind < 2; ++kind) {
    ArchiveReader r(bytes.data(), bytes.size());
    std::vector<std::string> strings;
    std::vector<WORD> words;
    EXPECT_FALSE(kind == 0 ? r.ReadStringArray(&strings) : r.ReadWordArray(&words));
    // After the 6-byte count, 01 00 could still decode as one 1-byte string or one word; neither
    // may be left in the output.
    EXPECT_TRUE(strings.empty() && words.empty());
    EXPECT_FALSE(r.ok());
  }
}

// Every prefix of a valid archive must fail cleanly at the item it cuts,
// leave that item's output unchanged, and fail every later read.
TEST(ArchiveReader, TruncationAtEveryOffsetFailsCleanly) {
  // The items take 6, 260, 309, 8 and 4 bytes, 587 in all. A cut at 300, for example, keeps the
  // count and the string but breaks the string array.
  ArchiveWriter w;
  w.WriteCount(0x10000);
  w.WriteString(std::string(0x101, 'x'));
  w.WriteStringArray({"un", std::string(300, 'y'), ""});
  w.WriteWordArray({7, 8, 9});
  w.WriteLong(42);
  const std::string full = w.bytes();

  for (size_t cut = 0; cut < full.size(); ++cut) {
    std::string prefix = full.substr(0, cut);
    ArchiveReader r(prefix.data(), prefix.size());
    DWORD count = 1;
    std::string s = "s";
    std::vector<std::string> strings{"a"};
    std::vector<WORD> words{1};
    int32_t l = 5;
    // The chain stops at the first failure, so items after the cut are never attempted and keep
    // their initial values.
    bool all = r.ReadCount(&count) && r.ReadString(&s) && r.ReadStringArray(&strings) &&
               r.ReadWordArray(&words) && r.ReadLong(&l);
    EXPECT_FALSE(all) << "cut at " << cut;
    EXPECT_FALSE(r.ok()) << "cut at " << cut;
    EXPECT_LE(r.position(), prefix.size());
    // The item that was cut kept its old value; earlier items were read.
    EXPECT_TRUE(count == 1 || count == 0x10000u);
    EXPECT_TRUE(s == "s" || s.size() == 0x101u);
    // One element means the array was not read; four means the initial one plus all three
    // appended. Two or three would reveal a partial append.
    EXPECT_TRUE(strings.size() == 1 || strings.size() == 4) << "cut at " << cut;
    EXPECT_TRUE(words.size() == 1 || words.size() == 4) << "cut at " << cut;
    EXPECT_EQ(l, 5);
    BYTE b;
    EXPECT_FALSE(r.ReadByte(&b));
  }
}

TEST(ArchiveWriter, KeepsEverythingBeyondAnyFirstBuffer) {
  ArchiveWriter w;
  std::vector<std::string> many;
  // With the 2-byte count these strings encode to 38892 bytes, and Reserve is never called, so the
  // buffer has to grow during the writes.
  for (int i = 0; i < 5000; ++i) many.push_back("mot" + std::to_string(i));
  w.WriteStringArray(many);
  ASSERT_GT(w.size(), 4106u);
  ArchiveReader r(w.bytes().data(), w.size());
  std::vector<std::string> back;
  ASSERT_TRUE(r.ReadStringArray(&back));
  EXPECT_EQ(back, many);
}

}  // namespace
}  // namespace qx::engine
