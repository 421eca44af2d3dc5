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

#include <cstdio>

#include "platform/com/bstr_util.h"
#include "results/ensresultat.h"
#include "search/internal.h"

namespace qx::search {

using namespace detail;
using qx::com::BstrToAnsi;

namespace {

using EnsA = CQXEnsResultat<CQXInfoArticle>;

// The set of one key in one index; null when the index cannot be read.
std::unique_ptr<EnsA> Un(IndexManager& manager, const char* index, const std::string& key) {
  Ensembles<CQXInfoArticle> sets;
  if (!Cherche(manager, index, std::vector<CQXEntreeChaine>{Cle(key)}, &sets) || sets.empty())
    return nullptr;
  return sets[0] ? std::move(sets[0]) : std::make_unique<EnsA>();
}

IQXResult3* Liste(std::unique_ptr<EnsA> set, BSTR option) {
  std::vector<std::string> strings;
  if (set) {
    SansDoublons(set.get());
    set->FormateResultats(&strings);
  }
  FiltreOption(BstrToAnsi(option), &strings);
  return NouvelleListe(std::move(strings));
}

}  // namespace

HRESULT SearchByPosition(IndexManager& manager, BSTR patternBstr, BSTR option,
                         IQXResult3** result) {
  Set<IQXResult3*>(result, nullptr);
  const std::string pattern = BstrToAnsi(patternBstr);
  std::unique_ptr<EnsA> r;
  for (size_t i = 0; i < pattern.size() && i < kPositionMax; ++i) {
    if (pattern[i] == '*') continue;
    char index[32];
    std::snprintf(index, sizeof index, names::kPositionFormat, static_cast<int>(i + 1));
    std::unique_ptr<EnsA> s = Un(manager, index, std::string(1, pattern[i]));
    if (!s) continue;  // no index for this position: left out
    r = r ? Et(*r, *s) : std::move(s);
    if (r->EstVide()) break;  // nothing can come back into an empty intersection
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
