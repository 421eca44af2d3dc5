// Helpers shared by the search families of this folder (not part of the
// library's public header): out-pointer writing, messages, keys, result
// lists, the memory bookkeeping of a lookup, and the one way a search reads
// a paged index: by name, through the manager's catalogue.
#pragma once

#include <qx/com.h>
#include <qx/qxindex3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/paged/index_names.h"
#include "engine/paged/indexdicho.h"
#include "manager/index_manager.h"
#include "records/records.h"

namespace qx::search::detail {

using qx::manager::IndexManager;

// A form " " of the analysis strings stands for "no form differing from
// the word".
inline constexpr char kFormeVide[] = " ";

// Writes an output the caller may not have asked for (null pointer).
template <class T>
void Set(T* out, T value) {
  if (out) *out = value;
}

// A modal message box with the module's caption.
void Message(const char* text);

// A string key of a search word.
CQXEntreeChaine Cle(const std::string& text);

// The keys of the canonical forms of `words` words (groups[i]: the forms of
// word i; ops[i - 1]: the operator before it), appended to *keys. Per word,
// per form: the index of the form's key in *keys, or -1 for a form without
// one, which stands for the word itself: a form " ", every form of a word
// after an except, and a word without a group (one -1).
std::vector<std::vector<long>> ClesDesFormes(size_t words,
                                             const std::vector<std::vector<std::string>>& groups,
                                             const std::vector<WORD>& ops,
                                             std::vector<CQXEntreeChaine>* keys);

// A new QXResult3 list holding `strings`, created through COM (filled
// directly when it is this module's list, else with SetSize, then SetElt
// in order); null when the class cannot be created.
IQXResult3* NouvelleListe(std::vector<std::string> strings);
// *result := NouvelleListe(strings), when the caller gave a place for it.
inline void Rend(IQXResult3** result, std::vector<std::string> strings) {
  if (result) *result = NouvelleListe(std::move(strings));
}

// Memory bookkeeping of a lookup: the memory in use at its start, plus its
// peak working memory (the index pages it brought into memory) once it
// ends.
class MemoireOperation {
 public:
  explicit MemoireOperation(IndexManager& m);
  ~MemoireOperation();
  MemoireOperation(const MemoireOperation&) = delete;
  MemoireOperation& operator=(const MemoireOperation&) = delete;

 private:
  IndexManager& m_;
  // Taken once at the start: the end must not allocate (it runs while an
  // out-of-memory failure unwinds).
  qx::engine::Catalogue& catalogue_;
  size_t pagesAtStart_;
};

template <class I>
using Ensembles = std::vector<std::unique_ptr<CQXEnsResultat<I>>>;

// An analysed request as a host passes it back to a search
// (docs/query-language.md), decoded; "near" (6) is read as "and" (3), as
// every search over keyword indexes does.
struct Requete {
  std::string pivot;
  std::vector<std::string> words;
  std::vector<std::vector<std::string>> groups;  // canonical forms per word
  std::vector<WORD> values;                      // value code per word
  std::vector<WORD> ops;                         // operator between words

  WORD Value(size_t i) const { return i < values.size() ? values[i] : 0; }
  // True when word i follows an "except".
  bool AfterSauf(size_t i) const;
};
Requete DecodeRequete(BSTR pivot, BSTR words, BSTR forms, BSTR values, BSTR operators);

// Merges the equal elements of a set whose equal elements are neighbours
// (the full scan of a value index gives an article once per stored range
// holding the number): one copy stays, with the greatest flag (as Ou
// keeps).
template <class I>
void SansDoublons(CQXEnsResultat<I>* set) {
  bool repeated = false;
  for (size_t i = 1; i < set->GetSize() && !repeated; ++i)
    repeated = !(set->GetAt(i - 1) < set->GetAt(i));
  if (!repeated) return;
  CQXEnsResultat<I> merged;
  merged.Reserve(set->GetSize());
  for (size_t i = 0; i < set->GetSize(); ++i) {
    if (merged.GetSize() > 0 && !(*merged.Dernier() < set->GetAt(i))) {
      size_t last = merged.GetSize() - 1;
      if (set->GetFlag(i) > merged.GetFlag(last)) merged.SetFlag(last, set->GetFlag(i));
      continue;
    }
    merged.Ajoute(set->GetAt(i), set->GetFlag(i));
  }
  set->Vide();
  for (size_t i = 0; i < merged.GetSize(); ++i) set->Ajoute(merged.GetAt(i), merged.GetFlag(i));
}

// Keys (base, content) of a label index from a host's lists: the first
// `count` of `contents` ("%d|" each) and `bases` (one code each, base + 1),
// never more than the shorter list holds, nor than `limit`.
std::vector<CQXEntreeBaseID> ClesEtiquettes(BSTR contents, BSTR bases, LONG count,
                                            size_t limit = SIZE_MAX);

// Looks keys up in a label index ("Libelle", "GRAPHIE", ...) with the
// first-match scan. False when the index cannot be read; when its page
// directory cannot, after the message box "PbInit Index IDL".
bool ChercheEtiquettes(IndexManager& m, const char* index, const std::vector<CQXEntreeBaseID>& keys,
                       Ensembles<CQXInfoChaine>* sets);

// The placeholder of a definition or article without a label.
inline constexpr char kSansLibelle[] = "pas de Libell\xE9";

// Label records looked up with the first-match scan, one set per key
// (at most one record each), reduced in key order to "label|number|"
// (DecodeLibelle with selectors[i] for key i); a key without a record is
// reduced from `placeholder`. Reads the first n sets (REQUIRES:
// selectors.size() >= n).
std::string Etiquettes(const Ensembles<CQXInfoChaine>& sets, size_t n,
                       const std::vector<int32_t>& selectors, const char* placeholder);

// A typed beginning as a prefix pattern ("Abc" -> "abc*"), and a typed
// ending as a prefix pattern of a reversed-word index ("tion" -> "noit*");
// "" for an empty text.
std::string MotifDebut(const std::string& text);
std::string MotifFin(const std::string& text);

// A decimal number as the criteria and options write it: blanks, an
// optional sign and at least one digit, read as atoi reads it (saturated
// beyond 32 bits). False, *value unchanged, for anything else.
bool LitNombre(std::string_view text, int32_t* value);

// The option filter of the word-list and combination searches: the part of
// `option` after its first "|" selects a byte of column 2 (the article
// identifier) and the value it must have: "0_n" its low byte (the letter
// count of a word), any other first character its second byte (the word
// class). An empty part, or one without a number after its first "_",
// keeps every string. Order is kept.
void FiltreOption(const std::string& option, std::vector<std::string>* strings);
// The same filter as a test of an article identifier: false when the option
// keeps every string; else an identifier idl is kept when
// (idl & *mask) == *target.
bool FiltreDeLOption(const std::string& option, int64_t* mask, int64_t* target);

// Looks `keys` up in the manager's paged index `index` with the lookup its
// entry class has (value entries: the full scan; base-and-identifier
// entries: the first-match scan; the others: the multi-key lookup), one
// set per key in *sets. False, and no set, when the index cannot be read.
template <class E, class I>
bool Cherche(IndexManager& m, const char* index, const std::vector<E>& keys, Ensembles<I>* sets) {
  sets->clear();
  CQXIndexDicho<E, I> reader(m.catalogue(), index);
  if (!reader.Initialise()) return false;
  if constexpr (std::is_same_v<E, CQXEntreeValeur>) {
    bool read = false;
    reader.RechercheSequentielle(keys, sets, &read);
    if (!read) sets->clear();
    return read;
  } else if constexpr (std::is_same_v<E, CQXEntreeBaseID>) {
    if (!reader.RecherchePremiere(keys, sets)) {
      sets->clear();
      return false;
    }
    return true;
  } else {
    return reader.Recherche(keys, sets);
  }
}

}  // namespace qx::search::detail
