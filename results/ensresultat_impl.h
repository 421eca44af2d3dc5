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
  while (first < n && items_[first].flag == 0 && items_[first].element().EstLocution()) ++first;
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
  // Removed references, not yet swept out: they sit in [0, w) and are
  // never moved again.
  std::vector<char> hole;
  for (size_t i = first + 1; i < n; ++i) {
    T& e = items_[i].element();
    const BYTE f = items_[i].flag;
    if (f == 0 && e.EstLocution()) continue;  // dropped: the slot is overwritten or erased
    T& ref = items_[r].element();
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
      if (hole.empty()) hole.assign(n, 0);
      hole[r] = 1;
    }
    r = keep(i);
  }
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(w), items_.end());
  if (!hole.empty()) {
    size_t kept = 0;
    for (size_t i = 0; i < items_.size(); ++i)
      if (!hole[i]) {
        if (kept != i) items_[kept] = std::move(items_[i]);
        ++kept;
      }
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(kept), items_.end());
  }
}

template <class T>
void CQXEnsResultat<T>::FiltreMonde(BYTE world) {
  std::erase_if(items_, [world](const Item& it) { return !it.element().CompareMonde(world); });
}

template <class T>
void CQXEnsResultat<T>::SupprimeDoublonsIDL() {
  if (items_.empty()) return;
  size_t w = 1;  // items_[w - 1] is the reference
  for (size_t i = 1; i < items_.size(); ++i) {
    if (items_[i].element().CompareIDL(items_[w - 1].element()) == 0) continue;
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
    if (items_[i].element().CompareIDContent(items_[w - 1].element()) == 0) {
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
    it.element().GetQXResult(it.flag != 0, &s);
    out->push_back(std::move(s));
  }
}

template <class T>
void CQXEnsResultat<T>::FormateResultatsFT(std::vector<std::string>* out) const {
  for (const Item& it : items_) {
    std::string s;
    it.element().GetQXResultFT(it.flag, &s);
    out->push_back(std::move(s));
  }
}

// ---- Pairwise operations ---------------------------------------------------

template <class T>
void Cumul(const CQXEnsResultat<T>& a, CQXEnsResultat<T>& b) {
  const size_t n = a.GetSize();  // read once: a and b may be the same set
  b.ReserveEnPlus(n);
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
  // Each step outputs at most one element and consumes at least one: room
  // for all is made once (the pages past the output are never touched), so
  // the output is never moved while it grows.
  if (na > 0 && nb > 0) r->Reserve(na + nb);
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
  r->Reserve(na);  // at most A's elements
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

namespace qx::results::detail {

// The n-way union keeps, of the sets' current heads, the first one in this
// order: the smaller element, then (equal elements) the greater flag.
// 0: same element and same flag.
template <class T>
int CompareTetes(const T& x, BYTE fx, const T& y, BYTE fy) {
  if (x < y) return -1;
  if (x > y) return 1;
  return fx > fy ? -1 : fx < fy ? 1 : 0;
}

// The cursors of an n-way merge: set i's next element is sets[i][pos[i]].
template <class T>
struct Curseurs {
  explicit Curseurs(const CQXListeEns<T>& s) : sets(s), pos(s.size(), 0) {}
  size_t Size(size_t i) const { return sets[i] ? sets[i]->GetSize() : 0; }
  bool Vivant(size_t i) const { return pos[i] < Size(i); }
  const T& Tete(size_t i) const { return sets[i]->GetAt(pos[i]); }
  BYTE Drapeau(size_t i) const { return sets[i]->GetFlag(pos[i]); }
  // Head order, live heads first, then by set index: a strict order.
  bool Avant(size_t i, size_t j) const {
    if (!Vivant(j)) return Vivant(i);
    if (!Vivant(i)) return false;
    int c = CompareTetes(Tete(i), Drapeau(i), Tete(j), Drapeau(j));
    return c < 0 || (c == 0 && i < j);
  }
  bool MemeTete(size_t i, size_t j) const {
    return Vivant(i) && Vivant(j) && CompareTetes(Tete(i), Drapeau(i), Tete(j), Drapeau(j)) == 0;
  }
  void Sortie(size_t i, CQXEnsResultat<T>* r) {
    r->Ajoute(Tete(i), Drapeau(i));
    ++pos[i];
  }

  const CQXListeEns<T>& sets;
  std::vector<size_t> pos;
};

// The union when no two heads ever hold the same element with the same
// flag (sets that share no element, the usual case): each round outputs
// the smallest head, taken from a binary heap of the live sets. False as
// soon as two equal heads meet, the output then being incomplete: which
// copy survives a tie, and which duplicates are skipped, depends on the
// order in which the rounds visit the sets (UnionExacte).
template <class T>
bool UnionSansEgaux(Curseurs<T>& c, CQXEnsResultat<T>* r) {
  std::vector<uint32_t> heap;
  for (size_t i = 0; i < c.sets.size(); ++i)
    if (c.Vivant(i)) heap.push_back(static_cast<uint32_t>(i));
  if (heap.size() == 2) {
    // Two live sets (a word and one variant, the usual case): the plain
    // merge the heap would make, its heads compared in place.
    const CQXEnsResultat<T>& x = *c.sets[heap[0]];
    const CQXEnsResultat<T>& y = *c.sets[heap[1]];
    size_t& i = c.pos[heap[0]];
    size_t& j = c.pos[heap[1]];
    const size_t nx = x.GetSize(), ny = y.GetSize();
    while (i < nx && j < ny) {
      const int d = CompareTetes(x.GetAt(i), x.GetFlag(i), y.GetAt(j), y.GetFlag(j));
      if (d == 0) return false;
      if (d < 0) {
        r->Ajoute(x.GetAt(i), x.GetFlag(i));
        ++i;
      } else {
        r->Ajoute(y.GetAt(j), y.GetFlag(j));
        ++j;
      }
    }
    for (; i < nx; ++i) r->Ajoute(x.GetAt(i), x.GetFlag(i));
    for (; j < ny; ++j) r->Ajoute(y.GetAt(j), y.GetFlag(j));
    return true;
  }
  auto after = [&](uint32_t i, uint32_t j) { return c.Avant(j, i); };  // min-heap
  std::make_heap(heap.begin(), heap.end(), after);
  // Sifts the root down after its set moved on (or emptied: it is then
  // replaced by the last leaf).
  auto siftDown = [&] {
    const size_t n = heap.size();
    size_t k = 0;
    const uint32_t v = heap[0];
    for (;;) {
      size_t l = 2 * k + 1;
      if (l >= n) break;
      size_t m = l + 1 < n && c.Avant(heap[l + 1], heap[l]) ? l + 1 : l;
      if (!c.Avant(heap[m], v)) break;
      heap[k] = heap[m];
      k = m;
    }
    heap[k] = v;
  };
  while (heap.size() > 1) {
    const uint32_t top = heap[0];
    // The second smallest head is a child of the root.
    if (c.MemeTete(top, heap[1]) || (heap.size() > 2 && c.MemeTete(top, heap[2]))) return false;
    c.Sortie(top, r);
    if (!c.Vivant(top)) {
      heap[0] = heap.back();
      heap.pop_back();
    }
    siftDown();
  }
  if (heap.size() == 1)
    while (c.Vivant(heap[0])) c.Sortie(heap[0], r);
  return true;
}

// The union round by round, exactly as the selection passes of the n-way
// union go (docs/query-language.md): a round's candidate starts as the
// previous round's winner (or the next live set after it, wrapping to the
// first), then meets every set in index order; it passes to a set whose
// head comes first, and a set whose head equals the candidate at that
// moment (element and flag) loses that head. The winner's head is output.
// A min tree over the heads finds, in O(log k) each, the round's smallest
// head and the only sets a pass can make lose a head: those holding the
// smallest head, and before the first of them the sets equal to the
// running candidate.
template <class T>
class UnionExacte {
 public:
  explicit UnionExacte(Curseurs<T>& c) : c_(c), n_(c.sets.size()) {
    size_ = 1;
    while (size_ < n_) size_ *= 2;
    tree_.assign(2 * size_, kNone);
    for (size_t i = 0; i < n_; ++i) tree_[size_ + i] = c_.Vivant(i) ? i : kNone;
    for (size_t k = size_ - 1; k >= 1; --k) tree_[k] = Min(tree_[2 * k], tree_[2 * k + 1]);
  }

  void Run(CQXEnsResultat<T>* r) {
    size_t last = 0;
    std::vector<size_t> skipped;
    while (tree_[1] != kNone) {
      size_t start = PremierVivant(1, 0, size_, last);
      if (start == kNone) start = PremierVivant(1, 0, size_, 0);
      const size_t best = tree_[1];  // the smallest head, lowest index among equals
      const size_t winner = c_.MemeTete(start, best) ? start : best;
      skipped.clear();
      Egaux(1, 0, size_, best, winner, &skipped);
      if (winner != start) {
        // Before `best`, the running candidate only gets smaller; a set equal
        // to it when met loses its head. The starting set itself is passed
        // over (it is the candidate, or it comes after the candidate).
        size_t cand = start;
        for (size_t from = 0;;) {
          size_t j = PremierPasApres(1, 0, size_, from, best, cand);
          if (j == kNone) break;
          if (j != start) {
            if (c_.MemeTete(j, cand))
              skipped.push_back(j);
            else
              cand = j;
          }
          from = j + 1;
        }
      }
      c_.Sortie(winner, r);
      Remonte(winner);
      for (size_t s : skipped) {
        ++c_.pos[s];
        Remonte(s);
      }
      last = winner;
    }
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  size_t Min(size_t a, size_t b) const {
    if (a == kNone) return b;
    if (b == kNone) return a;
    return c_.Avant(b, a) ? b : a;
  }
  void Remonte(size_t i) {
    size_t k = size_ + i;
    tree_[k] = c_.Vivant(i) ? i : kNone;
    for (k /= 2; k >= 1; k /= 2) tree_[k] = Min(tree_[2 * k], tree_[2 * k + 1]);
  }
  // The first live set at index >= from in node k (covering [lo, hi)).
  size_t PremierVivant(size_t k, size_t lo, size_t hi, size_t from) const {
    if (hi <= from || tree_[k] == kNone) return kNone;
    if (hi - lo == 1) return tree_[k];
    size_t mid = (lo + hi) / 2;
    size_t r = PremierVivant(2 * k, lo, mid, from);
    return r != kNone ? r : PremierVivant(2 * k + 1, mid, hi, from);
  }
  // Every set other than `winner` whose head equals that of `best`.
  void Egaux(size_t k, size_t lo, size_t hi, size_t best, size_t winner,
             std::vector<size_t>* out) const {
    if (tree_[k] == kNone || !c_.MemeTete(tree_[k], best)) return;
    if (hi - lo == 1) {
      if (tree_[k] != winner) out->push_back(tree_[k]);
      return;
    }
    size_t mid = (lo + hi) / 2;
    Egaux(2 * k, lo, mid, best, winner, out);
    Egaux(2 * k + 1, mid, hi, best, winner, out);
  }
  // The first set at index in [from, end) whose head does not come after
  // the head of `cand`.
  size_t PremierPasApres(size_t k, size_t lo, size_t hi, size_t from, size_t end,
                         size_t cand) const {
    if (hi <= from || lo >= end || tree_[k] == kNone) return kNone;
    if (c_.Avant(cand, tree_[k]) && !c_.MemeTete(cand, tree_[k])) return kNone;
    if (hi - lo == 1) return tree_[k];
    size_t mid = (lo + hi) / 2;
    size_t r = PremierPasApres(2 * k, lo, mid, from, end, cand);
    return r != kNone ? r : PremierPasApres(2 * k + 1, mid, hi, from, end, cand);
  }

  Curseurs<T>& c_;
  size_t n_;
  size_t size_;
  std::vector<size_t> tree_;  // node -> set holding the node's smallest head, or kNone
};

// Ordered union of the runs of equal elements met at one round of a fold
// of Ou: the k-th output copy is the best of the runs' k-th copies (the
// greater flag; on equal flags the earliest set, or the latest one when
// `laterWins`).
template <class T>
void UnionDesRuns(Curseurs<T>& c, const std::vector<uint32_t>& holders, bool laterWins,
                  CQXEnsResultat<T>* r) {
  const T& v = c.Tete(holders[0]);
  std::vector<size_t> end(holders.size());
  size_t longest = 0;
  for (size_t h = 0; h < holders.size(); ++h) {
    size_t s = holders[h], e = c.pos[s];
    while (e < c.Size(s) && !(v < c.sets[s]->GetAt(e)) && !(c.sets[s]->GetAt(e) < v)) ++e;
    end[h] = e;
    longest = std::max(longest, e - c.pos[s]);
  }
  constexpr size_t kNoSet = static_cast<size_t>(-1);
  for (size_t k = 0; k < longest; ++k) {
    size_t pick = kNoSet;
    BYTE flag = 0;
    for (size_t h = 0; h < holders.size(); ++h) {
      size_t s = holders[h], at = c.pos[s] + k;
      if (at >= end[h]) continue;
      BYTE f = c.sets[s]->GetFlag(at);
      if (pick == kNoSet || f > flag || (f == flag && laterWins)) {
        pick = h;
        flag = f;
      }
    }
    const size_t s = holders[pick];
    r->Ajoute(c.sets[s]->GetAt(c.pos[s] + k), flag);
  }
  for (size_t h = 0; h < holders.size(); ++h) c.pos[holders[h]] = end[h];
}

}  // namespace qx::results::detail

template <class T>
std::unique_ptr<CQXEnsResultat<T>> OuMultiEnsemble(const CQXListeEns<T>& sets) {
  using namespace qx::results::detail;
  auto r = std::make_unique<CQXEnsResultat<T>>();
  size_t total = 0;
  for (const auto* s : sets) total += s ? s->GetSize() : 0;
  if (total == 0) return r;
  r->Reserve(total);
  {
    Curseurs<T> c(sets);
    if (UnionSansEgaux(c, r.get())) return r;
  }
  // Two sets hold an equal element: start again, round by round.
  r->Vide();
  Curseurs<T> c(sets);
  UnionExacte<T>(c).Run(r.get());
  return r;
}

template <class T>
std::unique_ptr<CQXEnsResultat<T>> OuSuccessifs(const CQXListeEns<T>& sets, bool laterWins) {
  using namespace qx::results::detail;
  auto r = std::make_unique<CQXEnsResultat<T>>();
  Curseurs<T> c(sets);
  size_t total = 0;
  std::vector<uint32_t> heap;
  for (size_t i = 0; i < sets.size(); ++i) {
    total += c.Size(i);
    if (c.Vivant(i)) heap.push_back(static_cast<uint32_t>(i));
  }
  r->Reserve(total);
  // By element alone, then set index.
  auto first = [&](uint32_t i, uint32_t j) {
    const T& x = c.Tete(i);
    const T& y = c.Tete(j);
    return x < y || (!(y < x) && i < j);
  };
  auto after = [&](uint32_t i, uint32_t j) { return first(j, i); };
  std::make_heap(heap.begin(), heap.end(), after);
  std::vector<uint32_t> holders;
  while (!heap.empty()) {
    if (heap.size() == 1) {
      while (c.Vivant(heap[0])) c.Sortie(heap[0], r.get());
      break;
    }
    holders.clear();
    std::pop_heap(heap.begin(), heap.end(), after);
    holders.push_back(heap.back());
    heap.pop_back();
    const T& v = c.Tete(holders[0]);
    while (!heap.empty() && !(v < c.Tete(heap.front()))) {
      std::pop_heap(heap.begin(), heap.end(), after);
      holders.push_back(heap.back());
      heap.pop_back();
    }
    if (holders.size() == 1) {
      c.Sortie(holders[0], r.get());
    } else {
      std::sort(holders.begin(), holders.end());
      UnionDesRuns(c, holders, laterWins, r.get());
    }
    for (uint32_t s : holders)
      if (c.Vivant(s)) {
        heap.push_back(s);
        std::push_heap(heap.begin(), heap.end(), after);
      }
  }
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
  auto opAt = [&](size_t i) -> WORD { return i - 1 < ops.size() ? ops[i - 1] : 0; };
  for (size_t i = 1; i < sets.size(); ++i) {
    const CQXEnsResultat<T>& acc = owned ? *owned : at(0);
    const WORD op = opAt(i);
    std::unique_ptr<CQXEnsResultat<T>> next;
    if (op == 4 && i + 1 < sets.size() && opAt(i + 1) == 4) {
      // A run of "or": the left fold of Ou over the run, in one merge.
      CQXListeEns<T> run{const_cast<CQXEnsResultat<T>*>(&acc)};
      for (; i < sets.size() && opAt(i) == 4; ++i) run.push_back(sets[i]);
      --i;
      owned = OuSuccessifs(run, false);
      continue;
    }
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
  if (na > 0) r->Reserve(nb);  // at most B's elements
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
      // B's occurrence is kept; A's may be near the next ones of B too.
      r->Ajoute(y, 0);
      ++j;
    } else if (x < y) {
      // A's occurrence is too far behind this one of B, so behind every
      // later one too.
      ++i;
    } else {
      // Too far ahead: the later occurrences of A are further still, and
      // the earlier ones were too far behind.
      ++j;
    }
  }
  return r;
}
