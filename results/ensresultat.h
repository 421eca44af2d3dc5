// CQXEnsResultat<T>: the typed result set of the engine, and its set algebra.
//
// A set is an ordered list of info objects T (the record library's payload
// classes, records/records.h), each paired with one flag byte. Lookups give
// every element the flag 1; the operations below set flags as each one
// states; formatting passes (flag != 0) to T::GetQXResult.
//
// Ownership. A set owns its elements: every element put into a set is a
// fresh copy (or an object handed over with Adopte), destroyed by the set
// when it is removed, by Vide, or by the set's destructor. Elements are held
// by value, side by side with their flags (one allocation for the whole
// set, not one per element): a pointer or reference to an element is valid
// until the set changes. Sets are not copyable. Functions returning std::unique_ptr give the caller a new set.
// EtMultiEnsemble and OperationLogiqueMultiEnsemble may answer one of their
// inputs itself; they return a CQXEnsResultatPtr, which says whether it owns
// the set it points at (see there).
//
// Set order is T's operator< / operator>. The pairwise merges read
// CompareIDContent / CompareIDL of (a, b) as: positive, a comes first in set
// order; negative, b comes first; zero, same content (same article).
// EstMeilleur answers 1 (a better), 0, -1 (b better).
//
// Instances: the algorithms are defined in ensresultat_impl.h and compiled
// once, in ensresultat.cc, for the info types each operation serves:
//
//   operation                          Article Sens SensPert ID Chaine
//   Cumul, Ou, OuMultiEnsemble            x     x      x     x    x
//   Et, Sauf, Pres_De,
//   OperationLogiqueMultiEnsemble         x     x      x     x
//   EtAbs                                 x            x
//   EtMultiEnsemble                       x
//   Affine                                x     x      x     x
//   FiltreMonde                                 x      x
//   SupprimeDoublonsIDL                   x            x
//   CompteOccurrences, FormateResultatsFT x
//   FormateResultats                      x     x      x     x
//   OuInfoSensHetero: CQXInfoSens x CQXInfoSensPertinence -> CQXInfoSens
//
// Using another combination is a link error. Code that needs the algorithms
// for a type of its own (tests) includes ensresultat_impl.h.
//
// Null set pointers in a set list read as empty sets. Nothing here throws
// for bad input; the only failure is running out of memory (std::bad_alloc).
#pragma once

#include <qx/com.h>

#include "engine/core/med.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

template <class T>
class QX_API CQXEnsResultat {
 public:
  CQXEnsResultat() = default;
  CQXEnsResultat(const CQXEnsResultat&) = delete;
  CQXEnsResultat& operator=(const CQXEnsResultat&) = delete;
  virtual ~CQXEnsResultat() = default;

  // Destroys every element; the set is empty afterwards.
  void Vide() { items_.clear(); }

  // Appends a copy of `element` with `flag`.
  void Ajoute(const T& element, BYTE flag) { items_.push_back(Item{element, flag}); }
  // Appends `element` (the set takes it over) with `flag`. A null pointer
  // appends nothing.
  void Adopte(std::unique_ptr<T> element, BYTE flag) {
    if (element) items_.push_back(Item{*element, flag});
  }
  void Reserve(size_t n) { items_.reserve(n); }

  // First / last element, null when the set is empty. Owned by the set.
  T* Premier() { return items_.empty() ? nullptr : &items_.front().element; }
  T* Dernier() { return items_.empty() ? nullptr : &items_.back().element; }
  const T* Premier() const { return items_.empty() ? nullptr : &items_.front().element; }
  const T* Dernier() const { return items_.empty() ? nullptr : &items_.back().element; }

  size_t GetSize() const { return items_.size(); }
  bool EstVide() const { return items_.empty(); }
  // REQUIRES: i < GetSize(). The element stays owned by the set.
  T& GetAt(size_t i) { return items_[i].element; }
  const T& GetAt(size_t i) const { return items_[i].element; }
  BYTE GetFlag(size_t i) const { return items_[i].flag; }
  void SetFlag(size_t i, BYTE flag) { items_[i].flag = flag; }

  // Locution and duplicate pruning, in one pass: leading locutions with
  // flag 0 go; then each element is weighed against the reference element
  // of its content (flags, EstMeilleur, CompareIDL, CompareLibelle).
  void Affine();
  // Removes the elements whose CompareMonde(world) is false.
  void FiltreMonde(BYTE world);
  // Removes each element whose article identifier equals that of the
  // element kept before it.
  void SupprimeDoublonsIDL();
  // Collapses each run of consecutive elements of one content into its
  // first element, whose flag becomes the run length (saturating at 255).
  void CompteOccurrences();
  // Appends one result element string per element, in order:
  // GetQXResult(flag != 0) / GetQXResultFT(flag).
  void FormateResultats(std::vector<std::string>* out) const;
  void FormateResultatsFT(std::vector<std::string>* out) const;

 private:
  struct Item {
    T element;
    BYTE flag;
    bool hole = false;  // removed, not yet swept out (Affine)
  };
  // Element and flag travel together, so the two can never differ in length.
  std::vector<Item> items_;
};

// A set answered by an operation that may return one of its inputs: either
// a new set that this object owns (owns() true; destroyed with this object
// unless release() hands it over), or one of the caller's own input sets
// (owns() false; the caller keeps owning it and must not free it twice).
template <class T>
class CQXEnsResultatPtr {
 public:
  CQXEnsResultatPtr() = default;
  explicit CQXEnsResultatPtr(std::unique_ptr<CQXEnsResultat<T>> owned)
      : owned_(std::move(owned)), set_(owned_.get()) {}
  static CQXEnsResultatPtr Borrowed(CQXEnsResultat<T>* input) {
    CQXEnsResultatPtr p;
    p.set_ = input;
    return p;
  }

  CQXEnsResultat<T>* get() const { return set_; }
  CQXEnsResultat<T>* operator->() const { return set_; }
  CQXEnsResultat<T>& operator*() const { return *set_; }
  explicit operator bool() const { return set_ != nullptr; }
  bool owns() const { return owned_ != nullptr; }
  // The owned set (the caller owns it now), or null when this points at an
  // input. Afterwards get() still answers the same pointer.
  std::unique_ptr<CQXEnsResultat<T>> release() { return std::move(owned_); }

 private:
  std::unique_ptr<CQXEnsResultat<T>> owned_;
  CQXEnsResultat<T>* set_ = nullptr;
};

// A list of sets, not owned by the list. Null entries read as empty sets.
template <class T>
using CQXListeEns = std::vector<CQXEnsResultat<T>*>;

// ---- Pairwise operations (Cumul changes B; the others change no input) ----

// Appends copies of A's elements, with their flags, to the end of B.
// The caller guarantees order (last of B <= first of A); nothing is checked.
template <class T>
QX_API void Cumul(const CQXEnsResultat<T>& a, CQXEnsResultat<T>& b);
// Ordered union; of equal elements the greater flag survives, A's on a tie.
template <class T>
QX_API std::unique_ptr<CQXEnsResultat<T>> Ou(const CQXEnsResultat<T>& a, const CQXEnsResultat<T>& b);
// Intersection by content: one output per pairing of a same-content run.
template <class T>
QX_API std::unique_ptr<CQXEnsResultat<T>> Et(const CQXEnsResultat<T>& a, const CQXEnsResultat<T>& b);
// A's elements whose content does not occur in B.
template <class T>
QX_API std::unique_ptr<CQXEnsResultat<T>> Sauf(const CQXEnsResultat<T>& a, const CQXEnsResultat<T>& b);
// A's elements whose content and article both occur in B, flag 1.
template <class T>
QX_API std::unique_ptr<CQXEnsResultat<T>> EtAbs(const CQXEnsResultat<T>& a, const CQXEnsResultat<T>& b);

// ---- Multi-set and proximity operations ------------------------------------

// n-way ordered union; a new set (empty for an empty list).
template <class T>
QX_API std::unique_ptr<CQXEnsResultat<T>> OuMultiEnsemble(const CQXListeEns<T>& sets);
// n-way intersection (Et folded left to right). With exactly one set: that
// set itself (borrowed). With no set: a new empty set.
template <class T>
QX_API CQXEnsResultatPtr<T> EtMultiEnsemble(const CQXListeEns<T>& sets);
// Left-to-right fold of sets[0..n) by ops[i-1] between sets[i-1] and
// sets[i]: 3 Et, 4 Ou, 5 Sauf, 6 Pres_De (distance as med); any other code,
// or a missing one (ops shorter than n-1), leaves the accumulated set as it
// is. The intermediate sets are destroyed. With one set, or when no
// operator made a new set: sets[0] itself (borrowed). With no set: a new
// empty set.
template <class T>
QX_API CQXEnsResultatPtr<T> OperationLogiqueMultiEnsemble(const CQXListeEns<T>& sets,
                                                          const std::vector<WORD>& ops,
                                                          uint32_t distance);
// B's occurrences lying within `distance` of an occurrence of A of the same
// content (T::EstPresDe decides), in set order, all with flag 0.
template <class T>
QX_API std::unique_ptr<CQXEnsResultat<T>> Pres_De(const CQXEnsResultat<T>& a, const CQXEnsResultat<T>& b,
                                                  const med& distance);

// Cursor helpers of the n-way union (they read only the set sizes).
// a and b index the list; n = sets.size() is the "past the end" value.
template <class T>
void ValidePosition(const CQXListeEns<T>& sets, LONG& a, LONG& b) {
  const LONG n = static_cast<LONG>(sets.size());
  auto empty = [&](LONG i) { return i >= 0 && i < n && (sets[i] == nullptr || sets[i]->GetSize() < 1); };
  if (a != n && empty(a)) ++a;
  if (b != n && empty(b)) ++b;
  if (a == b) ++b;
}
// True while at least two sets still have elements past their cursor
// (cursors[i] is the index of set i's next unconsumed element). A cursor
// list shorter than the set list reads its missing cursors as 0.
template <class T>
bool ContinueTraitement(const CQXListeEns<T>& sets, const std::vector<uint32_t>& cursors) {
  const size_t n = sets.size();
  size_t exhausted = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t size = sets[i] ? sets[i]->GetSize() : 0;
    const size_t cursor = i < cursors.size() ? cursors[i] : 0;
    if (cursor == size) ++exhausted;
  }
  return !(exhausted + 1 == n || exhausted == n);
}

// Ordered union of senses A and senses with relevance B into senses: B's
// elements are copied as CQXInfoSens (their relevance bytes are dropped).
class CQXInfoSens;
class CQXInfoSensPertinence;
QX_API std::unique_ptr<CQXEnsResultat<CQXInfoSens>> OuInfoSensHetero(
    const CQXEnsResultat<CQXInfoSens>& a, const CQXEnsResultat<CQXInfoSensPertinence>& b);
