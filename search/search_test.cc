// Query analysis, keyword search and label lookups on a small catalogue
// assembled from index sources: the paged files the builder writes are
// copied into IndexPrimaireDicho/<INDEX> of a compound file.
#include "search/search.h"

#include <gtest/gtest.h>
#include <qx/memory.h>
#include <qx/storage.h>

#include <map>
#include <string>
#include <vector>

#include "manager/index_manager.h"
#include "platform/com/bstr_util.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"
#include "results/element.h"
#include "search/codecs.h"
#include "tests/support/suite.h"
#include "tests/support/testsupport.h"
// The result lists come from the registered QXIndex3 module, where the
// searches create them through CoCreateInstance (docs/layers.md).
#include "search/search_test_util.h"

namespace qx::search {
namespace {

using testing::AssembleCatalogue;
using testing::Bstr;
using testing::Messages;
using testing::ComPtr;
using testing::U;
using testing::W;

// Index sources: name -> (header, lines in UTF-8).
// Keyword lines: text, base, idl, content, world, attributes, category.
const testing::Sources& Sources() {
  static const testing::Sources kSources = {
      {"KEYWORD",
       {"paged chaine senspertinence",
        "cheval\t1\t10\t10\t1\t0\t0\n"
        "chevaux\t1\t11\t11\t1\t0\t0\n"
        "chevalin\t1\t12\t12\t1\t0\t0\n"
        "arc de triomphe\t1\t20\t20\t1\t4\t0\n"
        "arc\t1\t20\t20\t1\t0\t0\n"
        "arc\t1\t21\t21\t1\t0\t0\n"
        "triomphe\t1\t20\t20\t1\t0\t0\n"
        "triomphe\t1\t22\t22\t1\t0\t0\n"
        "chat\t1\t30\t30\t1\t0\t0\n"
        "chat\t1\t32\t32\t1\t0\t0\n"
        "chien\t1\t31\t31\t1\t0\t0\n"
        "chien\t1\t33\t32\t1\t0\t0\n"
        "État\t1\t40\t40\t1\t0\t0\n"
        "état\t1\t41\t41\t1\t0\t0\n"
        "etat\t1\t42\t42\t1\t0\t0\n"
        "révolution\t1\t50\t50\t1\t0\t0\n"
        "1789\t1\t52\t52\t1\t0\t0\n"
        "Paris\t2\t60\t60\t1\t0\t0\n"
        "Paris\t2\t61\t61\t2\t0\t0\n"
        "et\t1\t70\t70\t1\t0\t0\n"
        "fil\t1\t80\t80\t1\t0\t0\n"
        "fils\t1\t81\t81\t1\t0\t0\n"}},
      {"VALEUR",
       {"paged valeur senspertinence",
        // Value records keep their source order: a scan meets content 51
        // before content 50.
        "1700\t1799\t1\t51\t51\t1\t0\t0\n"
        "1789\t1789\t1\t50\t50\t1\t0\t0\n"
        "1800\t1899\t1\t53\t53\t1\t0\t0\n"}},
      {"FFlechie",
       {"paged chaine id",
        "chevaux\t100\n"
        "cheval\t100\n"
        "chats\t101\n"
        "fils\t105\n"
        "fils\t106\n"
        "pêche\t102\n"
        "péché\t104\n"
        "ambigu\t107\n"}},
      {"FCanon",
       {"paged id chaine",
        "100\tcheval\n"
        "101\tchat\n"
        "102\tpêche\n"
        "104\tpéché\n"
        "105\tfil\n"
        "106\tfils\n"
        "107\tun\n"
        "107\tdeux\n"}},
      {"RECH",
       {"paged chaine chaine",
        "cheval\tAnimaux\n"
        "Paris\tGéographie\n"}},
      {"Libelle",
       {"paged baseid chaine",
        "1\t10\t7\\x03Cheval\n"
        "1\t20\t2\\x0320\\x0721\\x07\\x031\\x072\\x07\\x03Arc de triomphe\\x07Arc de l'Étoile\n"}},
      {"Titre", {"paged baseid chaine", "1\t10\t1\\x03Le cheval\n"}},
  };
  return kSources;
}

// Every test runs with the catalogue's page cache at its default size, off,
// and at a few pages: the answers never depend on it.
class SearchTest : public qx::test::RegisteredSuite,
                   public ::testing::WithParamInterface<size_t> {
 protected:
  static void SetUpTestSuite() {
    SetUpRegistry({"QXZipUnzip", "QXIndex3"});
    if (HasFatalFailure()) return;
    std::vector<std::string> all;
    for (const auto& [name, src] : Sources()) all.push_back(name);
    Assemble("FULL.CAT", all);
    Assemble("FLECHIE.CAT", {"FFlechie"});
    Assemble("EMPTY.CAT", {});
  }

  // Builds the named indexes and copies them into a new catalogue (pages
  // of 64 bytes: several pages even for these few records).
  static void Assemble(const std::string& file, const std::vector<std::string>& indexes) {
    AssembleCatalogue(dir_->File(file), dir_->path() + "/built/", Sources(), indexes, 64);
  }

  void SetUp() override {
    blocksBefore_ = qx::memory::BlocksHeld();
    Use("FULL.CAT");
    manager_.catalogue().SetCacheLimit(GetParam());
  }
  void TearDown() override {
    // What the catalogue keeps is the manager's; nothing else may stay.
    manager_.catalogue().Reset();
    EXPECT_EQ(qx::memory::BlocksHeld(), blocksBefore_) << "a lookup kept a memory block";
  }

  void Use(const std::string& file) {
    manager_.dataPath = dir_->path() + "/";
    manager_.currentFile = file;
  }

  struct Analysis {
    std::string pivot, words, values, operators, forms;  // Windows-1252
  };
  Analysis Analyse(const std::string& utf8) {
    Bstr request(W(utf8));
    Bstr p, w, v, o, f;
    EXPECT_EQ(AnalyseChaineRecherche(manager_, request.get(), p.out(), w.out(), v.out(), o.out(),
                                     f.out()),
              S_OK);
    return Analysis{p.ansi(), w.ansi(), v.ansi(), o.ansi(), f.ansi()};
  }

  // The elements of a keyword search, as "content" or "content:markers"
  // (markers: f canonical form, m one word), in list order.
  std::vector<std::string> MotCle(const Analysis& a, BYTE world = 0, bool markers = false) {
    Bstr p(a.pivot), w(a.words), f(a.forms), v(a.values), o(a.operators);
    ComPtr<IQXResult3> list;
    EXPECT_EQ(
        RechercheMotCle(manager_, p.get(), w.get(), f.get(), v.get(), o.get(), world, list.Put()),
        S_FALSE);
    std::vector<std::string> out;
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
      std::string s = std::to_string(c.content);
      if (markers) {
        s += ":";
        if (c.flags & 0x200) s += "f";
        if (c.flags & 0x400) s += "m";
      }
      out.push_back(s);
    }
    return out;
  }
  std::vector<std::string> Search(const std::string& utf8, BYTE world = 0, bool markers = false) {
    return MotCle(Analyse(utf8), world, markers);
  }

  qx::manager::IndexManager manager_;
  Messages messages_;  // shown by the searches
  size_t blocksBefore_ = 0;
};

using List = std::vector<std::string>;

TEST_P(SearchTest, AnalysisGivesTheFiveStrings) {
  Analysis a = Analyse("Les chevaux et 1789");
  EXPECT_EQ(a.pivot, "chevaux et 1789");
  EXPECT_EQ(a.words, "chevaux/1789/");
  EXPECT_EQ(a.values, "\x01\x02");
  EXPECT_EQ(a.operators, "\x04");
  EXPECT_EQ(a.forms, "cheval|/ |/");

  a = Analyse("xyz abc");
  EXPECT_EQ(a.forms, " |/ |/") << "two unknown words";
  EXPECT_EQ(U(Analyse("fils").forms), "fil| |/")
      << "two lemmas in identifier order; equal is \" \"";
  EXPECT_EQ(Analyse("cheval").forms, " |/") << "the lemma is the word itself";
  EXPECT_EQ(Analyse("ambigu").forms, " |/") << "a lemma with two canonical strings";
  EXPECT_EQ(U(Analyse("peche").forms), "pêche|péché|/") << "unaccented: every accented entry";
  EXPECT_EQ(U(Analyse("pêche").forms), " |/") << "accented: exactly its accents";

  a = Analyse("le la les");
  EXPECT_EQ(a.pivot, "");
  EXPECT_EQ(a.words, "");
  EXPECT_EQ(a.values, "");
  EXPECT_EQ(a.operators, "");
  EXPECT_EQ(a.forms, "");
  EXPECT_TRUE(messages_.empty());
}

TEST_P(SearchTest, AnalysisWithoutFormIndexes) {
  Use("EMPTY.CAT");
  Analysis a = Analyse("chevaux");
  EXPECT_EQ(a.words, "chevaux/");
  EXPECT_EQ(a.forms, "");
  EXPECT_EQ(messages_, List{"Problème dans l'ouverture de l'index FFlechie"});

  messages_.clear();
  Use("FLECHIE.CAT");
  EXPECT_EQ(Analyse("chevaux").forms, "");
  EXPECT_EQ(messages_, List{"Problème dans l'ouverture de l'index FCanon"});

  messages_.clear();
  EXPECT_EQ(Analyse("xyz").forms, " |/") << "no lemma: FCanon is never opened";
  EXPECT_TRUE(messages_.empty());
}

TEST_P(SearchTest, ExisteDansRECH) {
  const struct {
    const char* typed;
    const char* canonical;
    LONG want;
  } cases[] = {
      {"chevaux|/", "cheval|/", 1}, {" |/", " |/", 0}, {"chat|/", "", 0},
      {"", "xyz| |/Paris|/", 1},    {"", "", 0},
  };
  for (const auto& c : cases) {
    LONG exists = -1;
    EXPECT_EQ(ExisteDansRECH(manager_, Bstr(c.typed).get(), Bstr(c.canonical).get(), &exists),
              S_OK);
    EXPECT_EQ(exists, c.want) << c.typed << " + " << c.canonical;
  }
  EXPECT_TRUE(messages_.empty());

  Use("FLECHIE.CAT");
  LONG exists = -1;
  EXPECT_EQ(ExisteDansRECH(manager_, Bstr("cheval|/").get(), Bstr("").get(), &exists), S_OK);
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(messages_, List{"PbInit Index RECH"});
}

TEST_P(SearchTest, KeywordSearchOfTypedRequests) {
  const struct {
    const char* request;
    List want;
  } cases[] = {
      // accents and case: unaccented letters answer accented entries
      {"etat", {"40", "41", "42"}},
      {"ETAT", {"40", "41", "42"}},
      {"État", {"40", "41"}},
      {"l'état", {"40", "41"}},
      // stop words and elisions do not count as words
      {"l'arc de triomphe", {"20"}},
      {"arc triomphe", {"20"}},
      // operators
      {"chat et chien", {"32"}},
      {"chat ou chien", {"30", "31", "32", "32"}},
      {"chat sauf chien", {"30"}},
      {"chat -chien", {"30"}},
      {"chat près de chien", {"32"}},  // near is searched as and
      {"chat \"et\" chien", {}},
      {"\"et\"", {"70"}},
      // canonical forms of one word join the pivot's set
      {"chevaux", {"10", "11"}},
      {"chats", {"30", "32"}},
      // numbers also search VALEUR
      {"1789", {"50", "51", "52"}},
      {"révolution 1789", {"50"}},
      {"en 1789 ou 1850", {"50", "51", "52", "53"}},
      {"inconnu", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Search(c.request), c.want) << c.request;
  EXPECT_TRUE(messages_.empty());
}

TEST_P(SearchTest, RelevanceMarkers) {
  // The pivot's own senses carry no marker; the forms of the single word
  // carry "canonical form".
  EXPECT_EQ(Search("chevaux", 0, true), (List{"10:f", "11:"}));
  // Words of an and-request carry "one word".
  EXPECT_EQ(Search("chat chien", 0, true), (List{"32:m"}));
  // An or-request leaves the word sets unmarked; forms of a word carry both.
  EXPECT_EQ(Search("chevaux ou chats", 0, true), (List{"10:fm", "11:", "30:fm", "32:fm"}));
}

TEST_P(SearchTest, WorldFilter) {
  EXPECT_EQ(Search("Paris", 0), (List{"60", "61"}));
  EXPECT_EQ(Search("Paris", 1), (List{"60"}));
  EXPECT_EQ(Search("Paris", 2), (List{"61"}));
  EXPECT_EQ(Search("Paris", 3), (List{"60", "61"}));
  EXPECT_EQ(Search("Paris", 4), (List{}));
}

TEST_P(SearchTest, KeywordSearchOfHostStrings) {
  // One word different from the pivot: the pivot and the word; its forms
  // are not searched.
  EXPECT_EQ(MotCle({"le cheval", "cheval/", "\x01", "", "chevalin|/"}, 0, true), (List{"10:m"}));
  // Near (code 6) is "and": with a zero distance a proximity test would
  // find nothing, since the two senses of content 32 are different articles.
  EXPECT_EQ(MotCle({"chat chien", "chat/chien/", "\x01\x01", "\x07", ""}), (List{"32"}));
  // A word equal to the pivot among several words is paired with the
  // pivot's set: "chat" and "chien" give 32, and the pivot's own senses
  // (30, 32) join the answer.
  EXPECT_EQ(MotCle({"chat", "chat/chien/", "\x01\x01", "\x04", ""}), (List{"30", "32"}));
  // A word whose forms are all " " takes part in the form fold with its
  // own set: here "chat" and a form of "chien" that is "chat".
  EXPECT_EQ(MotCle({"chat chien", "chat/chien/", "\x01\x01", "\x04", " |/chat|/"}),
            (List{"30", "32"}));
  // Missing form groups: the words stand for themselves.
  EXPECT_EQ(MotCle({"chevaux ou chats", "chevaux/chats/", "\x01\x01", "\x05", "cheval|/"}),
            (List{"10", "11"}));
}

TEST_P(SearchTest, EmptyPivotOrMissingIndexGivesAnEmptyList) {
  Use("DOES-NOT-EXIST.CAT");
  EXPECT_EQ(MotCle({"", "chat/", "\x01", "", " |/"}), List{});
  EXPECT_EQ(MotCle({"chat", "chat/", "\x01", "", " |/"}), List{});
  EXPECT_TRUE(messages_.empty());
  Use("FULL.CAT");
  EXPECT_EQ(MotCle({"", "chat/", "\x01", "", " |/"}), List{});
}

TEST_P(SearchTest, Labels) {
  auto label = [&](LONG titre, LONG idl, LONG base) {
    Bstr out;
    EXPECT_EQ(SearchLibelle(manager_, titre, idl, base, out.out()), S_OK);
    return U(out.ansi());
  };
  EXPECT_EQ(label(0, 10, 1), "Cheval");
  EXPECT_EQ(label(1, 10, 1), "Le cheval");
  EXPECT_EQ(label(2, 10, 1), "Le cheval");
  EXPECT_EQ(label(0, 20, 1), "Arc de triomphe");
  EXPECT_EQ(label(0, 10, 2), "");
  EXPECT_EQ(label(1, 20, 1), "");

  auto list = [&](const char* idls, const char* contents, const std::string& bases, LONG n) {
    Bstr out;
    EXPECT_EQ(SearchListeLibelle(manager_, Bstr(idls).get(), Bstr(contents).get(),
                                 Bstr(bases).get(), n, out.out()),
              S_OK);
    return U(out.ansi());
  };
  EXPECT_EQ(list("10|21|99|20|", "10|20|99|20|", "\x02\x02\x02\x02", 4),
            "Cheval|7|Arc de l'Étoile|2|pas de Libellé|0|Arc de triomphe|1|");
  EXPECT_EQ(list("10|", "10|", "\x02", 0), "");
  EXPECT_EQ(list("10|21|", "10|20|", "\x02\x02", 9), "Cheval|7|Arc de l'Étoile|2|")
      << "never past the lists";
  EXPECT_TRUE(messages_.empty());

  Use("EMPTY.CAT");
  EXPECT_EQ(label(0, 10, 1), "");
  EXPECT_TRUE(messages_.empty());
  Bstr out;
  EXPECT_EQ(SearchListeLibelle(manager_, Bstr("10|").get(), Bstr("10|").get(), Bstr("\x02").get(),
                               1, out.out()),
            S_OK);
  EXPECT_EQ(out.get(), nullptr);
  EXPECT_EQ(messages_, List{"PbInit Index IDL"});
}

// The figure is the memory in use at the start of the lookup plus the pages
// it brought into memory.
TEST_P(SearchTest, LabelLookupsResetTheMemoryFigure) {
  manager_.maxMemoryOperation = -1;
  int32_t before = manager_.GetUsedMemory();
  Bstr out;
  SearchLibelle(manager_, 0, 10, 1, out.out());
  EXPECT_GT(manager_.maxMemoryOperation, before) << "a page was expanded";
  SearchLibelle(manager_, 0, 10, 1, out.out());  // the page's record table is built now
  int32_t kept = manager_.GetUsedMemory();
  SearchLibelle(manager_, 0, 10, 1, out.out());
  EXPECT_GE(manager_.maxMemoryOperation, kept);
  if (GetParam() == qx::engine::Catalogue::kDefaultCacheBytes) {
    EXPECT_EQ(manager_.maxMemoryOperation, kept) << "served from the cache: nothing new";
  }
}

// The index manager object answers through these functions.
TEST_P(SearchTest, ReachableThroughTheManagerObject) {
  ComPtr<IQXIndexManager3> object;
  ASSERT_EQ(CoCreateInstance(CLSID_QXIndexManager3, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IQXIndexManager3, object.PutVoid()),
            S_OK);
  Bstr request(W("l'arc de triomphe")), p, w, v, o, f;
  EXPECT_EQ(object->AnalyseChaineRecherche(request.get(), p.out(), w.out(), v.out(), o.out(),
                                           f.out()),
            S_OK);
  EXPECT_EQ(p.ansi(), "arc de triomphe");
  EXPECT_EQ(w.ansi(), "arc/triomphe/");
  EXPECT_EQ(o.ansi(), "\x04");
  ComPtr<IQXResult3> list;
  EXPECT_EQ(object->RechercheMotCle(p.get(), w.get(), f.get(), v.get(), o.get(), 0, list.Put()),
            S_FALSE);
  ASSERT_TRUE(list);
  LONG n = -1;
  list->GetCount(&n);
  EXPECT_EQ(n, 0) << "no catalogue loaded";
}

INSTANTIATE_TEST_SUITE_P(Cache, SearchTest,
                         ::testing::Values(qx::engine::Catalogue::kDefaultCacheBytes, size_t(0),
                                           size_t(3000)),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                           return i.param == 0 ? std::string("Off")
                                  : i.param < 10000 ? std::string("FewPages")
                                                    : std::string("Default");
                         });

}  // namespace
}  // namespace qx::search
