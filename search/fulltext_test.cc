// The full-text search on a small catalogue whose three full-text indexes
// are made, in the test, from a few short texts: every word of every text
// with its position (1 for the first word), one identifier per distinct
// word, the words written backwards for the search by word ending. The
// lexicon ("FFlechie", "FCanon") gives "chevaux" the form "cheval" and
// "suis" the two forms "être" and "suivre".
#include "search/search.h"

#include <gtest/gtest.h>
#include <qx/memory.h>
#include <qx/storage.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "manager/index_manager.h"
#include "results/element.h"
#include "tests/support/suite.h"
#include "search/search_test_util.h"
#include "tests/support/testsupport.h"

namespace qx::search {
namespace {

using testing::AssembleCatalogue;
using testing::Bstr;
using testing::ComPtr;
using testing::U;
using testing::W;

struct Text {
  int base, content;
  std::string words;  // UTF-8, single spaces
};

// Twenty words ending in "ique" (kaique, kbique, ...), enough for the
// union of many words' occurrences to take its fast way.
std::string Endings() {
  std::string out;
  for (char c = 'a'; c < 'a' + 20; ++c) out += std::string(out.empty() ? "" : " ") + "k" + c + "ique";
  return out;
}

std::vector<Text> Texts() {
  std::string many;
  for (int i = 0; i < 300; ++i) many += i ? " cheval" : "cheval";
  return {
      {0, 1, "le cheval court vers la station du nord"},
      {0, 2, "les chevaux de la nation courent"},
      {0, 3, "cheval un deux trois quatre cheval cinq six sept huit neuf station"},
      {0, 4, "cheval un deux trois quatre station"},
      {0, 5, "révolution et nation et station révolution"},
      {0, 6, "il faut être là"},
      {0, 7, "on doit suivre le guide"},
      {0, 8, "je suis le guide"},
      {0, 9, many},
      {19, 1, "cheval de course"},
      {25, 1, "cheval de trait"},
      {30, 1, "cheval sauvage"},
      {34, 1, "cheval ailé"},
      {0, 10, Endings()},
  };
}

// name -> (header, lines): the full-text indexes from the texts, and the
// lexicon.
std::map<std::string, std::pair<std::string, std::string>> Sources() {
  std::set<std::string> words;  // Windows-1252
  for (const Text& t : Texts()) {
    std::istringstream in(W(t.words));
    for (std::string w; in >> w;) words.insert(w);
  }
  std::map<std::string, int> id;
  std::string keyword, inverse, occurrence;
  for (const std::string& w : words) {
    id[w] = static_cast<int>(id.size()) + 1;
    std::string r(w.rbegin(), w.rend());
    keyword += U(w) + "\t" + std::to_string(id[w]) + "\n";
    inverse += U(r) + "\t" + std::to_string(id[w]) + "\n";
  }
  for (const Text& t : Texts()) {
    std::istringstream in(W(t.words));
    int position = 0;
    for (std::string w; in >> w;)
      occurrence += std::to_string(id[w]) + "\t" + std::to_string(t.base) + "\t" +
                    std::to_string(++position) + "\t" + std::to_string(t.content) + "\n";
  }
  // The same occurrence twice (a damaged index): kaique at position 1 of
  // content 10, in the index of DUP.CAT.
  const std::string twice = std::to_string(id[W("kaique")]) + "\t0\t1\t10\n";
  return {
      {"OCCURRENCE_FT_DUP", {"paged id article", occurrence + twice}},
      {"KEYWORD_FT", {"paged chaine id", keyword}},
      {"KEYWORD_FT_INV", {"paged chaine id", inverse}},
      {"OCCURRENCE_FT", {"paged id article", occurrence}},
      {"FFlechie",
       {"paged chaine id", "chevaux\t100\ncheval\t100\nsuis\t200\nsuis\t201\nêtre\t200\n"}},
      {"FCanon", {"paged id chaine", "100\tcheval\n200\têtre\n201\tsuivre\n"}},
  };
}

class FullTextTest : public qx::test::RegisteredSuite,
                     public ::testing::WithParamInterface<size_t> {
 protected:
  static void SetUpTestSuite() {
    SetUpRegistry({"QXZipUnzip", "QXIndex3"});
    if (HasFatalFailure()) return;
    Assemble("FT.CAT", {"KEYWORD_FT", "KEYWORD_FT_INV", "OCCURRENCE_FT", "FFlechie", "FCanon"});
    Assemble("NOFT.CAT", {"FFlechie", "FCanon"});
    Assemble("NOOCC.CAT", {"KEYWORD_FT", "KEYWORD_FT_INV", "FFlechie", "FCanon"});
    Assemble("DUP.CAT", {"KEYWORD_FT", "KEYWORD_FT_INV", "OCCURRENCE_FT_DUP", "FFlechie", "FCanon"});
  }

  static void Assemble(const std::string& file, const std::vector<std::string>& indexes) {
    // Pages of 256 bytes: runs of one word cross page boundaries.
    AssembleCatalogue(dir_->File(file), dir_->path() + "/built/", Sources(), indexes, 256,
                      {{"OCCURRENCE_FT_DUP", "OCCURRENCE_FT"}});
  }

  void SetUp() override {
    blocksBefore_ = qx::memory::BlocksHeld();
    Use("FT.CAT");
    manager_.proximiteFT = 5;
    manager_.catalogue().SetCacheLimit(GetParam());
  }
  void TearDown() override {
    manager_.catalogue().Reset();
    EXPECT_EQ(qx::memory::BlocksHeld(), blocksBefore_) << "a lookup kept a memory block";
  }
  void Use(const std::string& file) {
    manager_.dataPath = dir_->path() + "/";
    manager_.currentFile = file;
  }

  // The answer to the analysis strings, as "base:content:count" per
  // element, in list order.
  std::string Integrale(const std::string& pivot, const std::string& words,
                        const std::string& forms, const std::string& operators, BYTE groups = 0) {
    Bstr p(pivot), w(words), f(forms), v(""), o(operators);
    ComPtr<IQXResult3> list;
    EXPECT_EQ(RechercheIntegrale(manager_, p.get(), w.get(), f.get(), v.get(), o.get(), groups,
                                 list.Put()),
              S_FALSE);
    std::string out;
    if (!list) {
      ADD_FAILURE() << "no list";
      return out;
    }
    LONG n = 0;
    list->GetCount(&n);
    for (LONG i = 0; i < n; ++i) {
      Bstr e;
      list->Get(i, e.out());
      auto c = qx::results::ParseElement(e.ansi());
      EXPECT_EQ(c.idl, c.content) << "a full-text element stands for its content";
      out += (i ? " " : "") + std::to_string(c.base) + ":" + std::to_string(c.content) + ":" +
             std::to_string(c.last);
    }
    return out;
  }
  // A typed request: analysis, then the full-text search.
  std::string Search(const std::string& utf8, BYTE groups = 0) {
    Bstr request(W(utf8));
    Bstr p, w, v, o, f;
    EXPECT_EQ(AnalyseChaineRecherche(manager_, request.get(), p.out(), w.out(), v.out(), o.out(),
                                     f.out()),
              S_OK);
    return Integrale(p.ansi(), w.ansi(), f.ansi(), o.ansi(), groups);
  }

  qx::manager::IndexManager manager_;
  size_t blocksBefore_ = 0;
};

constexpr const char* kCheval = "0:1:1 0:3:2 0:4:1 0:9:255 19:1:1 25:1:1 30:1:1 34:1:1";

TEST_P(FullTextTest, TypedRequests) {
  const struct {
    const char* request;
    const char* want;
  } cases[] = {
      // One word: one element per content, its occurrences counted (300
      // occurrences count 255).
      {"cheval", kCheval},
      {"CHEVAL", kCheval},
      {"nation", "0:2:1 0:5:1"},
      // Unaccented letters answer accented ones; accented ones only
      // themselves.
      {"revolution", "0:5:2"},
      {"révolution", "0:5:2"},
      {"rèvolution", ""},
      // A canonical form joins the word's occurrences.
      {"chevaux", "0:1:1 0:2:1 0:3:2 0:4:1 0:9:255 19:1:1 25:1:1 30:1:1 34:1:1"},
      // A word of two lemmas: both forms count.
      {"suis", "0:6:1 0:7:1 0:8:1"},
      // Operators. "et": the first word's occurrence of each pairing.
      {"chevaux et nation", "0:2:1"},
      {"cheval et station", "0:1:1 0:3:2 0:4:1"},
      {"cheval ou station",
       "0:1:2 0:3:3 0:4:2 0:5:1 0:9:255 19:1:1 25:1:1 30:1:1 34:1:1"},
      {"cheval sauf station", "0:9:255 19:1:1 25:1:1 30:1:1 34:1:1"},
      // "près de" (distance 5): the second word's occurrences at most 5
      // words from one of the first. Content 1: 4 apart; 4: 5 apart (in);
      // 3: 6 apart (out).
      {"cheval près de station", "0:1:1 0:4:1"},
      {"station près de cheval", "0:1:1 0:4:1"},
      {"cheval ~ station", "0:1:1 0:4:1"},
      // Word endings: "*tion" is "noit*" in the reversed words.
      {"*tion", "0:1:1 0:2:1 0:3:1 0:4:1 0:5:4"},
      {"*TION", "0:1:1 0:2:1 0:3:1 0:4:1 0:5:4"},
      {"*ation", "0:1:1 0:2:1 0:3:1 0:4:1 0:5:2"},
      {"*tion et guide", ""},
      {"*ion ou *ide", "0:1:1 0:2:1 0:3:1 0:4:1 0:5:4 0:7:1 0:8:1"},
      {"*ique", "0:10:20"},
      {"*bique ou *tion", "0:1:1 0:2:1 0:3:1 0:4:1 0:5:4 0:10:1"},
      // Nothing found, or nothing to search.
      {"xylophone", ""},
      {"le la les", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Search(c.request), c.want) << c.request;
}

TEST_P(FullTextTest, NearAtTheDistanceBoundary) {
  // Content 4 holds cheval at 1 and station at 6; content 3 cheval at 1 and
  // 6, station at 12; content 1 cheval at 2, station at 6.
  const struct {
    int distance;
    const char* want;
  } cases[] = {
      {3, ""}, {4, "0:1:1"}, {5, "0:1:1 0:4:1"}, {6, "0:1:1 0:3:1 0:4:1"}, {11, "0:1:1 0:3:1 0:4:1"},
  };
  for (const auto& c : cases) {
    manager_.proximiteFT = c.distance;
    EXPECT_EQ(Search("cheval près de station"), c.want) << "distance " << c.distance;
  }
  // Every occurrence of the second word near one of the first counts, on
  // either side: in content 5, "station" (5) is near "révolution" at 1 and
  // 6, and "nation" (3) near both too.
  manager_.proximiteFT = 2;
  EXPECT_EQ(Search("station près de révolution"), "0:5:1");
  manager_.proximiteFT = 5;
  EXPECT_EQ(Search("station près de révolution"), "0:5:2");
}

TEST_P(FullTextTest, BaseGroups) {
  const struct {
    BYTE mask;
    const char* want;
  } cases[] = {
      {0, kCheval},
      {1, "0:1:1 0:3:2 0:4:1 0:9:255 25:1:1"},
      {2, "19:1:1 34:1:1"},
      {3, "0:1:1 0:3:2 0:4:1 0:9:255 19:1:1 25:1:1 34:1:1"},  // base 30 in neither group
      {4, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Search("cheval", c.mask), c.want) << int{c.mask};
}

TEST_P(FullTextTest, AnalysisStringsAsTheHostPassesThem) {
  // The pivot's first character alone chooses the reversed index; the
  // words are then written backwards, the forms never.
  EXPECT_EQ(Integrale("*", "*zzz/", W("noitan|/"), ""), "0:2:1 0:5:1");
  EXPECT_EQ(Integrale("x", "noitats/", "", ""), "");
  EXPECT_EQ(Integrale("*", "noitats/", "", ""), "") << "reversed again: \"station\" is no reversed word";
  EXPECT_EQ(Integrale("*", "station/", "", ""), "0:1:1 0:3:1 0:4:1 0:5:1");
  // Forms of a word after "sauf" are not searched: the word stands for
  // them. Searched, "station" would take contents 1, 3, 4 out of the forms'
  // answer.
  EXPECT_EQ(Integrale("p", "chevaux/xyz/", "cheval|/station|/", "\x06"),
            "0:1:1 0:2:1 0:3:2 0:4:1 0:9:255 19:1:1 25:1:1 30:1:1 34:1:1");
  // A form " " is the word itself: cheval et (cheval ou chevaux).
  EXPECT_EQ(Integrale("p", "cheval/chevaux/", " |/cheval| |/", "\x04"), kCheval);
  // One word, several forms: every form's occurrences, and the word's own.
  EXPECT_EQ(Integrale("je", "guide/", W("être|suivre|/"), ""), "0:6:1 0:7:2 0:8:1");
  // An operator code other than 3 to 6 leaves the first set as it is.
  EXPECT_EQ(Integrale("p", "nation/station/", "", "\x08"), "0:2:1 0:5:1");
  // No word: an empty list, whatever the other strings hold.
  EXPECT_EQ(Integrale("cheval", "", "cheval|/", ""), "");
}

TEST_P(FullTextTest, AnOccurrenceStoredTwiceCountsTwice) {
  // The union of many words' occurrences keeps what the n-way union keeps:
  // both copies of an element one set holds twice.
  Use("DUP.CAT");
  EXPECT_EQ(Search("*ique"), "0:10:21");
  EXPECT_EQ(Search("kaique"), "0:10:2");
}

TEST_P(FullTextTest, MissingIndexesGiveEmptyLists) {
  Use("NOFT.CAT");
  EXPECT_EQ(Search("cheval"), "");
  Use("NOOCC.CAT");
  EXPECT_EQ(Search("cheval"), "");
  EXPECT_EQ(Search("*tion"), "");
  Use("MISSING.CAT");
  EXPECT_EQ(Integrale("cheval", "cheval/", "", ""), "");
  ComPtr<IQXResult3> list;
  EXPECT_EQ(
      RechercheIntegrale(manager_, nullptr, nullptr, nullptr, nullptr, nullptr, 0, list.Put()),
      S_FALSE);
  ASSERT_TRUE(list);
  LONG n = -1;
  list->GetCount(&n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(RechercheIntegrale(manager_, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
            S_FALSE);
}

INSTANTIATE_TEST_SUITE_P(Cache, FullTextTest, ::testing::Values(64u << 20, 0u, 2048u));

}  // namespace
}  // namespace qx::search
