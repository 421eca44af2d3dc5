// Plain searches, keyword paging, identifier lookups and data streams on an
// installation: index files delivered (made by the index builder, and a few
// written byte by byte as another tool would), merged by Load, then
// searched through the manager.
#include <gtest/gtest.h>
#include <qx/memory.h>
#include <qx/storage.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/core/archive.h"
#include "manager/manager_test_util.h"
#include "platform/com/bstr_util.h"
#include "platform/text/text.h"
#include "results/element.h"
#include "search/search.h"
#include "search/search_test_util.h"
#include "zip/zipcodec.h"

namespace qx::search {
namespace {

using qx::manager::IndexManager;
using List = std::vector<std::string>;

using testing::Bstr;
using testing::ComPtr;
using testing::U;
using testing::W;

// The elements of a list in UTF-8; {"<null>"} for no list. The caller
// keeps its reference.
List Elements(const ComPtr<IQXResult3>& list) {
  // A missing list and an empty one are different answers in these tests: no list gives one marker
  // element, an empty list gives none.
  if (!list) return {"<null>"};
  List out;
  LONG n = 0;
  list->GetCount(&n);
  for (LONG i = 0; i < n; ++i) {
    // A new Bstr each round, so each Get writes into a fresh string.
    Bstr e;
    list->Get(i, e.out());
    out.push_back(U(e.ansi()));
  }
  return out;
}

// Columns 1 (the text) of a list of elements.
List Texts(const List& elements) {
  List out;
  // The first "|" ends the label, as a "|" inside a label is written "/". With no "|" at all, find
  // gives npos and the whole element is kept, so the "<null>" marker passes through unchanged.
  for (const std::string& e : elements) out.push_back(e.substr(0, e.find('|')));
  return out;
}

// ZIP data of `bytes`, as the index files hold them.
std::string Zip(const std::string& bytes) {
  std::vector<uint8_t> z;
  // EXPECT and not ASSERT: a fatal assertion returns without a value, so it cannot stand in a
  // function that returns a string.
  EXPECT_EQ(qx::zip::Compress(std::span<const uint8_t>(
                                  reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                              1, &z),
            qx::zip::Status::kOk);
  return std::string(z.begin(), z.end());
}

// Copies the four bytes in the order the machine holds them, so on a little-endian machine 1000
// gives E8 03 00 00. The three-byte numbers made by Med go the other way round.
std::string Dword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

std::string Med(uint32_t v) {
  // Each cast keeps the low eight bits, most significant byte first: 300 gives 00 01 2C. Bits
  // above the 24th are lost. The braces build the string from a list of characters, so zero bytes
  // stay in it.
  return {static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The "Array" bytes of entries (label, n1, n2, n3).
std::string ArrayStream(const std::vector<std::tuple<std::string, int, int, int>>& entries) {
  std::string flat;
  // The end of the label is added as a character, because the literal "\0" would add nothing. An
  // entry takes its label length plus 10 bytes: "Paris" takes 15.
  for (const auto& [label, a, b, c] : entries) flat += label + '\0' + Med(a) + Med(b) + Med(c);
  std::string z = Zip(flat);
  // The number of entries comes first, then the size of the zipped block (not of the flat one),
  // then the block.
  return Dword(static_cast<uint32_t>(entries.size())) + Dword(static_cast<uint32_t>(z.size())) + z;
}

std::string Strings(const std::vector<std::string>& strings) {
  qx::engine::ArchiveWriter ar;
  ar.WriteStringArray(strings);
  return ar.bytes();
}

// A compound file with the given root streams (name, bytes).
void WriteCompound(const std::string& path,
                   const std::vector<std::pair<std::string, std::string>>& streams) {
  ComPtr<IStorage> root;
  // ASSERT works here because the function returns void. It ends this helper only; the calling
  // SetUp goes on.
  ASSERT_EQ(StgCreateDocfile(qx::text::Utf8ToUtf16(path).c_str(),
                             STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, root.Put()),
            S_OK);
  for (const auto& [name, bytes] : streams) {
    // Declared inside the loop, so each stream is released before the next one is made and before
    // the root is committed.
    ComPtr<IStream> s;
    // Streams of a compound file are opened with exclusive sharing; the storage functions accept
    // no other sharing mode here.
    ASSERT_EQ(
        root->CreateStream(qx::text::AnsiToUtf16(name).c_str(),
                           STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.Put()),
        S_OK);
    ULONG put = 0;
    ASSERT_EQ(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &put), S_OK);
  }
  // Flushes what was written. The root is then released on return, so the file is closed before
  // the manager is started.
  ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK);
}

// Gives each test its own installation and a started manager. The helpers call one search function
// each, check its HRESULT and turn its lists into UTF-8 strings, so a test compares plain lists.
// The expected values come from the deliveries in SetUp: changing an entry there changes counts
// and orders in several tests.
class PlainTest : public qx::manager::test::Installation {
 protected:
  void SetUp() override {
    // Overriding replaces the base version, so it has to be called by name, before anything is
    // delivered.
    Installation::SetUp();
    ASSERT_EQ(qx::test::RegisterModule("QXIndex3"), S_OK);
    // The order of the lines gives the base numbers the elements carry: MANUEL is 0, ATLAS 1 and
    // DICO 2.
    WriteBases("MANUEL\r\nATLAS\r\nDICO\r\n");
    // Names of articles, with their identifiers (ArrayIDL). The numbers
    // are in no order, and "chat"/"chien" are two labels of the same
    // articles (the AND query).
    Deliver("MANUEL_NOMS.IDXP2",
            "#qxindex array idl\n"
            "pomme\t30\t300\t0\t30\n"
            "poire\t10\t100\t0\t10\n"
            "pomme de terre\t20\t200\t0\t20\n"
            "fillette\t5\t50\t0\t5\n"
            "fillette rouge\t6\t60\t0\t6\n"
            "fillettes\t7\t70\t0\t7\n"
            "la mer\t8\t80\t0\t8\n"
            "mer Noire\t9\t90\t0\t9\n"
            "merle\t11\t110\t0\t11\n"
            "Mer du Nord\t12\t120\t0\t12\n"
            "arc de triomphe\t13\t130\t0\t13\n"
            "Arc\t14\t140\t0\t14\n"
            "arcade\t15\t150\t0\t15\n"
            "grosse pomme\t16\t160\t0\t16\n"
            "ET pomme\t17\t170\t0\t17\n"
            "la merle et la mer\t18\t180\t0\t18\n"
            "a|b\t19\t190\t0\t19\n"
            "pomme\t21\t300\t0\t21\n");
    // "pomme" has the same numbers here as in MANUEL, so only the base column tells the two hits
    // apart.
    Deliver("DICO_NOMS.IDXP2",
            "#qxindex array idl\n"
            "pomme\t30\t300\t0\t30\n"
            "poire\t40\t400\t0\t40\n");
    // "chat" has 9, 3, 7 and, after the "chien" entries, 5; "chien" has 7, 9, 1 and 3. The AND of
    // both is therefore 9, 3, 7, in the order of "chat", and 5 drops out.
    Deliver("ATLAS_ANIMAUX.IDXP2",
            "#qxindex array\n"
            "chat\t9\t90\t0\n"
            "chat\t3\t30\t0\n"
            "chat\t7\t70\t0\n"
            "chien\t7\t70\t0\n"
            "chien\t9\t90\t0\n"
            "chien\t1\t10\t0\n"
            "chien\t3\t30\t0\n"
            "chat\t5\t50\t0\n"
            // The numbers of "x" hold the bytes "abc" (0x616263).
            "x\t6382179\t6382179\t0\n"
            "zabc\t2\t20\t0\n");
    // The labels cover a range, a single value, a zero on either side, a zero on both sides, and a
    // number outside brackets, which must not count as a value.
    const std::string valeurs =
        "#qxindex array\n"
        "[1900;1950] guerre\t1\t1\t0\n"
        "[1789] r\xC3\xA9volution\t2\t2\t0\n"
        "[0;1500] ancien\t3\t3\t0\n"
        "[1600;0] moderne\t4\t4\t0\n"
        "sans crochets 1900\t5\t5\t0\n"
        "[0;0] rien\t6\t6\t0\n";
    // The same entries go into two kinds of part. A search that read both would give each label of
    // ValueBounds twice.
    Deliver("MANUEL_VALEUR.IDXT2", valeurs);
    Deliver("MANUEL_VALEUR.IDXP2", valeurs);
    Deliver("MANUEL_TITRES.IDXT2", "#qxindex array\nLe chat botté\t1\t1\t0\n");
    // The keyword parts, each in keyword order; ATLAS is never listed.
    Deliver("MANUEL_KEYWORD.IDXP2",
            "#qxindex array\n"
            "elan\t1\t11\t0\n"
            "\xC3\xA9lan\t2\t12\t0\n"
            "elfe\t3\t13\t0\n"
            "elfe\t4\t14\t0\n"
            "emacs\t5\t15\t0\n"
            "pomme de terre\t6\t16\t0\n"
            "zebre\t7\t17\t0\n");
    // "ELFE" repeats a keyword of MANUEL in another case, and "fa&nbsp;do" holds a space in its
    // HTML form; paging and the keyword table treat both specially.
    Deliver("DICO_KEYWORD.IDXP2",
            "#qxindex array\n"
            "abeille\t1\t21\t0\n"
            "Elbe\t2\t22\t0\n"
            "ELFE\t3\t23\t0\n"
            "fa&nbsp;do\t4\t24\t0\n"
            "zoo\t5\t25\t0\n");
    // "elbrouz" begins with "el", so it would turn up in the pages for "el" if this base were
    // read.
    Deliver("ATLAS_KEYWORD.IDXP2", "#qxindex array\nelbrouz\t1\t31\t0\n");
    // The first column is the identifier looked up and the second the base: the row "30 2 30 301"
    // comes back as "30|30|301|0|2|1".
    Deliver("ALL_Secondaire.IDXDP2",
            "#qxindex paged id article\n"
            "30\t0\t30\t300\n"
            "30\t2\t30\t301\n"
            "5\t0\t5\t50\n");
    Deliver("MANUEL_LIENS.IDXS2", "#qxindex array\n30\t10\t100\t0\n31\t11\t110\t0\n");
    // Same identifier as in the IDXS2 part, but from a list part, so its element ends in 1 where
    // the other ends in 0.
    Deliver("MANUEL_LIENS.IDXSL2", "#qxindex array\n30\t12\t120\t0\n");
    // The two words share 11 only: "cheval" has 10 and 11, "monture" 11 and 12. So OU gives three
    // results, and ET and SAUF one each.
    Deliver("ALL_THEGP.IDXDP2",
            "#qxindex paged chaine senspertinence\n"
            "cheval\t2\t10\t10\t4\t0\t1\n"
            "cheval\t2\t11\t11\t4\t4\t1\n"
            "monture\t2\t11\t11\t4\t4\t1\n"
            "monture\t2\t12\t12\t4\t0\t1\n");
    Deliver("ALL_KEYWORD1.IDXDP2",
            "#qxindex paged chaine id\n"
            "France\t250\n"
            "Belgique\t56\n"
            "pays\t250\n"
            "pays\t56\n");
    // "cheval" has 10 and 11, "chat" only 11: ET leaves 11 and SAUF leaves 10.
    Deliver("ALL_KEYWORD.IDXDP2",
            "#qxindex paged chaine senspertinence\n"
            "cheval\t2\t10\t10\t4\t0\t1\n"
            "cheval\t2\t11\t11\t4\t0\t1\n"
            "chat\t2\t11\t11\t4\t0\t1\n");
    // Search answers "VALEUR" from this paged index, whereas SearchTertiaire and SearchInBase scan
    // the bracketed labels delivered above under the same name.
    Deliver("ALL_VALEUR.IDXDP2",
            "#qxindex paged valeur senspertinence\n"
            "1789\t1789\t2\t50\t50\t4\t0\t0\n");
    Deliver("ALL_RECH.IDXDP2", "#qxindex paged chaine chaine\ncheval\tAnimaux\n");
    // The two paragraphs of MANUEL_30 are kept apart by one of DICO_30, yet must end up in one
    // stream, in this order.
    Deliver("ALL_TEXTES.FLUX2",
            "#qxindex flux\n"
            "MANUEL_30\tUne pomme.\n"
            "DICO_30\tAutre base.\n"
            "MANUEL_30\tDeuxi\xC3\xA8me paragraphe.\n");
    // Written as another tool would: raw and zipped streams, an empty one.
    WriteCompound(Deliveries() + "ALL_BRUTS.FLUX2",
                  {{"TROIS", Strings({"un", "deux", "trois"})},
                   {"TROISZIP", Zip(Strings({"un", "deux", "trois"}))},
                   {"VIDE", Strings({})},
                   {"Content", Strings({"jamais"})}});
    // A damaged ArrayIDL: it announces 1000 identifiers, holds 2.
    WriteCompound(Deliveries() + "ATLAS_NOMS.IDXP2",
                  {{"Array", ArrayStream({{"Paris", 30, 300, 0}, {"Lyon", 31, 310, 0}})},
                   {"ArrayIDL", Dword(1000) + Dword(static_cast<uint32_t>(Zip(Med(30) + Med(31)).size())) +
                                    Zip(Med(30) + Med(31))}});
    // An ArrayIDL whose stored block is empty (S = 0).
    WriteCompound(Deliveries() + "DICO_VIDE.IDXP2",
                  {{"Array", ArrayStream({{"Paris", 30, 300, 0}})},
                   {"ArrayIDL", Dword(1) + Dword(0)}});
    // Starts as a failure, so a Start that leaves it alone does not pass the check.
    HRESULT hr = E_FAIL;
    // The deliveries come first because the searches run on what has been merged from them.
    manager_ = Start(&hr);
    ASSERT_EQ(hr, S_OK);
    // The gauge shows only for the value 1; one test turns it on for itself.
    manager_->jaugeRecherche = 0;
  }

  List Search(const std::string& index, const std::string& utf8, HRESULT want = S_OK) {
    Bstr t(index), s(W(utf8));
    ComPtr<IQXResult3> list;
    // The namespace is needed: inside the class, the plain name means this helper.
    EXPECT_EQ(qx::search::Search(*manager_, t.get(), s.get(), list.Put()), want) << utf8;
    return Elements(list);
  }
  List Tertiaire(const std::string& index, const std::string& utf8) {
    Bstr t(index), s(W(utf8));
    ComPtr<IQXResult3> list;
    EXPECT_EQ(SearchTertiaire(*manager_, t.get(), s.get(), list.Put()), S_OK) << utf8;
    return Elements(list);
  }
  List Keyword(const std::string& utf8, LONG n, HRESULT want = S_OK) {
    Bstr s(W(utf8));
    ComPtr<IQXResult3> list;
    EXPECT_EQ(SearchKeyword(*manager_, s.get(), n, list.Put()), want);
    return Elements(list);
  }
  struct Page {
    List keywords, positions;
    // Starts at a value no test expects, so a 0 in a test was written by the call.
    LONG indice = -1;
  };
  // Takes the manager as a parameter because some tests use an empty one.
  Page Keyword2(IndexManager& m, const std::string& utf8, LONG n) {
    Bstr s(W(utf8));
    ComPtr<IQXResult3> a, b;
    Page p;
    // The two lists run in parallel: position i belongs to keyword i.
    EXPECT_EQ(SearchKeyword2(m, s.get(), n, a.Put(), &p.indice, b.Put()), S_OK);
    p.keywords = Elements(a);
    p.positions = Elements(b);
    return p;
  }
  std::string Stream(const std::string& name) {
    Bstr n(name), out;
    EXPECT_EQ(LoadDataStream(*manager_, n.get(), out.out()), S_OK);
    return U(out.ansi());
  }

  // Destroyed with the fixture object, after TearDown but before the destructor of Installation
  // runs.
  std::unique_ptr<IndexManager> manager_;
};

TEST_F(PlainTest, ScanLanguage) {
  struct Case {
    const char* query;
    List labels;
  };
  const Case cases[] = {
      {"arc de triomphe", {"arc de triomphe"}},  // a phrase, exact, case ignored
      {"ARC", {"Arc"}},
      {"arc*", {"arc de triomphe", "Arc", "arcade"}},  // prefix, case ignored
      {"*ette", {"fillette", "fillette rouge"}},       // ends a word
      {"pomme *", {"pomme de terre"}},                 // "pomme " begins the label
      {"* pomme", {"grosse pomme", "ET pomme"}},       // " pomme" ends a word
      {"\xC2\xA7mer", {"la mer", "mer Noire", "la merle et la mer"}},  // whole word, case kept
      {"ET pomme", {"ET pomme"}},                      // no term before: ET is a word
      {"pomme\xC2\xA4" "de\xC2\xA4terre*", {"pomme de terre"}},  // "¤" is a space in a term
      // Parts in the order the merge met them (ATLAS, DICO, MANUEL), entries
      // in stored order.
      {"poire OU pomme", {"pomme", "poire", "pomme", "poire", "pomme"}},
      // An entry that two terms find is there twice.
      {"pomme OU *pomme",
       {"pomme", "pomme", "pomme", "pomme", "pomme de terre", "grosse pomme", "ET pomme", "pomme",
        "pomme"}},
      {"xyz", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Texts(Search("NOMS", c.query)), c.labels) << c.query;
  // 18 entries of MANUEL, 2 of DICO and 2 of ATLAS. The damaged identifiers of ATLAS do not matter
  // here, since the scan reads the labels.
  EXPECT_EQ(Search("NOMS", "").size(), 22u) << "an empty search lists every entry of every part";
  EXPECT_EQ(Search("NOMS", "*").size(), 22u) << "a lone star too";
  EXPECT_EQ(Search("NOMS", "a|b"), List{"a/b|19|190|0|0|0"}) << "the text column holds no |";
  // DICO is scanned before MANUEL, so its entry comes first although its base number is higher.
  EXPECT_EQ(Search("NOMS", "poire").front(), "poire|40|400|0|2|0") << "the base number";
}

TEST_F(PlainTest, AndFindsMatchesWhateverTheEntryOrder) {
  // "chien" hits are 7, 9, 1, 3 in stored order: a search over that order
  // as if it were sorted misses some of them.
  EXPECT_EQ(Search("ANIMAUX", "chat ET chien"),
            (List{"chat|9|90|0|1|0", "chat|3|30|0|1|0", "chat|7|70|0|1|0"}));
  // Read as an OR query this would give 4 + 4 + 4 = 12 hits.
  EXPECT_EQ(Search("ANIMAUX", "chat AND chien OU chat").size(), 3u) << "the first operator decides";
  // The number bytes of "x" spell the searched text, so a scan over the raw block would find that
  // entry too.
  EXPECT_EQ(Texts(Search("ANIMAUX", "*abc")), List{"zabc"}) << "numbers are no label";
  EXPECT_EQ(Texts(Search("ANIMAUX", "\xC2\xA7" "abc OU *bc")), (List{"zabc"}));
  // Each of the three terms has four hits, and repeats are kept.
  EXPECT_EQ(Search("ANIMAUX", "chat OU chien ET chien").size(), 12u) << "an OR query";
}

TEST_F(PlainTest, ValueBounds) {
  struct Case {
    const char* query;
    List labels;
  };
  const Case cases[] = {
      {"1900\xC2\xA4", {"[1900;1950] guerre"}},  // an exact bound
      {"1950\xC2\xA4", {"[1900;1950] guerre"}},
      {"1920\xC2\xA4", {}},
      {"1920", {"[1900;1950] guerre"}},  // inside the range
      {"1789", {"[1789] révolution"}},
      {"1500\xC2\xA4", {"[0;1500] ancien"}},
      {"1000", {"[0;1500] ancien", "[1600;0] moderne"}},
      {"1600\xC2\xA4", {"[1600;0] moderne"}},
      {"0", {"[0;1500] ancien", "[1600;0] moderne"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Texts(Tertiaire("VALEUR", c.query)), c.labels) << c.query;
  // Each term gets one hit from an entry that holds any of the values.
  EXPECT_EQ(Texts(Tertiaire("VALEUR", "1789 OU 1920")),
            (List{"[1900;1950] guerre", "[1900;1950] guerre", "[1789] révolution",
                  "[1789] révolution"}));
  EXPECT_EQ(Texts(Tertiaire("TITRES", "le\xC2\xA4" "chat*")), List{"Le chat botté"});
  EXPECT_EQ(Texts(Tertiaire("TITRES", "le chat*")), List{}) << "only plain words make a phrase";
  // A marker that is not null, so the null found afterwards must have been written by the call. It
  // is never dereferenced.
  IQXResult3* written = reinterpret_cast<IQXResult3*>(1);
  Bstr t("ABSENT"), s("x");
  EXPECT_EQ(SearchTertiaire(*manager_, t.get(), s.get(), &written), S_FALSE);
  EXPECT_EQ(written, nullptr);
}

TEST_F(PlainTest, OneBase) {
  Bstr t("VALEUR"), s("1920"), name("manuel"), unknown("FILM");
  ComPtr<IQXResult3> list;
  // Unlike Search, this call does not load the index itself. It gives an empty list, not a missing
  // one.
  EXPECT_EQ(SearchInBase(*manager_, t.get(), s.get(), 0, list.Put()), S_FALSE) << "not loaded yet";
  EXPECT_EQ(Elements(list), List{});
  LONG n = 0;
  ASSERT_EQ(manager_->LoadIndexBase("VALEUR", 0, &n), S_OK);
  // The second round searches a part that has already been used once.
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(SearchInBase(*manager_, t.get(), s.get(), 0, list.Put()), S_OK);
    EXPECT_EQ(Elements(list), List{"[1900;1950] guerre|1|1|0|0|0"});
  }
  EXPECT_EQ(SearchInBaseName(*manager_, t.get(), s.get(), name.get(), list.Put()), S_OK);
  EXPECT_EQ(Elements(list).size(), 1u);
  // 256 and 2304 have the low byte of base 0: still no base.
  for (LONG base : {-1, 2, 1000, 256, 2304}) {
    // Base 2 exists but has no VALEUR part; the other numbers name no base. All get the same
    // answer.
    EXPECT_EQ(SearchInBase(*manager_, t.get(), s.get(), base, list.Put()), S_FALSE) << base;
    EXPECT_EQ(Elements(list), List{});
    EXPECT_EQ(manager_->LoadIndexBase("VALEUR", base, &n), S_FALSE) << base;
    // Were the number cut to a byte, 256 would unload base 0; the search after the loop shows that
    // it did not.
    EXPECT_EQ(manager_->UnloadIndexBase("VALEUR", base), S_FALSE) << base;
  }
  EXPECT_EQ(SearchInBase(*manager_, t.get(), s.get(), 0, list.Put()), S_OK) << "base 0 stays loaded";
  EXPECT_EQ(Elements(list).size(), 1u);
  EXPECT_EQ(SearchInBaseName(*manager_, t.get(), s.get(), unknown.get(), list.Put()), S_FALSE);
  EXPECT_EQ(Elements(list), List{});
}

TEST_F(PlainTest, ScanLoadsOnceAndAnswersAbsentIndexes) {
  // An absent index gives no list at all here, where SearchInBase gives an empty one.
  EXPECT_EQ(Search("ABSENT", "x", S_FALSE), List{"<null>"});
  Search("NOMS", "pomme");
  EXPECT_TRUE(manager_->loadedIndexes.count("NOMS")) << "the index stays loaded";
  LONG used = 0;
  EXPECT_GT(manager_->maxMemoryOperation.load(), 0);
  used = manager_->GetUsedMemory();
  // The peak can never lie below the memory in use now.
  EXPECT_GE(manager_->maxMemoryOperation.load(), used);
  EXPECT_GE(manager_->timeToSearch.load(), 0);
  manager_->jaugeRecherche = 1;
  EXPECT_EQ(Texts(Search("NOMS", "poire")), (List{"poire", "poire"})) << "with the gauge";
}

TEST_F(PlainTest, KeywordPath) {
  EXPECT_EQ(Search("KEYWORD", "cheval").size(), 2u);
  EXPECT_EQ(Search("KEYWORD", "cheval et chat").size(), 1u);
  EXPECT_EQ(Search("KEYWORD", "cheval sauf chat").size(), 1u);
  EXPECT_EQ(Search("KEYWORD", "xyz"), List{});
  // One stored form read with both sense classes.
  List sens = Search("THEGP", "cheval");
  List pert = Search("THEGPNATREF", "cheval");
  // Fatal, because the next checks read element 1 of both lists.
  ASSERT_EQ(sens.size(), 2u);
  ASSERT_EQ(pert.size(), 2u);
  // 4194304 is 4 << 20: only the world is in the number.
  EXPECT_EQ(sens[1], "11|11|11|4194304|2|1");
  // 4194561 is 4194304 + 256 + 1, so the same stored row now carries its other two fields as well.
  EXPECT_EQ(pert[1], "11|11|11|4194561|2|1") << "category 1, locution 0x100, world 4";
  EXPECT_EQ(Search("THEGP", "cheval ou monture").size(), 3u) << "one element per sense";
  EXPECT_EQ(Search("THEGP", "cheval et monture").size(), 1u);
  EXPECT_EQ(Search("THEGP", "cheval sauf monture").size(), 1u);
  EXPECT_EQ(Search("KEYWORD1", "France"), List{"250|250|250|0|0|1"});
  EXPECT_EQ(Search("KEYWORD1", "pays sauf France"), List{"56|56|56|0|0|1"});
  EXPECT_EQ(Search("VALEUR", "1789 est une date").size(), 1u);
  // 1790 is beside the one stored value, 1789; the match is exact.
  EXPECT_EQ(Search("VALEUR", "1790"), List{});
  EXPECT_EQ(Search("VALEUR", "abc"), List{}) << "the value 0";
  EXPECT_EQ(Search("RECH", "chevalXY"), List{"Animaux|0|0|0|0|1"}) << "the last two characters go";
  // Cutting two characters leaves "chev", which is not stored. The next query is shorter than the
  // cut and must give an empty list, not an error.
  EXPECT_EQ(Search("RECH", "cheval"), List{});
  EXPECT_EQ(Search("RECH", "c"), List{});
  EXPECT_EQ(Search("THEGP", ""), List{});
}

TEST_F(PlainTest, KeywordPathWithoutIndexes) {
  // A catalogue without paged indexes: empty lists, S_OK, one message for
  // the keyword reader.
  IndexManager empty;
  empty.dataPath = Data();
  empty.currentFile = "NONE.CAT";
  Bstr t("KEYWORD"), s("cheval");
  ComPtr<IQXResult3> list;
  // Starting the fixture's manager may have left messages, which would spoil the comparison below.
  messages.clear();
  EXPECT_EQ(qx::search::Search(empty, t.get(), s.get(), list.Put()), S_OK);
  EXPECT_EQ(Elements(list), List{});
  // Checked before the loop, so messages of the other names cannot count.
  EXPECT_EQ(messages, List{"PbInit Index KeyWord"});
  for (const char* name : {"THEGP", "THEGPNATREF", "KEYWORD1", "VALEUR", "RECH"}) {
    Bstr n(name);
    EXPECT_EQ(qx::search::Search(empty, n.get(), s.get(), list.Put()), S_OK);
    EXPECT_EQ(Elements(list), List{}) << name;
  }
}

TEST_F(PlainTest, KeywordPagingInFrenchOrder) {
  // "élan" sits beside "elan", not after "zoo"; "Elbe" from another base;
  // ATLAS is left out; "elfe" of two bases once.
  EXPECT_EQ(Keyword("el", 2), (List{"abeille", "elan", "élan", "Elbe"}));
  // A page is up to n keywords before the first match, the match, and up to n after it: with 1,
  // "abeille", "elan" and "élan".
  EXPECT_EQ(Keyword("\xC3\xA9l", 1), (List{"abeille", "elan", "élan"})) << "accents ignored";
  // A part in which no keyword begins so gives nothing.
  EXPECT_EQ(Keyword("abeille", 5), (List{"abeille", "Elbe", "ELFE", "fa&nbsp;do", "zoo"}));
  // DICO has no keyword beginning with "pomme", so its "fa&nbsp;do" and "zoo" are left out and the
  // neighbours come from MANUEL alone.
  EXPECT_EQ(Keyword("pomme", 1), (List{"emacs", "pomme de terre", "zebre"}));
  EXPECT_EQ(Keyword("xylo", 3), List{});
  // Six different keywords in MANUEL and five in DICO make 11, less one for the shared "elfe".
  EXPECT_EQ(Keyword("el", 100000).size(), 10u) << "a huge page is every keyword";
  EXPECT_EQ(Keyword("el", 0), List{});
  EXPECT_EQ(Keyword("el", -5), List{});
  LONG count = 0;
  EXPECT_EQ(GetNbKeywordToSearch(*manager_, &count), S_OK);
  // MANUEL gives elan, élan, elfe, emacs and zebre, DICO gives abeille, Elbe, ELFE and zoo: 5 + 4.
  // The doubled "elfe" of MANUEL counts once, but "ELFE" of DICO counts again.
  EXPECT_EQ(count, 9) << "no space, no &nbsp;, each keyword once per part";

  Page p = Keyword2(*manager_, "el", 2);
  EXPECT_EQ(p.keywords, (List{"ABEILLE", "ELAN", "ÉLAN", "ELBE"}));
  // Each position is the second number of the entry and its base: "21|2" is "abeille" in DICO.
  EXPECT_EQ(p.positions, (List{"21|2", "11|0", "12|0", "22|2"}));
  // The index is the place in the table of the first keyword of the page: ELAN is at 1, and the
  // page begins one before it.
  EXPECT_EQ(p.indice, 0);
  p = Keyword2(*manager_, "emacs", 1);
  EXPECT_EQ(p.keywords, (List{"ELFE", "EMACS", "ZEBRE"}));
  // The table holds ELFE at 4 and 5 and EMACS at 6. Going back from 6, the one at 5 is taken and
  // the repeat at 4 skipped.
  EXPECT_EQ(p.indice, 5) << "the ELFE met first going back (of the two)";
  EXPECT_EQ(Keyword2(*manager_, "zoo", 3).keywords, (List{"ELFE", "EMACS", "ZEBRE", "ZOO"}));
  EXPECT_EQ(Keyword2(*manager_, "", 3).keywords, List{});
  EXPECT_EQ(Keyword2(*manager_, "", 3).indice, 0);
  EXPECT_EQ(Keyword2(*manager_, "pomme", 3).keywords, List{}) << "not in the table";
  // Nine table rows, with ELFE shown once.
  EXPECT_EQ(Keyword2(*manager_, "el", 100000).keywords.size(), 8u);
  EXPECT_EQ(Keyword2(*manager_, "el", -1).keywords, List{});
  EXPECT_FALSE(manager_->loadedIndexes.count("KEYWORD")) << "unloaded once the table is made";
  EXPECT_GT(manager_->GetUsedMemory(), 0) << "the keyword texts are counted";
  EXPECT_EQ(manager_->FindBase("DICO"), 2);
}

TEST_F(PlainTest, KeywordPagingWithoutTheIndex) {
  IndexManager empty;
  // Not zero, so the 0 below shows that the call writes the count even when it answers S_FALSE.
  LONG count = 7;
  EXPECT_EQ(GetNbKeywordToSearch(empty, &count), S_FALSE);
  EXPECT_EQ(count, 0);
  Bstr s("el");
  ComPtr<IQXResult3> list;
  EXPECT_EQ(SearchKeyword(empty, s.get(), 3, list.Put()), S_FALSE);
  EXPECT_EQ(Elements(list), List{});
  // This call answers S_OK without the index, as the helper checks, where SearchKeyword answers
  // S_FALSE.
  Page p = Keyword2(empty, "el", 3);
  EXPECT_EQ(p.keywords, List{});
  EXPECT_EQ(p.positions, List{});
}

TEST_F(PlainTest, TwoManagersOnTwoThreads) {
  HRESULT hr = E_FAIL;
  // A second manager on the same installation. It has answered no search when its thread starts,
  // so what it prepares on first use is prepared while the first one is searching.
  auto other = Start(&hr);
  ASSERT_EQ(hr, S_OK);
  other->jaugeRecherche = 0;
  // The wanted answers are taken on one thread before the others start. They hold for both
  // managers, which read the same data.
  const List alone = Keyword("el", 2);
  const List alone2 = Keyword("zebre", 1);
  const Page page = Keyword2(*manager_, "el", 2);
  // The threads only count mismatches, each in its own counter, so they share no written variable;
  // the assertions wait until both have ended.
  auto run = [&](IndexManager& m, const std::string& prefix, LONG n, const List& want,
                 int* failures) {
    for (int i = 0; i < 200; ++i) {
      Bstr s(W(prefix));
      ComPtr<IQXResult3> list;
      SearchKeyword(m, s.get(), n, list.Put());
      if (Elements(list) != want) ++*failures;
      ComPtr<IQXResult3> a, b;
      LONG indice = -1;
      Bstr e(W("el"));
      SearchKeyword2(m, e.get(), 2, a.Put(), &indice, b.Put());
      if (Elements(a) != page.keywords || indice != page.indice) ++*failures;
    }
  };
  int f1 = 0, f2 = 0;
  std::thread t1(run, std::ref(*manager_), "el", 2, std::cref(alone), &f1);
  std::thread t2(run, std::ref(*other), "zebre", 1, std::cref(alone2), &f2);
  // Both joins must come before the counters are read and before the captured lists go out of
  // scope.
  t1.join();
  t2.join();
  EXPECT_EQ(f1, 0);
  EXPECT_EQ(f2, 0);
}

TEST_F(PlainTest, Secondary) {
  Bstr kw("KEYWORD"), other("NOMS");
  ComPtr<IQXResult3> list;
  EXPECT_EQ(SearchSecondaire(*manager_, kw.get(), 30, list.Put()), S_OK);
  EXPECT_EQ(Elements(list), (List{"30|30|300|0|0|1", "30|30|301|0|2|1"}))
      << "one element per base";
  // A marker address, never dereferenced. For another type the call answers S_OK without writing
  // the pointer, so a caller has to start from null to notice it.
  IQXResult3* untouched = reinterpret_cast<IQXResult3*>(8);
  EXPECT_EQ(SearchSecondaire(*manager_, other.get(), 30, &untouched), S_OK);
  EXPECT_EQ(untouched, reinterpret_cast<IQXResult3*>(8)) << "another type: no list";
  // The first value has 30 in its low 24 bits and would be found if it were cut to the three bytes
  // of a stored number.
  for (LONG idl : {LONG(0x1000000 + 30), LONG(-30), LONG(99)}) {
    EXPECT_EQ(SearchSecondaire(*manager_, kw.get(), idl, list.Put()), S_OK);
    EXPECT_EQ(Elements(list), List{}) << idl;
  }
  // Each identifier is ended by "|". 16777246 is 16777216 + 30, again 30 in its low 24 bits.
  Bstr idls("30|5|"), none(""), bad("-1|16777246|");
  EXPECT_EQ(RechercheListeSecondaire(*manager_, kw.get(), idls.get(), list.Put()), S_OK);
  // Two rows for 30 and one for 5.
  EXPECT_EQ(Elements(list).size(), 3u);
  EXPECT_EQ(RechercheListeSecondaire(*manager_, kw.get(), none.get(), list.Put()), S_OK);
  EXPECT_EQ(Elements(list), List{});
  EXPECT_EQ(RechercheListeSecondaire(*manager_, kw.get(), bad.get(), list.Put()), S_OK);
  EXPECT_EQ(Elements(list), List{});

  Bstr liens("LIENS"), manuel("Manuel"), film("FILM");
  EXPECT_EQ(SearchSecondaireBase(*manager_, liens.get(), manuel.get(), 30, list.Put()), S_OK);
  // The plain part comes before the list part, and the base name is found whatever its case.
  EXPECT_EQ(Elements(list), (List{"30|10|100|0|0|0", "30|12|120|0|0|1"}));
  EXPECT_EQ(SearchSecondaireBase(*manager_, liens.get(), film.get(), 30, list.Put()), S_FALSE);
  EXPECT_EQ(Elements(list), List{});
  EXPECT_EQ(SearchSecondaireBase(*manager_, liens.get(), manuel.get(), -30, list.Put()), S_OK);
  EXPECT_EQ(Elements(list), List{});
}

TEST_F(PlainTest, EntriesOfAnIdentifier) {
  Bstr noms("NOMS"), dico("dico"), film("FILM");
  ComPtr<IQXResult3> list;
  EXPECT_EQ(GetIndexFromIDL(*manager_, noms.get(), 30, list.Put()), S_OK);
  // In the order of the index's base list: ATLAS (its damaged ArrayIDL is
  // read only as far as it goes), DICO, MANUEL.
  EXPECT_EQ(Elements(list),
            (List{"Paris|30|300|0|1|0", "pomme|30|300|0|2|0", "pomme|30|300|0|0|0"}));
  // The second of the two identifiers the damaged block does hold, so the stream is read up to its
  // real end.
  EXPECT_EQ(GetIndexFromIDL(*manager_, noms.get(), 31, list.Put()), S_OK);
  EXPECT_EQ(Elements(list), List{"Lyon|31|310|0|1|0"});
  EXPECT_EQ(GetIndexFromIDLBase(*manager_, noms.get(), 30, list.Put(), dico.get()), S_OK);
  EXPECT_EQ(Elements(list), List{"pomme|30|300|0|2|0"});
  EXPECT_EQ(GetIndexFromIDLBase(*manager_, noms.get(), 30, list.Put(), film.get()), S_FALSE);
  EXPECT_EQ(Elements(list), List{});
  for (LONG idl : {LONG(0x1000000 + 30), LONG(-1)}) {
    EXPECT_EQ(GetIndexFromIDL(*manager_, noms.get(), idl, list.Put()), S_OK);
    EXPECT_EQ(Elements(list), List{}) << idl;
  }
  Bstr vide("VIDE");
  EXPECT_EQ(GetIndexFromIDL(*manager_, vide.get(), 30, list.Put()), S_OK);
  // The entry has 30 as its first number, yet is not found: the lookup goes by the identifiers,
  // not by the numbers of the entry.
  EXPECT_EQ(Elements(list), List{}) << "S = 0: nothing for that base";
  Bstr absent("ABSENT");
  EXPECT_EQ(GetIndexFromIDL(*manager_, absent.get(), 30, list.Put()), S_OK);
  EXPECT_EQ(Elements(list), List{});

  EXPECT_EQ(SearchByIDCourant(*manager_, noms.get(), 0, 300, list.Put()), S_OK);
  // The second number is compared here: both entries hold 300, with different first numbers. The
  // hits keep their stored order.
  EXPECT_EQ(Elements(list), (List{"pomme|30|300|0|0|0", "pomme|21|300|0|0|0"}));
  EXPECT_EQ(SearchByIDCourant(*manager_, noms.get(), 2, 300, list.Put()), S_OK);
  EXPECT_EQ(Elements(list), List{"pomme|30|300|0|2|0"}) << "only the part of that base";
  EXPECT_EQ(SearchByIDCourant(*manager_, noms.get(), -1, 300, list.Put()), S_OK);
  EXPECT_EQ(Elements(list), List{});
  // An absent index is S_FALSE here, but S_OK in GetIndexFromIDL; both give an empty list.
  EXPECT_EQ(SearchByIDCourant(*manager_, absent.get(), 0, 300, list.Put()), S_FALSE);
  EXPECT_EQ(Elements(list), List{});
}

TEST_F(PlainTest, DataStreams) {
  LONG n = 0;
  ASSERT_EQ(manager_->LoadIndex("NOMS", &n), S_OK) << "the catalogue is open from now on";
  EXPECT_EQ(Stream("MANUEL_30"), "Une pomme.|Deuxième paragraphe.|");
  EXPECT_EQ(Stream("DICO_30"), "Autre base.|");
  EXPECT_EQ(Stream("TROIS"), "un|deux|trois|");
  EXPECT_EQ(Stream("TROISZIP"), "un|deux|trois|") << "zipped or not, the same strings";
  // A stream without strings and a stream that does not exist both read as an empty text with
  // S_OK.
  EXPECT_EQ(Stream("VIDE"), "");
  EXPECT_EQ(Stream("ABSENT"), "");
  EXPECT_EQ(Stream(""), "");
  EXPECT_EQ(Stream("IndexPrimaire"), "") << "a storage is no stream";
  // The delivery also held a stream of this name, which must not replace the one in the catalogue.
  EXPECT_NE(Stream("Content"), "jamais|") << "the catalogue's own lists stay";
  // Before Load, the stream comes from DATA_PATH + "index.cat".
  IndexManager fresh;
  // This manager is never started, so it needs the registry root of the test installation to find
  // the data path.
  fresh.registryRoot = qx::manager::test::kRoot;
  Bstr name("TROIS"), out;
  EXPECT_EQ(LoadDataStream(fresh, name.get(), out.out()), S_OK);
  EXPECT_EQ(out.ansi(), "un|deux|trois|");
}

}  // namespace
}  // namespace qx::search
