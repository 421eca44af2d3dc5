// The word list's indexes, all string key -> CQXInfoArticle:
//
//   "POS_n"        one character -> the words with that character at
//                  position n (1-based; names::kPositionFormat)
//   "ADRESSE"      word -> its article
//   "ADRESSE_INV"  word written backwards -> its article
//
// A word's article identifier is serial x 65536 + class x 256 + letter
// count (docs/records.md), so different words share identifiers: repeated
// answers are removed by article (base, content and identifier), never by
// identifier alone, which would drop every word that follows one of the
// same class and length.
#include "search/adresse.h"

#include <algorithm>
#include <cstdio>

#include "platform/com/bstr_util.h"
#include "results/ensresultat.h"
#include "search/internal.h"

namespace qx::search {

using namespace detail;
using qx::com::BstrToAnsi;

namespace {

using EnsA = CQXEnsResultat<CQXInfoArticle>;
using LecteurArticles = CQXIndexDicho<CQXEntreeChaine, CQXInfoArticle>;

// The set of one key in one index; null when the index cannot be read.
std::unique_ptr<EnsA> Un(IndexManager& manager, const char* index, const std::string& key) {
  Ensembles<CQXInfoArticle> sets;
  if (!Cherche(manager, index, std::vector<CQXEntreeChaine>{Cle(key)}, &sets) || sets.empty())
    return nullptr;
  return sets[0] ? std::move(sets[0]) : std::make_unique<EnsA>();
}

// The list of a set: repeated articles merged, the option's filter applied
// to the identifiers before the elements are written (the same strings as
// filtering the written elements, without writing those it drops).
IQXResult3* Liste(std::unique_ptr<EnsA> set, BSTR option) {
  std::vector<std::string> strings;
  if (set) {
    SansDoublons(set.get());
    int64_t mask = 0, target = 0;
    if (FiltreDeLOption(BstrToAnsi(option), &mask, &target)) {
      EnsA kept;
      for (size_t i = 0; i < set->GetSize(); ++i)
        if ((int64_t{static_cast<int32_t>(set->GetAt(i).GetIDL())} & mask) == target)
          kept.Ajoute(set->GetAt(i), set->GetFlag(i));
      kept.FormateResultats(&strings);
    } else {
      set->FormateResultats(&strings);
    }
  }
  return NouvelleListe(std::move(strings));
}

}  // namespace

HRESULT SearchByPosition(IndexManager& manager, BSTR patternBstr, BSTR option,
                         IQXResult3** result) {
  Set<IQXResult3*>(result, nullptr);
  const std::string pattern = BstrToAnsi(patternBstr);
  // The fixed positions whose index can be read, in pattern order, each
  // with the number of pages its letter spans there (a cheap measure of its
  // set, from the page directory alone).
  struct Position {
    std::unique_ptr<LecteurArticles> reader;
    CQXEntreeChaine key;
    int pages = 0;
    std::unique_ptr<EnsA> set;
  };
  std::vector<Position> positions;
  for (size_t i = 0; i < pattern.size() && i < kPositionMax; ++i) {
    if (pattern[i] == '*') continue;
    char index[32];
    std::snprintf(index, sizeof index, names::kPositionFormat, static_cast<int>(i + 1));
    auto reader = std::make_unique<LecteurArticles>(manager.catalogue(), index);
    if (!reader->Initialise() || !reader->ChargeTablePages()) continue;  // no index: left out
    Position p{std::move(reader), Cle(std::string(1, pattern[i])), 0, nullptr};
    int16_t first = 1, last = 0;
    p.reader->TrouvePages(p.key, &first, &last);
    p.pages = last - first + 1;
    positions.push_back(std::move(p));
  }
  // The sets are read rarest first, each one only where it meets the
  // articles common to those read before it: a frequent letter's tens of
  // thousands of words are walked but never gathered.
  std::vector<size_t> order(positions.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return positions[a].pages < positions[b].pages; });
  const EnsA* common = nullptr;  // the contents in every set read so far
  std::unique_ptr<EnsA> commonSet;
  for (size_t k : order) {
    Position& p = positions[k];
    if (!p.reader->RechercheParmi(p.key, common, &p.set)) continue;  // left out
    if (!common) {
      common = p.set.get();
    } else {
      commonSet = Et(*common, *p.set);
      common = commonSet.get();
    }
    if (common->EstVide()) break;  // nothing can come back into an empty intersection
  }
  // The intersection by content, in pattern order: each set lacks only
  // contents that are in no intersection, and the intersection of one
  // content depends only on that content's articles, so this is the
  // intersection of the whole sets.
  std::unique_ptr<EnsA> r;
  if (common && common->EstVide()) r = std::make_unique<EnsA>();
  for (size_t k = 0; k < positions.size() && !(r && r->EstVide()); ++k) {
    std::unique_ptr<EnsA>& s = positions[k].set;
    if (!s) continue;
    r = r ? Et(*r, *s) : std::move(s);
  }
  Set(result, Liste(std::move(r), option));
  return S_FALSE;
}

HRESULT SearchByDebFin(IndexManager& manager, BSTR beginBstr, BSTR endBstr, BSTR option,
                       IQXResult3** result) {
  Set<IQXResult3*>(result, nullptr);
  const std::string debut = MotifDebut(BstrToAnsi(beginBstr));
  const std::string fin = MotifFin(BstrToAnsi(endBstr));
  std::unique_ptr<EnsA> d, z, r;
  if (!debut.empty()) d = Un(manager, names::kAdresse, debut);
  if (!fin.empty()) z = Un(manager, names::kAdresseInv, fin);
  if (!debut.empty() && !fin.empty())
    r = d && z ? EtAbs(*d, *z) : nullptr;
  else
    r = std::move(debut.empty() ? z : d);
  Set(result, Liste(std::move(r), option));
  return S_FALSE;
}

}  // namespace qx::search
