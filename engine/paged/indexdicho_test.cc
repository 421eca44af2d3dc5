// The paged reader on small indexes made with the builder: page ranges,
// keys crossing and sharing pages, groups of stored entries, the scans, the
// catalogue it reads through (file, directory and page caches), and damaged
// pages and directories.
//
// The fixtures are delivered index files written by the index builder
// (tools/builder): the builder is the one writer of the page format, and
// its own tests check it against the format description; the QXZipUnzip
// module expands the pages, as it does for the searches.
#include "engine/paged/indexdicho.h"

#include <gtest/gtest.h>
#include <qx/comptr.h>
#include <qx/memory.h>
#include <qx/storage.h>

#include <random>
#include <span>
#include <tuple>
#include <string>
#include <vector>

#include "engine/core/archive.h"
#include "platform/text/text.h"
#include "tests/support/testsupport.h"
// The index builder is the tools layer's, above this one: it is the one
// writer of paged indexes, so the fixtures are made with it (docs/layers.md).
#include "tools/builder/builder.h"
#include "zip/zipcodec.h"

namespace {

using qx::com::ComPtr;
using qx::engine::Catalogue;
using qx::engine::IndexLayout;
using qx::test::TempDir;

// Reader for string keys with sense-and-relevance payloads. The two template arguments must agree
// with the header of the fixture it reads, here "paged chaine senspertinence"; the other readers
// below pair their own classes with their own headers in the same way.
typedef CQXIndexDicho<CQXEntreeChaine, CQXInfoSensPertinence> KeywordReader;

class PagedTest : public ::testing::Test {
 protected:
  // Runs once for each suite, so it runs again for DamageTest, which inherits it. That works
  // because TearDownTestSuite deletes the folder and resets the pointer first. The fresh registry
  // must be in place before the module is registered, and the module must be registered before a
  // page can be expanded.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    qx::test::UseFreshRegistry(*dir_);
    ASSERT_EQ(qx::test::RegisterModule("QXZipUnzip"), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // Baseline for the leak check in TearDown. The catalogues, readers and sets of a test are
    // locals of its body, so they are gone by the time the count is compared; an object kept in
    // the fixture would have to be freed before TearDown runs.
    blocksBefore_ = qx::memory::BlocksHeld();
  }
  void TearDown() override { EXPECT_EQ(qx::memory::BlocksHeld(), blocksBefore_) << "leaked blocks"; }

  // Builds ALL_<name>.IDXDP2 from a header and lines; returns its folder
  // (with a trailing "/", as dataPath).
  static std::string Build(const std::string& index, const std::string& header,
                           const std::string& lines, size_t pageSize) {
    // The counter gives each call its own folder, /b1/, /b2/ and so on. Tests that build
    // ALL_KEYWORD several times therefore never write over a file that an earlier catalogue may
    // still hold open.
    static int n = 0;
    std::string out = dir_->path() + "/b" + std::to_string(++n) + "/";
    qx::builder::Options o;
    o.pageSize = pageSize;
    std::vector<std::string> errors;
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a failed
    // build the folder name is still returned, and the test goes on to fail at its first lookup as
    // well.
    EXPECT_TRUE(qx::builder::BuildText("ALL_" + index + ".IDXDP2.txt",
                                       "#qxindex " + header + "\n" + lines, out, o, &errors))
        << (errors.empty() ? "" : errors[0]);
    return out;
  }

  // "text\tbase\tidl\tcontent\t0\t0\t0" lines for keyword records.
  static std::string Kw(const std::string& text, int content, int idl = 1) {
    // Base and, by default, idl stay at 1, so records made here differ in their text and content
    // only, and a result set comes out ordered by content. Kw("cote", 7) gives the columns cote,
    // 1, 1, 7, 1, 0, 0.
    return text + "\t1\t" + std::to_string(idl) + "\t" + std::to_string(content) + "\t1\t0\t0\n";
  }

  // Keeps the order of the set, so comparing the result with a literal list checks the order and
  // the absence of duplicates as well as the members.
  static std::vector<int> Contents(const CQXEnsResultat<CQXInfoSensPertinence>& s) {
    std::vector<int> v;
    for (size_t i = 0; i < s.GetSize(); ++i) v.push_back(int32_t(s.GetAt(i).GetIDContent()));
    return v;
  }

  // Takes words in UTF-8, as the literals in this source are written, and converts them to the
  // ANSI text the keys are made from. sets[i] answers words[i]. The sets come back even when the
  // lookup fails, in which case the list is empty, so a test that cares must look at `ok`.
  template <class R>
  static std::vector<std::unique_ptr<CQXEnsResultat<CQXInfoSensPertinence>>> Find(
      R& reader, const std::vector<std::string>& words, bool* ok = nullptr) {
    std::vector<CQXEntreeChaine> keys;
    for (const std::string& w : words) {
      CQXEntreeChaine k;
      k.Init(qx::text::Utf8ToAnsi(w).c_str());
      keys.push_back(k);
    }
    typename R::ListeEns sets;
    bool r = reader.Recherche(keys, &sets);
    if (ok) *ok = r;
    return sets;
  }

  // A catalogue over the delivered file ALL_<index>.IDXDP2 of `dir`.
  static std::unique_ptr<Catalogue> Open(const std::string& dir, const std::string& file,
                                         size_t cache = Catalogue::kDefaultCacheBytes) {
    // Nothing is opened here: the catalogue opens its file on first need, so a wrong path shows
    // only when a lookup fails. A cache limit of 0 turns caching off. The reader works through the
    // catalogue, so the caller must keep the returned pointer alive as long as the reader.
    auto c = std::make_unique<Catalogue>(IndexLayout::kDeliveredFile);
    c->SetPath(qx::text::Utf8ToAnsi(dir + file));
    c->SetCacheLimit(cache);
    return c;
  }

  static TempDir* dir_;
  size_t blocksBefore_ = 0;
};
TempDir* PagedTest::dir_ = nullptr;

// One record per page: pages 1..7 start with b c d k k x y.
TEST_F(PagedTest, PageRangesFollowTheDirectory) {
  std::string src = Kw("b", 1) + Kw("c", 2) + Kw("d", 3) + Kw("k", 4) + Kw("k", 5) + Kw("x", 6) +
                    Kw("y", 7);
  // A page size of 1 is smaller than any record, so the builder closes a page after each one and
  // the seven records give seven pages.
  std::string dir = Build("KEYWORD", "paged chaine senspertinence", src, 1);
  auto cat = Open(dir, "ALL_KEYWORD.IDXDP2");
  KeywordReader r(*cat, "KEYWORD");
  ASSERT_TRUE(r.Initialise());
  ASSERT_TRUE(r.ChargeTablePages());
  ASSERT_EQ(r.GetTablePages()->GetSize(), 7);
  // The directory gives the first key of a page, not its last, so a range starts one page before
  // the first page that begins with the key. For "k", pages 4 and 5 begin with it, but page 3,
  // which begins with "d", could end with a "k": hence 3 to 5. "e" falls between "d" and "k", so
  // only page 3 can hold it. "a" sorts before all pages and still gets page 1.
  struct Case {
    const char* key;
    int first, last;
  } cases[] = {{"k", 3, 5}, {"a", 1, 1}, {"z", 7, 7}, {"c", 1, 2}, {"e", 3, 3}, {"y", 6, 7}};
  for (const Case& c : cases) {
    CQXEntreeChaine key;
    key.Init(c.key);
    int16_t first = 0, last = 0;
    ASSERT_TRUE(r.TrouvePages(key, &first, &last));
    EXPECT_EQ(first, c.first) << c.key;
    EXPECT_EQ(last, c.last) << c.key;
  }
  // The log receives the page numbers in the order they are read. It is a local of the test, so it
  // is detached again right after the lookup.
  std::vector<int> log;
  cat->SetPageLog(&log);
  auto sets = Find(r, {"k", "a", "z"});
  cat->SetPageLog(nullptr);
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(Contents(*sets[0]), (std::vector<int>{4, 5}));
  EXPECT_TRUE(sets[1]->EstVide());
  EXPECT_TRUE(sets[2]->EstVide());
  // The union of the three ranges, 3 to 5 for "k", 1 for "a" and 7 for "z", in page order and not
  // in the order of the keys. Pages 2 and 6 can answer none of them and are not read.
  EXPECT_EQ(log, (std::vector<int>{1, 3, 4, 5, 7}));
}

// Many payloads of one key spread over several small pages, two keys
// sharing pages: every page is loaded and expanded once.
TEST_F(PagedTest, KeysCrossAndSharePagesEachPageReadOnce) {
  std::string src;
  for (int i = 1; i <= 40; ++i) src += Kw("maison", i);
  for (int i = 1; i <= 5; ++i) src += Kw("maisonnette", 100 + i);
  src += Kw("abri", 500) + Kw("zebre", 600);
  std::string dir = Build("KEYWORD", "paged chaine senspertinence", src, 200);
  auto cat = Open(dir, "ALL_KEYWORD.IDXDP2");
  KeywordReader r(*cat, "KEYWORD");
  ASSERT_TRUE(r.Initialise());
  std::vector<int> log;
  cat->SetPageLog(&log);
  // Three of the four keys need the same pages: "maison*" covers the records of both "maison" and
  // "maisonnette". A reader that handled the keys one after the other would go back to those
  // pages.
  auto sets = Find(r, {"maison", "maisonnette", "maison*", "abri"});
  cat->SetPageLog(nullptr);
  ASSERT_GT(r.GetTablePages()->GetSize(), 4) << "the fixture must span pages";
  std::vector<int> maison;
  for (int i = 1; i <= 40; ++i) maison.push_back(i);
  EXPECT_EQ(Contents(*sets[0]), maison);
  EXPECT_EQ(Contents(*sets[1]), (std::vector<int>{101, 102, 103, 104, 105}));
  std::vector<int> prefix = maison;
  for (int i = 1; i <= 5; ++i) prefix.push_back(100 + i);
  EXPECT_EQ(Contents(*sets[2]), prefix) << "prefix pattern: both words, in set order";
  EXPECT_EQ(Contents(*sets[3]), (std::vector<int>{500}));
  // If the sorted copy has no equal neighbours, no page was read twice; if it equals the log, the
  // pages were read in ascending order. Keeping the two checks apart tells which rule failed.
  std::vector<int> sorted = log;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a page read twice";
  EXPECT_EQ(sorted, log) << "pages are read in ascending order";
  // The catalogue is new and this is its first lookup, so no page can come from the cache: loads,
  // expansions and log entries must agree.
  EXPECT_EQ(cat->stats().pageLoads, log.size());
  EXPECT_EQ(cat->stats().expansions, log.size());
}

// A key answered by two stored entries: one group each, united in set
// order; the payloads of the second page are merged, not just appended.
TEST_F(PagedTest, StoredEntriesThatFoldAlikeFormGroups) {
  // An unaccented key answers whatever the accents and the case, so "cote" gathers 7, 30, 3, 20,
  // 10 and 15, which become 3, 7, 10, 15, 20, 30. An accented key keeps its accents but not its
  // case: "côte" takes 3 and 20 and also 15 from "Côte", but not 10 from "côté". "coter" is there
  // to show that a longer word is left out.
  std::string src = Kw("cote", 7) + Kw("cote", 30) + Kw("côte", 3) + Kw("côte", 20) +
                    Kw("côté", 10) + Kw("Côte", 15) + Kw("coter", 99);
  // Size 1 puts each record on its own page and 4096 holds them all on one, so the same groups are
  // merged both across pages and within a page.
  for (size_t pageSize : {size_t(1), size_t(40), size_t(4096)}) {
    std::string dir = Build("KEYWORD", "paged chaine senspertinence", src, pageSize);
    auto cat = Open(dir, "ALL_KEYWORD.IDXDP2");
    KeywordReader r(*cat, "KEYWORD");
    ASSERT_TRUE(r.Initialise());
    auto sets = Find(r, {"cote", "côte", "COTE", "côté"});
    EXPECT_EQ(Contents(*sets[0]), (std::vector<int>{3, 7, 10, 15, 20, 30})) << pageSize;
    EXPECT_EQ(Contents(*sets[1]), (std::vector<int>{3, 15, 20})) << pageSize;
    EXPECT_EQ(Contents(*sets[2]), Contents(*sets[0])) << pageSize;
    EXPECT_EQ(Contents(*sets[3]), (std::vector<int>{10})) << pageSize;
    for (auto& s : sets)
      for (size_t i = 0; i < s->GetSize(); ++i) EXPECT_EQ(s->GetFlag(i), 1);
  }
}

// The first stored entry that answers a key, read over every page its
// records span, whatever the page cuts. Index order: "cote" (five records),
// then "Côte" (raw bytes: "C" before "c"), then "côte".
TEST_F(PagedTest, FirstGroupLookupFollowsOneEntryAcrossPages) {
  std::string src = Kw("cot", 1) + Kw("cote", 5) + Kw("cote", 6) + Kw("cote", 7) +
                    Kw("cote", 8) + Kw("cote", 9) + Kw("côte", 3) + Kw("côte", 4) +
                    Kw("Côte", 2) + Kw("coter", 11);
  for (size_t pageSize : {size_t(1), size_t(40), size_t(90), size_t(4096)}) {
    std::string dir = Build("KEYWORD", "paged chaine senspertinence", src, pageSize);
    auto cat = Open(dir, "ALL_KEYWORD.IDXDP2");
    KeywordReader r(*cat, "KEYWORD");
    ASSERT_TRUE(r.Initialise());
    std::vector<CQXEntreeChaine> keys;
    // These words go straight into the keys without conversion, so the accented letter is written
    // as its ANSI byte, \xF4 for ô and \xD4 for Ô.
    for (const char* w : {"cote", "COTE", "c\xF4te", "C\xD4TE", "cot*", "zzz", "", "coter"}) {
      CQXEntreeChaine k;
      k.Init(w);
      keys.push_back(k);
    }
    KeywordReader::ListeEns sets;
    // Unlike Recherche, this stops after one stored entry. "cote" gets 5 to 9 and not the 2, 3 and
    // 4 of the accented forms, although they answer it too. The accented keys get only 2, because
    // "Côte" is stored before "côte". A key without an answer still has its own empty set, so
    // sets[i] stays in step with keys[i].
    ASSERT_TRUE(r.RecherchePremierGroupe(keys, &sets));
    ASSERT_EQ(sets.size(), keys.size());
    EXPECT_EQ(Contents(*sets[0]), (std::vector<int>{5, 6, 7, 8, 9})) << pageSize;
    EXPECT_EQ(Contents(*sets[1]), (std::vector<int>{5, 6, 7, 8, 9})) << pageSize;
    EXPECT_EQ(Contents(*sets[2]), (std::vector<int>{2})) << "accented: C\xF4te, then c\xF4te";
    EXPECT_EQ(Contents(*sets[3]), (std::vector<int>{2})) << pageSize;
    EXPECT_EQ(Contents(*sets[4]), (std::vector<int>{1})) << "a pattern: its first entry";
    EXPECT_TRUE(sets[5]->EstVide());
    EXPECT_TRUE(sets[6]->EstVide()) << "not conformant";
    EXPECT_EQ(Contents(*sets[7]), (std::vector<int>{11})) << pageSize;
  }
  // An index without records is a valid index: the lookup succeeds and gives one empty set per
  // key.
  std::string empty = Build("KEYWORD", "paged chaine senspertinence", "", 4096);
  auto cat = Open(empty, "ALL_KEYWORD.IDXDP2");
  KeywordReader r(*cat, "KEYWORD");
  ASSERT_TRUE(r.Initialise());
  CQXEntreeChaine k;
  k.Init("cote");
  KeywordReader::ListeEns sets;
  ASSERT_TRUE(r.RecherchePremierGroupe({k}, &sets));
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(sets[0]->EstVide());
  // A file that does not exist is a failure, unlike the empty index above. The list still holds a
  // set from the previous call, so the last check also shows that a failed lookup clears it.
  auto missing = Open(empty, "NOPE.IDXDP2");
  KeywordReader m(*missing, "KEYWORD");
  ASSERT_TRUE(m.Initialise());
  EXPECT_FALSE(m.RecherchePremierGroupe({k}, &sets));
  EXPECT_TRUE(sets.empty());
}

// Drives the steps of a lookup by hand: directory, page, dichotomy, first matching record, then
// collection. Each step needs the result of the one before it.
TEST_F(PagedTest, GroupsOfOneEntryKeepTheirStoredOrder) {
  std::string dir = Build("KEYWORD", "paged chaine senspertinence",
                          Kw("cote", 5) + Kw("côte", 3) + Kw("côte", 4), 4096);
  auto cat = Open(dir, "ALL_KEYWORD.IDXDP2");
  KeywordReader r(*cat, "KEYWORD");
  ASSERT_TRUE(r.Initialise());
  ASSERT_TRUE(r.ChargeTablePages());
  ASSERT_TRUE(r.ChargeEtDecompresse(1));
  CQXEntreeChaine key;
  key.Init("cote");
  const BYTE *low, *high;
  // The dichotomy may land on any record that answers the key, so it also returns bounds, and
  // PremiereEntree uses them to go back to the first such record. All three records answer "cote",
  // so that is the start of the page.
  const BYTE* f = r.RechercheDicho(key, &low, &high);
  const BYTE* p0 = r.PremiereEntree(key, low, high, f);
  ASSERT_NE(p0, nullptr);
  EXPECT_EQ(p0, r.GetPage()->pageData) << "the first record answers";
  KeywordReader::ListeEns groups;
  ASSERT_TRUE(r.CollecteInfos(key, p0, &groups));
  // The groups follow the stored text, not the key: "cote" gives {5} and "côte" gives {3, 4}. They
  // are not united or sorted together here, or 3 and 4 would come before 5.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(Contents(*groups[0]), (std::vector<int>{5}));
  EXPECT_EQ(Contents(*groups[1]), (std::vector<int>{3, 4}));
  // The record pointers above lead into this page's data, so they must not be used once the page
  // is released.
  r.GetPage()->LiberePage();
}

// Two cases where the lookup succeeds without reading a page: a directory with no pages, and keys
// that are not fit to be searched, namely an empty text, a lone "*" and a text of 300 characters.
TEST_F(PagedTest, EmptyDirectoryAndNonConformantKeys) {
  std::string empty = Build("KEYWORD", "paged chaine senspertinence", "", 4096);
  auto cat = Open(empty, "ALL_KEYWORD.IDXDP2");
  KeywordReader r(*cat, "KEYWORD");
  ASSERT_TRUE(r.Initialise());
  bool ok = false;
  auto sets = Find(r, {"a", "b"}, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_TRUE(sets[0]->EstVide() && sets[1]->EstVide());
  EXPECT_EQ(cat->stats().pageLoads, 0u);

  std::string dir = Build("KEYWORD", "paged chaine senspertinence", Kw("a", 1) + Kw("b", 2), 4096);
  auto cat2 = Open(dir, "ALL_KEYWORD.IDXDP2");
  KeywordReader r2(*cat2, "KEYWORD");
  ASSERT_TRUE(r2.Initialise());
  sets = Find(r2, {"", "*", std::string(300, 'a')}, &ok);
  EXPECT_TRUE(ok);
  for (auto& s : sets) EXPECT_TRUE(s->EstVide());
  EXPECT_EQ(cat2->stats().pageLoads, 0u) << "non-conformant keys read no index data";
}

TEST_F(PagedTest, MissingIndexFailsTheLookup) {
  auto cat = Open(dir_->path() + "/", "NOFILE.IDXDP2");
  KeywordReader r(*cat, "KEYWORD");
  // Initialise succeeds even though the file does not exist; only the lookup, which needs the
  // directory, reports the failure.
  ASSERT_TRUE(r.Initialise());
  bool ok = true;
  auto sets = Find(r, {"a"}, &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(sets.empty());
}

// Each page's payloads are put in set order before they are merged, so the
// whole-index set is in set order too.
TEST_F(PagedTest, WholeIndexRead) {
  std::string src;
  // The letter depends on i % 7, so the stored order differs from the set order: "a" holds 7, 14,
  // 21, 28 and "b" holds 1, 8, 15, 22, 29. Joining the pages as they stand would start with 7;
  // only a true merge gives 1 to 30.
  for (int i = 30; i >= 1; --i) src += Kw(std::string(1, char('a' + i % 7)), i);
  std::string dir = Build("KEYWORD", "paged chaine senspertinence", src, 64);
  auto cat = Open(dir, "ALL_KEYWORD.IDXDP2");
  KeywordReader r(*cat, "KEYWORD");
  ASSERT_TRUE(r.Initialise());
  KeywordReader::ListeEns sets;
  ASSERT_TRUE(r.LitTout({}, &sets));
  ASSERT_EQ(sets.size(), 1u);
  std::vector<int> all;
  for (int i = 1; i <= 30; ++i) all.push_back(i);
  EXPECT_EQ(Contents(*sets[0]), all);
}

TEST_F(PagedTest, ValueRangesFullScan) {
  std::string dir = Build("VALEUR", "paged valeur id",
                          "1900\t1950\t1\n1789\t1789\t2\n1920\t1920\t3\n-50\t10\t4\n", 20);
  auto cat = Open(dir, "ALL_VALEUR.IDXDP2");
  CQXIndexDicho<CQXEntreeValeur, CQXInfoID> r(*cat, "VALEUR");
  ASSERT_TRUE(r.Initialise());
  // A range answers when it contains the key: 1920 lies in 1900 to 1950 (id 1) and in 1920 to 1920
  // (id 3), and 0 lies in -50 to 10 (id 4), which also exercises a negative bound. No range
  // reaches 2000.
  std::vector<CQXEntreeValeur> keys = {{1920, 1920}, {1789, 1789}, {2000, 2000}, {0, 0}};
  CQXIndexDicho<CQXEntreeValeur, CQXInfoID>::ListeEns sets;
  EXPECT_TRUE(r.RechercheSequentielle(keys, &sets));
  ASSERT_EQ(sets.size(), 4u);
  auto ids = [](const CQXEnsResultat<CQXInfoID>& s) {
    std::vector<int> v;
    for (size_t i = 0; i < s.GetSize(); ++i) v.push_back(int32_t(s.GetAt(i).GetID()));
    return v;
  };
  EXPECT_EQ(ids(*sets[0]), (std::vector<int>{1, 3})) << "a record can feed several keys";
  EXPECT_EQ(ids(*sets[1]), (std::vector<int>{2}));
  EXPECT_TRUE(sets[2]->EstVide());
  EXPECT_EQ(ids(*sets[3]), (std::vector<int>{4}));
  // The sequential scan returns false when no key matches at all, where Recherche returns true
  // with empty sets. The list is filled all the same, with one empty set per key, so here false
  // does not mean that the sets are missing.
  EXPECT_FALSE(r.RechercheSequentielle({{5000, 5000}}, &sets)) << "nothing matched";
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(sets[0]->EstVide());
}

TEST_F(PagedTest, FullScanGivesEachKeyItsMatchesInSetOrder) {
  // Ranges are stored by their bounds, so the matches of 1920 come as 9, 5, 3
  // in the pages (two pages); the key's set must be in set order all the same.
  std::string dir = Build("VALEUR", "paged valeur id",
                          "1900\t1950\t9\n1910\t1930\t5\n1920\t1920\t3\n1980\t1990\t1\n", 12);
  auto cat = Open(dir, "ALL_VALEUR.IDXDP2");
  CQXIndexDicho<CQXEntreeValeur, CQXInfoID> r(*cat, "VALEUR");
  ASSERT_TRUE(r.Initialise());
  CQXIndexDicho<CQXEntreeValeur, CQXInfoID>::ListeEns sets;
  // The range 1980 to 1990 with id 1 does not contain 1920. Its id is the smallest, so if it were
  // taken by mistake it would show at the front of the set.
  ASSERT_TRUE(r.RechercheSequentielle({{1920, 1920}}, &sets));
  ASSERT_EQ(sets.size(), 1u);
  std::vector<int> ids;
  for (size_t i = 0; i < sets[0]->GetSize(); ++i) ids.push_back(int32_t(sets[0]->GetAt(i).GetID()));
  EXPECT_EQ(ids, (std::vector<int>{3, 5, 9}));
}

TEST_F(PagedTest, FirstMatchScanTakesOneRecordPerKey) {
  std::string dir = Build("LIBELLE", "paged baseid chaine",
                          "1\t100\tParis\n1\t100\tLutèce\n2\t5\tLyon\n0\t7\tA\n3\t1\tZ\n", 4096);
  auto cat = Open(dir, "ALL_LIBELLE.IDXDP2");
  CQXIndexDicho<CQXEntreeBaseID, CQXInfoChaine> r(*cat, "LIBELLE");
  ASSERT_TRUE(r.Initialise());
  // {1, 100} has two records, and the scan keeps the first in index order, "Lutèce", although
  // "Paris" comes first in the source. {2, 6} shares only its base with a record and finds
  // nothing. {1, 100} is asked twice, and each occurrence must get its own set filled.
  std::vector<CQXEntreeBaseID> keys = {{1, med(100)}, {2, med(5)}, {2, med(6)}, {1, med(100)}};
  CQXIndexDicho<CQXEntreeBaseID, CQXInfoChaine>::ListeEns sets;
  ASSERT_TRUE(r.RecherchePremiere(keys, &sets));
  ASSERT_EQ(sets.size(), 4u);
  ASSERT_EQ(sets[0]->GetSize(), 1u);
  EXPECT_EQ(sets[0]->GetAt(0).GetChaine(), qx::text::Utf8ToAnsi("Lutèce")) << "first in order";
  ASSERT_EQ(sets[1]->GetSize(), 1u);
  EXPECT_EQ(sets[1]->GetAt(0).GetChaine(), "Lyon");
  EXPECT_TRUE(sets[2]->EstVide());
  EXPECT_EQ(sets[3]->GetSize(), 1u) << "a repeated key takes its record too";
}

// The catalogue layout: IndexPrimaireDicho/KEYWORD inside a catalogue file,
// opened once for every reader, for reading only, letting other readers in.
TEST_F(PagedTest, CatalogueLayoutIsReadThroughOneOpenFile) {
  std::string dir = Build("KEYWORD", "paged chaine senspertinence", Kw("a", 1) + Kw("b", 2), 4096);
  std::string cat = dir + "CATALOGUE.CAT";
  {
    // The block matters: these storages are opened for exclusive use and are released only when it
    // ends. The catalogue could not open the file while they are alive.
    ComPtr<IStorage> root, src, type, index;
    ASSERT_EQ(StgCreateDocfile(qx::text::Utf8ToUtf16(cat).c_str(),
                               STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, root.Put()),
              S_OK);
    ASSERT_EQ(StgOpenStorage(qx::text::Utf8ToUtf16(dir + "ALL_KEYWORD.IDXDP2").c_str(), nullptr,
                             STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, src.Put()),
              S_OK);
    ASSERT_EQ(root->CreateStorage(u"IndexPrimaireDicho", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                  0, type.Put()),
              S_OK);
    ASSERT_EQ(
        type->CreateStorage(u"KEYWORD", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, index.Put()),
        S_OK);
    // Copies everything in the delivered file, with no exclusions, into the KEYWORD storage. This
    // works because both layouts hold the same streams and differ only in where these sit: at the
    // root of a delivered file, or under IndexPrimaireDicho/KEYWORD in a catalogue.
    ASSERT_EQ(src->CopyTo(0, nullptr, nullptr, index.Get()), S_OK);
  }
  Catalogue catalogue;
  catalogue.SetPath(qx::text::Utf8ToAnsi(cat));
  EXPECT_FALSE(catalogue.IsOpen()) << "opened on first need";
  {
    KeywordReader r(catalogue, "KEYWORD");
    ASSERT_TRUE(r.Initialise());
    // The sets returned by Find live until the end of this statement, and Contents copies the
    // numbers out of them, so nothing refers to a freed set afterwards.
    EXPECT_EQ(Contents(*Find(r, {"b"})[0]), (std::vector<int>{2}));
  }
  {
    // A second reader over the same catalogue, made after the first one is gone. Both records are
    // on one page, so looking up "a" must be served from the page the first reader caused to be
    // expanded; the counters below rely on exactly these two lookups.
    KeywordReader again(catalogue, "KEYWORD");
    ASSERT_TRUE(again.Initialise());
    EXPECT_EQ(Contents(*Find(again, {"a"})[0]), (std::vector<int>{1}));
  }
  EXPECT_TRUE(catalogue.IsOpen());
  EXPECT_EQ(catalogue.stats().opens, 1u);
  EXPECT_EQ(catalogue.stats().directoryReads, 1u) << "the directory is decoded once";
  EXPECT_EQ(catalogue.stats().expansions, 1u) << "the page is expanded once";
  EXPECT_EQ(catalogue.stats().pageHits, 1u);

  // Another reader of the file gets in; a writer does not.
  ComPtr<IStorage> other;
  EXPECT_EQ(StgOpenStorage(qx::text::Utf8ToUtf16(cat).c_str(), nullptr,
                           STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, other.Put()),
            S_OK);
  // Released before the next attempt, so that the refusal of the writer is due to the catalogue's
  // own hold on the file and not to this reader.
  other = nullptr;
  EXPECT_EQ(StgOpenStorage(qx::text::Utf8ToUtf16(cat).c_str(), nullptr,
                           STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, other.Put()),
            STG_E_SHAREVIOLATION);

  {
    KeywordReader missing(catalogue, "OTHER");
    ASSERT_TRUE(missing.Initialise());
    bool ok = true;
    Find(missing, {"a"}, &ok);
    EXPECT_FALSE(ok) << "no such index storage";
  }
  // Forget drops what is cached for one index. KEYWORD is the only index that was read
  // successfully, so the cache is then empty, but the file stays open until Reset. Opening the
  // file for exclusive writing afterwards proves that it was let go.
  catalogue.Forget("KEYWORD");
  EXPECT_EQ(catalogue.CachedBytes(), 0u);
  catalogue.Reset();
  EXPECT_FALSE(catalogue.IsOpen());
  EXPECT_EQ(StgOpenStorage(qx::text::Utf8ToUtf16(cat).c_str(), nullptr,
                           STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, other.Put()),
            S_OK)
      << "Reset lets the file go";
}

// The answers are the same whatever the cache holds: on, off, a few pages,
// and whatever the page size (so whether the key's records share a page).
TEST_F(PagedTest, AnswersDoNotDependOnTheCacheOrThePageCuts) {
  std::string src;
  // Spreads 60 contents over the 13 keys w0 to w12: "w1" holds 1, 14, 27, 40 and 53. Each key has
  // several records, so small pages cut through its run.
  for (int i = 1; i <= 60; ++i) src += Kw("w" + std::to_string(i % 13), i);
  // One payload stored under two entries answering "cote": kept once, both
  // when they share a page and when a page boundary falls between them.
  src += Kw("cote", 7) + Kw("côte", 7) + Kw("côté", 7) + Kw("coté", 8);
  const std::vector<std::string> words = {"w1", "w7", "w12", "cote", "w*", "côte", "zz"};
  // The first lookup, with the largest pages and the default cache, becomes the reference for
  // every other combination.
  std::vector<std::vector<int>> expected;
  bool first = true;
  for (size_t pageSize : {size_t(4096), size_t(1), size_t(30), size_t(90)}) {
    std::string dir = Build("KEYWORD", "paged chaine senspertinence", src, pageSize);
    for (size_t cache : {Catalogue::kDefaultCacheBytes, size_t(0), size_t(700)}) {
      auto cat = Open(dir, "ALL_KEYWORD.IDXDP2", cache);
      // The second round uses a new reader on the same catalogue, so where caching is on it can
      // find what the first round left, and its answers must not change.
      for (int round = 0; round < 2; ++round) {
        KeywordReader r(*cat, "KEYWORD");
        ASSERT_TRUE(r.Initialise());
        auto sets = Find(r, words);
        ASSERT_EQ(sets.size(), words.size());
        std::vector<std::vector<int>> got;
        for (auto& set : sets) got.push_back(Contents(*set));
        if (first) {
          expected = got;
          first = false;
        }
        EXPECT_EQ(got, expected) << "page size " << pageSize << ", cache " << cache;
      }
      // A limit of 0 must keep nothing, and a limit of 700 bytes must hold after each lookup.
      // Evictions are required only with pages of 30 bytes, where there are many small pages to
      // push one another out.
      if (cache == 0) {
        EXPECT_EQ(cat->CachedBytes(), 0u);
      } else if (cache == 700) {
        EXPECT_LE(cat->CachedBytes(), 700u);
        if (pageSize == 30) {
          EXPECT_GT(cat->stats().evictions, 0u);
        }
      }
    }
  }
  // The comparisons above only show that the runs agree with each other. These two fix the values:
  // 7 is stored under three entries that answer "cote" and appears once, and "zz" finds nothing.
  EXPECT_EQ(expected[3], (std::vector<int>{7, 8})) << "the shared payload once";
  EXPECT_TRUE(expected[6].empty());
}

// The lookup restricted to a set of articles is the lookup's set less the
// payloads of other contents, in the same order with the same flags:
// stored entries that fold alike (their runs interleave), a content with
// two identifiers, other bases, a payload stored under two entries (kept
// once), whatever the page cuts and the cache.
TEST_F(PagedTest, RestrictedLookupIsTheLookupFiltered) {
  typedef CQXIndexDicho<CQXEntreeChaine, CQXInfoArticle> ArticleReader;
  typedef CQXEnsResultat<CQXInfoArticle> Set;
  auto line = [](const std::string& text, int base, int idl, int content) {
    return text + "\t" + std::to_string(base) + "\t" + std::to_string(idl) + "\t" +
           std::to_string(content) + "\n";
  };
  std::string src;
  // The first loop gives "e" contents 1 to 40 with idl 101 to 140. The second gives "é" contents
  // 2, 5, up to 41 with idl 201, 204, up to 240. The two runs interleave by content, and content
  // 5, for one, is present under idl 105 and idl 204.
  for (int i = 1; i <= 40; ++i) src += line("e", 3, 100 + i, i);
  for (int i = 1; i <= 40; i += 3) src += line("é", 3, 200 + i, i + 1);
  // Adds the harder cases: content 7 gets a second identifier (107 and 300), "E" brings another
  // base, and "è" repeats the payload 3, 105, 5 that "e" already has.
  src += line("é", 3, 300, 7) + line("E", 2, 1, 5) + line("è", 3, 105, 5) + line("f", 3, 1, 1);
  std::string src2 = src + line("ê", 3, 101, 1);  // the payload of "e" 1 once more
  auto article = [](int base, int idl, int content) {
    return CQXInfoArticle(static_cast<BYTE>(base), med(idl), med(content));
  };
  Set within, none;
  // None of these equals a stored payload in full, since the identifiers 0, 1 and 9 are not those
  // stored with the same base and content. A match must therefore rest on CompareIDContent.
  // Content 41 is found only under "é".
  for (auto [base, idl, content] : {std::tuple{2, 9, 5}, {3, 0, 1}, {3, 1, 5}, {3, 1, 7}, {3, 1, 8},
                                    {3, 0, 22}, {3, 0, 41}})
    within.Ajoute(article(base, idl, content), 1);
  // Lists base, identifier, content and flag in set order, so that one comparison covers all that
  // the restricted lookup promises.
  auto describe = [](const Set& s) {
    std::vector<std::tuple<int, int, int, int>> v;
    for (size_t i = 0; i < s.GetSize(); ++i)
      v.emplace_back(s.GetAt(i).GetBase(), int32_t(s.GetAt(i).GetIDL()),
                     int32_t(s.GetAt(i).GetIDContent()), s.GetFlag(i));
    return v;
  };
  for (const std::string& text : {src, src2})
    for (size_t pageSize : {size_t(1), size_t(60), size_t(4096)}) {
      std::string dir = Build("POS_1", "paged chaine article", text, pageSize);
      for (size_t cache : {Catalogue::kDefaultCacheBytes, size_t(0)}) {
        auto cat = Open(dir, "ALL_POS_1.IDXDP2", cache);
        for (const char* word : {"e", "é", "E", "f", "g"})
          for (const Set* w : std::vector<const Set*>{&within, &none, nullptr}) {
            ArticleReader r(*cat, "POS_1");
            ASSERT_TRUE(r.Initialise());
            CQXEntreeChaine key;
            key.Init(qx::text::Utf8ToAnsi(word).c_str());
            ArticleReader::ListeEns sets;
            ASSERT_TRUE(r.Recherche({key}, &sets));
            Set want;
            for (size_t i = 0; i < sets[0]->GetSize(); ++i) {
              // A null `w` means no restriction, so each payload is kept. An empty set is a real
              // restriction that keeps nothing. RechercheParmi must tell the two apart in the same
              // way.
              bool in = !w;
              for (size_t j = 0; w && j < w->GetSize(); ++j)
                in = in || w->GetAt(j).CompareIDContent(sets[0]->GetAt(i)) == 0;
              // Walks the full result in order and takes each flag along, so `want` is the plain
              // lookup with the other contents removed.
              if (in) want.Ajoute(sets[0]->GetAt(i), sets[0]->GetFlag(i));
            }
            std::unique_ptr<Set> got;
            ASSERT_TRUE(r.RechercheParmi(key, w, &got));
            ASSERT_TRUE(got);
            EXPECT_EQ(describe(*got), describe(want))
                << word << ", page size " << pageSize << ", cache " << cache
                << (w ? w == &none ? ", within none" : ", within" : ", all");
          }
      }
    }
  // The folder exists but the file name does not. A failed lookup must leave `got` null, whereas a
  // successful one without matches gives an empty set.
  auto cat = Open(Build("POS_1", "paged chaine article", src, 60), "ALL_MISSING.IDXDP2");
  ArticleReader r(*cat, "POS_1");
  ASSERT_TRUE(r.Initialise());
  CQXEntreeChaine key;
  key.Init("e");
  std::unique_ptr<Set> got;
  EXPECT_FALSE(r.RechercheParmi(key, nullptr, &got)) << "no file: the lookup fails";
  EXPECT_FALSE(got);
}

// One index of senses with relevance ("THEGP") read with both payload
// classes: the sense reader finds the same records and the same senses.
TEST_F(PagedTest, OneSenseIndexServesBothSenseReaders) {
  // The last column is i % 9 and the idl is i, so the relevance of a record can be worked out from
  // its identifier: record 10 must give 10 % 9 = 1. The fifth column goes through 1, 2 and 4.
  std::string src;
  for (int i = 1; i <= 50; ++i)
    src += "theme" + std::to_string(i % 7) + "\t1\t" + std::to_string(i) + "\t" + std::to_string(i) +
           "\t" + std::to_string(1 << (i % 3)) + "\t" + std::to_string(i % 32) + "\t" +
           std::to_string(i % 9) + "\n";
  std::string dir = Build("THEGP", "paged chaine senspertinence", src, 120);
  auto cat = Open(dir, "ALL_THEGP.IDXDP2");
  CQXIndexDicho<CQXEntreeChaine, CQXInfoSens> senses(*cat, "THEGP");
  KeywordReader relevance(*cat, "THEGP");
  ASSERT_TRUE(senses.Initialise() && relevance.Initialise());
  std::vector<CQXEntreeChaine> keys(4);
  const char* words[] = {"theme3", "theme0", "theme*", "absent"};
  for (size_t k = 0; k < keys.size(); ++k) keys[k].Init(words[k]);
  CQXIndexDicho<CQXEntreeChaine, CQXInfoSens>::ListeEns a;
  KeywordReader::ListeEns b;
  ASSERT_TRUE(senses.Recherche(keys, &a));
  ASSERT_TRUE(relevance.Recherche(keys, &b));
  ASSERT_EQ(a.size(), b.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    ASSERT_EQ(a[k]->GetSize(), b[k]->GetSize()) << k;
    for (size_t i = 0; i < a[k]->GetSize(); ++i) {
      const CQXInfoSens& s = a[k]->GetAt(i);
      const CQXInfoSensPertinence& sp = b[k]->GetAt(i);
      // Compares a sense with a sense with relevance: neither sorts before the other, so they
      // count as the same sense. This holds at each position only if both readers return their
      // sets in the same order.
      EXPECT_FALSE(s < sp || sp < s) << k << " " << i;
      EXPECT_EQ(s.GetMonde(), sp.GetMonde());
      EXPECT_EQ(sp.GetCategorie(), int32_t(sp.GetIDL()) % 9) << "the relevance is read";
    }
  }
  EXPECT_EQ(b[2]->GetSize(), 50u);
  EXPECT_TRUE(b[3]->EstVide());
}

// A sound page is searched through its record table (binary search over
// whole records), whatever its record kinds: long string payloads (whose
// byte dichotomy never splits a page) included.
TEST_F(PagedTest, SoundPagesCarryARecordTable) {
  std::string src;
  for (int i = 0; i < 300; ++i)
    src += std::to_string(100000 + i) + "\t" + std::string(20 + i % 50, 'x') + "\n";
  std::string dir = Build("FCANON", "paged id chaine", src, 16384);
  auto cat = Open(dir, "ALL_FCANON.IDXDP2");
  CQXIndexDicho<CQXEntreeID, CQXInfoChaine> r(*cat, "FCANON");
  ASSERT_TRUE(r.Initialise());
  std::vector<CQXEntreeID> keys;
  // The first, a middle and the last stored identifier, then the ones just below and just above
  // the range, where a binary search is most easily off by one.
  for (int id : {100000, 100150, 100299, 99999, 100300}) keys.emplace_back(med(id));
  CQXIndexDicho<CQXEntreeID, CQXInfoChaine>::ListeEns sets;
  ASSERT_TRUE(r.Recherche(keys, &sets));
  EXPECT_EQ(sets[0]->GetSize(), 1u);
  ASSERT_EQ(sets[1]->GetSize(), 1u);
  // Record 150 carries 20 + 150 % 50 = 20 characters, the shortest length, so the right record was
  // read and its string was cut at the right place.
  EXPECT_EQ(sets[1]->GetAt(0).GetChaine(), std::string(20 + 150 % 50, 'x'));
  EXPECT_EQ(sets[2]->GetSize(), 1u);
  EXPECT_TRUE(sets[3]->EstVide());
  EXPECT_TRUE(sets[4]->EstVide());
  ASSERT_TRUE(r.ChargeEtDecompresse(1));
  ASSERT_TRUE(r.GetPage()->page());
  EXPECT_TRUE(r.GetPage()->page()->indexed());
  EXPECT_GT(r.GetPage()->page()->records().size(), 10u);
  r.GetPage()->LiberePage();
}

// ---- Damaged pages and directories ------------------------------------------------

class DamageTest : public PagedTest {
 protected:
  // Three pages: "a" records on page 1, "m" on page 2, "z" on page 3.
  void SetUp() override {
    // Comes first so that the block count is taken before the index is built, and memory lost by
    // the build would show in TearDown too.
    PagedTest::SetUp();
    std::string src;
    for (int i = 1; i <= 3; ++i) src += Kw("a", i);
    for (int i = 1; i <= 3; ++i) src += Kw("m", 10 + i);
    for (int i = 1; i <= 3; ++i) src += Kw("z", 20 + i);
    dir_path_ = Build("KEYWORD", "paged chaine senspertinence", src, 3 * 20);
  }
  std::string File() const { return dir_path_ + "ALL_KEYWORD.IDXDP2"; }

  // Overwrites one stream of the index in place. The file is opened for exclusive use, so no
  // catalogue may have it open at that moment. Empty bytes leave a stream of length zero, not a
  // missing one. A failed ASSERT leaves only this function, not the test that called it.
  void Replace(const char16_t* stream, const std::string& bytes) {
    ComPtr<IStorage> root;
    ASSERT_EQ(StgOpenStorage(qx::text::Utf8ToUtf16(File()).c_str(), nullptr,
                             STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, root.Put()),
              S_OK);
    ComPtr<IStream> s;
    ASSERT_EQ(root->CreateStream(stream, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                 s.Put()),
              S_OK);
    ULONG put = 0;
    if (!bytes.empty()) s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &put);
  }
  // Returns an empty string if the file or the stream cannot be opened.
  std::string Read(const char16_t* stream) {
    ComPtr<IStorage> root;
    StgOpenStorage(qx::text::Utf8ToUtf16(File()).c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE,
                   nullptr, 0, root.Put());
    ComPtr<IStream> s;
    std::string bytes;
    if (root && SUCCEEDED(root->OpenStream(stream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                           s.Put()))) {
      char buf[4096];
      ULONG got = 0;
      while (SUCCEEDED(s->Read(buf, sizeof buf, &got)) && got > 0) bytes.append(buf, got);
    }
    return bytes;
  }
  // A page stream whose ZIP data hold `records` (anything at all).
  static std::string PageOf(const std::string& records) {
    // The container is valid: a DWORD 1, the size of the ZIP data, then the data. Only the
    // expanded records are arbitrary, so the bytes get past the expansion and reach the code that
    // walks the records.
    std::vector<uint8_t> zip;
    qx::zip::Compress(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(records.data()),
                                               records.size()),
                      6, &zip);
    qx::engine::ArchiveWriter w;
    w.WriteDword(1);
    w.WriteDword(static_cast<DWORD>(zip.size()));
    w.WriteBytes(zip.data(), zip.size());
    return w.bytes();
  }
  // Looks a, m, z up and returns the sizes of their sets; `ok` the result.
  std::vector<size_t> Sizes(bool* ok) {
    // A new catalogue for each call, so no page or directory cached before the last Replace can
    // answer. It is destroyed on return, which frees the file for the next Replace.
    auto cat = Open(dir_path_, "ALL_KEYWORD.IDXDP2");
    KeywordReader r(*cat, "KEYWORD");
    EXPECT_TRUE(r.Initialise());
    auto sets = Find(r, {"a", "m", "z", "m*"}, ok);
    std::vector<size_t> v;
    for (auto& s : sets) v.push_back(s->GetSize());
    // The restricted lookup reads damaged pages as the lookup does.
    for (size_t k = 0; k < sets.size(); ++k) {
      CQXEntreeChaine key;
      key.Init(std::vector<const char*>{"a", "m", "z", "m*"}[k]);
      std::unique_ptr<KeywordReader::Ens> restricted;
      EXPECT_EQ(r.RechercheParmi(key, nullptr, &restricted), *ok) << k;
      EXPECT_EQ(restricted ? restricted->GetSize() : 0u, v[k]) << k;
    }
    // The whole-index read and the walk also go over the damaged page. Their results are not
    // compared; the point is that they finish, and that TearDown finds no leaked blocks after
    // them.
    KeywordReader::ListeEns all;
    r.LitTout({}, &all);
    r.Parcourt([](int16_t, const CQXEntreeChaine&, const CQXInfoSensPertinence&) { return true; });
    return v;
  }
  std::string dir_path_;
};

TEST_F(DamageTest, BrokenPageStreamsContributeNothing) {
  std::string page2 = Read(u"2");
  ASSERT_GT(page2.size(), 30u);
  bool ok = false;
  // Checks the sound index first, so the zeros expected below can come only from the damage.
  ASSERT_EQ(Sizes(&ok), (std::vector<size_t>{3, 3, 3, 3}));
  std::string lying = page2;
  // Bytes 4 to 7 hold the size of the ZIP data, low byte first, so this announces 0x7FFFFFF0
  // bytes, far more than the stream has.
  lying[4] = '\xF0', lying[5] = '\xFF', lying[6] = '\xFF', lying[7] = '\x7F';
  // S cut to 24: the ZIP data end inside their local header.
  std::string shorter = page2;
  shorter[4] = 24, shorter[5] = 0, shorter[6] = 0, shorter[7] = 0;
  // A bit of the compressed data itself (after the page header and the ZIP
  // local header with its name and extra field).
  std::string flipped = page2;
  // Finds where the compressed data begin: 8 bytes of page header, 30 of fixed ZIP local header,
  // then the name and the extra field, whose lengths stand at offsets 26 and 28 of that header.
  // Only the low byte of each length is read, which is enough for lengths below 256.
  const size_t data = 8 + 30 + static_cast<uint8_t>(page2[8 + 26]) + static_cast<uint8_t>(page2[8 + 28]);
  ASSERT_LT(data + 2, page2.size());
  flipped[data + 2] ^= 0x10;
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty stream", ""},
      {"header only", page2.substr(0, 6)},
      {"truncated ZIP", page2.substr(0, page2.size() - 9)},
      {"size larger than the stream", lying},
      {"size shorter than the data", shorter},
      {"bit flipped in the ZIP data", flipped},
      {"zero-size page", std::string("\1\0\0\0\0\0\0\0", 8)},
  };
  for (const Case& c : cases) {
    Replace(u"2", c.bytes);
    // A page that cannot be expanded counts as a page without records: "m" and "m*" find nothing,
    // "a" and "z" keep their three, and the lookup as a whole still succeeds.
    EXPECT_EQ(Sizes(&ok), (std::vector<size_t>{3, 0, 3, 0})) << c.what;
    EXPECT_TRUE(ok) << c.what;
  }
}

TEST_F(DamageTest, HostilePageDataNeverEscapesThePage) {
  // Records of page 2 replaced by hostile bytes; page 1 and 3 stay sound.
  std::string sound = Read(u"2");
  // The strings that give an explicit length do so because the count belongs to the case, for
  // instance exactly three or 5000 bytes of 0xFF.
  std::vector<std::string> pages = {
      std::string(5000, '\xFF'),
      std::string(3, '\xFF'),
      "m",
      "m\xFF\xFF\xFF",
      "m\xFF\xFF",
      std::string("\xFF\xFF\xFFm\xFF\xFF\xFF", 7),
      std::string(4000, 'm'),
  };
  // The fixed seed makes the 60 random pages the same on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 60; ++i) {
    std::string s(rng() % 600, '\0');
    for (char& c : s) {
      // Three values in eight give 0xFF, one gives the "m" that the lookup wants and the other
      // four a random byte. Plain random bytes would seldom form something that looks like the
      // start of a matching record.
      unsigned v = rng() % 8;
      c = v < 3 ? '\xFF' : v == 3 ? 'm' : static_cast<char>(rng());
    }
    pages.push_back(s);
  }
  bool ok = false;
  for (const std::string& p : pages) {
    Replace(u"2", PageOf(p));
    // What "m" and "m*" find in such a page is left open, since some of the bytes may read as a
    // matching record. What is fixed is that there is one set per key and that "a" and "z" keep
    // exactly their own records.
    std::vector<size_t> sizes = Sizes(&ok);
    ASSERT_EQ(sizes.size(), 4u);
    EXPECT_EQ(sizes[0], 3u);
    EXPECT_EQ(sizes[2], 3u);
  }
  Replace(u"2", sound);
}

TEST_F(DamageTest, DamagedDirectoryFailsCleanly) {
  std::string sound = Read(u"IndexPage");
  qx::engine::ArchiveWriter huge;
  // Page numbers are 16-bit signed values, as the int16_t results of TrouvePages show, so 40000
  // pages could not be numbered.
  huge.WriteLong(40000);
  qx::engine::ArchiveWriter lying;
  // Announces 1000 entries but is followed by a single byte, so decoding must stop at the end of
  // the stream and report a failure.
  lying.WriteLong(1000);
  lying.WriteBytes("\1", 1);
  qx::engine::ArchiveWriter negative;
  // A negative count is read as a directory without pages: the lookup succeeds and each set is
  // empty, as for an index built from no lines.
  negative.WriteLong(-3);
  struct Case {
    const char* what;
    std::string bytes;
    bool lookupOk;
  } cases[] = {
      {"empty", "", false},
      {"count above 32767", huge.bytes(), false},
      {"count above the entries", lying.bytes(), false},
      {"ZIP cut inside its data", sound.substr(0, 34), false},
      {"negative count", negative.bytes(), true},
  };
  for (const Case& c : cases) {
    Replace(u"IndexPage", c.bytes);
    // Starts as the opposite of the expected result, so the check passes only if the lookup really
    // wrote it.
    bool ok = !c.lookupOk;
    std::vector<size_t> sizes = Sizes(&ok);
    EXPECT_EQ(ok, c.lookupOk) << c.what;
    // For a failed lookup the list of sets is empty and there is nothing to go through; for the
    // negative count there are four sets, each of size 0.
    for (size_t s : sizes) EXPECT_EQ(s, 0u) << c.what;
  }
}

}  // namespace
