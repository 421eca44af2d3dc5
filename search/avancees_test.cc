// The specialised searches on small catalogues assembled from index
// sources: themes and the atlas, dates and the chronology, names and
// keyword combinations, words by letters, spellings and definitions. Every
// index is cut into pages of a few records, so that lookups cross pages.
#include <gtest/gtest.h>
#include <qx/memory.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/paged/indexdicho.h"
#include "manager/index_manager.h"
#include "platform/registry/registry.h"
#include "platform/ui/msgbox.h"
#include "results/element.h"
#include "search/search.h"
#include "search/search_test_util.h"
#include "tests/support/suite.h"

namespace qx::search {
namespace {

using namespace qx::search::testing;
using List = std::vector<std::string>;

// SetUpTestSuite writes the settings under this key and SetUp gives it to the manager as its
// registry root, so both must use the same one.
constexpr char kRoot[] = "SOFTWARE\\SpecialTest";

// A word of the word list (base 3): its content, class and text. Its
// article identifier is class x 256 + letter count (serial 0).
struct Mot {
  int content;
  int classe;
  const char* text;  // UTF-8
  // Letters are counted in the single-byte text, so "côté" counts 4 and not its 6 UTF-8 bytes: 1 x
  // 256 + 4 = 260, the same identifier as "chat". "pomme de terre" gives 7 x 256 + 14 = 1806.
  int Idl() const { return classe * 256 + static_cast<int>(W(text).size()); }
};
// The contents are referred to elsewhere by number: MakeSources leaves the spelling of content 2
// out and defines contents 1 and 4. Renumbering a word means changing those places and the
// spelling tests too.
const std::vector<Mot>& Mots() {
  static const std::vector<Mot> kMots = {
      // chaton, chatte and rachat share their identifier (nouns of six
      // letters), and are neighbours in the answers.
      {1, 1, "chat"},
      {2, 1, "chaton"},
      {3, 1, "chatte"},
      {4, 1, "achat"},
      {5, 1, "rachat"},
      {6, 2, "chanter"},
      {7, 1, "château"},
      {8, 1, "cote"},
      {9, 1, "côte"},
      {10, 1, "côté"},
      // combinations (class 7)
      {11, 7, "pomme de terre"},
      {12, 7, "arc de triomphe"},
  };
  return kMots;
}

// The reversal is done on the single-byte text; reversing UTF-8 directly would put the bytes of an
// accented letter in the wrong order.
std::string Reversed(const std::string& utf8) {
  std::string a = W(utf8);
  std::reverse(a.begin(), a.end());
  return U(a);
}

// Keyword lines: text, base, idl, content, world, attributes, category.
const char kKeywords[] =
    "Paris\t1\t10\t10\t2\t0\t7\n"
    "Parisis\t1\t11\t11\t2\t0\t7\n"
    "Charleville\t1\t12\t12\t2\t0\t7\n"
    "Deauville\t1\t13\t13\t2\t0\t6\n"
    "ville\t2\t20\t20\t4\t8\t1\n"
    "pomme de terre\t2\t21\t21\t4\t12\t1\n"
    "pomme\t2\t22\t22\t4\t8\t1\n"
    "élève\t2\t23\t23\t4\t16\t1\n"
    "cheval\t2\t24\t24\t4\t0\t1\n"
    "vide\t2\t27\t27\t4\t0\t2\n"
    "1789\t1\t30\t30\t1\t0\t0\n";

// Each entry pairs an index name with its kind and its text lines. The expected answers below are
// worked out from these lines, so a line added here can change the results of several tests.
Sources MakeSources() {
  Sources s;
  s["KEYWORD"] = {"paged chaine senspertinence", kKeywords};
  std::string inverse;
  // The lambda cuts kKeywords at each newline. A last line without its newline would be dropped,
  // so every keyword line must end with one.
  for (const std::string& line : std::vector<std::string>{[] {
         std::vector<std::string> lines;
         std::string all = kKeywords;
         for (size_t p = 0, q; (q = all.find('\n', p)) != std::string::npos; p = q + 1)
           lines.push_back(all.substr(p, q - p));
         return lines;
       }()}) {
    // Only the text before the first tab is reversed: "Paris" becomes "siraP" while base,
    // identifier and the other columns stay as they are. Both indexes therefore lead to the same
    // senses.
    size_t tab = line.find('\t');
    inverse += Reversed(line.substr(0, tab)) + line.substr(tab) + "\n";
  }
  s["KEYWORD_INVERSE"] = {"paged chaine senspertinence", inverse};
  // The first two columns are the bounds of a range of values. The value 1789 falls in both
  // 1789-1789 and 1700-1799, so it has the two senses 31 and 32.
  s["VALEUR"] = {"paged valeur senspertinence",
                 "1789\t1789\t1\t31\t31\t1\t0\t0\n"
                 "1700\t1799\t1\t32\t32\t1\t0\t0\n"};
  // Plural and singular lead to one lemma, so "fleuves" goes through 100 to the form "fleuve". For
  // "fleuve" the form equals the word and the analysis gives the blank one.
  s["FFlechie"] = {"paged chaine id", "fleuves\t100\nfleuve\t100\nvilles\t101\nville\t101\n"};
  s["FCanon"] = {"paged id chaine", "100\tfleuve\n101\tville\n"};
  // "ville" has two themes, and THEME.VIDE has no line in RTHEGP, which is what sends "vide" and
  // "1789" to their keyword senses. "Charleville" is a keyword but is left out here.
  s["RECH"] = {"paged chaine chaine",
               "fleuve\tTHEME.EAU\n"
               "rivière\tTHEME.EAU\n"
               "cheval\tTHEME.ANIMAL\n"
               "Paris\tTHEME.VILLE\n"
               "ville\tTHEME.VILLE\n"
               "ville\tTHEME.URBAIN\n"
               "vide\tTHEME.VIDE\n"
               "1789\tTHEME.VIDE\n"};
  // Senses: base, idl, content, world, attributes, category.
  s["RTHEGP"] = {"paged chaine senspertinence",
                 "THEME.EAU\t2\t25\t25\t4\t0\t1\n"
                 "THEME.EAU\t2\t26\t26\t4\t8\t1\n"
                 "THEME.EAU\t1\t40\t40\t2\t0\t3\n"
                 "THEME.ANIMAL\t2\t24\t24\t4\t0\t1\n"
                 "THEME.VILLE\t1\t10\t10\t2\t0\t7\n"
                 "THEME.VILLE\t1\t12\t12\t2\t0\t7\n"
                 "THEME.URBAIN\t1\t13\t13\t2\t0\t7\n"};
  s["KEYWORD1"] = {"paged chaine id",
                   "France\t250\nFrance\t1001\nBretagne\t1002\nrégion\t1002\nrégion\t1003\n"
                   "Normandie\t1003\nParis\t1004\n"};
  // Identifier 15 is filed twice for 1789 to show that repeats are merged, and the range -10 to 10
  // is the one that holds year 0.
  s["CHRONO"] = {"paged valeur id",
                 "1789\t1789\t15\n1700\t1799\t12\n1789\t1789\t15\n1990\t1990\t7\n-10\t10\t3\n"};
  std::string adresse, inverse2, graphie;
  std::map<int, std::string> positions;
  for (const Mot& m : Mots()) {
    // The columns are base 3, identifier and content, so "chat" gets 3, 260 and 1. The same tail
    // serves ADRESSE, ADRESSE_INV and the position indexes.
    std::string article = "\t3\t" + std::to_string(m.Idl()) + "\t" + std::to_string(m.content);
    adresse += std::string(m.text) + article + "\n";
    inverse2 += Reversed(m.text) + article + "\n";
    // Combinations get no position entries, so a search by letters can't return them. The longest
    // remaining words have 7 letters, which leaves POS_1 to POS_7 and no index for any later
    // position.
    if (m.classe != 7) {
      std::string a = W(m.text);
      for (size_t i = 0; i < a.size(); ++i)
        positions[static_cast<int>(i + 1)] += U(std::string(1, a[i])) + article + "\n";
    }
    // "chaton" gets no spelling line, which is the case that Spellings expects to read as "No
    // Graphie".
    if (m.content != 2)
      graphie += "3\t" + std::to_string(m.content) + "\t" + std::to_string(m.Idl()) + "\\x03" +
                 m.text + "\n";
  }
  s["ADRESSE"] = {"paged chaine article", adresse};
  s["ADRESSE_INV"] = {"paged chaine article", inverse2};
  for (const auto& [n, lines] : positions)
    s["POS_" + std::to_string(n)] = {"paged chaine article", lines};
  s["GRAPHIE"] = {"paged baseid chaine", graphie};
  // Definitions of chat (content 1) and achat (content 4), in DICO (2).
  s["DEFGRAPHIE"] = {"paged id article", "1\t2\t24\t24\n1\t2\t50\t50\n4\t2\t70\t70\n"};
  // Contents 24 and 50 have a label; 70, the one definition of "achat", has none, so that the
  // missing-label answer can be tested.
  s["Libelle"] = {"paged baseid chaine",
                  "2\t24\t24\\x03cheval\n"
                  "2\t50\t2\\x0350\\x0751\\x07\\x031\\x072\\x07\\x03chat\\x07chatte\n"};
  return s;
}

// Built on first use and then shared, so every catalogue is assembled from the same text.
const Sources& TheSources() {
  static const Sources kSources = MakeSources();
  return kSources;
}

// The catalogue's page cache at its default size, off, and at a few pages:
// the answers never depend on it.
class SpecialTest : public qx::test::RegisteredSuite, public ::testing::WithParamInterface<size_t> {
 protected:
  static void SetUpTestSuite() {
    SetUpRegistry({"QXZipUnzip", "QXIndex3"});
    // A fatal assertion inside SetUpRegistry returns only from that function, so the failure has
    // to be checked here before files are built on top of it.
    if (HasFatalFailure()) return;
    std::vector<std::string> all;
    for (const auto& [name, src] : TheSources()) all.push_back(name);
    // FULL.CAT and BIGPAGES.CAT hold the same indexes and differ in the last argument, 64 against
    // 16384. Any difference between their answers would come from the paging alone.
    AssembleCatalogue(dir_->File("FULL.CAT"), dir_->path() + "/built/", TheSources(), all, 64);
    AssembleCatalogue(dir_->File("BIGPAGES.CAT"), dir_->path() + "/big/", TheSources(), all, 16384);
    // RECH can name a theme here, but there is no RTHEGP to give its senses and no FFlechie or
    // FCanon for the analysis.
    AssembleCatalogue(dir_->File("RECHONLY.CAT"), dir_->path() + "/rech/", TheSources(),
                      {"RECH", "KEYWORD"}, 64);
    // The default catalogue of a manager that loaded none: other names.
    Sources other;
    // The single keyword "Paname" has content 90, which no other catalogue uses, so an answer of
    // 90 proves that INDEX.CAT was the one read.
    other["KEYWORD"] = {"paged chaine senspertinence", "Paname\t1\t90\t90\t2\t0\t7\n"};
    AssembleCatalogue(dir_->File("INDEX.CAT"), dir_->path() + "/other/", other, {"KEYWORD"}, 64);
    // The installation's settings, read again by the searches that ask.
    qx::registry::COXRegistry root, shared;
    ASSERT_TRUE(root.Open(HKEY_LOCAL_MACHINE, kRoot, KEY_ALL_ACCESS, true));
    // The three folders all point to the suite's directory, so a catalogue name alone is enough to
    // find each file made above.
    for (const char* name : {"INDEX_PATH", "LIVR_INDEX_PATH", "DATA_PATH"})
      ASSERT_TRUE(root.SetValue(name, dir_->path() + "/"));
    ASSERT_TRUE(root.SetValue("LANGUAGE", std::string("FRANCAIS")));
    ASSERT_TRUE(root.SetValue("PROXIMITE_FT", static_cast<DWORD>(0)));
    ASSERT_TRUE(shared.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\shared", KEY_ALL_ACCESS, true));
    ASSERT_TRUE(shared.SetValue("GUI_PATH", dir_->path() + "/"));
  }

  void SetUp() override {
    // The count is taken before the manager reads its settings, so whatever the manager acquires
    // from here on must be given back by TearDown. The registry root must be set before
    // ReadConfiguration, which reads from it.
    blocksBefore_ = qx::memory::BlocksHeld();
    manager_.registryRoot = kRoot;
    manager_.ReadConfiguration();
    Use("FULL.CAT");
    manager_.catalogue().SetCacheLimit(GetParam());
  }
  void TearDown() override {
    // The resident page and the open catalogue may hold blocks legitimately; both are released
    // before counting, so that what remains was kept by a search.
    manager_.FreeResidentPage();
    manager_.catalogue().Reset();
    EXPECT_EQ(qx::memory::BlocksHeld(), blocksBefore_) << "a search kept a memory block";
  }

  // Sets only the name and opens nothing itself, so a name without a file, such as NOPE.CAT, is
  // accepted here and shows its effect in the next search.
  void Use(const std::string& file) { manager_.currentFile = file; }

  // The five analysis strings of a typed request.
  struct Analysis {
    // The order matters to the tests that fill this struct by braces: pivot, words, values,
    // operators, forms. The searches take the forms before the values, so the helpers below
    // reorder them.
    std::string pivot, words, values, operators, forms;  // Windows-1252
  };
  Analysis Analyse(const std::string& utf8) {
    Bstr request(W(utf8)), p, w, v, o, f;
    EXPECT_EQ(AnalyseChaineRecherche(manager_, request.get(), p.out(), w.out(), v.out(), o.out(),
                                     f.out()),
              S_OK);
    return Analysis{p.ansi(), w.ansi(), v.ansi(), o.ansi(), f.ansi()};
  }

  // Column `column` (2 IDL, 3 content, 4 flag word, 5 base) of each element.
  static List Column(const List& elements, int column) {
    List out;
    for (const std::string& e : elements) {
      auto c = qx::results::ParseElement(e);
      // The two leading zeros are fillers that let the element's own column numbers serve as
      // indexes; column must be 2 to 5.
      const int32_t v[] = {0, 0, c.idl, c.content, c.flags, c.base};
      out.push_back(std::to_string(v[column]));
    }
    return out;
  }

  // World 0 asks for every world. The raw elements are returned so that callers can pick the
  // column they check.
  List Thematique(const Analysis& a, BYTE world = 0) {
    Bstr p(a.pivot), w(a.words), f(a.forms), v(a.values), o(a.operators);
    ComPtr<IQXResult3> list;
    EXPECT_EQ(RechercheThematique(manager_, p.get(), w.get(), f.get(), v.get(), o.get(), world,
                                  list.Put()),
              S_FALSE);
    return Elements(list);
  }
  List Themes(const std::string& request, BYTE world = 0) {
    return Column(Thematique(Analyse(request), world), 3);
  }

  // Compares identifiers, not contents, and asks for every world.
  List Atlas(const Analysis& a) {
    Bstr p(a.pivot), w(a.words), f(a.forms), v(a.values), o(a.operators);
    ComPtr<IQXResult3> list;
    EXPECT_EQ(RechercheAtlas(manager_, p.get(), w.get(), f.get(), v.get(), o.get(), 0, list.Put()),
              S_FALSE);
    return Column(Elements(list), 2);
  }

  std::string Chrono(const std::string& request) {
    Bstr r(request), out;
    EXPECT_EQ(RechercheChrono(manager_, r.get(), out.out()), S_FALSE);
    return out.ansi();
  }

  List Names(const std::string& begin, const std::string& end, const std::string& criteria) {
    Bstr b(W(begin)), e(W(end)), c(criteria);
    ComPtr<IQXResult3> list;
    EXPECT_EQ(RechercheName(manager_, b.get(), e.get(), c.get(), list.Put()), S_FALSE);
    return Column(Elements(list), 3);
  }

  // The words of a list of word-list articles, through their contents.
  static List Words(const List& elements) {
    List out;
    for (const std::string& e : elements) {
      auto c = qx::results::ParseElement(e);
      // An article counts as a known word only if content, base and identifier all agree. Anything
      // else stays "?", so an article with a wrong identifier fails the comparison instead of
      // passing by its content.
      std::string w = "?";
      for (const Mot& m : Mots())
        if (m.content == c.content && c.base == 3 && c.idl == m.Idl()) w = m.text;
      out.push_back(w);
    }
    return out;
  }
  List Position(const std::string& pattern, const std::string& option = "") {
    Bstr p(W(pattern)), o(option);
    ComPtr<IQXResult3> list;
    EXPECT_EQ(SearchByPosition(manager_, p.get(), o.get(), list.Put()), S_FALSE);
    return Words(Elements(list));
  }
  List DebFin(const std::string& begin, const std::string& end, const std::string& option = "") {
    Bstr b(W(begin)), e(W(end)), o(option);
    ComPtr<IQXResult3> list;
    EXPECT_EQ(SearchByDebFin(manager_, b.get(), e.get(), o.get(), list.Put()), S_FALSE);
    return Words(Elements(list));
  }
  List Existe(const std::string& combinations, const std::string& option = "") {
    Bstr c(W(combinations)), o(option);
    ComPtr<IQXResult3> list;
    EXPECT_EQ(SearchExisteCombi(manager_, c.get(), o.get(), list.Put()), S_FALSE);
    return Words(Elements(list));
  }

  std::string Graphie(const std::string& contents, const std::string& bases, LONG count) {
    Bstr c(contents), b(bases), out;
    EXPECT_EQ(SearchGraphie(manager_, c.get(), b.get(), count, out.out()), S_OK);
    // "<null>" keeps an output that was never set apart from an empty string; Spellings relies on
    // the difference between a missing index and a count of 0.
    return out.get() ? U(out.ansi()) : "<null>";
  }
  std::string Definitions(const std::string& spelling) {
    Bstr s(W(spelling)), out;
    EXPECT_EQ(SearchDefGraphie(manager_, s.get(), out.out()), S_OK);
    return out.get() ? U(out.ansi()) : "<null>";
  }

  qx::manager::IndexManager manager_;
  // Collects the message boxes, so that a test can require that none appeared or name the one it
  // expects.
  Messages messages_;  // shown by the searches
  size_t blocksBefore_ = 0;
};

// ---- themes and the atlas -------------------------------------------------

TEST_P(SpecialTest, ThemesOfTypedRequests) {
  // Traced for "ville sauf Paris": "ville" names THEME.VILLE and THEME.URBAIN, giving 10, 12 and
  // 13; "Paris" names THEME.VILLE, giving 10 and 12; 13 is left. In the answers the senses of base
  // 1 come before those of base 2, hence 40 before 25 and 26 for "fleuve".
  const struct {
    const char* request;
    BYTE world;
    List want;  // contents, in answer order
  } cases[] = {
      {"fleuve", 0, {"40", "25", "26"}},
      {"fleuve", 4, {"25", "26"}},
      {"fleuve", 2, {"40"}},
      {"fleuve", 1, {}},
      // The word equals the pivot: its form "fleuve" is paired with its own
      // key, not with the key after the words.
      {"les fleuves", 0, {"40", "25", "26"}},
      // Two themes of one key are united.
      {"ville", 0, {"10", "12", "13"}},
      {"fleuve ou Paris", 0, {"10", "12", "40", "25", "26"}},
      {"fleuve et Paris", 0, {}},
      {"fleuve et rivière", 0, {"40", "25", "26"}},
      {"fleuve près de rivière", 0, {"40", "25", "26"}},
      {"ville sauf Paris", 0, {"13"}},
      // A theme without senses: the keyword senses instead, and the value
      // senses of a number.
      {"vide", 0, {"27"}},
      {"1789", 0, {"30", "31", "32"}},
      // No key names a theme: nothing, though KEYWORD knows the word.
      {"Charleville", 0, {}},
      {"xyz", 0, {}},
      {"le la les", 0, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Themes(c.request, c.world), c.want) << c.request << " world " << int(c.world);
  // An unknown word or an empty result is an ordinary answer and must not raise a message box.
  EXPECT_TRUE(messages_.empty());
}

// The strings are written by hand to reach combinations the analysis doesn't produce. Each code is
// stored as a byte one higher than its value: operator 5, except, is \x06, and value code 0 is
// \x01. In the first case "fleuves" is no key of RECH, so nothing is taken away from 10, 12 and
// 13.
TEST_P(SpecialTest, ThemesOfHostStrings) {
  // A word after an except: its forms are not searched, its own set is.
  EXPECT_EQ(Column(Thematique(
                       {"ville sauf fleuves", "ville/fleuves/", "\x01\x01", "\x06", " |/fleuve|/"}),
                   3),
            (List{"10", "12", "13"}));
  // Near (6) reads as and (3).
  for (const char* op : {"\x04", "\x07"})
    EXPECT_EQ(
        Column(Thematique({W("fleuve rivière"), W("fleuve/rivière/"), "\x01\x01", op, ""}), 3),
        (List{"40", "25", "26"}));
  // A number word that is not the pivot takes its own value senses.
  EXPECT_EQ(Column(Thematique({"vide 1789", "vide/1789/", "\x01\x02", "\x05", ""}), 3),
            (List{"30", "31", "32", "27"}));
  // No words: nothing, whatever the pivot.
  EXPECT_EQ(Thematique({"fleuve", "", "", "", ""}), List{});
  // Every world: senses (their relevance dropped, the keyword senses too);
  // one world: senses with relevance.
  EXPECT_EQ(Column(Thematique({"fleuve", "fleuve/", "\x01", "", " |/"}), 4),
            (List{"2097152", "4194304", "4194304"}));
  // With world 0 the flag word holds just the world: 4 x 1048576 = 4194304. With world 4 the lower
  // part stays as well: 4194305 for content 25, and 4194304 + 65536 + 1 = 4259841 for content 26,
  // whose attribute is 8 instead of 0.
  EXPECT_EQ(Column(Thematique({"fleuve", "fleuve/", "\x01", "", " |/"}, 4), 4),
            (List{"4194305", "4259841"}));
  // This sense comes from KEYWORD, as THEME.VIDE has none; its category 2 is missing from the flag
  // word for the same reason.
  EXPECT_EQ(Column(Thematique({"vide", "vide/", "\x01", "", " |/"}), 4), (List{"4194304"}));
}

TEST_P(SpecialTest, ThemesWithoutTheirIndexes) {
  // The analysis must run while FULL.CAT is in use. Done after the switch, it would miss FFlechie
  // and show a message box, and the last check would fail.
  const Analysis fleuve = Analyse("fleuve");
  Use("RECHONLY.CAT");
  EXPECT_EQ(Thematique(fleuve), List{}) << "themes named, but no RTHEGP";
  Use("NOPE.CAT");
  EXPECT_EQ(Thematique(fleuve), List{});
  EXPECT_TRUE(messages_.empty());
}

// "région" has 1002 and 1003 and "Bretagne" has 1002, so "et" leaves 1002 and "sauf" leaves 1003.
// An identifier found through both words, as with "ou", is listed once.
TEST_P(SpecialTest, Atlas) {
  const struct {
    const char* request;
    List want;  // identifiers
  } cases[] = {
      {"France", {"250", "1001"}},
      {"région et Bretagne", {"1002"}},
      {"région près de Bretagne", {"1002"}},
      {"Bretagne ou Normandie", {"1002", "1003"}},
      {"région sauf Bretagne", {"1003"}},
      {"région", {"1002", "1003"}},
      {"xyz", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Atlas(Analyse(c.request)), c.want) << c.request;
  // One word different from the pivot: the pivot's and the word's sets.
  EXPECT_EQ(Atlas({"la France", "Paris/", "\x01", "", ""}), (List{"1004"}));
  EXPECT_EQ(Atlas({"", "France/", "\x01", "", ""}), List{}) << "no pivot";
  // A word equal to the pivot among several words takes the pivot's set.
  EXPECT_EQ(Atlas({W("région"), W("région/Bretagne/"), "\x01\x01", "\x04", ""}),
            (List{"1002", "1003"}));
  // The forms, values and operators may be null. The full element is compared here: the identifier
  // also fills the first and content columns, and the flag word is 0.
  EXPECT_EQ(Elements([&] {
              Bstr p("Paris"), w("Paris/");
              ComPtr<IQXResult3> list;
              RechercheAtlas(manager_, p.get(), w.get(), nullptr, nullptr, nullptr, 0, list.Put());
              return list;
            }()),
            List{"1004|1004|1004|0|0|1"});
  Use("NOPE.CAT");
  // The analysis runs without a catalogue too, so the form lookup reports its missing index. This
  // test makes no check on messages_ for that reason to matter.
  EXPECT_EQ(Atlas(Analyse("France")), List{});
}

// ---- dates and the chronology ----------------------------------------------

TEST_P(SpecialTest, DatesAreOneWordWithAValueCode) {
  // The request must come down to one non-empty word: "en 1789" passes because "en" is dropped,
  // while "révolution 1789" keeps two words and gives 0. The codes are 1 for a year, 2 for a
  // century and 3 for a millennium.
  const struct {
    const char* request;
    LONG want;
  } cases[] = {
      {"1789", 1},
      {"en 1789", 1},
      {"XVIIe siècle", 2},
      {"17e siècle", 2},
      {"IIIe millénaire", 3},
      {"chat", 0},
      {"révolution 1789", 0},
      {"", 0},
      {"le la", 0},
  };
  for (const auto& c : cases) {
    Bstr r(W(c.request));
    // Starts at -1 so that an expected 0 proves the output was written.
    LONG code = -1;
    EXPECT_EQ(EstUneDate(manager_, r.get(), &code), S_OK);
    EXPECT_EQ(code, c.want) << c.request;
  }
  EXPECT_EQ(EstUneDate(manager_, nullptr, nullptr), S_OK);
}

TEST_P(SpecialTest, Chronology) {
  // An entry answers when its range holds the year: 1789 lies in 1700-1799 (12) and in 1789-1789
  // (15), while 1790 lies only in the first.
  EXPECT_EQ(Chrono("1789"), "12|15|") << "15 is filed twice: once";
  EXPECT_EQ(Chrono("1790"), "12|");
  EXPECT_EQ(Chrono("1990 et après"), "7|");
  EXPECT_EQ(Chrono("2001"), "");
  EXPECT_EQ(Chrono("pas un nombre"), "3|") << "read as 0";
  EXPECT_EQ(Chrono(""), "3|");
  // The digits far exceed any integer type; the value must stop at a limit instead of wrapping
  // round to a year that has an entry.
  EXPECT_EQ(Chrono(std::string(100000, '9')), "") << "saturates, no entry";
  Use("NOPE.CAT");
  EXPECT_EQ(Chrono("1789"), "");
}

// ---- names ----------------------------------------------------------------

TEST_P(SpecialTest, NamesByBeginningAndEnding) {
  // The four criteria are P, Q, R and S in that order, and this setting lets everything through:
  // either gender, single words and locutions, categories 0 to 255.
  const char* all = "3|2|0|255";
  const struct {
    const char* begin;
    const char* end;
    const char* criteria;
    // The attributes of the keyword lines explain these lists: 8 marks a feminine, 4 a locution
    // and 16 both forms. "pomme de terre" has 12 = 8 + 4, so it passes P = 1 and Q = 1. "élève"
    // has 16 and passes even P = 7, which rejects the rest.
    List want;  // contents
  } cases[] = {
      {"par", "", all, {"10", "11"}},
      {"PAR", "", all, {"10", "11"}},
      {"", "ville", all, {"12", "13", "20"}},
      {"", "VILLE", all, {"12", "13", "20"}},
      {"", "e", all, {"12", "13", "20", "21", "22", "23", "27"}},
      {"", "Charleville", all, {"12"}},
      {"char", "ville", all, {"12"}},
      {"par", "ville", all, {}},
      {"", "", all, {"10", "11", "12", "13", "30", "20", "21", "22", "23", "24", "27"}},
      // Q: 0 single words, 1 locutions, 2 both, anything else nothing.
      {"pomme", "", "3|0|0|255", {"22"}},
      {"pomme", "", "3|1|0|255", {"21"}},
      {"pomme", "", "3|2|0|255", {"21", "22"}},
      {"pomme", "", "3|3|0|255", {}},
      {"pomme", "", "3|-1|0|255", {}},
      // P: 0 not feminine, 1 feminine, 3 either; "both forms" always passes.
      {"", "e", "0|2|0|255", {"12", "13", "23", "27"}},
      {"", "e", "1|2|0|255", {"20", "21", "22", "23"}},
      {"", "e", "7|2|0|255", {"23"}},
      // R <= category <= S.
      {"", "ville", "3|2|6|6", {"13"}},
      {"", "ville", "3|2|7|1", {}},
      {"", "ville", "3|2|-5|100000", {"12", "13", "20"}},
      // Missing or unreadable criteria set no condition.
      {"", "ville", "", {"12", "13", "20"}},
      {"", "ville", "x|y", {"12", "13", "20"}},
      {"", "ville", "1", {"20"}},
      {"xyz", "", all, {}},
      {"*", "", all, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Names(c.begin, c.end, c.criteria), c.want)
        << c.begin << " / " << c.end << " / " << c.criteria;
  // Patterns far longer than any stored key must simply match nothing, with no message.
  EXPECT_EQ(Names(std::string(100000, 'a'), std::string(100000, 'b'), all), List{});
  EXPECT_TRUE(messages_.empty());
}

// The names come from the catalogue the manager loaded; "INDEX.CAT" only
// when it loaded none, and then without taking the manager's catalogue.
TEST_P(SpecialTest, NamesReadTheLoadedCatalogue) {
  // The prefix "pa" has matches in both catalogues, so the contents tell them apart: 10 and 11 for
  // Paris and Parisis, 90 for Paname.
  EXPECT_EQ(Names("pa", "", "3|2|0|255"), (List{"10", "11"})) << "FULL.CAT, not INDEX.CAT";
  Use("");
  EXPECT_EQ(Names("pa", "", "3|2|0|255"), (List{"90"})) << "INDEX.CAT of DATA_PATH";
  EXPECT_FALSE(manager_.catalogue().IsOpen()) << "the manager's slot stays empty";
  EXPECT_EQ(manager_.currentFile, "");
  // Going back shows that the visit to INDEX.CAT left nothing behind that would change later
  // searches.
  Use("FULL.CAT");
  EXPECT_EQ(Names("pa", "", "3|2|0|255"), (List{"10", "11"}));
}

// ---- the version-5 start-up and the resident keyword page -----------------------

TEST_P(SpecialTest, Init5TakesTheDefaultCatalogueName) {
  Use("");
  // The first call finds an empty name and fills in the default silently. The second finds a name
  // already there, keeps it and shows the message, whatever its wording suggests; both return
  // S_FALSE.
  EXPECT_EQ(Init5(manager_), S_FALSE);
  EXPECT_EQ(manager_.currentFile, "INDEX.CAT");
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(Init5(manager_), S_FALSE);
  EXPECT_EQ(manager_.currentFile, "INDEX.CAT");
  EXPECT_EQ(messages_, List{"Non de fichier vide !!!"});

  qx::manager::IndexManager bare;  // no registry root: no catalogue name
  // The new sink drops whatever the call shows, so for the bare manager only the result and the
  // still empty name are checked.
  qx::ui::SetMessageSink([](void*, const std::string&, const std::string&, UINT) {}, nullptr,
                         nullptr);
  EXPECT_EQ(Init5(bare), S_FALSE);
  EXPECT_EQ(bare.currentFile, "");
}

TEST_P(SpecialTest, ResidentKeywordPageIsCountedAndFreedOnce) {
  EXPECT_EQ(LibereKWCombi(manager_), S_FALSE) << "nothing to free";
  // The baseline is read after the release that had nothing to free, so that call can't disturb
  // the difference measured below.
  const int32_t before = manager_.GetUsedMemory();
  EXPECT_EQ(ChargeKWCombi(manager_), S_FALSE);
  ASSERT_NE(manager_.residentKeywordPage, nullptr);
  EXPECT_GT(manager_.residentKeywordPageSize, 0u);
  HGLOBAL page = manager_.residentKeywordPage;
  // Read while the handle is valid, since the page is freed further down. A global block can be
  // larger than the size asked for, so this may exceed residentKeywordPageSize.
  const auto blockBytes = static_cast<int32_t>(GlobalSize(page));
  const int32_t held = manager_.GetUsedMemory();
  // Only a lower bound: the load may also leave other memory in use, such as the opened catalogue.
  // The exact check is made on release, where the page alone goes away.
  EXPECT_GE(held - before, static_cast<int32_t>(manager_.residentKeywordPageSize));
  // A second load must keep the same handle and the same total; a new block would leak the first
  // one.
  EXPECT_EQ(ChargeKWCombi(manager_), S_FALSE);
  EXPECT_EQ(manager_.residentKeywordPage, page) << "loaded once";
  EXPECT_EQ(manager_.GetUsedMemory(), held);
  EXPECT_EQ(LibereKWCombi(manager_), S_FALSE);
  EXPECT_EQ(manager_.residentKeywordPage, nullptr);
  EXPECT_EQ(manager_.residentKeywordPageSize, 0u);
  EXPECT_EQ(held - manager_.GetUsedMemory(), blockBytes) << "the page was counted as its block";

  Use("NOPE.CAT");
  // A page that can't be loaded still gives S_FALSE, so the null pointer is the only sign of it.
  EXPECT_EQ(ChargeKWCombi(manager_), S_FALSE);
  EXPECT_EQ(manager_.residentKeywordPage, nullptr);
}

// ---- keyword combinations ----------------------------------------------------

TEST_P(SpecialTest, Combinations) {
  // Unknown combinations are skipped without leaving a gap, and the answers follow the order of
  // the request, not that of the index.
  EXPECT_EQ(Existe("pomme de terre/xyz/chat"), (List{"pomme de terre", "chat"}));
  EXPECT_EQ(Existe("chat/pomme de terre"), (List{"chat", "pomme de terre"})) << "input order";
  // "cote" also matches "côte" and "côté", because an unaccented letter ignores accents; this
  // search stops at the first stored one, unlike the search by position.
  EXPECT_EQ(Existe("cote"), (List{"cote"})) << "the first stored entry only";
  EXPECT_EQ(Existe("côte"), (List{"côte"}));
  EXPECT_EQ(Existe(""), List{});
  EXPECT_EQ(Existe("//"), List{});
  // The option filter: low byte (letter count), second byte (class).
  EXPECT_EQ(Existe("pomme de terre/chat/arc de triomphe", "x|1_7"),
            (List{"pomme de terre", "arc de triomphe"}));
  EXPECT_EQ(Existe("pomme de terre/chat/arc de triomphe", "|0_4"), (List{"chat"}));
  EXPECT_EQ(Existe("pomme de terre/chat/arc de triomphe", "|0_14"), (List{"pomme de terre"}));
  EXPECT_EQ(Existe("pomme de terre/chat", "|"), (List{"pomme de terre", "chat"}));
  EXPECT_EQ(Existe("pomme de terre/chat", "0_4"), (List{"pomme de terre", "chat"}))
      << "no \"|\": no right part";
  EXPECT_EQ(Existe("pomme de terre/chat", "|0_"), (List{"pomme de terre", "chat"}));
  // 300 and -1 are values no byte can have, so they keep nothing; this differs from a missing
  // value, as in "|0_", which sets no filter.
  EXPECT_EQ(Existe("pomme de terre/chat", "|0_300"), List{});
  EXPECT_EQ(Existe("pomme de terre/chat", "|1_-1"), List{});

  auto inter = [&](const std::string& combinations, LONG* n) {
    Bstr c(W(combinations)), found;
    EXPECT_EQ(SearchInterCombi(manager_, c.get(), n, found.out()), S_FALSE);
    return U(found.ansi());
  };
  LONG n = -1;
  // The found combinations are joined with no separator, so the count is what tells the caller how
  // many there are.
  EXPECT_EQ(inter("pomme de terre/xyz/chat", &n), "pomme de terrechat");
  EXPECT_EQ(n, 2);
  EXPECT_EQ(inter("xyz/abc", &n), "");
  // n still holds 2 from the call before, so 0 shows that it is written even when nothing is
  // found.
  EXPECT_EQ(n, 0);
  EXPECT_EQ(inter("", &n), "");
  EXPECT_EQ(n, 0);
  Use("NOPE.CAT");
  EXPECT_EQ(inter("chat", &n), "");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(Existe("chat"), List{});
}

// "ADRESSE" holds many pages here: the combinations stored past its first
// page are found, and the answers are those of a one-page index.
TEST_P(SpecialTest, CombinationsOnLaterPagesAreFound) {
  // The reader is used directly to prove the setup: the index must span more than 3 pages and the
  // key must start after page 1. Without these checks the test could pass on an index too small to
  // show anything. The page table has to be loaded before TrouvePages can search it.
  CQXIndexDicho<CQXEntreeChaine, CQXInfoArticle> reader(manager_.catalogue(), "ADRESSE");
  ASSERT_TRUE(reader.Initialise());
  ASSERT_TRUE(reader.ChargeTablePages());
  ASSERT_GT(reader.GetTablePages()->GetSize(), 3);
  CQXEntreeChaine key;
  key.Init("pomme de terre");
  int16_t first = 0, last = 0;
  ASSERT_TRUE(reader.TrouvePages(key, &first, &last));
  EXPECT_GT(first, 1);
  const List many = Existe("pomme de terre/arc de triomphe/cote/chat");
  EXPECT_EQ(many, (List{"pomme de terre", "arc de triomphe", "cote", "chat"}));
  Use("BIGPAGES.CAT");
  // The same request on the large pages must give the same list, order included.
  EXPECT_EQ(Existe("pomme de terre/arc de triomphe/cote/chat"), many);
}

// ---- words by letters -----------------------------------------------------------

TEST_P(SpecialTest, WordsByPosition) {
  // A pattern fixes letters, not length. For "ch*t", "chanter" drops out because its fourth letter
  // is n, while "chatte" and "château" stay although they go on after the t. The two ways to fail
  // differ: "c*z" is empty because POS_3 has no z, but in "c**********x" there is no POS_12, so x
  // is ignored and all words in c remain.
  const struct {
    const char* pattern;
    const char* option;
    List want;
  } cases[] = {
      {"c", "", {"chat", "chaton", "chatte", "chanter", "château", "cote", "côte", "côté"}},
      {"ch*t", "", {"chat", "chaton", "chatte", "château"}},
      // Unaccented letters answer accented ones; accented ones only
      // themselves.
      {"**a", "", {"chat", "chaton", "chatte", "chanter", "château"}},
      {"**â", "", {"château"}},
      {"*ô", "", {"côte", "côté"}},
      {"C*T", "", {"cote", "côte", "côté"}},
      // Neighbours sharing an identifier are both kept.
      {"*h", "", {"chat", "chaton", "chatte", "chanter", "château"}},
      {"*****t", "", {"rachat"}},
      // Options: letter count, class.
      {"c", "|0_4", {"chat", "cote", "côte", "côté"}},
      {"c", "|1_2", {"chanter"}},
      {"c", "p|0_6", {"chaton", "chatte"}},
      {"c", "|0_99", {}},
      {"c", "|", {"chat", "chaton", "chatte", "chanter", "château", "cote", "côte", "côté"}},
      // No letter, or no index for a letter's position.
      {"", "", {}},
      {"*", "", {}},
      {"********", "", {}},
      {"***********x", "", {}},
      {"c**********x",
       "",
       {"chat", "chaton", "chatte", "chanter", "château", "cote", "côte", "côté"}},
      {"z", "", {}},
      // The sets are read rarest first: the rarest letter last in the
      // pattern, and a letter no word has there.
      {"ch*t*n", "", {"chaton"}},
      {"c*z", "", {}},
      {"c*z*********x", "", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Position(c.pattern, c.option), c.want) << c.pattern << " " << c.option;
  // The one letter stands at position 301, past kPositionMax, so it is never looked up and the
  // pattern counts as having no letter.
  EXPECT_EQ(Position(std::string(300, '*') + "a"), List{}) << "beyond every position index";
  EXPECT_EQ(Position(std::string(1000000, '*')), List{});
  // No word has c at both positions 1 and 2, so the intersection is empty; the length of the
  // pattern must not matter.
  EXPECT_EQ(Position(std::string(1000000, 'c')), List{});
  EXPECT_TRUE(messages_.empty());
}

TEST_P(SpecialTest, WordsByBeginningAndEnding) {
  // Endings are looked up as beginnings of the reversed words, so "at" finds chat, achat and
  // rachat. With "cha" as well, only the article present in both sets is left: chat.
  const struct {
    const char* begin;
    const char* end;
    const char* option;
    List want;
  } cases[] = {
      {"cha", "", "", {"chat", "chaton", "chatte", "chanter", "château"}},
      {"CHA", "", "", {"chat", "chaton", "chatte", "chanter", "château"}},
      {"", "at", "", {"chat", "achat", "rachat"}},
      {"", "t", "", {"chat", "achat", "rachat"}},
      {"", "rachat", "", {"rachat"}},
      {"", "chat", "", {"chat", "achat", "rachat"}},
      {"cha", "at", "", {"chat"}},
      // A pattern ignores accents.
      {"", "te", "", {"chatte", "cote", "côte", "côté"}},
      {"", "té", "", {"chatte", "cote", "côte", "côté"}},
      {"", "te", "|0_6", {"chatte"}},
      {"", "", "", {}},
      {"x", "", "", {}},
      {"pomme", "", "", {"pomme de terre"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DebFin(c.begin, c.end, c.option), c.want) << c.begin << " / " << c.end;
  EXPECT_EQ(DebFin(std::string(100000, 'a'), ""), List{});
  // Without its indexes the search gives an empty list, not an error.
  Use("NOPE.CAT");
  EXPECT_EQ(DebFin("cha", "at"), List{});
}

// ---- spellings and definitions --------------------------------------------------

TEST_P(SpecialTest, Spellings) {
  // Each content before a "|" is paired with one byte of the second string; \x04 reaches the
  // entries filed under base 3. Content 2 has no spelling line, and its placeholder keeps the
  // answers aligned with the request.
  EXPECT_EQ(Graphie("1|2|8|", "\x04\x04\x04", 3), "chat|260|No Graphie|0|cote|260|");
  EXPECT_EQ(Graphie("1|2|8|", "\x04\x04\x04", 99), "chat|260|No Graphie|0|cote|260|")
      << "never past the lists";
  // The shorter of the two lists sets the limit, whichever it is: one base for three contents,
  // then one content for three bases.
  EXPECT_EQ(Graphie("1|2|8|", "\x04", 3), "chat|260|");
  EXPECT_EQ(Graphie("1|", "\x04\x04\x04", 3), "chat|260|");
  // A count of 0 or less gives an empty string, not a null one.
  EXPECT_EQ(Graphie("1|2|", "\x04\x04", 0), "");
  EXPECT_EQ(Graphie("1|2|", "\x04\x04", -5), "");
  EXPECT_EQ(Graphie("1|", "\x03", 1), "No Graphie|0|") << "another base";
  EXPECT_EQ(Graphie("", "", 1000000), "");
  EXPECT_TRUE(messages_.empty());
  Use("NOPE.CAT");
  // Here the missing index is visible to the caller: the output stays null and a message box
  // appears, while the return value is still S_OK.
  EXPECT_EQ(Graphie("1|", "\x04", 1), "<null>");
  EXPECT_EQ(messages_, List{"PbInit Index IDL"});
}

TEST_P(SpecialTest, Definitions) {
  // The part before "|_|" lists the definitions as identifier_content_base; the part after it
  // gives a label and a number for each, in the same order. "chat" is content 1, which DEFGRAPHIE
  // links to 24 and 50.
  EXPECT_EQ(Definitions("chat"), "24_24_2|50_50_2||_|cheval|24|chat|1|");
  EXPECT_EQ(Definitions("CHAT"), "24_24_2|50_50_2||_|cheval|24|chat|1|");
  // Content 70 has no line in Libelle, so the definition stays listed and a fixed text with 0
  // takes the place of its label.
  EXPECT_EQ(Definitions("achat"), "70_70_2||_|pas de Libellé|0|");
  EXPECT_EQ(Definitions("chaton"), "|_|") << "a word without definitions";
  EXPECT_EQ(Definitions("xyz"), "|_|") << "no such word: nothing searched";
  EXPECT_EQ(Definitions(""), "|_|");
  EXPECT_EQ(Definitions(std::string(100000, 'a')), "|_|");
  Use("NOPE.CAT");
  // A missing catalogue can't be told from an unknown word here: both give the bare separator and
  // no message.
  EXPECT_EQ(Definitions("chat"), "|_|");
  EXPECT_TRUE(messages_.empty());
}

// Empty and huge inputs: clear answers, nothing read outside a list.
TEST_P(SpecialTest, EmptyAndHugeInputs) {
  std::string many;  // 8,000 words, the same ones again and again, joined by "or"
  for (int i = 0; i < 2000; ++i) many += "fleuve/ville/xyz/1789/";
  const std::string huge(1 << 20, 'e');
  // 8,000 words need 7,999 operators, one between each two neighbours.
  const std::string ops(7999, '\x05');
  // The repeats add nothing: "ville" gives 10, 12 and 13, and "fleuve" gives 40, 25 and 26. "1789"
  // gives only its keyword sense 30, without 31 and 32, because every value code here is \x01,
  // meaning no number.
  EXPECT_EQ(Column(Thematique({"fleuve", many, std::string(8000, '\x01'), ops, ""}), 3),
            (List{"10", "12", "13", "30", "40", "25", "26"}));
  EXPECT_EQ(Thematique({huge, huge, huge, huge, huge}), List{});
  EXPECT_EQ(Thematique({"", "", "", "", ""}), List{});
  // None of the repeated words is a key of KEYWORD1, so what is left is the pivot's own set.
  EXPECT_EQ(Atlas({"France", many, "", ops, ""}), (List{"250", "1001"}));
  EXPECT_EQ(Atlas({huge, huge + "/", "", "", ""}), List{});
  EXPECT_EQ(Existe(many), List{});
  LONG n = -1;
  Bstr big(many), found;
  EXPECT_EQ(SearchInterCombi(manager_, big.get(), &n, found.out()), S_FALSE);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(Existe(huge, "|" + huge), List{});
  EXPECT_EQ(Position("c", "|" + huge).size(), 8u) << "no \"_\": no filter";
  EXPECT_EQ(Position("c", "|0_" + std::string(1 << 20, '9')), List{})
      << "saturates: no letter count that large";
  std::string ids, bases;
  for (int i = 0; i < 8000; ++i) {
    ids += "1|";
    bases += '\x04';
  }
  // Repeated contents are not merged in this search: each request gets its own 9 characters
  // "chat|260|", 72,000 in all.
  EXPECT_EQ(Graphie(ids, bases, 8000).size(), 8000u * std::string("chat|260|").size());
  EXPECT_EQ(Names("", "", huge), Names("", "", "3|2|0|255")) << "not numbers: no condition";
  EXPECT_EQ(Chrono(huge), "3|") << "no number: year 0";
  Bstr date(huge);
  // One huge unknown word is still a single word, but not a date, so the code must be 0.
  LONG code = -1;
  EXPECT_EQ(EstUneDate(manager_, date.get(), &code), S_OK);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(messages_.empty());
}

// ---- through the manager object -----------------------------------------------------

TEST_P(SpecialTest, ReachableThroughTheManagerObject) {
  // Goes through the COM object to show that its methods reach these searches. The object has no
  // catalogue, so the index searches give empty answers, while EstUneDate still gives 1 because it
  // needs no index.
  ComPtr<IQXIndexManager5> object;
  ASSERT_EQ(CoCreateInstance(CLSID_QXIndexManager3, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IQXIndexManager5, object.PutVoid()),
            S_OK);
  Bstr year("1789"), chrono;
  EXPECT_EQ(object->RechercheChrono(year.get(), chrono.out()), S_FALSE);
  EXPECT_EQ(chrono.ansi(), "") << "no catalogue loaded";
  LONG code = -1;
  EXPECT_EQ(object->EstUneDate(year.get(), &code), S_OK);
  EXPECT_EQ(code, 1);
  ComPtr<IQXResult3> list;
  Bstr pattern("c*t"), option("");
  EXPECT_EQ(object->SearchByPosition(pattern.get(), option.get(), list.Put()), S_FALSE);
  EXPECT_EQ(Elements(list), List{});
  Bstr def("chat"), defs;
  EXPECT_EQ(object->SearchDefGraphie(def.get(), defs.out()), S_OK);
  EXPECT_EQ(defs.ansi(), "|_|");
  EXPECT_EQ(object->ChargeKWCombi(), S_FALSE);
  EXPECT_EQ(object->LibereKWCombi(), S_FALSE);
}

// Runs every test above once per cache size; SetUp passes the size to the catalogue, and the
// expected values are the same for each.
INSTANTIATE_TEST_SUITE_P(Cache, SpecialTest, CacheSizes(), CacheName);

}  // namespace
}  // namespace qx::search
