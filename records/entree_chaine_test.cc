/*
 * Checks string entries as stored entries and as search keys, together with the folding under them
 * and the bytes that hold them. A text goes through Init and Encode into bytes, InitRef decodes
 * those bytes into a stored entry, and the comparison operators then set stored entries against
 * keys built by Init alone. Further tests cover page limits, damaged input, archives, copies and a
 * sorted word list. A decoded entry may point into the bytes it came from, so those bytes have to
 * outlive it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "records/fold.h"
#include "records/records.h"

namespace {

// Windows-1252 literal from UTF-8 source text.
std::string W(const char* utf8) { return qx::text::Utf8ToAnsi(utf8); }

// A stored entry decoded from its encoding, with the bytes kept alive.
struct Stored {
  explicit Stored(const std::string& text) {
    CQXEntreeChaine k;
    k.Init(text.c_str());
    k.Encode(&bytes);
    ok = e.InitRef(Begin(), End());
  }
  // A copy's entry could still refer to the bytes of the first object, so copying is ruled out.
  // This also suppresses the move constructor, which is why the ordering test holds these through
  // unique_ptr.
  Stored(const Stored&) = delete;
  const BYTE* Begin() const { return reinterpret_cast<const BYTE*>(bytes.data()); }
  const BYTE* End() const { return Begin() + bytes.size(); }
  std::string bytes;
  CQXEntreeChaine e;
  bool ok = false;
};

// Callers pass temporaries and keep the result, so this relies on Init holding its own copy of the
// text. The text stops at its first zero byte, because only c_str() is handed over.
CQXEntreeChaine Key(const std::string& text) {
  CQXEntreeChaine k;
  k.Init(text.c_str());
  return k;
}

bool Answers(const std::string& stored, const std::string& key) {
  Stored s(stored);
  EXPECT_TRUE(s.ok) << stored;
  return s.e == Key(key);
}

TEST(EntreeChaineFold, CaseFoldIsTheSystemLowerCase) {
  for (int b = 1; b < 256; ++b) {
    EXPECT_EQ(qx::records::FoldCase(static_cast<BYTE>(b)),
              static_cast<BYTE>(qx::text::ToLower(static_cast<char>(b))))
        << "byte " << b;
  }
}

// Folding lowers the case first and strips the accent second: Ÿ (0x9F) becomes ÿ (0xFF), then y.
// Œ, æ, ß and Þ grow to two bytes. The × checks the gap in the capital range, where adding 0x20 to
// 0xD7 would turn it into ÷ (0xF7).
TEST(EntreeChaineFold, FullFoldTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"École", "ecole"}, {"CÔTÉ", "cote"},   {"Œuvre", "oeuvre"}, {"cæcum", "caecum"},
      {"Straße", "strasse"}, {"ÿ", "y"},      {"Ÿ", "y"},          {"çà", "ca"},
      {"Ñandú", "nandu"},  {"Øre", "ore"},    {"Þorn", "thorn"},   {"ŠŽšž", "szsz"},
      {"l'île-de-France", "l'ile-de-france"}, {"1900", "1900"},    {"€ × ÷", "€ × ÷"},
  };
  for (const Case& c : cases) EXPECT_EQ(qx::records::FoldFullText(W(c.in)), W(c.out)) << c.in;
}

// A key without accents is compared on the full fold, so cote finds côté. A key with accents is
// compared on lower case alone, so côte finds CÔTE but neither côté nor cote. Without a star the
// whole text has to match: cotes does not answer cote.
TEST(EntreeChaineMatch, AccentsMatchOneWay) {
  struct Case {
    const char* stored;
    const char* key;
    bool answers;
  } cases[] = {
      {"école", "ecole", true},  {"École", "ECOLE", true}, {"ecole", "école", false},
      {"côte", "cote", true},    {"côté", "cote", true},   {"coté", "cote", true},
      {"cote", "cote", true},    {"côte", "côte", true},   {"CÔTE", "côte", true},
      {"côté", "côte", false},   {"coté", "côte", false},  {"cote", "côte", false},
      {"Côte", "CÔTE", true},    {"œuvre", "oeuvre", true}, {"Œuvre", "OEUVRE", true},
      {"oeuvre", "œuvre", false}, {"ŒUVRE", "œuvre", true}, {"cæcum", "caecum", true},
      {"cotes", "cote", false},  {"cot", "cote", false},   {"straße", "strasse", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Answers(W(c.stored), W(c.key)), c.answers) << c.stored << " / " << c.key;
}

// With a final star the full fold decides even when the key carries accents, so côt* finds cote,
// which côte alone would not. The word œil folds to oeil, so oei* reaches it. A star inside a
// stored text is an ordinary character.
TEST(EntreeChaineMatch, PrefixPatternsIgnoreAccentsAndCase) {
  struct Case {
    const char* stored;
    const char* key;
    bool answers;
  } cases[] = {
      {"côte", "cot*", true},  {"coton", "CÔT*", true}, {"cote", "côt*", true},
      {"cot", "cot*", true},   {"co", "cot*", false},   {"acote", "cot*", false},
      {"œil", "oei*", true},   {"œil", "oe*", true},    {"cot*", "cot*", true},
      {"a*b", "a*", true},     {"zèbre", "*", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Answers(W(c.stored), W(c.key)), c.answers) << c.stored << " / " << c.key;
}

// Operands can come in either order, so the operators must tell key from stored entry by
// themselves and not by position.
TEST(EntreeChaineMatch, KeyRoleIsRecognisedOnEitherSide) {
  Stored s(W("côté"));
  ASSERT_TRUE(s.ok);
  CQXEntreeChaine k = Key("cote");
  EXPECT_TRUE(k == s.e);
  EXPECT_TRUE(s.e == k);
  CQXEntreeChaine after = Key("cotf");
  EXPECT_TRUE(s.e < after);
  EXPECT_TRUE(after > s.e);
  EXPECT_FALSE(after < s.e);
  CQXEntreeChaine before = Key("cota");
  EXPECT_TRUE(s.e > before);
  EXPECT_TRUE(before < s.e);
}

// Three levels decide. COTE, Cote and cote share both folds, so raw bytes order them, capitals
// first. CÔTE comes after coté because lower case is compared before raw bytes, and o (0x6F) is
// below ô (0xF4). The word cotelette follows all of these since a fold that is a prefix of another
// sorts first.
TEST(EntreeChaineOrder, TotalOrderFoldedThenCaseThenRaw) {
  // Stored entries in their expected order.
  const char* words[] = {"COTE", "Cote", "cote", "coté", "CÔTE", "Côte", "côte", "côté", "cotelette", "coter"};
  std::vector<std::unique_ptr<Stored>> s;
  for (const char* w : words) s.push_back(std::make_unique<Stored>(W(w)));
  for (size_t i = 0; i < s.size(); ++i) {
    for (size_t j = 0; j < s.size(); ++j) {
      EXPECT_EQ(s[i]->e < s[j]->e, i < j) << words[i] << " < " << words[j];
      EXPECT_EQ(s[i]->e > s[j]->e, i > j) << words[i] << " > " << words[j];
    }
  }
}

// A lone star does not conform although the prefix test lets it match a stored word, while two
// stars do. The length limit lies between 255 and 256 bytes.
TEST(EntreeChaineConformance, Table) {
  struct Case {
    std::string text;
    bool conforme;
  } cases[] = {
      {"", false}, {"*", false}, {"a", true}, {"a*", true}, {"**", true},
      {std::string(255, 'x'), true}, {std::string(256, 'x'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(Key(c.text).EstConforme(), c.conforme) << c.text.size();
}

// An entry ending in 0xFF followed by the three-byte separator would give four 0xFF in a row, and
// a search for the separator would stop one byte early. A failed ASSERT leaves only this helper;
// the caller carries on.
void ExpectPageRules(const std::string& enc, const std::string& what) {
  ASSERT_FALSE(enc.empty()) << what;
  EXPECT_EQ(enc.find("\xFF\xFF\xFF"), std::string::npos) << what;
  EXPECT_NE(static_cast<BYTE>(enc.back()), 0xFF) << what;
  EXPECT_LE(enc.size(), CQXEntreeChaine::GetTailleMaxEntree()) << what;
}

void ExpectRoundTrip(const std::string& text) {
  CQXEntreeChaine k = Key(text);
  std::string enc;
  k.Encode(&enc);
  ExpectPageRules(enc, "text of " + std::to_string(text.size()) + " bytes");
  std::vector<BYTE> exact(enc.begin(), enc.end());  // exact size: overreads show
  CQXEntreeChaine e;
  ASSERT_TRUE(e.InitRef(exact.data(), exact.data() + exact.size()));
  EXPECT_EQ(e.GetFinEntree(exact.data(), exact.data() + exact.size()), exact.data() + exact.size());
  EXPECT_EQ(e.GetLib(), text);
  EXPECT_FALSE(e.EstCle());
  // A text ending in a star turns k into a pattern, for which the match is not required here.
  EXPECT_TRUE(e == k || k.EstMotif());
}

TEST(EntreeChaineEncoding, EverySingleByteRoundTrips) {
  for (int b = 1; b < 256; ++b) ExpectRoundTrip(std::string(1, static_cast<char>(b)));
}

TEST(EntreeChaineEncoding, RandomTextsRoundTrip) {
  std::mt19937 rng(7);
  const BYTE heavy[] = {0xFF, 0xFE, 0x9F, 0xDF, 0x9C, 0xE9, 'e', '*'};
  for (int n = 0; n < 2000; ++n) {
    size_t len = 1 + rng() % 255;
    std::string t;
    for (size_t i = 0; i < len; ++i) {
      BYTE b = (rng() % 2) ? heavy[rng() % sizeof heavy] : static_cast<BYTE>(1 + rng() % 255);
      t.push_back(static_cast<char>(b));
    }
    ExpectRoundTrip(t);
  }
  // Two extreme cases for size. Unescaped, the first would put runs of 0xFF on the page; the
  // second folds to 510 bytes of s.
  ExpectRoundTrip(std::string(255, '\xFF'));
  ExpectRoundTrip(std::string(255, '\xDF'));
}

TEST(EntreeChaineEncoding, LongKeyIsEncodedCut) {
  CQXEntreeChaine k = Key(std::string(300, 'a'));
  std::string enc;
  k.Encode(&enc);
  CQXEntreeChaine e;
  ASSERT_TRUE(e.InitRef(reinterpret_cast<const BYTE*>(enc.data()), reinterpret_cast<const BYTE*>(enc.data()) + enc.size()));
  EXPECT_EQ(e.GetLib(), std::string(255, 'a'));
}

TEST(EntreeChaineEncoding, DamagedBytesFailCleanly) {
  std::string enc;
  Key(W("Œuvre ÿÿ")).Encode(&enc);
  // Every truncation fails.
  for (size_t n = 0; n < enc.size(); ++n) {
    // At n = 0 the vector is empty and data() may be null, so the decoders must cope with an empty
    // range.
    std::vector<BYTE> cut(enc.begin(), enc.begin() + static_cast<long>(n));
    CQXEntreeChaine e;
    EXPECT_FALSE(e.InitRef(cut.data(), cut.data() + cut.size())) << n;
    EXPECT_EQ(e.GetFinEntree(cut.data(), cut.data() + cut.size()), nullptr) << n;
  }
  // Folded text that does not match the raw text, a lone 0xFF, a raw text
  // that is too long.
  const std::string bad[] = {
      std::string("abc\0abd\0", 8),
      std::string("ab\0a\xFF\0", 6),
      std::string("y\0\xFF\0", 4),
      std::string(300, 'a') + std::string(1, '\0') + std::string(300, 'a') + std::string(1, '\0'),
  };
  for (const std::string& b : bad) {
    std::vector<BYTE> v(b.begin(), b.end());
    CQXEntreeChaine e;
    EXPECT_FALSE(e.InitRef(v.data(), v.data() + v.size()));
  }
  // Every single-byte change decodes or fails, within bounds.
  for (size_t i = 0; i < enc.size(); ++i) {
    for (int x = 0; x < 256; ++x) {
      std::vector<BYTE> v(enc.begin(), enc.end());
      v[i] = static_cast<BYTE>(x);
      CQXEntreeChaine e;
      if (e.InitRef(v.data(), v.data() + v.size())) {
        EXPECT_LE(e.GetFinEntree(v.data(), v.data() + v.size()), v.data() + v.size());
      }
    }
  }
}

TEST(EntreeChaineArchive, RoundTripAndDamage) {
  qx::engine::ArchiveWriter w;
  w << Key(W("école")) << Key("zèbre*") << Key(std::string(1, '\xFF'));
  qx::engine::ArchiveReader r(w.bytes().data(), w.size());
  CQXEntreeChaine a, b, c;
  r >> a >> b >> c;
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(a.GetLib(), W("école"));
  EXPECT_EQ(b.GetLib(), "zèbre*");
  EXPECT_EQ(c.GetLib(), std::string(1, '\xFF'));
  EXPECT_FALSE(a.EstCle());  // directory entries are stored entries
  EXPECT_FALSE(b.EstMotif());

  std::string cut = w.bytes().substr(0, 5);
  qx::engine::ArchiveReader r2(cut.data(), cut.size());
  CQXEntreeChaine d = Key("unchanged");
  r2 >> d;
  EXPECT_FALSE(r2.ok());
  EXPECT_EQ(d.GetLib(), "unchanged");
}

// The entry s.e refers to bytes that die with s at the inner brace. Assignment and copy
// construction are both covered, and copy must hold bytes of its own to be read afterwards.
TEST(EntreeChaineCopy, CopyOwnsTheBytes) {
  CQXEntreeChaine copy;
  {
    Stored s(W("éphémère"));
    ASSERT_TRUE(s.ok);
    copy = s.e;
    CQXEntreeChaine c2(s.e);
    EXPECT_EQ(c2.GetLib(), W("éphémère"));
  }
  EXPECT_EQ(copy.GetLib(), W("éphémère"));  // the page bytes are gone
  EXPECT_TRUE(copy == Key("ephemere"));
}

// Under the order of stored entries, the entries answering any key form one
// run, everything before it is < key and everything after it is > key: the
// property the page lookup depends on. Checked on a real French word list.
TEST(EntreeChaineOrder, AnswersOfEveryKeyAreContiguousOnAWordList) {
  std::ifstream in("/usr/share/dict/french");
  if (!in) GTEST_SKIP() << "no /usr/share/dict/french";
  std::vector<std::string> words;
  std::string line;
  while (std::getline(in, line)) {
    std::string w = qx::text::Utf8ToAnsi(line);
    if (w.empty() || w.size() > CQXEntreeChaine::kLongueurMax || w.find('?') != std::string::npos) continue;
    words.push_back(w);
  }
  ASSERT_GT(words.size(), 1000u);
  // Upper-case variants, so case folding is exercised too.
  for (size_t i = 0; i < words.size(); i += 97) words.push_back(qx::text::Upper(words[i]));

  // Encode appends to page, which may reallocate as it grows, so offsets are kept and turned into
  // pointers only when page is complete. From then on page must not change, since the stored
  // entries refer to it.
  std::string page;
  std::vector<size_t> offsets;
  for (const std::string& w : words) {
    offsets.push_back(page.size());
    Key(w).Encode(&page);
  }
  const BYTE* base = reinterpret_cast<const BYTE*>(page.data());
  std::vector<CQXEntreeChaine> stored(words.size());
  for (size_t i = 0; i < words.size(); ++i) ASSERT_TRUE(stored[i].InitRef(base + offsets[i], base + page.size()));
  std::sort(stored.begin(), stored.end(), [](const CQXEntreeChaine& a, const CQXEntreeChaine& b) { return a < b; });

  std::vector<std::string> keys = {"cote", W("côte"), W("CÔTE"), "ecole", W("école"), "oeuvre", W("œuvre"),
                                   "cot*", W("é*"), "zz*", "a", W("à")};
  // The check for more than 1000 words keeps this step at 40 or above, so it cannot be zero and
  // loop forever. It yields about 25 words and three keys from each.
  for (size_t i = 0; i < words.size(); i += words.size() / 25) {
    const std::string& w = words[i];
    keys.push_back(w);                                        // as typed, accents kept
    keys.push_back(qx::records::FoldFullText(w));             // typed without accents
    keys.push_back(w.substr(0, 1 + i % 4) + "*");             // prefix pattern
  }
  for (const std::string& text : keys) {
    CQXEntreeChaine key = Key(text);
    // The answers: one == per entry gives the run, which must be contiguous.
    size_t first = stored.size(), last = 0, count = 0;
    for (size_t i = 0; i < stored.size(); ++i) {
      if (stored[i] == key) {
        first = std::min(first, i);
        last = i;
        ++count;
      }
    }
    if (count > 0) {
      // Hits at 10, 11 and 12 give 12 - 10 + 1 = 3, the count; hits at 10 and 12 alone give 3
      // against 2 and fail.
      ASSERT_EQ(last - first + 1, count) << "answers of " << text << " are not contiguous";
    } else {
      first = last = 0;
    }
    // The other operators place every entry against the run (sampled, and
    // always at the edges of the run).
    for (size_t i = 0; i < stored.size(); ++i) {
      // Written as i + 1 == first because first - 1 would wrap around when first is 0.
      bool edge = i + 1 == first || i == first || i == last || i == last + 1;
      if (i % 61 != 0 && !edge) continue;
      const CQXEntreeChaine& e = stored[i];
      // With no answers there is no run to measure against, so e < key supplies the expected side
      // and the other operators must agree with it.
      int want = count == 0 ? (e < key ? -1 : 1) : (i < first ? -1 : (i <= last ? 0 : 1));
      ASSERT_EQ(e < key, want < 0) << text << " vs " << e.GetLib();
      ASSERT_EQ(e == key, want == 0) << text << " vs " << e.GetLib();
      ASSERT_EQ(e > key, want > 0) << text << " vs " << e.GetLib();
      ASSERT_EQ(key < e, want > 0) << text << " vs " << e.GetLib();
      ASSERT_EQ(key > e, want < 0) << text << " vs " << e.GetLib();
      if (count == 0 && i > 0) {
        ASSERT_FALSE(stored[i - 1] > key && e < key) << text;  // no answer: still one cut
      }
    }
    // Sampled folds come from the list itself, while fixed keys such as cote and ecole pass only
    // if the list holds a word with that fold.
    if (text == qx::records::FoldFullText(text) && text.back() != '*') {
      EXPECT_GT(count, 0u) << text;  // every folded word answers at least itself
    }
  }
}

}  // namespace

namespace {

// Decodes v with every decoder of the class and checks they agree.
void ExpectDecodersAgree(const std::vector<BYTE>& v, const std::string& what) {
  const BYTE* b = v.data();
  const BYTE* e = b + v.size();
  CQXEntreeChaine byRef, byFin;
  bool ok = byRef.InitRef(b, e);
  const BYTE* fin = byFin.InitRefFin(b, e);
  EXPECT_EQ(ok, fin != nullptr) << what;
  EXPECT_EQ(fin, byRef.GetFinEntree(b, e)) << what;
  if (ok && fin) {
    EXPECT_EQ(byFin.GetLib(), byRef.GetLib()) << what;
    EXPECT_FALSE(byFin < byRef || byRef < byFin) << what;
  }
}

}  // namespace

TEST(EntreeChaineEncoding, OneDecodeGivesEntryAndEnd) {
  // Plain words (their own fold), accented and ligature words, escapes.
  for (const char* utf8 : {"abaisserions", "Œuvre ÿÿ", "côté", "a"}) {
    std::string enc;
    Key(W(utf8)).Encode(&enc);
    enc += "\xFF\xFF\xFF";  // a separator after the entry, as in a page
    std::vector<BYTE> v(enc.begin(), enc.end());
    ExpectDecodersAgree(v, utf8);
    // The separator bytes are altered too, and a new zero byte can move the end of the entry, so
    // all three decoders have to agree on where it lies.
    for (size_t i = 0; i < enc.size(); ++i) {
      for (int x = 0; x < 256; ++x) {
        std::vector<BYTE> m = v;
        m[i] = static_cast<BYTE>(x);
        ExpectDecodersAgree(m, std::string(utf8) + " byte " + std::to_string(i));
      }
    }
  }
  // Raw text byte for byte equal to the folded text, but not its fold.
  const std::string notFolds[] = {std::string("A\0A\0", 4), W("é") + '\0' + W("é") + '\0',
                                  std::string("aB\0aB\0", 6), std::string("\xFF\0\xFF\xFE\0", 5)};
  // Finding the two halves equal is not enough to accept an entry: the fold of A is a, and that of
  // 0xFF is y, so each of these must be refused.
  for (const std::string& s : notFolds) {
    std::vector<BYTE> v(s.begin(), s.end());
    CQXEntreeChaine e;
    EXPECT_EQ(e.InitRefFin(v.data(), v.data() + v.size()), nullptr);
  }
  // A plain text of exactly 255 bytes decodes, one more byte does not.
  for (size_t n : {size_t{255}, size_t{256}}) {
    std::string s = std::string(n, 'a') + '\0' + std::string(n, 'a') + '\0';
    std::vector<BYTE> v(s.begin(), s.end());
    CQXEntreeChaine e;
    EXPECT_EQ(e.InitRefFin(v.data(), v.data() + v.size()) != nullptr, n == 255) << n;
  }
}
