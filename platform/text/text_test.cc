/*
 * Pins the text conversions, letter case and case-blind comparison to fixed expectations. Where
 * the input is a single byte the tests sweep the whole byte range; elsewhere they walk small
 * tables of chosen cases and print the failing one. The early tests fix the byte-to-UTF-16
 * mapping, and later ones build on it: the case test uses AnsiToUtf16 to tie the 8-bit case rules
 * to the UTF-16 ones, and the Win32 test uses it as its reference.
 */
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace qx::text {
namespace {

TEST(TextConversion, EveryByteRoundTripsThroughUtf16AndUtf8) {
  std::string all;
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::u16string wide = AnsiToUtf16(all);
  ASSERT_EQ(wide.size(), 256u);
  EXPECT_EQ(Utf16ToAnsi(wide), all);
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
  EXPECT_EQ(Utf8ToUtf16(AnsiToUtf8(all)), wide);
  // Closes the triangle: going through UTF-16 must give the same UTF-8 as the direct conversion.
  EXPECT_EQ(Utf16ToUtf8(wide), AnsiToUtf8(all));
}

// A round trip passes for any one-to-one mapping, so this table fixes actual values: 0x80 must
// give U+20AC, while the unassigned 0x81 must stay U+0081.
TEST(TextConversion, WindowsTableOfTheHighBytes) {
  struct Case {
    unsigned char byte;
    char16_t unit;
  } cases[] = {
      {0x41, u'A'},   {0x80, 0x20AC}, {0x81, 0x0081}, {0x82, 0x201A}, {0x83, 0x0192},
      {0x85, 0x2026}, {0x8A, 0x0160}, {0x8C, 0x0152}, {0x8D, 0x008D}, {0x8E, 0x017D},
      {0x8F, 0x008F}, {0x90, 0x0090}, {0x92, 0x2019}, {0x96, 0x2013}, {0x99, 0x2122},
      {0x9C, 0x0153}, {0x9D, 0x009D}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9},
      {0xFF, 0x00FF},
  };
  for (const Case& c : cases) {
    std::string one(1, static_cast<char>(c.byte));
    // The cast to int makes a failure print the byte as a hexadecimal number, not as a character.
    EXPECT_EQ(AnsiToUtf16(one), std::u16string(1, c.unit)) << std::hex << int(c.byte);
    EXPECT_EQ(Utf16ToAnsi(std::u16string(1, c.unit)), one) << std::hex << int(c.byte);
  }
}

TEST(TextConversion, CharactersWithoutAnAnsiFormBecomeQuestionMarks) {
  // U+0080 and U+0098 are C1 controls that Windows-1252 does not carry;
  // the Greek letter and the emoji (a surrogate pair) have no form at all.
  EXPECT_EQ(Utf16ToAnsi(u"a\u0080b\u0098c\u03A9d\U0001F600e"), "a?b?c?d?e");
  // A multi-byte sequence is not in itself a reason for '?': CE A9 (Greek omega) has no byte, but
  // E2 82 AC (the euro sign) becomes 0x80.
  EXPECT_EQ(Utf8ToAnsi("\xCE\xA9\xE2\x82\xAC"), "?\x80");
  // An unpaired surrogate is one unknown character.
  EXPECT_EQ(Utf16ToAnsi(std::u16string(u"x") + char16_t(0xD800) + u"y"), "x?y");
}

// The number of U+FFFD matters as much as their presence. E2 82 is a correct beginning cut short,
// so it yields one; in F4 90 80 80 the second byte may not follow F4, so each of the four bytes is
// replaced by itself.
TEST(TextConversion, InvalidUtf8) {
  struct Case {
    // Literals are split after an escape when a hex digit follows, since "\xFF" and "b" written
    // together would be read as one longer escape.
    const char* utf8;
    std::u16string utf16;
  } cases[] = {
      {"\xC3\xA9", u"\u00E9"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a\xFF"
       "b",
       u"a\uFFFDb"},          // byte that never starts UTF-8
      {"a\xC3", u"a\uFFFD"},  // truncated at the end
      {"\xE2\x82"
       "A",
       u"\uFFFDA"},                                       // truncated sequence, one replacement
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong '/'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\x80", u"\uFFFD"},                                // lone continuation byte
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
  EXPECT_EQ(Utf8ToAnsi("a\xC3"), "a?");
}

TEST(TextConversion, UnpairedSurrogatesInUtf16BecomeReplacementCharacters) {
  std::u16string s = u"a";
  s += char16_t(0xDC00);
  s += u"b";
  s += char16_t(0xD83D);
  EXPECT_EQ(Utf16ToUtf8(s),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(TextCase, EveryWindows1252Letter) {
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    // The ranges are tested on the int, since a char holding 0xE9 is negative where char is
    // signed. 0xF7 and 0xD7 are the division and multiplication signs inside the letter blocks;
    // 0xFF pairs with 0x9F, outside the usual distance of 0x20. 0xDF falls in neither set, having
    // no one-byte capital.
    bool lower = (b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7) || b == 0x9A ||
                 b == 0x9C || b == 0x9E || b == 0xFF;
    bool upper = (b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7) || b == 0x8A ||
                 b == 0x8C || b == 0x8E || b == 0x9F;
    // The three checks show that a partner exists, that it leads back to the same byte, and that a
    // letter already in the wanted case stays put.
    if (lower) {
      EXPECT_NE(ToUpper(c), c) << b;
      EXPECT_EQ(ToLower(ToUpper(c)), c) << b;
      EXPECT_EQ(ToLower(c), c) << b;
    } else if (upper) {
      EXPECT_NE(ToLower(c), c) << b;
      EXPECT_EQ(ToUpper(ToLower(c)), c) << b;
      EXPECT_EQ(ToUpper(c), c) << b;
    } else {
      EXPECT_EQ(ToUpper(c), c) << b;
      EXPECT_EQ(ToLower(c), c) << b;
    }
    // The ANSI case and the UTF-16 case agree on every letter.
    std::u16string w = AnsiToUtf16(std::string(1, c));
    // For 0xFF both routes end at U+0178: by byte through 0x9F, and by unit from U+00FF.
    EXPECT_EQ(AnsiToUtf16(std::string(1, ToUpper(c)))[0], ToUpper(w[0])) << b;
  }
  EXPECT_EQ(Upper("\x9C"
                  "uvre \xE9t\xE9 \xFF \xDF\xB5\xF7"),
            "\x8C"
            "UVRE \xC9T\xC9 \x9F \xDF\xB5\xF7");
  EXPECT_EQ(Lower("\x8C"
                  "UVRE \xC9T\xC9 \x9F \xD7"),
            "\x9C"
            "uvre \xE9t\xE9 \xFF \xD7");
}

// Capitals are even in part of this block (0x0100, 0x0132) and odd in others (0x0139, 0x0179), so
// the table samples each side of the switch. It also holds letters whose capital lies in another
// block, such as 0x0131 to 'I', and units that must stay unchanged.
TEST(TextCase, Utf16LatinExtendedA) {
  struct Case {
    char16_t in, out;
  } cases[] = {
      {0x0101, 0x0100}, {0x0100, 0x0100}, {0x0107, 0x0106}, {0x0131, u'I'},   {0x0130, 0x0130},
      {0x0133, 0x0132}, {0x0138, 0x0138}, {0x013A, 0x0139}, {0x0139, 0x0139}, {0x0148, 0x0147},
      {0x0149, 0x0149}, {0x014B, 0x014A}, {0x0153, 0x0152}, {0x0161, 0x0160}, {0x0177, 0x0176},
      {0x0178, 0x0178}, {0x017A, 0x0179}, {0x017E, 0x017D}, {0x017F, u'S'},   {0x00FF, 0x0178},
      {0x00F7, 0x00F7}, {0x00DF, 0x00DF}, {0x00B5, 0x00B5}, {0x03C9, 0x03C9}, {u'1', u'1'},
  };
  for (const Case& c : cases) EXPECT_EQ(ToUpper(c.in), c.out) << std::hex << int(c.in);
}

TEST(TextCase, CompareNoCase) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"index.cat", "INDEX.CAT", 0},
      {"\xE9t\xE9", "\xC9T\xC9", 0},
      {"abc", "abd", -1},
      {"ab", "abc", -1},
      {"abc", "ab", 1},
      {"", "", 0},
      // Unsigned bytes: an accented capital sorts after every ASCII letter.
      {"\xC9", "Z", 1},
      // The comparison is made on lower case, as the C runtime's _stricmp:
      // '_' (0x5F) sorts before 'A' (as 'a', 0x61).
      {"_", "a", -1},
      {"KEYWORD_FT", "KEYWORDS", -1},
  };
  for (const Case& c : cases) {
    int r = CompareNoCase(c.a, c.b);
    // Callers are promised a sign and no particular value, so the result is reduced to -1, 0 or 1
    // before comparing.
    int sign = r < 0 ? -1 : r > 0 ? 1 : 0;
    EXPECT_EQ(sign, c.sign) << c.a << " / " << c.b;
    EXPECT_EQ(EqualNoCase(c.a, c.b), c.sign == 0) << c.a << " / " << c.b;
  }
  EXPECT_EQ(CompareNoCase(u"\u00E9t\u0153", u"\u00C9T\u0152"), 0);
  // Without case folding 'a' (0x61) would sort after 'A' (0x41) and the result would be positive.
  EXPECT_LT(CompareNoCase(u"abc", u"ABD"), 0);
  EXPECT_GT(CompareNoCase(u"abcd", u"ABC"), 0);
}

// The Win32 conversions: the same mapping as above, with the Win32 rules for
// sizes, terminators, short buffers and characters without a byte.
TEST(Text, Win32CodePageConversions) {
  std::string all;
  // Starts at 1 because the calls below pass length -1, where a zero byte would end the string
  // early.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  char16_t wide[300];
  // A null buffer of size 0 asks for the needed length: 255 characters and the terminator.
  ASSERT_EQ(MultiByteToWideChar(1252, 0, all.c_str(), -1, nullptr, 0), 256);
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, all.c_str(), -1, wide, 300), 256);
  EXPECT_EQ(std::u16string(wide, 255), AnsiToUtf16(all));
  EXPECT_EQ(wide[255], u'\0');
  char back[300];
  // Set to the opposite of the expected result, so the check below proves that the call wrote it.
  BOOL used = TRUE;
  ASSERT_EQ(WideCharToMultiByte(1252, 0, wide, -1, back, 300, nullptr, &used), 256);
  EXPECT_EQ(std::string(back), all);
  EXPECT_FALSE(used);

  struct Case {
    const char* what;
    // The lambdas hold the buffers by reference and run in the loop below, after the last error
    // has been cleared.
    std::function<int()> call;
    int want;
    DWORD error;  // the last error when want is 0
  };
  char bad[] = "a\xFF";
  char out[8];
  const Case cases[] = {
      {"explicit length, no terminator",
       [&] { return MultiByteToWideChar(1252, 0, "abc", 2, wide, 8); }, 2, 0},
      {"buffer too short", [&] { return MultiByteToWideChar(1252, 0, "abc", -1, wide, 3); }, 0,
       ERROR_INSUFFICIENT_BUFFER},
      {"length 0", [&] { return MultiByteToWideChar(1252, 0, "abc", 0, wide, 8); }, 0,
       ERROR_INVALID_PARAMETER},
      {"unknown code page", [&] { return MultiByteToWideChar(850, 0, "abc", -1, wide, 8); }, 0,
       ERROR_INVALID_PARAMETER},
      {"invalid UTF-8 refused",
       [&] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bad, -1, wide, 8); }, 0,
       ERROR_NO_UNICODE_TRANSLATION},
      {"invalid UTF-8 replaced", [&] { return MultiByteToWideChar(CP_UTF8, 0, bad, -1, wide, 8); },
       3, 0},
      {"UTF-8 out",
       [&] {
         // Two bytes for each accented letter and one for 't' make 5; with an explicit length no
         // terminator is added.
         return WideCharToMultiByte(CP_UTF8, 0, u"\u00E9t\u00E9", 3, out, 8, nullptr, nullptr);
       },
       5, 0},
      {"UTF-8 with a default character",
       [&] { return WideCharToMultiByte(CP_UTF8, 0, u"a", 1, out, 8, "*", nullptr); }, 0,
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Clears what an earlier case left, so a stale error cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(c.call(), c.want) << c.what;
    if (c.want == 0) {
      EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
  }

  // Characters 1252 cannot hold take the default character; '?' itself does not count.
  used = FALSE;
  // The surrogate pair takes a single '#', so four characters and the terminator make 5 bytes.
  ASSERT_EQ(WideCharToMultiByte(1252, 0, u"?\u20AC\u4E2D\U0001F600", -1, out, 8, "#", &used), 5);
  EXPECT_EQ(std::string(out), "?\x80##");
  EXPECT_TRUE(used);
  // The flag is still TRUE from the call before; it must be reset even though the text itself
  // contains '?'.
  ASSERT_EQ(WideCharToMultiByte(1252, 0, u"?a", -1, out, 8, nullptr, &used), 3);
  EXPECT_FALSE(used);
}

}  // namespace
}  // namespace qx::text
