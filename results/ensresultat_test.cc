// The result-set algebra. Most cases use a small info type of the test's
// own whose comparisons are set field by field, so each row of an
// algorithm can be reached directly; the last group runs the compiled
// instances over the record library's real info types.
#include "results/ensresultat.h"

#include "records/records.h"
#include "results/ensresultat_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Set order (content, idl). EstMeilleur: the lower rank is better.
// CompareLibelle: sign of lib - other.lib. The tag only names the copy.
struct Fake {
  int content = 0;
  int idl = 0;
  int rank = 0;
  int lib = 0;
  bool locution = false;
  BYTE monde = 1;
  char tag = '?';

  bool operator<(const Fake& b) const { return std::tie(content, idl) < std::tie(b.content, b.idl); }
  bool operator>(const Fake& b) const { return b < *this; }
  bool operator<=(const Fake& b) const { return !(b < *this); }
  int CompareIDContent(const Fake& b) const { return content < b.content ? 1 : content > b.content ? -1 : 0; }
  int CompareIDL(const Fake& b) const { return idl < b.idl ? 1 : idl > b.idl ? -1 : 0; }
  int EstMeilleur(const Fake& b) const { return rank < b.rank ? 1 : rank > b.rank ? -1 : 0; }
  short CompareLibelle(const Fake& b) const { return lib > b.lib ? 1 : lib < b.lib ? -1 : 0; }
  bool EstLocution() const { return locution; }
  bool CompareMonde(BYTE w) const { return w == 0 || (monde & w) != 0; }
  bool EstPresDe(const Fake& b, const med& d) const {
    return content == b.content && std::abs(idl - b.idl) <= static_cast<int32_t>(d);
  }
  void GetQXResult(bool flag, std::string* out) const {
    *out = std::string(1, tag) + "|" + std::to_string(idl) + "|" + std::to_string(content) + "|" + (flag ? "1" : "0");
  }
  void GetQXResultFT(BYTE n, std::string* out) const { *out = std::string(1, tag) + "|" + std::to_string(n); }
};

struct E {  // one element of a test set
  int content;
  int idl;
  BYTE flag;
  char tag;
  int rank = 0;
  int lib = 0;
  bool locution = false;
};

using Set = CQXEnsResultat<Fake>;

std::unique_ptr<Set> Make(const std::vector<E>& elts) {
  auto s = std::make_unique<Set>();
  for (const E& e : elts) {
    Fake f;
    f.content = e.content;
    f.idl = e.idl;
    f.rank = e.rank;
    f.lib = e.lib;
    f.locution = e.locution;
    f.tag = e.tag;
    s->Ajoute(f, e.flag);
  }
  return s;
}

// "tag:flag" per element, space separated: what a case expects.
std::string Show(const Set& s) {
  std::string r;
  for (size_t i = 0; i < s.GetSize(); ++i) {
    if (i) r += ' ';
    r += s.GetAt(i).tag;
    r += ':' + std::to_string(s.GetFlag(i));
  }
  return r;
}

struct PairCase {
  const char* name;
  std::vector<E> a, b;
  std::string expected;
};

void RunPairCases(const std::vector<PairCase>& cases,
                  std::unique_ptr<Set> (*op)(const Set&, const Set&)) {
  for (const PairCase& c : cases) {
    auto a = Make(c.a), b = Make(c.b);
    const std::string beforeA = Show(*a), beforeB = Show(*b);
    EXPECT_EQ(Show(*op(*a, *b)), c.expected) << c.name;
    EXPECT_EQ(Show(*a), beforeA) << c.name << ": input A changed";
    EXPECT_EQ(Show(*b), beforeB) << c.name << ": input B changed";
  }
}

TEST(EnsResultatPairwise, Ou) {
  RunPairCases(
      {
          {"flags 0 and 1 keep B's copy", {{5, 1, 0, 'a'}}, {{5, 1, 1, 'b'}}, "b:1"},
          {"flags 1 and 0 keep A's copy", {{5, 1, 1, 'a'}}, {{5, 1, 0, 'b'}}, "a:1"},
          {"equal flags keep A's copy", {{5, 1, 1, 'a'}}, {{5, 1, 1, 'b'}}, "a:1"},
          {"interleaved, then the rests",
           {{1, 1, 1, 'a'}, {3, 1, 0, 'c'}, {7, 1, 1, 'g'}},
           {{2, 1, 1, 'b'}, {3, 2, 1, 'd'}, {8, 1, 0, 'h'}, {9, 1, 1, 'i'}},
           "a:1 b:1 c:0 d:1 g:1 h:0 i:1"},
          {"empty A", {}, {{1, 1, 2, 'x'}}, "x:2"},
          {"empty B", {{1, 1, 2, 'x'}}, {}, "x:2"},
      },
      &Ou<Fake>);
}

TEST(EnsResultatPairwise, Et) {
  RunPairCases(
      {
          {"empty A gives empty", {}, {{1, 1, 1, 'b'}}, ""},
          {"empty B gives empty", {{1, 1, 1, 'a'}}, {}, ""},
          {"same content, equal flags, other article: flag 0", {{5, 1, 1, 'a'}}, {{5, 2, 1, 'b'}}, "a:0"},
          {"same content, same article: flag 1", {{5, 1, 1, 'a'}}, {{5, 1, 1, 'b'}}, "a:1"},
          {"different flags: flag 0 even for the same article", {{5, 1, 1, 'a'}}, {{5, 1, 0, 'b'}}, "a:0"},
          {"B better: B's copy", {{5, 1, 1, 'a', 2}}, {{5, 1, 1, 'b', 1}}, "b:1"},
          // A's element (worse) pairs with each better element of B's run.
          {"one A element pairs with several of B",
           {{5, 9, 1, 'a', 5}},
           {{5, 1, 1, 'b', 1}, {5, 2, 1, 'c', 1}, {6, 1, 1, 'z'}},
           "b:0 c:0"},
          // A better: i advances, the next A element meets the same B element.
          {"several A elements pair with one of B",
           {{5, 1, 1, 'a', 1}, {5, 2, 1, 'c', 1}},
           {{5, 9, 1, 'b', 5}},
           "a:0 c:0"},
          // Equal merit: the lower flag side advances.
          {"equal merit, fa < fb: A advances",
           {{5, 1, 0, 'a'}, {5, 2, 0, 'c'}},
           {{5, 3, 1, 'b'}},
           "a:0 c:0"},
          {"equal merit, fa > fb: B advances",
           {{5, 1, 1, 'a'}},
           {{5, 2, 0, 'b'}, {5, 3, 0, 'c'}},
           "a:0 a:0"},
          {"skips unmatched contents on both sides",
           {{1, 1, 1, 'a'}, {4, 1, 1, 'd'}, {9, 1, 1, 'i'}},
           {{2, 1, 1, 'b'}, {4, 1, 1, 'e'}, {8, 1, 1, 'h'}},
           "d:1"},
      },
      &Et<Fake>);
}

TEST(EnsResultatPairwise, Sauf) {
  RunPairCases(
      {
          {"empty A gives empty", {}, {{1, 1, 1, 'b'}}, ""},
          {"empty B copies A with its flags", {{1, 1, 0, 'a'}, {2, 1, 3, 'b'}}, {}, "a:0 b:3"},
          {"drops every A element of a content in B",
           {{1, 1, 1, 'a'}, {2, 1, 1, 'b'}, {2, 2, 0, 'c'}, {3, 1, 1, 'd'}, {5, 1, 1, 'e'}},
           {{2, 7, 1, 'x'}, {4, 1, 1, 'y'}},
           "a:1 d:1 e:1"},
      },
      &Sauf<Fake>);
}

TEST(EnsResultatPairwise, EtAbs) {
  RunPairCases(
      {
          {"empty A", {}, {{1, 1, 1, 'b'}}, ""},
          {"content and article match: A's copy, flag 1", {{5, 1, 0, 'a'}}, {{5, 1, 0, 'b'}}, "a:1"},
          {"content matches, article does not", {{5, 1, 1, 'a'}}, {{5, 2, 1, 'b'}}, ""},
          {"walks article runs inside a content",
           {{5, 1, 0, 'a'}, {5, 3, 0, 'c'}, {6, 1, 0, 'f'}},
           {{5, 2, 0, 'x'}, {5, 3, 0, 'y'}, {7, 1, 0, 'z'}},
           "c:1"},
      },
      &EtAbs<Fake>);
}

TEST(EnsResultatPairwise, CumulAppendsCopiesToB) {
  auto a = Make({{3, 1, 0, 'c'}, {4, 1, 2, 'd'}});
  auto b = Make({{1, 1, 1, 'a'}});
  Cumul(*a, *b);
  EXPECT_EQ(Show(*b), "a:1 c:0 d:2");
  EXPECT_EQ(Show(*a), "c:0 d:2");
  EXPECT_NE(&a->GetAt(0), &b->GetAt(1));  // a copy, not the same object
  Cumul(*b, *b);  // appending a set to itself doubles it
  EXPECT_EQ(Show(*b), "a:1 c:0 d:2 a:1 c:0 d:2");
}

TEST(EnsResultatContainer, PremierDernierVide) {
  Set s;
  EXPECT_EQ(s.Premier(), nullptr);
  EXPECT_EQ(s.Dernier(), nullptr);
  auto filled = Make({{1, 1, 1, 'a'}, {2, 1, 1, 'b'}});
  EXPECT_EQ(filled->Premier()->tag, 'a');
  EXPECT_EQ(filled->Dernier()->tag, 'b');
  filled->Vide();
  EXPECT_EQ(filled->GetSize(), 0u);
  EXPECT_EQ(filled->Premier(), nullptr);
}

// ---- Affine -------------------------------------------------------------------

TEST(EnsResultatAffine, TableRows) {
  // r is the first element (tag r), i the second, both of content 5.
  // rank: lower is better (EstMeilleur); lib: CompareLibelle(i, r) sign.
  struct Case {
    const char* name;
    std::vector<E> elts;
    std::string expected;
  } cases[] = {
      {"f0 rf0, i better: i replaces r", {{5, 1, 0, 'r', 2}, {5, 2, 0, 'i', 1}}, "i:0"},
      {"f0 rf0, i not better: i goes", {{5, 1, 0, 'r', 1}, {5, 2, 0, 'i', 1}}, "r:0"},
      {"f0 rf1: i goes", {{5, 1, 1, 'r', 9}, {5, 2, 0, 'i', 0}}, "r:1"},
      {"f1 rf0: i replaces r", {{5, 1, 0, 'r', 0}, {5, 2, 1, 'i', 9}}, "i:1"},
      {"f1 rf1 same article, i better", {{5, 1, 1, 'r', 2}, {5, 1, 1, 'i', 1}}, "i:1"},
      {"f1 rf1 same article, i worse", {{5, 1, 1, 'r', 1}, {5, 1, 1, 'i', 2}}, "r:1"},
      {"f1 rf1 other article, libelle 1: i goes", {{5, 1, 1, 'r', 0, 0}, {5, 2, 1, 'i', 0, 1}}, "r:1"},
      {"f1 rf1 other article, libelle -1: i replaces r", {{5, 1, 1, 'r', 0, 1}, {5, 2, 1, 'i', 0, 0}}, "i:1"},
      {"f1 rf1 other article, libelle 0: both stay",
       {{5, 1, 1, 'r', 0, 0}, {5, 2, 1, 'i', 0, 0}, {5, 3, 1, 'j', 0, 1}},
       "r:1 i:1"},  // j compares with i (the new r): libelle 1, j goes
      {"f1 rf2: i goes", {{5, 1, 2, 'r'}, {5, 2, 1, 'i'}}, "r:2"},
      {"f2 rf0: i goes", {{5, 1, 0, 'r'}, {5, 2, 2, 'i'}}, "r:0"},
      {"different contents are all kept", {{5, 1, 1, 'a'}, {6, 1, 0, 'b'}, {7, 1, 2, 'c'}}, "a:1 b:0 c:2"},
      {"leading locutions with flag 0 go",
       {{1, 1, 0, 'x', 0, 0, true}, {2, 1, 0, 'y', 0, 0, true}, {3, 1, 0, 'a'}},
       "a:0"},
      {"all locutions with flag 0: empty", {{1, 1, 0, 'x', 0, 0, true}, {2, 1, 0, 'y', 0, 0, true}}, ""},
      {"locution with flag 0 later goes", {{1, 1, 1, 'a'}, {2, 1, 0, 'x', 0, 0, true}, {3, 1, 1, 'b'}}, "a:1 b:1"},
      // A flagged locution of another content stays without becoming the
      // reference; an element of r's content after it still meets r, and
      // removing r leaves the locution in place.
      {"kept locution does not become the reference",
       {{5, 1, 0, 'r'}, {6, 1, 1, 'L', 0, 0, true}, {5, 2, 1, 'i'}},
       "L:1 i:1"},
      {"chain of replacements keeps one per content",
       {{5, 1, 0, 'a', 3}, {5, 2, 0, 'b', 2}, {5, 3, 0, 'c', 1}, {6, 1, 0, 'd'}},
       "c:0 d:0"},
  };
  for (const Case& c : cases) {
    auto s = Make(c.elts);
    s->Affine();
    EXPECT_EQ(Show(*s), c.expected) << c.name;
  }
}

TEST(EnsResultatAffine, EmptySetStaysEmpty) {
  Set s;
  s.Affine();
  EXPECT_TRUE(s.EstVide());
}

// ---- Pruning passes --------------------------------------------------------------

TEST(EnsResultatPruning, FiltreMondeKeepsOrder) {
  auto s = std::make_unique<Set>();
  const BYTE mondes[] = {1, 2, 3, 4, 6};
  char tag = 'a';
  for (BYTE m : mondes) {
    Fake f;
    f.content = tag;
    f.monde = m;
    f.tag = tag++;
    s->Ajoute(f, 1);
  }
  s->FiltreMonde(2);
  EXPECT_EQ(Show(*s), "b:1 c:1 e:1");
  s->FiltreMonde(0);  // world 0 keeps everything
  EXPECT_EQ(Show(*s), "b:1 c:1 e:1");
}

TEST(EnsResultatPruning, SupprimeDoublonsIDLComparesWithTheKeptElement) {
  auto s = Make({{1, 7, 1, 'a'}, {2, 7, 0, 'b'}, {3, 8, 1, 'c'}, {4, 8, 1, 'd'}, {5, 7, 1, 'e'}});
  s->SupprimeDoublonsIDL();
  EXPECT_EQ(Show(*s), "a:1 c:1 e:1");
}

TEST(EnsResultatPruning, CompteOccurrencesCountsRuns) {
  auto s = Make({{1, 1, 0, 'a'}, {1, 2, 0, 'x'}, {1, 3, 0, 'x'}, {2, 1, 0, 'b'}, {3, 1, 7, 'c'}, {3, 2, 0, 'x'}});
  s->CompteOccurrences();
  EXPECT_EQ(Show(*s), "a:3 b:1 c:2");

  std::vector<E> many;
  for (int i = 0; i < 300; ++i) many.push_back({9, i, 1, i == 0 ? 'r' : 'x'});
  auto big = Make(many);
  big->CompteOccurrences();
  EXPECT_EQ(Show(*big), "r:255");
}

TEST(EnsResultatFormat, FormatePassesFlagOrCount) {
  auto s = Make({{1, 1, 0, 'a'}, {2, 1, 3, 'b'}});
  std::vector<std::string> out{"kept"};
  s->FormateResultats(&out);
  EXPECT_EQ(out, (std::vector<std::string>{"kept", "a|1|1|0", "b|1|2|1"}));
  out.clear();
  s->FormateResultatsFT(&out);
  EXPECT_EQ(out, (std::vector<std::string>{"a|0", "b|3"}));
}

// ---- Cursor helpers --------------------------------------------------------------

TEST(EnsResultatCursors, ValidePosition) {
  auto full = Make({{1, 1, 1, 'a'}});
  Set empty;
  struct Case {
    std::vector<bool> filled;  // per set: non-empty?
    LONG a, b, wantA, wantB;
  } cases[] = {
      {{true, true}, 0, 0, 0, 1},           // a = b: b moves on
      {{true, true}, 0, 1, 0, 1},           // nothing to do
      {{false, true, true}, 0, 1, 1, 2},    // a empty -> 1 = b -> b 2
      {{true, false, false}, 0, 1, 0, 2},   // b skips one empty set only
      {{true, true}, 2, 2, 2, 3},           // a = b = n: b still moves
      {{false, false}, 0, 2, 1, 2},         // b = n is never moved by emptiness
  };
  for (const Case& c : cases) {
    CQXListeEns<Fake> sets;
    for (bool f : c.filled) sets.push_back(f ? full.get() : &empty);
    LONG a = c.a, b = c.b;
    ValidePosition(sets, a, b);
    EXPECT_EQ(a, c.wantA) << "from " << c.a << "," << c.b;
    EXPECT_EQ(b, c.wantB) << "from " << c.a << "," << c.b;
  }
}

TEST(EnsResultatCursors, ContinueTraitement) {
  auto two = Make({{1, 1, 1, 'a'}, {2, 1, 1, 'b'}});
  Set empty;
  struct Case {
    int nsets;
    std::vector<uint32_t> cursors;
    bool want;
  } cases[] = {
      {0, {}, false},
      {1, {0}, false},
      {2, {0, 0}, true},
      {2, {2, 0}, false},  // one exhausted
      {2, {2, 2}, false},
      {3, {1, 2, 0}, true},
      {3, {2, 2, 1}, false},
  };
  for (const Case& c : cases) {
    CQXListeEns<Fake> sets(static_cast<size_t>(c.nsets), two.get());
    EXPECT_EQ(ContinueTraitement(sets, c.cursors), c.want) << c.nsets << " sets";
  }
  CQXListeEns<Fake> withEmpty{two.get(), &empty};  // an empty set counts as exhausted
  EXPECT_FALSE(ContinueTraitement(withEmpty, {0, 0}));
}

// ---- n-way operations ------------------------------------------------------------

TEST(EnsResultatMulti, OuMultiEnsembleCases) {
  struct Case {
    const char* name;
    std::vector<std::vector<E>> sets;
    std::string expected;
  } cases[] = {
      {"no set", {}, ""},
      {"only empty sets", {{}, {}, {}}, ""},
      {"one set is copied", {{{1, 1, 1, 'a'}, {2, 1, 0, 'b'}}}, "a:1 b:0"},
      // Set 2 holds the selection when the pair meets: its copy survives.
      {"duplicate in sets 0 and 2, same flag: one copy",
       {{{5, 1, 1, 'a'}}, {{3, 1, 1, 'b'}}, {{5, 1, 1, 'c'}}},
       "b:1 c:1"},
      {"duplicate with flags 1 and 0: both, flag 1 first",
       {{{5, 1, 1, 'a'}}, {{3, 1, 1, 'b'}}, {{5, 1, 0, 'c'}}},
       "b:1 a:1 c:0"},
      {"duplicate with flags 0 and 1: both, flag 1 first",
       {{{5, 1, 0, 'a'}}, {}, {{5, 1, 1, 'c'}}},
       "c:1 a:0"},
      {"interleaved with empty sets between",
       {{}, {{1, 1, 1, 'a'}, {4, 1, 1, 'd'}}, {}, {{2, 1, 1, 'b'}, {3, 1, 1, 'c'}}, {}},
       "a:1 b:1 c:1 d:1"},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<Set>> owned;
    CQXListeEns<Fake> list;
    for (const auto& elts : c.sets) {
      owned.push_back(Make(elts));
      list.push_back(owned.back().get());
    }
    EXPECT_EQ(Show(*OuMultiEnsemble(list)), c.expected) << c.name;
  }
  CQXListeEns<Fake> withNull{nullptr};  // a null entry reads as an empty set
  EXPECT_TRUE(OuMultiEnsemble(withNull)->EstVide());
}

// Against a reference over random inputs: sets in order without internal
// duplicates give the ordered union where each (element, flag) pair
// appears once, the greater flag first among equal elements.
TEST(EnsResultatMulti, OuMultiEnsembleMatchesReference) {
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    const int n = 1 + static_cast<int>(rng() % 6);
    std::vector<std::unique_ptr<Set>> owned;
    CQXListeEns<Fake> list;
    std::vector<std::tuple<int, int>> expected;  // (content, -flag)
    for (int s = 0; s < n; ++s) {
      std::vector<std::tuple<int, int>> mine;
      const int m = static_cast<int>(rng() % 6);
      for (int k = 0; k < m; ++k) mine.emplace_back(static_cast<int>(rng() % 8), -static_cast<int>(rng() % 3));
      std::sort(mine.begin(), mine.end());
      mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
      std::vector<E> elts;
      for (auto [content, negFlag] : mine) elts.push_back({content, 0, static_cast<BYTE>(-negFlag), 'x'});
      owned.push_back(Make(elts));
      list.push_back(owned.back().get());
      expected.insert(expected.end(), mine.begin(), mine.end());
    }
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());

    auto r = OuMultiEnsemble(list);
    std::vector<std::tuple<int, int>> got;
    for (size_t i = 0; i < r->GetSize(); ++i) got.emplace_back(r->GetAt(i).content, -r->GetFlag(i));
    ASSERT_EQ(got, expected) << "round " << round;
  }
}

// The n-way union exactly as its selection passes go, cursor by cursor:
// every set is met for every element output (O(N k)). The reference of
// OuMultiEnsemble.
std::unique_ptr<Set> OuMultiEnsembleLiteral(const CQXListeEns<Fake>& sets) {
  auto r = std::make_unique<Set>();
  const LONG n = static_cast<LONG>(sets.size());
  auto size = [&](LONG i) -> size_t { return i >= 0 && i < n && sets[i] ? sets[i]->GetSize() : 0; };
  size_t total = 0;
  for (LONG i = 0; i < n; ++i) total += size(i);
  if (total == 0) return r;
  std::vector<uint32_t> c(sets.size(), 0);
  LONG a = 0, b = 1;
  ValidePosition(sets, a, b);
  do {
    while (a < n && b < n) {
      if (c[a] >= size(a)) {
        ++a;
      } else if (c[b] >= size(b)) {
        ++b;
      } else {
        const Fake& x = sets[a]->GetAt(c[a]);
        const Fake& y = sets[b]->GetAt(c[b]);
        const BYTE fx = sets[a]->GetFlag(c[a]), fy = sets[b]->GetFlag(c[b]);
        if (x < y) {
          ++b;
        } else if (x > y) {
          a = b;
          ++b;
        } else if (fx > fy) {
          ++b;
        } else if (fx < fy) {
          a = b;
          ++b;
        } else {
          ++c[b];
          ++b;
        }
      }
      ValidePosition(sets, a, b);
    }
    if (a == n) {
      a = b;
      b = 0;
    } else if (c[a] < size(a)) {
      r->Ajoute(sets[a]->GetAt(c[a]), sets[a]->GetFlag(c[a]));
      ++c[a];
      b = 0;
    }
    ValidePosition(sets, a, b);
  } while (ContinueTraitement(sets, c));
  for (LONG i = 0; i < n; ++i)
    for (size_t k = c[i]; k < size(i); ++k) r->Ajoute(sets[i]->GetAt(k), sets[i]->GetFlag(k));
  return r;
}

// Random sets over few elements, so that sets share elements often: each
// set in set order (or, with `shuffled`, in any order), elements repeated
// inside a set too, flags 0 to 2, every element tagged with its own letter
// so that the copy that survives shows.
struct RandomSets {
  std::vector<std::unique_ptr<Set>> owned;
  CQXListeEns<Fake> list;

  RandomSets(std::mt19937& rng, int maxSets, int maxSize, int values, bool shuffled) {
    const int n = static_cast<int>(rng() % static_cast<unsigned>(maxSets + 1));
    char tag = 'A';
    for (int s = 0; s < n; ++s) {
      std::vector<E> elts;
      const int m = static_cast<int>(rng() % static_cast<unsigned>(maxSize + 1));
      for (int k = 0; k < m; ++k)
        elts.push_back({static_cast<int>(rng() % static_cast<unsigned>(values)), 0,
                        static_cast<BYTE>(rng() % 3), '?'});
      if (!shuffled)
        std::sort(elts.begin(), elts.end(), [](const E& x, const E& y) { return x.content < y.content; });
      for (E& e : elts) {
        e.tag = tag;
        tag = tag == 'z' ? 'A' : tag == 'Z' ? 'a' : static_cast<char>(tag + 1);
      }
      owned.push_back(rng() % 8 == 0 && elts.empty() ? nullptr : Make(elts));
      list.push_back(owned.back().get());
    }
  }
};

// The heap version against the literal steps: the same elements, the same
// copies (tags) and flags, in the same order, whether the sets share
// elements or not, hold duplicates or not, are in order or not.
TEST(EnsResultatMulti, OuMultiEnsembleMatchesTheLiteralSteps) {
  std::mt19937 rng(7);
  struct Shape {
    int maxSets, maxSize, values;
    bool shuffled;
  } shapes[] = {{3, 4, 4, false}, {6, 6, 8, false}, {12, 5, 40, false}, {20, 3, 6, false},
                {5, 6, 5, true}, {40, 4, 400, false}};
  for (const Shape& sh : shapes)
    for (int round = 0; round < 1500; ++round) {
      RandomSets r(rng, sh.maxSets, sh.maxSize, sh.values, sh.shuffled);
      auto expected = OuMultiEnsembleLiteral(r.list);
      auto got = OuMultiEnsemble(r.list);
      ASSERT_EQ(Show(*got), Show(*expected)) << "sets " << r.list.size() << ", values " << sh.values
                                             << ", round " << round;
    }
}

// The fold of Ou in one merge against the pairwise fold, both ways round.
TEST(EnsResultatMulti, OuSuccessifsIsTheFoldOfOu) {
  std::mt19937 rng(11);
  for (int round = 0; round < 6000; ++round) {
    RandomSets r(rng, 7, 6, 1 + round % 9, false);
    auto left = std::make_unique<Set>();
    auto right = std::make_unique<Set>();
    for (Set* s : r.list) {
      const Set empty;
      const Set& x = s ? *s : empty;
      left = Ou(*left, x);
      right = Ou(x, *right);
    }
    ASSERT_EQ(Show(*OuSuccessifs(r.list, false)), Show(*left)) << "round " << round;
    ASSERT_EQ(Show(*OuSuccessifs(r.list, true)), Show(*right)) << "round " << round;
  }
  // In the fold over the operators, a run of "or" is that fold too.
  for (int round = 0; round < 2000; ++round) {
    RandomSets r(rng, 6, 5, 6, false);
    std::vector<WORD> ops;
    for (size_t i = 1; i < r.list.size(); ++i) ops.push_back(rng() % 3 == 0 ? 5 : 4);
    const Set empty;
    auto at = [&](size_t i) -> const Set& { return r.list[i] ? *r.list[i] : empty; };
    std::unique_ptr<Set> expected;
    for (size_t i = 1; i < r.list.size(); ++i) {
      const Set& acc = expected ? *expected : at(0);
      expected = ops[i - 1] == 4 ? Ou(acc, at(i)) : Sauf(acc, at(i));
    }
    if (r.list.size() < 2) continue;
    ASSERT_EQ(Show(*OperationLogiqueMultiEnsemble(r.list, ops, 0)), Show(*expected)) << round;
  }
}

TEST(EnsResultatMulti, EtMultiEnsembleOwnership) {
  auto a = Make({{1, 1, 1, 'a'}, {2, 1, 1, 'b'}, {3, 1, 1, 'c'}});
  auto b = Make({{2, 1, 1, 'x'}, {3, 1, 1, 'y'}});
  auto c = Make({{3, 1, 1, 'z'}});

  auto none = EtMultiEnsemble(CQXListeEns<Fake>{});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none.owns());
  EXPECT_TRUE(none->EstVide());

  auto one = EtMultiEnsemble(CQXListeEns<Fake>{a.get()});
  EXPECT_EQ(one.get(), a.get());  // the set itself
  EXPECT_FALSE(one.owns());
  EXPECT_EQ(one.release(), nullptr);

  auto three = EtMultiEnsemble(CQXListeEns<Fake>{a.get(), b.get(), c.get()});
  EXPECT_TRUE(three.owns());
  EXPECT_EQ(Show(*three), "c:1");
  EXPECT_EQ(Show(*a), "a:1 b:1 c:1");
}

TEST(EnsResultatMulti, OperationLogique) {
  auto a = Make({{1, 1, 1, 'a'}, {3, 1, 1, 'c'}});
  auto b = Make({{2, 1, 1, 'b'}, {4, 1, 1, 'd'}});
  auto c = Make({{3, 5, 1, 'x'}});
  CQXListeEns<Fake> abc{a.get(), b.get(), c.get()};

  // [Ou, Sauf]: Sauf(Ou(A, B), C).
  auto r = OperationLogiqueMultiEnsemble(abc, {4, 5}, 0);
  EXPECT_TRUE(r.owns());
  EXPECT_EQ(Show(*r), Show(*Sauf(*Ou(*a, *b), *c)));
  EXPECT_EQ(Show(*r), "a:1 b:1 d:1");

  struct Case {
    std::vector<WORD> ops;
    std::string expected;
  } cases[] = {
      {{3, 4}, "x:1"},            // Ou(Et(A, B) = {}, C)
      {{5, 3}, "c:0"},            // Et(Sauf(A, B) = A, C): same content, other article
      {{9, 4}, "a:1 c:1 x:1"},    // unknown code: no operation, then Ou with C
      {{4}, "a:1 b:1 c:1 d:1"},   // missing second code: no operation
  };
  for (const Case& k : cases) EXPECT_EQ(Show(*OperationLogiqueMultiEnsemble(abc, k.ops, 0)), k.expected);

  auto single = OperationLogiqueMultiEnsemble(CQXListeEns<Fake>{a.get()}, {}, 0);
  EXPECT_EQ(single.get(), a.get());
  EXPECT_FALSE(single.owns());
  auto noop = OperationLogiqueMultiEnsemble(CQXListeEns<Fake>{a.get(), b.get()}, {0}, 0);
  EXPECT_EQ(noop.get(), a.get());  // no operator made a new set
  EXPECT_FALSE(noop.owns());
  EXPECT_TRUE(OperationLogiqueMultiEnsemble(CQXListeEns<Fake>{}, {}, 0)->EstVide());
}

TEST(EnsResultatMulti, PresDe) {
  // idl doubles as the word position in the test type.
  auto a = Make({{1, 10, 1, 'a'}, {2, 50, 1, 'b'}, {3, 5, 1, 'c'}});
  auto b = Make({{1, 12, 1, 'x'}, {2, 90, 1, 'y'}, {4, 5, 1, 'z'}});
  EXPECT_EQ(Show(*Pres_De(*a, *b, med(int32_t{3}))), "x:0");
  EXPECT_EQ(Show(*Pres_De(*a, *b, med(int32_t{40}))), "x:0 y:0");
  auto far = Make({{7, 1, 1, 'q'}});
  EXPECT_TRUE(Pres_De(*a, *far, med(int32_t{1000}))->EstVide());

  // One occurrence of A keeps every occurrence of B around it, on both
  // sides; the distance is inclusive.
  struct Case {
    std::vector<E> a, b;
    int distance;
    std::string expected;
  } cases[] = {
      {{{1, 5, 1, 'a'}}, {{1, 4, 1, 'x'}, {1, 6, 1, 'y'}}, 1, "x:0 y:0"},
      {{{1, 5, 1, 'a'}}, {{1, 3, 1, 'x'}, {1, 4, 1, 'y'}, {1, 6, 1, 'z'}, {1, 7, 1, 'w'}}, 1, "y:0 z:0"},
      {{{1, 5, 1, 'a'}}, {{1, 3, 1, 'x'}, {1, 7, 1, 'y'}}, 2, "x:0 y:0"},
      {{{1, 5, 1, 'a'}}, {{1, 2, 1, 'x'}, {1, 8, 1, 'y'}}, 2, ""},
      {{{1, 5, 1, 'a'}}, {{1, 5, 1, 'x'}}, 0, "x:0"},
      // Several occurrences of A near one of B keep it once.
      {{{1, 4, 1, 'a'}, {1, 6, 1, 'b'}}, {{1, 5, 1, 'x'}}, 1, "x:0"},
      // A's occurrences on both sides of a run of B, and another content.
      {{{1, 2, 1, 'a'}, {1, 20, 1, 'b'}, {2, 1, 1, 'c'}},
       {{1, 1, 1, 'p'}, {1, 3, 1, 'q'}, {1, 10, 1, 'r'}, {1, 19, 1, 's'}, {1, 22, 1, 't'}, {2, 4, 1, 'u'}},
       2, "p:0 q:0 s:0 t:0"},
      {{{1, 2, 1, 'a'}}, {{2, 2, 1, 'x'}}, 5, ""},  // same position, other content
  };
  for (const Case& c : cases) {
    auto ca = Make(c.a), cb = Make(c.b);
    EXPECT_EQ(Show(*Pres_De(*ca, *cb, med(int32_t{c.distance}))), c.expected) << c.expected;
  }
  // Against every pair, on random occurrences.
  std::mt19937 rng(3);
  for (int round = 0; round < 3000; ++round) {
    std::vector<E> ea, eb;
    for (int k = static_cast<int>(rng() % 8); k > 0; --k) ea.push_back({static_cast<int>(rng() % 3), static_cast<int>(rng() % 20), 1, 'a'});
    for (int k = static_cast<int>(rng() % 8); k > 0; --k) eb.push_back({static_cast<int>(rng() % 3), static_cast<int>(rng() % 20), 1, 'b'});
    auto order = [](const E& x, const E& y) { return std::tie(x.content, x.idl) < std::tie(y.content, y.idl); };
    std::sort(ea.begin(), ea.end(), order);
    std::sort(eb.begin(), eb.end(), order);
    const int d = static_cast<int>(rng() % 4);
    std::vector<std::pair<int, int>> expected, got;
    for (const E& y : eb)
      if (std::any_of(ea.begin(), ea.end(), [&](const E& x) {
            return x.content == y.content && std::abs(x.idl - y.idl) <= d;
          }))
        expected.emplace_back(y.content, y.idl);
    auto r = Pres_De(*Make(ea), *Make(eb), med(int32_t{d}));
    for (size_t i = 0; i < r->GetSize(); ++i) {
      got.emplace_back(r->GetAt(i).content, r->GetAt(i).idl);
      EXPECT_EQ(r->GetFlag(i), 0);
    }
    ASSERT_EQ(got, expected) << "round " << round;
  }

  // Through the fold, the 32-bit distance reaches Pres_De as a med.
  CQXListeEns<Fake> ab{a.get(), b.get()};
  EXPECT_EQ(Show(*OperationLogiqueMultiEnsemble(ab, {6}, 40)), "x:0 y:0");
}

// ---- The compiled instances over the record library's types -----------------

TEST(EnsResultatRecords, ArticleSets) {
  CQXEnsResultat<CQXInfoArticle> a, b;
  a.Ajoute(CQXInfoArticle(1, med(int32_t{10}), med(int32_t{100})), 1);
  a.Ajoute(CQXInfoArticle(1, med(int32_t{11}), med(int32_t{200})), 1);
  b.Ajoute(CQXInfoArticle(1, med(int32_t{10}), med(int32_t{100})), 1);
  b.Ajoute(CQXInfoArticle(2, med(int32_t{12}), med(int32_t{100})), 1);

  auto u = Ou(a, b);
  ASSERT_EQ(u->GetSize(), 3u);
  auto i = Et(a, b);
  ASSERT_EQ(i->GetSize(), 1u);
  EXPECT_EQ(i->GetFlag(0), 1);
  auto d = Sauf(a, b);
  ASSERT_EQ(d->GetSize(), 1u);
  EXPECT_EQ(static_cast<int32_t>(d->GetAt(0).GetIDContent()), 200);

  std::vector<std::string> lines;
  i->FormateResultats(&lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "10|10|100|0|1|1");

  CQXEnsResultat<CQXInfoArticle> hits;
  for (int k = 0; k < 3; ++k) hits.Ajoute(CQXInfoArticle(1, med(int32_t{k}), med(int32_t{100})), 1);
  hits.CompteOccurrences();
  lines.clear();
  hits.FormateResultatsFT(&lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "100|100|100|0|1|3");
}

TEST(EnsResultatRecords, OuInfoSensHeteroDropsRelevance) {
  CQXEnsResultat<CQXInfoSens> a;
  CQXEnsResultat<CQXInfoSensPertinence> b;
  a.Ajoute(CQXInfoSens(1, med(int32_t{5}), med(int32_t{50}), 1), 0);
  b.Ajoute(CQXInfoSensPertinence(1, med(int32_t{5}), med(int32_t{50}), 1, CQXInfoSensPertinence::kAttrLocution, 7), 1);
  b.Ajoute(CQXInfoSensPertinence(1, med(int32_t{6}), med(int32_t{60}), 2, 0, 7), 1);

  auto r = OuInfoSensHetero(a, b);
  ASSERT_EQ(r->GetSize(), 2u);
  EXPECT_EQ(r->GetFlag(0), 1);  // B's copy won on its greater flag
  std::vector<std::string> lines;
  r->FormateResultats(&lines);
  std::vector<std::string> expected;
  for (size_t i = 0; i < b.GetSize(); ++i) {
    std::string s;
    static_cast<const CQXInfoSens&>(b.GetAt(i)).GetQXResult(true, &s);  // a plain sense's element
    expected.push_back(s);
  }
  EXPECT_EQ(lines, expected);
}

TEST(EnsResultatRecords, SensPertinencePruning) {
  CQXEnsResultat<CQXInfoSensPertinence> s;
  s.Ajoute(CQXInfoSensPertinence(1, med(int32_t{5}), med(int32_t{50}), 1, CQXInfoSensPertinence::kAttrLocution, 0), 0);
  s.Ajoute(CQXInfoSensPertinence(1, med(int32_t{6}), med(int32_t{60}), 1, 0, 0), 1);
  s.Ajoute(CQXInfoSensPertinence(1, med(int32_t{7}), med(int32_t{70}), 2, 0, 0), 1);
  s.Affine();  // the leading locution with flag 0 goes
  ASSERT_EQ(s.GetSize(), 2u);
  s.FiltreMonde(2);
  ASSERT_EQ(s.GetSize(), 1u);
  EXPECT_EQ(static_cast<int32_t>(s.GetAt(0).GetIDL()), 7);
}

}  // namespace
