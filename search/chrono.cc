// Chronology over "CHRONO": value key (a year, or any number) ->
// CQXInfoID. Value entries have no order, so the index is scanned whole
// (the index is small: one range per dated article).
#include "search/chrono.h"

#include <vector>

#include "platform/com/bstr_util.h"
#include "records/convert.h"
#include "results/element.h"
#include "search/codecs.h"
#include "search/internal.h"

namespace qx::search {

using namespace detail;
using qx::com::AnsiToBstr;
using qx::com::BstrToAnsi;

HRESULT EstUneDate(IndexManager& manager, BSTR request, LONG* code) {
  CQXConvertEntree converter(manager.language);
  const std::string text = BstrToAnsi(request);
  converter.Init(text.c_str());
  std::vector<std::string> words;
  std::vector<WORD> operators, values;
  converter.MotsNonVidesEtOperateurs(&words, &operators, &values);
  Set<LONG>(code, values.size() == 1 ? static_cast<LONG>(values[0]) : 0);
  return S_OK;
}

HRESULT RechercheChrono(IndexManager& manager, BSTR request, BSTR* identifiers) {
  MemoireOperation memory(manager);
  const int32_t year = qx::results::ParseInt(BstrToAnsi(request));
  std::vector<CQXEntreeValeur> keys{CQXEntreeValeur(year, year)};
  Ensembles<CQXInfoID> sets;
  std::vector<UINT> ids;
  if (Cherche(manager, names::kChrono, keys, &sets) && !sets.empty() && sets[0]) {
    sets[0]->Affine();
    for (size_t i = 0; i < sets[0]->GetSize(); ++i)
      ids.push_back(static_cast<UINT>(static_cast<int32_t>(sets[0]->GetAt(i).GetID())));
  }
  Set(identifiers, AnsiToBstr(EncodeEntiers(ids)));
  return S_FALSE;
}

}  // namespace qx::search
