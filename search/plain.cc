// Plain searches (search/plain.h). The keyword path reads paged indexes:
//
//   "KEYWORD"      string key -> CQXInfoSensPertinence
//   "THEGP"        string key -> CQXInfoSens, or CQXInfoSensPertinence for
//                  the request name "THEGPNATREF" (one stored form serves
//                  both classes, docs/records.md)
//   "KEYWORD1"     string key -> CQXInfoID
//   "VALEUR"       value range -> CQXInfoSensPertinence (full scan)
//   "RECH"         string key -> CQXInfoChaine
//
// The scan path reads non-paged parts (search/plain_scan.h).
#include "search/plain.h"

#include <mutex>

#include "platform/com/bstr_util.h"
#include "records/convert.h"
#include "results/element.h"
#include "results/ensresultat.h"
#include "search/internal.h"
#include "search/plain_scan.h"

namespace qx::search {

using namespace detail;
using qx::com::BstrToAnsi;

namespace {

// The union that keeps flags: of two equal elements the one whose flag is
// greater, the left one on equal flags; both in set order.
template <class I>
std::unique_ptr<CQXEnsResultat<I>> UnionDrapeaux(const CQXEnsResultat<I>& a,
                                                 const CQXEnsResultat<I>& b) {
  // A linear merge that needs both inputs in ascending order. With 2 and 5 (flag 0) in `a`, and 5
  // (flag 1) and 9 in `b`, the result is 2, 5 with flag 1 taken from `b`, then 9.
  auto u = std::make_unique<CQXEnsResultat<I>>();
  u->Reserve(a.GetSize() + b.GetSize());
  size_t i = 0, j = 0;
  while (i < a.GetSize()) {
    // Once `b` is used up, the rest of `a` is copied and `i` reaches the end, so both loops stop.
    // If `a` runs out first, the loop after this one copies what is left of `b`.
    if (j == b.GetSize()) {
      for (; i < a.GetSize(); ++i) u->Ajoute(a.GetAt(i), a.GetFlag(i));
      break;
    }
    if (a.GetAt(i) < b.GetAt(j)) {
      u->Ajoute(a.GetAt(i), a.GetFlag(i));
      ++i;
    } else if (a.GetAt(i) > b.GetAt(j)) {
      u->Ajoute(b.GetAt(j), b.GetFlag(j));
      ++j;
    } else {
      if (b.GetFlag(j) > a.GetFlag(i))
        u->Ajoute(b.GetAt(j), b.GetFlag(j));
      else
        u->Ajoute(a.GetAt(i), a.GetFlag(i));
      // Both sides advance past an equal pair, so the element enters the union once.
      ++i;
      ++j;
    }
  }
  for (; j < b.GetSize(); ++j) u->Ajoute(b.GetAt(j), b.GetFlag(j));
  return u;
}

// The words of a request and the operator between each two, as the plain
// searches read them (a converter of no language).
void Mots(const std::string& request, std::vector<std::string>* words, std::vector<WORD>* ops) {
  CQXConvertEntree converter{std::string()};
  converter.Init(request.c_str());
  // `ops` may be null when the caller wants the words alone, as Search does for its error message.
  converter.MotsNonVidesEtOperateurs(words, ops, nullptr);
}

// One set per word of `request` in `index`, folded left to right with the
// operators: 3 Et, 5 Sauf, 4 `ou` (the union of Ou for "KEYWORD", the
// flag-keeping union for the expression readers); another code leaves the
// left set as it is. False when the index cannot be read or there is no
// word.
template <class I, class Union>
bool Replie(IndexManager& m, const char* index, const std::string& request, Union&& ou,
            std::vector<std::string>* out) {
  std::vector<std::string> words;
  std::vector<WORD> ops;
  Mots(request, &words, &ops);
  // A request without words gives false before the index is opened. The caller gets the same value
  // when the index cannot be read, so it has to look at the words itself to tell the two apart.
  if (words.empty()) return false;
  std::vector<CQXEntreeChaine> keys;
  keys.reserve(words.size());
  for (const std::string& w : words) keys.push_back(Cle(w));
  Ensembles<I> sets;
  if (!Cherche(m, index, keys, &sets)) return false;
  // One set per key, in key order, so that sets[i] belongs to words[i]. A word that found nothing
  // becomes an empty set, because the operators below dereference both sides.
  sets.resize(keys.size());
  for (auto& s : sets)
    if (!s) s = std::make_unique<CQXEnsResultat<I>>();
  std::unique_ptr<CQXEnsResultat<I>> acc = std::move(sets[0]);
  for (size_t i = 1; i < sets.size(); ++i) {
    std::unique_ptr<CQXEnsResultat<I>> b = std::move(sets[i]);
    // ops[i - 1] stands between words i - 1 and i. There is no precedence: for a Ou b Sauf c the
    // fold computes (a Ou b) first, then removes c. A missing operator reads as 0 and so drops the
    // right-hand set.
    const WORD c = i - 1 < ops.size() ? ops[i - 1] : 0;
    if (c == CQXConvertEntree::kEt)
      acc = Et(*acc, *b);
    else if (c == CQXConvertEntree::kSauf)
      acc = Sauf(*acc, *b);
    else if (c == CQXConvertEntree::kOu)
      acc = ou(*acc, *b);
  }
  acc->FormateResultats(out);
  return true;
}

// The comparison is exact, letter case included: a name such as "keyword" is not taken here and
// goes to the scan in Search.
bool KeywordPath(const std::string& name) {
  return name == names::kKeyword || name == "THEGP" || name == "THEGPNATREF" ||
         name == names::kValeur || name == names::kRech || name == names::kKeyword1;
}

}  // namespace

bool RechercheExpression(IndexManager& manager, const std::string& typeIndex,
                         const std::string& request, std::vector<std::string>* out) {
  // Both THEGP names read the same index; only the class the entries are decoded into differs, and
  // with it the set type that is folded and formatted.
  if (typeIndex == "THEGPNATREF")
    return Replie<CQXInfoSensPertinence>(manager, names::kTheGP, request,
                                         UnionDrapeaux<CQXInfoSensPertinence>, out);
  if (typeIndex == names::kTheGP)
    return Replie<CQXInfoSens>(manager, names::kTheGP, request, UnionDrapeaux<CQXInfoSens>, out);
  if (typeIndex == names::kKeyword1)
    return Replie<CQXInfoID>(manager, names::kKeyword1, request, UnionDrapeaux<CQXInfoID>, out);
  return false;
}

bool RechercheValeur(IndexManager& manager, const std::string& request,
                     std::vector<std::string>* out) {
  const int32_t v = qx::results::ParseInt(request);
  CQXIndexDicho<CQXEntreeValeur, CQXInfoSensPertinence> reader(manager.catalogue(),
                                                               names::kValeur);
  if (!reader.Initialise()) return false;
  // A range whose two ends are equal asks for a single value: "12" becomes 12 to 12.
  std::vector<CQXEntreeValeur> keys{CQXEntreeValeur(v, v)};
  CQXIndexDicho<CQXEntreeValeur, CQXInfoSensPertinence>::ListeEns sets;
  bool read = false;
  bool matched = reader.RechercheSequentielle(keys, &sets, &read);
  // `read` and the page table tell whether the index was really scanned, `matched` whether a
  // record answered. If either fails, `out` is left as it was.
  if (!read || !reader.GetTablePages() || reader.GetTablePages()->GetSize() < 1 || !matched ||
      sets.empty() || !sets[0])
    return false;
  sets[0]->FormateResultats(out);
  return true;
}

bool RechercheChaine(IndexManager& manager, const std::string& request,
                     std::vector<std::string>* out) {
  // "abcde" looks up "abc". A request of two characters or fewer gives an empty key; the size test
  // matters because size() - 2 is unsigned and would wrap around on a shorter one.
  std::string key = request.size() >= 2 ? request.substr(0, request.size() - 2) : std::string();
  Ensembles<CQXInfoChaine> sets;
  if (!Cherche(manager, names::kRech, std::vector<CQXEntreeChaine>{Cle(key)}, &sets)) return false;
  // Nothing found still counts as a lookup that ran, hence true with nothing appended.
  if (sets.empty() || !sets[0]) return true;
  const auto& set = *sets[0];
  for (size_t i = 0; i < set.GetSize(); ++i) {
    std::string s;
    set.GetAt(i).GetQXResult(set.GetFlag(i) != 0, &s);
    out->push_back(std::move(s));
  }
  return true;
}

HRESULT Search(IndexManager& manager, BSTR typeBstr, BSTR searchBstr, IQXResult3** result) {
  // Cleared before any work, so the early S_FALSE returns of the scan path leave the caller a null
  // list.
  Set<IQXResult3*>(result, nullptr);
  const std::string type = BstrToAnsi(typeBstr);
  const std::string search = BstrToAnsi(searchBstr);
  if (KeywordPath(type)) {
    // The operation counters restart here: the peak begins at the memory in use now, and the
    // operation's own use at zero.
    manager.maxMemoryOperation = manager.GetUsedMemory();
    manager.operationMemory = 0;
    std::vector<std::string> strings;
    if (type == names::kKeyword) {
      auto ou = [](const CQXEnsResultat<CQXInfoSensPertinence>& a,
                   const CQXEnsResultat<CQXInfoSensPertinence>& b) { return Ou(a, b); };
      std::vector<std::string> words;
      // The request is split a second time only to keep the message box for a real index failure;
      // an empty search stays silent.
      Mots(search, &words, nullptr);
      if (!Replie<CQXInfoSensPertinence>(manager, names::kKeyword, search, ou, &strings) &&
          !words.empty())
        Message("PbInit Index KeyWord");
    } else if (type == names::kValeur) {
      // The result of the reader is ignored here and in the two branches below: a failed lookup
      // ends as an empty list with S_OK.
      RechercheValeur(manager, search, &strings);
    } else if (type == names::kRech) {
      RechercheChaine(manager, search, &strings);
    } else {
      RechercheExpression(manager, type, search, &strings);
    }
    Rend(result, std::move(strings));
    return S_OK;
  }

  MemoireOperation memory(manager);
  // Held through the scan as well as the load, because the scan works directly on the parts stored
  // in the table, not on a copy.
  std::lock_guard<std::recursive_mutex> lock(manager.tablesMutex);
  auto it = manager.loadedIndexes.find(type);
  if (it == manager.loadedIndexes.end()) {
    IndexRecordArray parts;
    // A failed load stores nothing under this name, so the next call tries to load it again.
    if (!manager.LoadAllBases(names::kIndexPrimaire, type, &parts)) return S_FALSE;
    it = manager.loadedIndexes.emplace(type, std::move(parts)).first;
  }
  std::vector<std::string> elements;
  if (!RechercheScan(manager, it->second, type, search, &elements)) return S_FALSE;
  Rend(result, std::move(elements));
  return S_OK;
}

HRESULT SearchTertiaire(IndexManager& manager, BSTR typeBstr, BSTR searchBstr,
                        IQXResult3** result) {
  Set<IQXResult3*>(result, nullptr);
  const std::string type = BstrToAnsi(typeBstr);
  MemoireOperation memory(manager);
  // The parts never enter loadedIndexes, so each call loads them anew and the table lock is not
  // taken here.
  IndexRecordArray parts;  // this call's own, freed at the end
  if (!manager.LoadAllBases(names::kIndexTertiaire, type, &parts)) return S_FALSE;
  std::vector<std::string> elements;
  if (!RechercheScan(manager, parts, type, BstrToAnsi(searchBstr), &elements)) return S_FALSE;
  Rend(result, std::move(elements));
  return S_OK;
}

HRESULT SearchInBase(IndexManager& manager, BSTR typeBstr, BSTR searchBstr, LONG base,
                     IQXResult3** result) {
  Set<IQXResult3*>(result, nullptr);
  const std::string type = BstrToAnsi(typeBstr);
  std::vector<std::string> elements;
  HRESULT hr = S_FALSE;
  // The number is checked before a key is built from it. The lookup below only finds what is
  // already loaded and loads nothing itself.
  if (IndexManager::IsBaseNumber(base)) {
    std::lock_guard<std::recursive_mutex> lock(manager.tablesMutex);
    auto it = manager.loadedBaseIndexes.find(IndexManager::BaseKey(type, base));
    if (it != manager.loadedBaseIndexes.end() &&
        RechercheScan(manager, it->second, type, BstrToAnsi(searchBstr), &elements))
      hr = S_OK;
  }
  // Reached on every path, so the caller gets a list even with S_FALSE, unlike Search, which
  // leaves null there.
  Rend(result, std::move(elements));
  return hr;
}

HRESULT SearchInBaseName(IndexManager& manager, BSTR typeBstr, BSTR searchBstr, BSTR baseName,
                         IQXResult3** result) {
  const int32_t base = manager.FindBaseNoCase(BstrToAnsi(baseName));
  // A negative number means that no base has this name. The empty list is returned here to match
  // what SearchInBase gives for a base that is not loaded.
  if (base < 0) {
    Set<IQXResult3*>(result, nullptr);
    Rend(result, {});
    return S_FALSE;
  }
  return SearchInBase(manager, typeBstr, searchBstr, base, result);
}

}  // namespace qx::search
