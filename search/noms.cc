// Names and keyword combinations. The indexes read:
//
//   "KEYWORD"          string key (keyword)          -> CQXInfoSensPertinence
//   "KEYWORD_INVERSE"  string key (keyword reversed) -> CQXInfoSensPertinence
//   "ADRESSE"          string key (combination)      -> CQXInfoArticle
//
// A beginning is looked up as the prefix pattern "abc*"; an ending "xyz" as
// the prefix pattern "zyx*" of the reversed keywords.
#include "search/noms.h"

#include <cstring>

#include "platform/com/bstr_util.h"
#include "platform/text/text.h"
#include "results/element.h"
#include "results/ensresultat.h"
#include "search/codecs.h"
#include "search/internal.h"

namespace qx::search {

using namespace detail;
using qx::com::AnsiToBstr;
using qx::com::BstrToAnsi;

namespace {

using EnsSP = CQXEnsResultat<CQXInfoSensPertinence>;
using LecteurNoms = CQXIndexDicho<CQXEntreeChaine, CQXInfoSensPertinence>;
using LecteurCombis = CQXIndexDicho<CQXEntreeChaine, CQXInfoArticle>;

// The catalogue a version-4 host names nothing for: the default name.
constexpr char kCatalogueParDefaut[] = "INDEX.CAT";

// The four criteria "P|Q|R|S"; a piece that is missing or holds no number
// sets no condition.
struct Criteres {
  int32_t p = 3, q = 2, r = 0, s = 255;

  explicit Criteres(const std::string& text) {
    int32_t* fields[] = {&p, &q, &r, &s};
    size_t start = 0;
    for (int32_t* field : fields) {
      if (start > text.size()) break;
      size_t bar = text.find('|', start);
      LitNombre(std::string_view(text).substr(
                    start, bar == std::string::npos ? std::string::npos : bar - start),
                field);
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
  }

  bool Garde(int32_t flags) const {
    const bool locution = (flags & CQXInfoSensPertinence::kFlagLocution) != 0;
    const bool feminine = (flags & CQXInfoSensPertinence::kFlagFeminin) != 0;
    const bool both = (flags & CQXInfoSensPertinence::kFlagDeux) != 0;
    if (q == 0 ? locution : q == 1 ? !locution : q != 2) return false;
    if (!(p == 3 || both || (p == 0 && !feminine) || (p == 1 && feminine))) return false;
    const int32_t category = flags & 0xFF;
    return r <= category && category <= s;
  }
};

// The sets of one name lookup in `catalogue`: D (beginning, or every
// keyword when neither is given) and Z (ending).
std::unique_ptr<EnsSP> Noms(qx::engine::Catalogue& catalogue, const std::string& debut,
                            const std::string& fin) {
  auto lookup = [&catalogue](const char* index, const std::string& pattern) {
    LecteurNoms reader(catalogue, index);
    LecteurNoms::ListeEns sets;
    std::vector<CQXEntreeChaine> keys{Cle(pattern)};
    if (!reader.Initialise() || !reader.Recherche(keys, &sets) || sets.empty() || !sets[0])
      return std::make_unique<EnsSP>();
    return std::move(sets[0]);
  };
  if (debut.empty() && fin.empty()) {
    LecteurNoms reader(catalogue, names::kKeyword);
    LecteurNoms::ListeEns sets;
    if (!reader.Initialise() || !reader.LitTout({}, &sets) || sets.empty() || !sets[0])
      return std::make_unique<EnsSP>();
    return std::move(sets[0]);
  }
  if (fin.empty()) return lookup(names::kKeyword, debut);
  auto z = lookup(names::kKeywordInverse, fin);
  if (debut.empty()) return z;
  auto d = lookup(names::kKeyword, debut);
  return EtAbs(*d, *z);
}

std::vector<CQXEntreeChaine> Combinaisons(BSTR text) {
  std::vector<std::string> pieces;
  DecoupeChaine(BstrToAnsi(text), "/", &pieces);
  std::vector<CQXEntreeChaine> keys;
  keys.reserve(pieces.size());
  for (const std::string& p : pieces) keys.push_back(Cle(p));
  return keys;
}

// The first stored entry answering each combination, over every page of
// "ADRESSE". False when the index cannot be read.
bool Cherche1(IndexManager& manager, const std::vector<CQXEntreeChaine>& keys,
              LecteurCombis::ListeEns* sets) {
  LecteurCombis reader(manager.catalogue(), names::kAdresse);
  return reader.Initialise() && reader.RecherchePremierGroupe(keys, sets);
}

}  // namespace

HRESULT RechercheName(IndexManager& manager, BSTR beginBstr, BSTR endBstr, BSTR criteriaBstr,
                      IQXResult3** result) {
  Set<IQXResult3*>(result, nullptr);
  manager.ReadConfiguration();
  const std::string debut = MotifDebut(BstrToAnsi(beginBstr));
  const std::string fin = MotifFin(BstrToAnsi(endBstr));
  const Criteres criteres(BstrToAnsi(criteriaBstr));

  std::unique_ptr<EnsSP> found;
  if (!manager.currentFile.empty()) {
    found = Noms(manager.catalogue(), debut, fin);
  } else {
    // No catalogue loaded: the default one, opened for this call only, so
    // that the manager's own catalogue is never replaced.
    qx::engine::Catalogue own;
    own.SetCacheLimit(0);
    own.SetPath(manager.dataPath + kCatalogueParDefaut);
    found = Noms(own, debut, fin);
  }
  found->SupprimeDoublonsIDL();
  std::vector<std::string> strings;
  found->FormateResultats(&strings);
  std::erase_if(strings, [&criteres](const std::string& s) {
    return !criteres.Garde(qx::results::ParseElement(s).flags);
  });
  Rend(result, std::move(strings));
  return S_FALSE;
}

HRESULT Init5(IndexManager& manager) {
  manager.ReadConfiguration();
  if (manager.registryRoot.empty() || manager.indexPath.empty() || manager.livrIndexPath.empty() ||
      manager.dataPath.empty() || manager.guiPath.empty())
    return S_FALSE;
  if (manager.currentFile.empty())
    manager.currentFile = qx::text::Upper(kCatalogueParDefaut);
  else
    Message("Non de fichier vide !!!");
  return S_FALSE;
}

HRESULT ChargeKWCombi(IndexManager& manager) {
  std::lock_guard<std::recursive_mutex> lock(manager.tablesMutex);
  if (manager.residentKeywordPage) return S_FALSE;
  LecteurNoms reader(manager.catalogue(), names::kKeyword);
  // The reader lets go of its page when it is destroyed.
  if (!reader.Initialise() || !reader.ChargeTablePages() || !reader.ChargeEtDecompresse(1))
    return S_FALSE;
  const auto* page = reader.GetPage();
  const DWORD size = page->pageSize;
  HGLOBAL block = size ? GlobalAlloc(GMEM_FIXED, size) : nullptr;
  if (block) {
    std::memcpy(GlobalLock(block), page->pageData, size);
    GlobalUnlock(block);
    manager.residentKeywordPage = block;
    manager.residentKeywordPageSize = size;
  }
  return S_FALSE;
}

HRESULT LibereKWCombi(IndexManager& manager) {
  manager.FreeResidentPage();
  return S_FALSE;
}

HRESULT SearchExisteCombi(IndexManager& manager, BSTR combinations, BSTR option,
                          IQXResult3** result) {
  Set<IQXResult3*>(result, nullptr);
  const std::vector<CQXEntreeChaine> keys = Combinaisons(combinations);
  LecteurCombis::ListeEns sets;
  std::vector<std::string> strings;
  if (Cherche1(manager, keys, &sets))
    for (auto& set : sets) {
      if (!set || set->EstVide()) continue;
      set->Affine();
      set->FormateResultats(&strings);
    }
  FiltreOption(BstrToAnsi(option), &strings);
  Rend(result, std::move(strings));
  return S_FALSE;
}

HRESULT SearchInterCombi(IndexManager& manager, BSTR combinations, LONG* count, BSTR* found) {
  const std::vector<CQXEntreeChaine> keys = Combinaisons(combinations);
  LecteurCombis::ListeEns sets;
  LONG n = 0;
  std::string texts;
  if (Cherche1(manager, keys, &sets))
    for (size_t k = 0; k < keys.size() && k < sets.size(); ++k)
      if (sets[k] && !sets[k]->EstVide()) {
        ++n;
        texts += keys[k].GetLib();
      }
  Set(count, n);
  Set(found, AnsiToBstr(texts));
  return S_FALSE;
}

}  // namespace qx::search
