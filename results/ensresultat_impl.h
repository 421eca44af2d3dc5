// Definitions of the CQXEnsResultat algorithms (declared in ensresultat.h).
// Included by ensresultat.cc, which compiles them for the record library's
// info types, and by code that needs them for an info type of its own.
//
// The pruning operations (Affine, FiltreMonde, SupprimeDoublonsIDL,
// CompteOccurrences) remove many elements: each runs in one pass that
// compacts the surviving elements toward the front, never erasing from the
// middle one at a time. Merges walk both inputs once.
#pragma once

#include "results/ensresultat.h"

#include <algorithm>

// ---- Container operations ------------------------------------------------

template <class T>
void CQXEnsResultat<T>::Affine() {
  const size_t n = items_.size();
  size_t first = 0;
  while (first < n && items_[first].flag == 0 && items_[first].element.EstLocution()) ++first;
  if (first == n) {
    items_.clear();
    return;
  }
  // Survivors are moved to [0, w). The reference r is always a survivor;
  // removing it leaves a hole, swept out at the end (holes only come from
  // removing the reference, which may sit behind kept locutions).
  size_t w = 0;
  auto keep = [&](size_t i) {
    if (w != i) items_[w] = std::move(items_[i]);
    return w++;
  };
  size_t r = keep(first);
  bool holes = false;
  for (size_t i = first + 1; i < n; ++i) {
    T& e = items_[i].element;
    const BYTE f = items_[i].flag;
    if (f == 0 && e.EstLocution()) continue;  // dropped: the slot is overwritten or erased
    T& ref = items_[r].element;
    if (e.CompareIDContent(ref) != 0) {
      const bool locution = e.EstLocution();
      const size_t at = keep(i);
      if (!locution) r = at;
      continue;
    }
    const BYTE rf = items_[r].flag;
    enum { kRemoveI, kReplaceR, kKeepAsR } action = kRemoveI;
    auto bestOf = [&] { return e.EstMeilleur(ref) == 1 ? kReplaceR : kRemoveI; };
    if (f == 0) {
      action = rf == 0 ? bestOf() : kRemoveI;
    } else if (f == 1) {
      if (rf == 0) {
        action = kReplaceR;
      } else if (rf == 1) {
        if (e.CompareIDL(ref) == 0) {
          action = bestOf();
        } else {
          const short lib = e.CompareLibelle(ref);
          action = lib > 0 ? kRemoveI : lib < 0 ? kReplaceR : kKeepAsR;
        }
      }
    }
    if (action == kRemoveI) continue;
    if (action == kReplaceR) {
      items_[r].hole = true;
      holes = true;
    }
    r = keep(i);
  }
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(w), items_.end());
  if (holes) std::erase_if(items_, [](const Item& it) { return it.hole; });
}

template <class T>
void CQXEnsResultat<T>::FiltreMonde(BYTE world) {
  std::erase_if(items_, [world](const Item& it) { return !it.element.CompareMonde(world); });
}

template <class T>
void CQXEnsResultat<T>::SupprimeDoublonsIDL() {
  if (items_.empty()) return;
  size_t w = 1;  // items_[w - 1] is the reference
  for (size_t i = 1; i < items_.size(); ++i) {
    if (items_[i].element.CompareIDL(items_[w - 1].element) == 0) continue;
    if (w != i) items_[w] = std::move(items_[i]);
    ++w;
  }
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(w), items_.end());
}

template <class T>
void CQXEnsResultat<T>::CompteOccurrences() {
  if (items_.empty()) return;
  for (Item& it : items_) it.flag = 1;
  size_t w = 1;  // items_[w - 1] is the reference of the current run
  unsigned count = 1;
  for (size_t i = 1; i < items_.size(); ++i) {
    if (items_[i].element.CompareIDContent(items_[w - 1].element) == 0) {
      if (count < 255) ++count;
      items_[w - 1].flag = static_cast<BYTE>(count);
      continue;
    }
    if (w != i) items_[w] = std::move(items_[i]);
    ++w;
    count = 1;
  }
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(w), items_.end());
}

template <class T>
void CQXEnsResultat<T>::FormateResultats(std::vector<std::string>* out) const {
  for (const Item& it : items_) {
    std::string s;
    it.element.GetQXResult(it.flag != 0, &s);
    out->push_back(std::move(s));
  }
}

template <class T>
void CQXEnsResultat<T>::FormateResultatsFT(std::vector<std::string>* out) const {
  for (const Item& it : items_) {
    std::string s;
    it.element.GetQXResultFT(it.flag, &s);
    out->push_back(std::move(s));
  }
}

// ---- Pairwise operations ---------------------------------------------------

template <class T>
void Cumul(const CQXEnsResultat<T>& a, CQXEnsResultat<T>& b) {
  const size_t n = a.GetSize();  // read once: a and b may be the same set
  b.Reserve(b.GetSize() + n);
  for (size_t i = 0; i < n; ++i) b.Ajoute(a.GetAt(i), a.GetFlag(i));
}

namespace qx::results::detail {

// The ordered union of Ou, with the comparisons made on `A` (the type whose
// order applies) and every output copied as `Out`.
template <class Out, class A, class B>
std::unique_ptr<CQXEnsResultat<Out>> Union(const CQXEnsResultat<A>& a, const CQXEnsResultat<B>& b) {
  auto r = std::make_unique<CQXEnsResultat<Out>>();
  const size_t na = a.GetSize(), nb = b.GetSize();
  r->Reserve(na + nb);
  size_t i = 0, j = 0;
  while (i < na && j < nb) {
    const A& x = a.GetAt(i);
    const A& y = b.GetAt(j);  // a B seen as an A (B derives from A or is A)
    if (x < y) {
      r->Ajoute(x, a.GetFlag(i++));
    } else if (x > y) {
      r->Ajoute(y, b.GetFlag(j++));
    } else {
      if (b.GetFlag(j) > a.GetFlag(i))
        r->Ajoute(y, b.GetFlag(j));
      else
        r->Ajoute(x, a.GetFlag(i));
      ++i;
      ++j;
    }
  }
  for (; i < na; ++i) r->Ajoute(a.GetAt(i), a.GetFlag(i));
  for (; j < nb; ++j) r->Ajoute(static_cast<const A&>(b.GetAt(j)), b.GetFlag(j));
  return r;
}

}  // namespace qx::results::detail

template <class T>
std::unique_ptr<CQXEnsResultat<T>> Ou(const CQXEnsResultat<T>& a, const CQXEnsResultat<T>& b) {
  return qx::results::detail::Union<T>(a, b);
}

template <class T>
std::unique_ptr<CQXEnsResultat<T>> Et(const CQXEnsResultat<T>& a, const CQXEnsResultat<T>& b) {
  auto r = std::make_unique<CQXEnsResultat<T>>();
  const size_t na = a.GetSize(), nb = b.GetSize();
  size_t i = 0, j = 0;
  while (i < na && j < nb) {
    const T& x = a.GetAt(i);
    const T& y = b.GetAt(j);
    const int c = x.CompareIDContent(y);
    if (c > 0) {
      ++i;
      continue;
    }
    if (c < 0) {
      ++j;
      continue;
    }
    const BYTE fa = a.GetFlag(i), fb = b.GetFlag(j);
    const int e = x.EstMeilleur(y);
    const BYTE f = (fa == fb && x.CompareIDL(y) == 0) ? 1 : 0;
    r->Ajoute(e == -1 ? y : x, f);
    if (e == -1) {
      ++j;
    } else if (e == 1) {
      ++i;
    } else if (fa < fb) {
      ++i;
    } else if (fa > fb) {
      ++j;
    } else {
      ++i;
      ++j;
    }
  }
  return r;
}

template <class T>
std::unique_ptr<CQXEnsResultat<T>> Sauf(const CQXEnsResultat<T>& a, const CQXEnsResultat<T>& b) {
  auto r = std::make_unique<CQXEnsResultat<T>>();
  const size_t na = a.GetSize(), nb = b.GetSize();
  size_t i = 0, j = 0;
  while (i < na && j < nb) {
    const int c = a.GetAt(i).CompareIDContent(b.GetAt(j));
    if (c > 0) {
      r->Ajoute(a.GetAt(i), a.GetFlag(i));
      ++i;
    } else if (c < 0) {
      ++j;
    } else {
      ++i;
    }
  }
  for (; i < na; ++i) r->Ajoute(a.GetAt(i), a.GetFlag(i));
  return r;
}

template <class T>
std::unique_ptr<CQXEnsResultat<T>> EtAbs(const CQXEnsResultat<T>& a, const CQXEnsResultat<T>& b) {
  auto r = std::make_unique<CQXEnsResultat<T>>();
  const size_t na = a.GetSize(), nb = b.GetSize();
  size_t i = 0, j = 0;
  while (i < na && j < nb) {
    const T& x = a.GetAt(i);
    const T& y = b.GetAt(j);
    const int c = x.CompareIDContent(y);
    if (c > 0) {
      ++i;
    } else if (c < 0) {
      ++j;
    } else {
      const int d = x.CompareIDL(y);
      if (d < 0) {
        ++j;
      } else if (d > 0) {
        ++i;
      } else {
        r->Ajoute(x, 1);
        ++i;
        ++j;
      }
    }
  }
  return r;
}

// ---- Multi-set and proximity operations --------------------------------------

template <class T>
std::unique_ptr<CQXEnsResultat<T>> OuMultiEnsemble(const CQXListeEns<T>& sets) {
  auto r = std::make_unique<CQXEnsResultat<T>>();
  const LONG n = static_cast<LONG>(sets.size());
  auto size = [&](LONG i) -> size_t { return i >= 0 && i < n && sets[i] ? sets[i]->GetSize() : 0; };
  size_t total = 0;
  for (LONG i = 0; i < n; ++i) total += size(i);
  if (total == 0) return r;
  r->Reserve(total);

  std::vector<uint32_t> c(sets.size(), 0);
  LONG a = 0, b = 1;
  ValidePosition(sets, a, b);
  do {
    // Selection pass: a ends on the set holding the smallest current
    // element (of equal ones, the greatest flag); an equal element with
    // the same flag in set b is a duplicate and is skipped.
    while (a < n && b < n) {
      if (c[a] >= size(a)) {
        ++a;
      } else if (c[b] >= size(b)) {
        ++b;
      } else {
        const T& x = sets[a]->GetAt(c[a]);
        const T& y = sets[b]->GetAt(c[b]);
        const BYTE fx = sets[a]->GetFlag(c[a]), fy = sets[b]->GetFlag(c[b]);
        if (x < y) {
          ++b;
        } else if (x > y) {
          a = b;
          ++b;
        } else if (fx > fy) {
          ++b;
        } else if (fx < fy) {
          a = b;
          ++b;
        } else {
          ++c[b];
          ++b;
        }
      }
      ValidePosition(sets, a, b);
    }
    if (a == n) {
      a = b;
      b = 0;
    } else {
      if (a < n && c[a] < size(a)) {
        r->Ajoute(sets[a]->GetAt(c[a]), sets[a]->GetFlag(c[a]));
        ++c[a];
        b = 0;
      }
    }
    ValidePosition(sets, a, b);
  } while (ContinueTraitement(sets, c));

  for (LONG i = 0; i < n; ++i)
    for (size_t k = c[i]; k < size(i); ++k) r->Ajoute(sets[i]->GetAt(k), sets[i]->GetFlag(k));
  return r;
}

template <class T>
CQXEnsResultatPtr<T> EtMultiEnsemble(const CQXListeEns<T>& sets) {
  if (sets.empty()) return CQXEnsResultatPtr<T>(std::make_unique<CQXEnsResultat<T>>());
  if (sets.size() < 2) {
    if (sets[0] == nullptr) return CQXEnsResultatPtr<T>(std::make_unique<CQXEnsResultat<T>>());
    return CQXEnsResultatPtr<T>::Borrowed(sets[0]);
  }
  const CQXEnsResultat<T> none;
  auto at = [&](size_t i) -> const CQXEnsResultat<T>& { return sets[i] ? *sets[i] : none; };
  std::unique_ptr<CQXEnsResultat<T>> r = Et(at(0), at(1));
  for (size_t i = 2; i < sets.size(); ++i) r = Et(*r, at(i));
  return CQXEnsResultatPtr<T>(std::move(r));
}

template <class T>
CQXEnsResultatPtr<T> OperationLogiqueMultiEnsemble(const CQXListeEns<T>& sets, const std::vector<WORD>& ops,
                                                   uint32_t distance) {
  if (sets.empty()) return CQXEnsResultatPtr<T>(std::make_unique<CQXEnsResultat<T>>());
  const CQXEnsResultat<T> none;
  auto at = [&](size_t i) -> const CQXEnsResultat<T>& { return sets[i] ? *sets[i] : none; };
  const med d(static_cast<int32_t>(distance));
  std::unique_ptr<CQXEnsResultat<T>> owned;  // the accumulated set when it is not sets[0]
  for (size_t i = 1; i < sets.size(); ++i) {
    const CQXEnsResultat<T>& acc = owned ? *owned : at(0);
    const WORD op = i - 1 < ops.size() ? ops[i - 1] : 0;
    std::unique_ptr<CQXEnsResultat<T>> next;
    switch (op) {
      case 3: next = Et(acc, at(i)); break;
      case 4: next = Ou(acc, at(i)); break;
      case 5: next = Sauf(acc, at(i)); break;
      case 6: next = Pres_De(acc, at(i), d); break;
      default: break;  // no operation: the accumulated set stays
    }
    if (next) owned = std::move(next);  // the previous intermediate set is destroyed
  }
  if (owned) return CQXEnsResultatPtr<T>(std::move(owned));
  if (sets[0] == nullptr) return CQXEnsResultatPtr<T>(std::make_unique<CQXEnsResultat<T>>());
  return CQXEnsResultatPtr<T>::Borrowed(sets[0]);
}

template <class T>
std::unique_ptr<CQXEnsResultat<T>> Pres_De(const CQXEnsResultat<T>& a, const CQXEnsResultat<T>& b,
                                           const med& distance) {
  auto r = std::make_unique<CQXEnsResultat<T>>();
  const size_t na = a.GetSize(), nb = b.GetSize();
  size_t i = 0, j = 0;
  while (i < na && j < nb) {
    const T& x = a.GetAt(i);
    const T& y = b.GetAt(j);
    const int c = x.CompareIDContent(y);
    if (c > 0) {
      ++i;
    } else if (c < 0) {
      ++j;
    } else if (x.EstPresDe(y, distance)) {
      r->Ajoute(y, 0);
      ++i;
      ++j;
    } else if (x < y) {
      ++i;
    } else {
      ++j;
    }
  }
  return r;
}
