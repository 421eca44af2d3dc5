// The pieces of an answer that are computed here rather than asked of the
// manager: the reading of element strings, the French markers and worlds,
// JSON text. (Whole answers are held against the manager in
// tools/serve/serve_test.cc and against qxindex search on the sample.)
#include "tools/requests/requests.h"

#include <gtest/gtest.h>

namespace {

namespace rq = qx::requests;

TEST(Requests, ElementsAreReadByPositionWhateverTheyLack) {
  struct Case {
    std::string element;
    std::string text;
    long col[5];
  } cases[] = {
      {"2038|2038|2038|4194305|2|1", "2038", {2038, 2038, 4194305, 2, 1}},
      {"cheval|2038|2038|4194305|2|0", "cheval", {2038, 2038, 4194305, 2, 0}},
      {"pas de Libellé", "pas de Libellé", {0, 0, 0, 0, 0}},
      {"a|1|2", "a", {1, 2, 0, 0, 0}},
      {"a|1|x|3", "a", {1, 0, 0, 0, 0}},  // the reading stops at a column that is no number
      {"|7|-8|9|10|11|12", "", {7, -8, 9, 10, 11}},
      {"", "", {0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    rq::Element e = rq::ParseElement(c.element);
    EXPECT_EQ(e.text, c.text) << c.element;
    EXPECT_EQ(e.raw, c.element);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(e.col[k], c.col[k]) << c.element << " column " << k + 2;
  }
}

TEST(Requests, MarkersNameTheRelevanceTheLocutionAndEveryWorld) {
  const std::pair<long, const char*> cases[] = {
      {0, "requête entière, aucun monde"},
      {0x400000, "requête entière, monde 4"},
      {0x200 | 0x600000, "forme canonique, mondes 2 et 4"},
      {0x400 | 0x100 | 0x100000, "un mot, locution, monde 1"},
      {0x600 | 0x700000, "forme canonique d'un mot, mondes 1, 2 et 4"},
      {0xFF00000, "requête entière, mondes 1, 2, 4, 8, 16, 32, 64 et 128"},
  };
  for (const auto& [flags, text] : cases) EXPECT_EQ(rq::Markers(flags), text) << flags;
  EXPECT_EQ(rq::Worlds(0x06), (std::vector<int>{2, 4}));
}

TEST(Requests, JsonStringsEscapeQuotesBackslashesAndControls) {
  EXPECT_EQ(rq::JsonString("côte \"d'Ivoire\" \\ /"), "\"côte \\\"d'Ivoire\\\" \\\\ /\"");
  EXPECT_EQ(rq::JsonString(std::string("a\0b\x07\x1F\x7F", 6)),
            "\"a\\u0000b\\u0007\\u001f\\u007f\"");
  EXPECT_EQ(rq::JsonStrings({}), "[]");
  EXPECT_EQ(rq::JsonStrings({"a", "é"}), "[\"a\", \"é\"]");
}

TEST(Requests, KindsAreFoundByTheirNamesOnly) {
  for (const rq::KindInfo& k : rq::Kinds()) {
    ASSERT_NE(rq::FindKind(k.name), nullptr) << k.name;
    EXPECT_EQ(rq::FindKind(k.name)->kind, k.kind);
    EXPECT_EQ(&rq::Info(k.kind), &k);
  }
  EXPECT_EQ(rq::FindKind(""), nullptr);
  EXPECT_EQ(rq::FindKind("MOTCLE"), nullptr);
  EXPECT_EQ(rq::FindKind("mots-clés"), nullptr);
}

}  // namespace
