// Label lookups over "Libelle" and "Titre": key (base, identifier) ->
// CQXInfoChaine holding a label record (docs/result-elements.md), read with
// the first-match scan.
#include "search/libelle.h"

#include <algorithm>

#include "platform/com/bstr_util.h"
#include "results/element.h"
#include "search/codecs.h"
#include "search/internal.h"

namespace qx::search {

using namespace detail;
using qx::com::AnsiToBstr;
using qx::com::BstrToAnsi;

using LecteurLibelle = CQXIndexDicho<CQXEntreeBaseID, CQXInfoChaine>;

// Looks up a single key; text stays empty when the index cannot be read or the key has no record,
// so both cases end in the same "" written to *label.
HRESULT SearchLibelle(IndexManager& manager, LONG titre, LONG idl, LONG base, BSTR* label) {
  MemoireOperation memory(manager);
  std::string text;
  LecteurLibelle reader(manager.catalogue(), titre == 0 ? names::kLibelle : names::kTitre);
  // The cast keeps the low byte of base (259 would look up base 3). The key takes med(idl), while
  // DecodeLibelle below gets the whole idl.
  std::vector<CQXEntreeBaseID> keys{CQXEntreeBaseID(static_cast<BYTE>(base), med(idl))};
  LecteurLibelle::ListeEns sets;
  if (!reader.Initialise()) {
    Message("PbInit Index IDL");
  } else if (reader.RecherchePremiere(keys, &sets) && !sets.empty() && sets[0] &&
             !sets[0]->EstVide()) {
    DecodeLibelle(sets[0]->GetAt(0).GetChaine(), idl, &text, false);
  }
  Set(label, AnsiToBstr(text));
  return S_OK;
}

HRESULT SearchListeLibelle(IndexManager& manager, BSTR idlsBstr, BSTR contentsBstr, BSTR basesBstr,
                           LONG count, BSTR* labels) {
  MemoireOperation memory(manager);
  // Nulled first because the early return below, still S_OK, writes nothing more.
  Set<BSTR>(labels, nullptr);
  std::vector<UINT> idls;
  DecodeEntiers(BstrToAnsi(idlsBstr), &idls);
  // Never read past the shortest list, whatever count says.
  const std::vector<CQXEntreeBaseID> keys =
      ClesEtiquettes(contentsBstr, basesBstr, count, idls.size());
  const size_t n = keys.size();
  Ensembles<CQXInfoChaine> sets;
  if (!ChercheEtiquettes(manager, names::kLibelle, keys, &sets)) return S_OK;
  // The end of this range stays inside idls because idls.size() was the limit given to
  // ClesEtiquettes: with count 5 and three idls, n is at most 3. Etiquettes needs these n
  // selectors.
  std::vector<int32_t> selectors(idls.begin(), idls.begin() + static_cast<std::ptrdiff_t>(n));
  Set(labels, AnsiToBstr(Etiquettes(sets, n, selectors, kSansLibelle)));
  return S_OK;
}

}  // namespace qx::search
