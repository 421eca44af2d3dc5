// Helpers shared by the search families of this folder (not part of the
// library's public header): out-pointer writing, messages, keys, result
// lists, the memory bookkeeping of a lookup, and the one way a search reads
// a paged index: by name, through the manager's catalogue.
#pragma once

#include <qx/com.h>
#include <qx/qxindex3.h>

#include <memory>
#include <string>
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
  size_t pagesAtStart_;
};

template <class I>
using Ensembles = std::vector<std::unique_ptr<CQXEnsResultat<I>>>;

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
