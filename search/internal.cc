/*
 * Turns the encoded request strings into words, groups of forms and operator codes, and turns
 * words and forms into index keys. Label lookups go through three steps in order: build
 * base-and-content keys, read the first record of each, then format one label per key, with
 * position i meaning the same item throughout. The rest wraps result strings in a COM list,
 * filters them by one byte of their identifier, and measures the memory of one operation through
 * an object that must live as long as that operation.
 */
#include "search/internal.h"

#include <algorithm>
#include <cstdint>

#include "platform/com/bstr_util.h"
#include "platform/com/comptr.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"
#include "records/convert.h"
#include "results/element.h"
#include "results/qxresult3.h"
#include "search/codecs.h"

namespace qx::search::detail {

void Message(const char* text) { MessageBoxA(nullptr, text, "QXIndex3", MB_OK); }

CQXEntreeChaine Cle(const std::string& text) {
  CQXEntreeChaine key;
  key.Init(text.c_str());
  return key;
}

// Appends the forms' keys to those already in keys and returns, per word, their positions there,
// with -1 meaning the word's own key. With two word keys present and groups {cheval} and
// {station}, the result is {2} and {3}; with kSauf between the words it is {2} and {-1}. The
// positions hold only while keys keeps its order.
std::vector<std::vector<long>> ClesDesFormes(size_t words,
                                             const std::vector<std::vector<std::string>>& groups,
                                             const std::vector<WORD>& ops,
                                             std::vector<CQXEntreeChaine>* keys) {
  std::vector<std::vector<long>> formKey(words);
  for (size_t i = 0; i < words; ++i) {
    if (i >= groups.size() || groups[i].empty()) {
      formKey[i].push_back(-1);  // no group: the word stands for itself
      continue;
    }
    // Operator i - 1 stands between words i - 1 and i, so the first word never qualifies, and an
    // operator list that is too short counts as no kSauf.
    const bool afterSauf = i >= 1 && i - 1 < ops.size() && ops[i - 1] == CQXConvertEntree::kSauf;
    for (const std::string& form : groups[i]) {
      if (form != kFormeVide && !afterSauf) {
        formKey[i].push_back(static_cast<long>(keys->size()));
        keys->push_back(Cle(form));
      } else {
        formKey[i].push_back(-1);
      }
    }
  }
  return formKey;
}


// The caller receives one reference to release, or null when the list cannot be created.
IQXResult3* NouvelleListe(std::vector<std::string> strings) {
  qx::com::ComPtr<IQXResult3> list;
  if (FAILED(CoCreateInstance(CLSID_QXResult3, nullptr, CLSCTX_INPROC_SERVER, IID_IQXResult3,
                              list.PutVoid())) ||
      !list)
    return nullptr;
  // A list of this module takes the strings as they are; any other
  // implementation of the class is filled through its interface.
  qx::com::ComPtr<IQXResult3> self;
  if (SUCCEEDED(list->QueryInterface(CQXResult3::kIidSelf, self.PutVoid())) && self) {
    static_cast<CQXResult3*>(self.Get())->Adopt(std::move(strings));
    return list.Detach();
  }
  list->SetSize(static_cast<INT>(strings.size()));
  for (size_t i = 0; i < strings.size(); ++i) {
    BSTR s = qx::com::AnsiToBstr(strings[i]);
    list->SetElt(static_cast<INT>(i), s);
    SysFreeString(s);
  }
  return list.Detach();
}

bool Requete::AfterSauf(size_t i) const {
  return i >= 1 && i - 1 < ops.size() && ops[i - 1] == CQXConvertEntree::kSauf;
}

Requete DecodeRequete(BSTR pivot, BSTR words, BSTR forms, BSTR values, BSTR operators) {
  using qx::com::BstrToAnsi;
  Requete r;
  r.pivot = BstrToAnsi(pivot);
  DecoupeChaine(BstrToAnsi(words), "/", &r.words);
  DecodeFormes(BstrToAnsi(forms), &r.groups);
  DecodeCodes(BstrToAnsi(values), &r.values);
  DecodeCodes(BstrToAnsi(operators), &r.ops);
  // Requests decoded here treat nearness as a plain "and": no kPresDe code is left for later steps
  // to see.
  for (WORD& op : r.ops)
    if (op == CQXConvertEntree::kPresDe) op = CQXConvertEntree::kEt;
  return r;
}

std::string MotifDebut(const std::string& text) {
  return text.empty() ? std::string() : qx::text::Lower(text) + "*";
}

// "Tion" becomes "noit*", a prefix pattern for words stored backwards. The reversal is by byte, so
// it relies on one byte per character. Empty text stays empty rather than becoming a lone star.
std::string MotifFin(const std::string& text) {
  if (text.empty()) return std::string();
  std::string reversed = qx::text::Lower(text);
  std::reverse(reversed.begin(), reversed.end());
  return reversed + "*";
}

// Needs a digit after optional blanks and at most one sign, so "-" and blank text fail and leave
// *value untouched. What follows the first digit is not checked.
bool LitNombre(std::string_view text, int32_t* value) {
  size_t d = text.find_first_not_of(" \t");
  if (d != std::string_view::npos && (text[d] == '-' || text[d] == '+')) ++d;
  if (d == std::string_view::npos || d >= text.size() || text[d] < '0' || text[d] > '9')
    return false;
  *value = qx::results::ParseInt(text);
  return true;
}

// Reads the part after the first bar: "x|0_5" gives mask 0xFF and target 5, "x|1_5" gives mask
// 0xFF00 and target 1280. Only the part's first character picks the byte. On false the outputs are
// unchanged.
bool FiltreDeLOption(const std::string& option, int64_t* mask, int64_t* target) {
  const size_t bar = option.find('|');
  if (bar == std::string::npos) return false;
  const std::string part = option.substr(bar + 1);
  const size_t underscore = part.find('_');
  if (part.empty() || underscore == std::string::npos) return false;
  int32_t n = 0;
  if (!LitNombre(std::string_view(part).substr(underscore + 1), &n)) return false;
  const bool low = part[0] == '0';
  *mask = low ? 0xFF : 0xFF00;
  *target = low ? int64_t{n} : int64_t{n} * 256;
  return true;
}

void FiltreOption(const std::string& option, std::vector<std::string>* strings) {
  int64_t mask = 0, target = 0;
  if (!FiltreDeLOption(option, &mask, &target)) return;
  // Identifier 1283 is 5 * 256 + 3, so "x|1_5" keeps it and "x|0_5" drops it. A number outside 0
  // to 255 matches no element and empties the list.
  std::erase_if(*strings, [&](const std::string& s) {
    return (int64_t{qx::results::ParseElement(s).idl} & mask) != target;
  });
}

std::vector<CQXEntreeBaseID> ClesEtiquettes(BSTR contentsBstr, BSTR basesBstr, LONG count,
                                            size_t limit) {
  std::vector<UINT> contents;
  std::vector<WORD> bases;
  DecodeEntiers(qx::com::BstrToAnsi(contentsBstr), &contents);
  DecodeCodes(qx::com::BstrToAnsi(basesBstr), &bases);
  size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  // A negative count has already become zero, and the shortest input bounds the loop's indexing.
  n = std::min({n, contents.size(), bases.size(), limit});
  std::vector<CQXEntreeBaseID> keys;
  keys.reserve(n);
  for (size_t i = 0; i < n; ++i)
    keys.emplace_back(static_cast<BYTE>(bases[i]), med(static_cast<int32_t>(contents[i])));
  return keys;
}

bool ChercheEtiquettes(IndexManager& m, const char* index, const std::vector<CQXEntreeBaseID>& keys,
                       Ensembles<CQXInfoChaine>* sets) {
  CQXIndexDicho<CQXEntreeBaseID, CQXInfoChaine> reader(m.catalogue(), index);
  if (!reader.Initialise()) return false;
  // Only this failure shows a message; a failed Initialise returns false silently.
  if (!reader.RecherchePremiere(keys, sets)) {
    Message("PbInit Index IDL");
    return false;
  }
  return true;
}

std::string Etiquettes(const Ensembles<CQXInfoChaine>& sets, size_t n,
                       const std::vector<int32_t>& selectors, const char* placeholder) {
  // One running list of records: key i's record, or the placeholder, is
  // number i.
  std::vector<std::string> found;
  std::string answer;
  for (size_t i = 0; i < n; ++i) {
    if (i < sets.size() && sets[i] && !sets[i]->EstVide())
      found.push_back(sets[i]->GetAt(0).GetChaine());
    // Key i added nothing if the size is still i, so the placeholder keeps found[i] aligned with
    // selectors[i], which must have at least n entries.
    if (found.size() != i + 1) found.push_back(placeholder);
    std::string item;
    DecodeLibelle(found[i], selectors[i], &item, true);
    answer += item;
  }
  return answer;
}

// The peak is reset before the live pages are read, giving the destructor a baseline for this
// operation alone.
MemoireOperation::MemoireOperation(IndexManager& m) : m_(m), catalogue_(m.catalogue()) {
  m_.maxMemoryOperation = m_.GetUsedMemory();
  m_.operationMemory = 0;
  catalogue_.ResetPeak();
  pagesAtStart_ = catalogue_.LivePageBytes();
}

// Only growth counts: 1000 bytes live at the start and a peak of 1500 report 500.
MemoireOperation::~MemoireOperation() {
  size_t peak = catalogue_.PeakPageBytes();
  if (peak > pagesAtStart_)
    m_.TrackPeak(static_cast<int32_t>(std::min<size_t>(peak - pagesAtStart_, INT32_MAX)));
  m_.maxMemoryOperation += m_.operationMemory;
}

}  // namespace qx::search::detail
