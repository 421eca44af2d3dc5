/*
 * Checks the codecs against literal strings, and the codes also by a round trip. Expected values
 * cover empty input, dropped pieces and the edges of the byte range. The two case tables run each
 * text on a fresh output vector and print it when a comparison fails.
 */
#include "search/codecs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::search {
namespace {

using Groups = std::vector<std::vector<std::string>>;

TEST(Codecs, WordsRoundTripAndEmptyPiecesDrop) {
  EXPECT_EQ(EncodeMots({"a", "b"}, "/"), "a/b/");
  EXPECT_EQ(EncodeMots({}, "/"), "");
  const struct {
    const char* text;
    const char* seps;
    std::vector<std::string> want;
  } cases[] = {
      {"a/b/", "/", {"a", "b"}},
      {"//a//b", "/", {"a", "b"}},
      {"", "/", {}},
      {"a|b/c", "|/", {"a", "b", "c"}},
      {"arc de triomphe/", "/", {"arc de triomphe"}},
  };
  for (const auto& c : cases) {
    // The seeded element must survive in front, which shows that DecoupeChaine appends instead of
    // clearing its output.
    std::vector<std::string> got{"kept"};
    DecoupeChaine(c.text, c.seps, &got);
    std::vector<std::string> want{"kept"};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(got, want) << c.text;
  }
}

TEST(Codecs, CodesAreLowBytePlusOne) {
  EXPECT_EQ(EncodeCodes({0}), std::string("\x01", 1));
  EXPECT_EQ(EncodeCodes({3, 4, 5, 6}), "\x04\x05\x06\x07");
  EXPECT_EQ(EncodeCodes({0x0103}), "\x04");  // only the low byte travels
  // 255 + 1 wraps to byte 0; the explicit length is needed because a plain literal would end at
  // that zero and compare as empty.
  EXPECT_EQ(EncodeCodes({255}), std::string("\x00", 1));
  EXPECT_EQ(EncodeCodes({}), "");

  std::vector<WORD> codes;
  DecodeCodes(std::string("\x01\x04\x7F\x80\xFF", 5), &codes);
  EXPECT_EQ(codes, (std::vector<WORD>{0, 3, 126, 0xFF7F, 0xFFFE}));
  // 126 is the last code that survives: 127 encodes to 0x80, which reads as -128 and decodes to
  // 0xFF7F.
  for (WORD c = 0; c <= 126; ++c) {
    std::vector<WORD> back;
    DecodeCodes(EncodeCodes({c}), &back);
    EXPECT_EQ(back, std::vector<WORD>{c});
  }
}

TEST(Codecs, FormsGroupPerWord) {
  EXPECT_EQ(EncodeFormes({{" "}, {" "}}), " |/ |/");
  EXPECT_EQ(EncodeFormes({{"cheval", "chevau"}, {" "}}), "cheval|chevau|/ |/");
  EXPECT_EQ(EncodeFormes({}), "");

  const struct {
    const char* text;
    Groups want;
  } cases[] = {
      {" |/ |/", {{" "}, {" "}}},
      {"cheval|chevau|/ |/", {{"cheval", "chevau"}, {" "}}},
      {"a|/", {{"a"}}},
      {"a", {{"a"}}},
      {"a||b/", {{"a", "b"}}},
      {"//a|//", {{"a"}}},
      {"|/a|/", {{}, {"a"}}},  // a group without forms keeps its place
      {"", {}},
  };
  for (const auto& c : cases) {
    Groups got;
    DecodeFormes(c.text, &got);
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(Codecs, Integers) {
  EXPECT_EQ(EncodeEntiers({12, 0, 7}), "12|0|7|");
  EXPECT_EQ(EncodeEntiers({}), "");
  EXPECT_EQ(EncodeEntiers({0xFFFFFFFFu}), "-1|");
  std::vector<UINT> got;
  // Six pieces give five values: the empty one vanishes, while "x" has no digit and still yields
  // 0.
  DecodeEntiers("12|0||7|x|-1", &got);
  EXPECT_EQ(got, (std::vector<UINT>{12, 0, 7, 0, 0xFFFFFFFFu}));
}

}  // namespace
}  // namespace qx::search
