// The paged index reader. Page data are records
//
//   entry (GetFinEntree finds its end)  FF FF FF  info (GetFinInfo finds its end)
//
// back to back, in ascending entry order. The only runs of three 0xFF bytes
// are separators; a forward step still skips any 0xFF bytes that follow one.
#include "engine/paged/indexdicho.h"

#include <algorithm>
#include <cstring>

#include "engine/core/flux.h"
#include "platform/memory/block.h"
#include "platform/text/text.h"

namespace qx::engine {

namespace {

constexpr int kMaxPages = 32767;

// The few set operations the reader needs, in one place.
template <class I>
size_t Taille(const CQXEnsResultat<I>& s) {
  return static_cast<size_t>(s.GetSize());
}

template <class I>
std::unique_ptr<CQXEnsResultat<I>> Union(std::vector<std::unique_ptr<CQXEnsResultat<I>>>& groups) {
  if (groups.size() == 1) return std::move(groups[0]);
  std::vector<CQXEnsResultat<I>*> list;
  for (auto& g : groups) list.push_back(g.get());
  std::unique_ptr<CQXEnsResultat<I>> u(OuMultiEnsemble(list));
  groups.clear();
  return u;
}

// memcmp(a, b, n) == 0 for the few bytes of an entry (an identifier entry
// is 4), without a call for every record of a run.
inline bool MemesOctets(const BYTE* a, const BYTE* b, size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// CompareIDContent for the infos that name an article. Some compilers
// compile the constrained members of a class instantiated whole even when
// their constraints fail: the other infos get a body that is never called.
template <class I>
int Contenu(const I& a, const I& b) {
  if constexpr (ArticleInfo<I>)
    return a.CompareIDContent(b);
  else
    return 0;
}

template <class E>
bool Conforme(const E& key) {
  if constexpr (requires { key.EstConforme(); })
    return key.EstConforme();
  else
    return true;
}

}  // namespace

template <class E, class I>
CQXIndexDicho<E, I>::CQXIndexDicho(Catalogue& catalogue, const std::string& indexName)
    : catalogue_(catalogue), indexName_(indexName) {}

template <class E, class I>
CQXIndexDicho<E, I>::~CQXIndexDicho() {}

template <class E, class I>
bool CQXIndexDicho<E, I>::Initialise() {
  directory_ = std::make_shared<CQXTablePages<E>>();
  page_ = std::make_unique<CQXPageIndex<E, I>>(catalogue_, indexName_);
  return directory_ && page_;
}

template <class E, class I>
bool CQXIndexDicho<E, I>::ChargeTablePages() {
  if (!directory_ || !page_) return false;
  const std::type_index entry(typeid(E));
  if (auto kept = catalogue_.FindDirectory(indexName_, entry)) {
    directory_ = std::static_pointer_cast<const CQXTablePages<E>>(kept);
    return true;
  }
  directory_ = std::make_shared<CQXTablePages<E>>();
  qx::memory::Block block;  // freed on every path, running out of memory included
  size_t size = 0;
  if (!catalogue_.ReadDirectory(indexName_, block.Put(), &size)) return false;
  auto fresh = std::make_shared<CQXTablePages<E>>();
  bool ok = false;
  {
    // The entries follow the count in their archive form, which is the
    // same bytes as in a page: they are decoded in place from one copy.
    ArchiveReader ar(static_cast<const BYTE*>(block.Get()), size);
    int32_t n = 0;
    ok = ar.ReadLong(&n) && n <= kMaxPages && fresh->Decode(ar.current(), ar.remaining(), n);
  }
  block.Reset();
  if (!ok) return false;
  catalogue_.KeepDirectory(indexName_, entry, fresh, fresh->Charge());
  directory_ = std::move(fresh);
  return true;
}

template <class E, class I>
bool CQXIndexDicho<E, I>::TrouvePages(const E& key, int16_t* first, int16_t* last) const
  requires OrderedEntry<E>
{
  int n = directory_ ? directory_->GetSize() : 0;
  if (n <= 0) {
    *first = 1;
    *last = 0;
    return false;
  }
  const CQXTablePages<E>& d = *directory_;
  // i: the last page whose first entry is not above the key, or 0. The
  // first entries ascend, so "above the key" holds for a tail of the
  // directory and a binary search finds the same i as a walk back from the
  // end, in log n comparisons instead of n (lookups of many keys spent most
  // of their time here). On a damaged, unsorted directory it still yields
  // a range inside [1, n].
  int lo = 0, hi = n - 1;  // d[hi + 1 ..] are above the key
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    if (d[mid] > key)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  int i = hi < 0 ? 0 : hi;
  *last = static_cast<int16_t>(i + 1);
  if (d[i] == key) {
    for (;;) {
      if (i <= 0) break;
      --i;
      if (!(d[i] == key)) break;
    }
  }
  *first = static_cast<int16_t>(i + 1);
  return true;
}

// ---- Record stepping -----------------------------------------------------------

// Start of the info of the record whose entry is at `entry`: forward scan to
// the first run of separatorLength 0xFF bytes, then past any further 0xFF.
// Null when the page ends first.
template <class E, class I>
const BYTE* CQXIndexDicho<E, I>::InfoApresSeparateur(const BYTE* entry) const {
  const BYTE* end = page_->pageEnd;
  const size_t s = static_cast<size_t>(page_->separatorLength);
  // The first run of s 0xFF bytes: 0xFF is rare outside separators, so the
  // scan jumps from one 0xFF to the next.
  const BYTE* q = entry;
  for (;;) {
    if (q >= end) return nullptr;
    q = static_cast<const BYTE*>(std::memchr(q, 0xFF, static_cast<size_t>(end - q)));
    if (!q) return nullptr;
    size_t run = 1;
    while (run < s && q + run < end && q[run] == 0xFF) ++run;
    if (run == s) break;
    q += run;
  }
  q += s;
  while (q < end && *q == 0xFF) ++q;
  return q < end ? q : nullptr;
}

// The entry of the next record, or null when there is none. An info that
// does not decode, or that does not end past its start, marks the page
// damaged.
template <class E, class I>
const BYTE* CQXIndexDicho<E, I>::EntreeSuivante(const BYTE* entry) const {
  return SuivanteDepuis(entry);
}

// The same from any address at or after the entry's start and at or before
// its end. A decoded entry holds no 0xFF run of three (string entries
// escape 0xFF, packed entries have no byte above 0x7F) and does not end with
// 0xFF, so the forward scan finds the same separator from its end as from
// its start: the steppers pass the end the decode gave and skip rescanning.
template <class E, class I>
const BYTE* CQXIndexDicho<E, I>::SuivanteDepuis(const BYTE* from) const {
  const BYTE* info = InfoApresSeparateur(from);
  if (!info) return nullptr;
  const BYTE* end = page_->pageEnd;
  const BYTE* next = page_->infoProto.GetFinInfo(info, end);
  if (!next || next <= info || next > end) {
    damaged_ = true;
    return nullptr;
  }
  return next < end ? next : nullptr;
}

// The entry of the record found backwards from m (m included): the last run
// of separatorLength 0xFF bytes that ends at or before m and starts at or
// after lowBound; the info follows it and the entry follows the info. Null
// when there is no such separator inside [lowBound, m].
template <class E, class I>
const BYTE* CQXIndexDicho<E, I>::EntreeDepuisArriere(const BYTE* m, const BYTE* lowBound) const {
  const BYTE* end = page_->pageEnd;
  const int s = page_->separatorLength;
  if (m < lowBound || m >= end) return nullptr;
  size_t pos = static_cast<size_t>(m - lowBound);
  int count = 0;
  for (;;) {
    count = lowBound[pos] == 0xFF ? count + 1 : 0;
    if (count == s) break;
    if (pos == 0) return nullptr;
    --pos;
  }
  const BYTE* info = lowBound + pos + s;
  if (info >= end) return nullptr;
  const BYTE* next = page_->infoProto.GetFinInfo(info, end);
  if (!next || next <= info || next > end) {
    damaged_ = true;
    return nullptr;
  }
  return next;
}

// Decodes the entry at p; returns its end (null, and the page marked
// damaged, when it does not decode).
template <class E, class I>
const BYTE* CQXIndexDicho<E, I>::DecodeFin(const BYTE* p, E* e) const {
  const BYTE* fin = nullptr;
  if (p && p >= page_->pageData && p < page_->pageEnd) fin = e->InitRefFin(p, page_->pageEnd);
  if (!fin) damaged_ = true;
  return fin;
}

template <class E, class I>
bool CQXIndexDicho<E, I>::Decode(const BYTE* p, E* e) const {
  return DecodeFin(p, e) != nullptr;
}

// The info of the record whose entry is at `entry`: just past the entry and
// its separator.
template <class E, class I>
bool CQXIndexDicho<E, I>::DecodeInfo(const BYTE* entry, I* info) const {
  return DecodeInfoApres(entry, page_->entreeProto.GetFinEntree(entry, page_->pageEnd), info);
}

// The same when the entry's end `fin` is already known (null: damaged).
template <class E, class I>
bool CQXIndexDicho<E, I>::DecodeInfoApres(const BYTE* entry, const BYTE* fin, I* info) const {
  const BYTE* end = page_->pageEnd;
  const int s = page_->separatorLength;
  if (!fin || fin <= entry || end - fin <= s || !info->Init(fin + s, end)) {
    damaged_ = true;
    return false;
  }
  return true;
}

// ---- Dichotomy -------------------------------------------------------------------

template <class E, class I>
const BYTE* CQXIndexDicho<E, I>::RechercheDicho(const E& key, const BYTE** low,
                                                const BYTE** high) const
  requires OrderedEntry<E>
{
  damaged_ = false;
  const BYTE* lo = page_->pageData;
  const BYTE* hi = page_->pageEnd;
  *low = lo;
  *high = hi;
  if (!lo) return nullptr;
  if (Indexee()) {
    // Binary search over whole records: an answering record, and the two
    // records around the key's place.
    const std::vector<uint32_t>& starts = page_->page()->records();
    size_t a = 0, b = starts.size();
    E r;
    while (a < b) {
      size_t mid = a + (b - a) / 2;
      const BYTE* probe = lo + starts[mid];
      if (!Decode(probe, &r)) return nullptr;
      if (key == r) {
        *low = a > 0 ? lo + starts[a - 1] : lo;
        *high = b < starts.size() ? lo + starts[b] : hi;
        return probe;
      }
      if (key < r)
        b = mid;
      else
        a = mid + 1;
    }
    *low = a > 0 ? lo + starts[a - 1] : lo;
    *high = b < starts.size() ? lo + starts[b] : hi;
    return nullptr;
  }
  E e;
  while (hi - lo >= page_->minSpan) {
    const BYTE* mid = lo + (hi - lo) / 2;
    const BYTE* probe = EntreeDepuisArriere(mid, lo);
    // On a sound page the probe lies strictly inside (lo, hi); anything else
    // means the span cannot be split and the forward walk takes over.
    if (!probe || probe <= lo || probe >= hi || !Decode(probe, &e)) break;
    if (key == e) {
      *low = lo;
      *high = hi;
      return probe;
    }
    if (key < e)
      hi = probe;
    else
      lo = probe;
  }
  *low = lo;
  *high = hi;
  return nullptr;
}

template <class E, class I>
const BYTE* CQXIndexDicho<E, I>::PremiereEntree(const E& key, const BYTE* low, const BYTE* high,
                                                const BYTE* found) const
  requires OrderedEntry<E>
{
  const BYTE* data = page_->pageData;
  if (!data || data == page_->pageEnd) return nullptr;
  if (Indexee()) return PremierIndexe(key);
  E e;
  const BYTE* p;
  if (found) {
    p = found;
    for (;;) {
      if (p == data) break;
      const BYTE* back = data;
      if (p - data > page_->minSpan) {
        const BYTE* info = InfoApresSeparateur(p - page_->minSpan);
        const BYTE* next =
            info ? page_->infoProto.GetFinInfo(info, page_->pageEnd) : nullptr;
        // Each step must move back, or the walk restarts from the page start.
        if (next && next > info && next < p) back = next;
      }
      p = back;
      if (!Decode(p, &e)) return nullptr;
      if (!(e == key)) break;
    }
  } else {
    p = low;
  }
  const BYTE* fin = DecodeFin(p, &e);
  if (!fin) return nullptr;
  while (e < key) {
    p = SuivanteDepuis(fin);
    if (!p || !(fin = DecodeFin(p, &e))) return nullptr;
  }
  return e == key ? p : nullptr;
}

// Walks the run of records from p that answer the key, in page order:
// visit(info, group, run) for each record, `group` true on the first record
// of each stored entry (the one at p included) with `run` the number of
// records from it that hold the same entry bytes (1 without a record
// table). False when the record at p does not answer the key or its info
// does not decode; a malformed record ends the walk, the page marked
// damaged.
template <class E, class I>
template <class Visit>
bool CQXIndexDicho<E, I>::Marche(const E& key, const BYTE* p, Visit&& visit) const
  requires OrderedEntry<E>
{
  // Two entries denote the previous and the current record in the page;
  // they swap roles at each step, so no entry is copied.
  E a, b;
  E* prev = &a;
  E* cur = &b;
  const BYTE* fin = DecodeFin(p, prev);
  if (!fin || !(*prev == key)) return false;
  I info;
  if (!DecodeInfoApres(p, fin, &info)) return false;
  // With a record table the next record is read from it; without one it is
  // found after the separator.
  const std::vector<uint32_t>* starts = Indexee() ? &page_->page()->records() : nullptr;
  const BYTE* data = page_->pageData;
  size_t r = starts ? static_cast<size_t>(std::lower_bound(starts->begin(), starts->end(),
                                                           static_cast<uint32_t>(p - data)) -
                                          starts->begin())
                    : 0;
  auto next = [&](const BYTE* entryEnd) -> const BYTE* {
    if (!starts) return SuivanteDepuis(entryEnd);
    return ++r < starts->size() ? data + (*starts)[r] : nullptr;
  };
  const size_t run = MemesEntrees(r, p, static_cast<size_t>(fin - p));
  visit(info, true, run);
  // The bytes of the previous record's entry: a record whose entry holds
  // the same bytes holds the same entry (a decoder reads nothing else), so
  // the many payloads of one stored entry are gathered without decoding or
  // comparing their entry again. With a record table the length of each
  // such run is counted once (MemesEntrees, which sizes the sets too), and
  // its records are taken without comparing their bytes.
  const BYTE* same = p;
  size_t sameLen = static_cast<size_t>(fin - p);
  size_t left = run - 1;  // records after the current one known to hold `same`
  const BYTE* end = page_->pageEnd;
  for (const BYTE* q = next(fin); q; q = next(fin)) {
    if (left > 0 || (static_cast<size_t>(end - q) > sameLen && MemesOctets(q, same, sameLen))) {
      if (left > 0) --left;
      fin = q + sameLen;
      if (!DecodeInfoApres(q, fin, &info)) break;
      visit(info, false, 0);
      continue;
    }
    fin = DecodeFin(q, cur);
    if (!fin || !(*cur == key)) break;
    if (!DecodeInfoApres(q, fin, &info)) break;
    const size_t length = static_cast<size_t>(fin - q);
    const size_t following = MemesEntrees(r, q, length);
    visit(info, *prev < *cur, following);
    std::swap(prev, cur);
    same = q;
    sameLen = length;
    left = following - 1;
  }
  return true;
}

template <class E, class I>
bool CQXIndexDicho<E, I>::CollecteInfos(const E& key, const BYTE* p, ListeEns* groups, Ens* into,
                                        bool* direct) const
  requires OrderedEntry<E>
{
  if (direct) *direct = false;
  Ens* g = nullptr;
  return Marche(key, p, [&](const I& info, bool group, size_t run) {
    if (!g && into && direct && Taille(*into) > 0 && *into->Dernier() < info) {
      g = into;
      *direct = true;
      g->ReserveEnPlus(run);
    } else if (!g || group) {
      groups->push_back(std::make_unique<Ens>());
      g = groups->back().get();
      g->Reserve(run);
    }
    g->Ajoute(info, 1);
  });
}

// How many records from the one at p (record r of the page's table) hold
// the same entry bytes (p's entry is `length` bytes); 1 without a table.
// A stored entry of many payloads (a frequent word's occurrences) gets its
// set's room at once.
template <class E, class I>
size_t CQXIndexDicho<E, I>::MemesEntrees(size_t r, const BYTE* p, size_t length) const {
  if (!Indexee()) return 1;
  const std::vector<uint32_t>& starts = page_->page()->records();
  const BYTE* data = page_->pageData;
  const BYTE* end = page_->pageEnd;
  size_t n = 0;
  for (; r < starts.size(); ++r, ++n) {
    const BYTE* q = data + starts[r];
    if (static_cast<size_t>(end - q) <= length || !MemesOctets(q, p, length)) break;
  }
  return std::max<size_t>(n, 1);
}

// Merges the page result r into a key's slot: the slot takes r when it is
// null or empty; r is appended when it follows the slot's last payload;
// otherwise the slot becomes the union Ou(r, slot). A page result whose
// first payload equals the slot's last one (a payload stored under two
// entries that answer the key, one on each side of a page boundary) goes
// through the union too, so it is kept once, as when both entries share a
// page: the answer never depends on where the pages were cut.
template <class E, class I>
void CQXIndexDicho<E, I>::Fusionne(std::unique_ptr<Ens>* slot, std::unique_ptr<Ens> r) const {
  if (!*slot || Taille(**slot) == 0) {
    *slot = std::move(r);
    return;
  }
  if (!r || Taille(*r) == 0) return;
  if (*(*slot)->Dernier() < *r->Premier()) {
    Cumul(*r, **slot);
  } else {
    std::unique_ptr<Ens> u(Ou(*r, **slot));
    *slot = std::move(u);
  }
}

// The first record of the loaded page that answers the key, found with
// the record table or by dichotomy; null when none does or the search met
// damage (damaged_ then tells).
template <class E, class I>
const BYTE* CQXIndexDicho<E, I>::PremierSurLaPage(const E& key) const
  requires OrderedEntry<E>
{
  damaged_ = false;
  if (Indexee()) return PremierIndexe(key);
  const BYTE *low = nullptr, *high = nullptr;
  const BYTE* f = RechercheDicho(key, &low, &high);
  return damaged_ ? nullptr : PremiereEntree(key, low, high, f);
}

// Serves one key on the loaded page: its page result merged into *slot.
template <class E, class I>
bool CQXIndexDicho<E, I>::ServeKey(const E& key, std::unique_ptr<Ens>* slot) const
  requires OrderedEntry<E>
{
  const BYTE* p0 = PremierSurLaPage(key);
  if (!p0 || damaged_) {
    if (!*slot) *slot = std::make_unique<Ens>();
    return false;
  }
  // The payloads go straight to the end of the key's set when they follow
  // it (a frequent word's occurrences, page after page); otherwise they are
  // merged in as a page result.
  ListeEns groups;
  Ens* into = *slot && Taille(**slot) > 0 ? slot->get() : nullptr;
  const size_t before = into ? Taille(*into) : 0;
  bool direct = false;
  CollecteInfos(key, p0, &groups, into, &direct);
  if (damaged_ || (groups.empty() && !direct)) {
    if (direct) into->Tronque(before);  // the page gives nothing to this key
    if (!*slot) *slot = std::make_unique<Ens>();
    return false;
  }
  if (direct) {
    if (groups.empty()) return true;
    // Several entries answered the key: the first one's payloads are taken
    // back and united with the others, as a page result.
    auto first = std::make_unique<Ens>();
    first->Reserve(Taille(*into) - before);
    for (size_t i = before; i < Taille(*into); ++i) first->Ajoute(into->GetAt(i), into->GetFlag(i));
    into->Tronque(before);
    groups.insert(groups.begin(), std::move(first));
  }
  Fusionne(slot, Union<I>(groups));
  return true;
}

template <class E, class I>
bool CQXIndexDicho<E, I>::ChargeEtDecompresse(int16_t k) {
  Catalogue::PageKey key{indexName_, std::type_index(typeid(E)), std::type_index(typeid(I)), k};
  // A loaded page stays loaded (Decompresse keeps it): only an empty page
  // object takes a kept or a new page.
  const bool empty = page_->pageData == nullptr;
  if (empty) {
    if (auto kept = catalogue_.FindPage(key)) {
      page_->Adopte(kept);
      // A page used a second time gets its record table (built once, by the
      // first reader that asks): a page read only once costs no more than
      // its expansion.
      if (!kept->indexed())
        catalogue_.PageGrew(key, kept->TableOnce([&](std::vector<uint32_t>* starts,
                                                     std::shared_ptr<const void>* entries,
                                                     size_t* entryBytes) {
          return IndexeLaPage(starts, entries, entryBytes);
        }));
      return true;
    }
  }
  HGLOBAL block = nullptr;
  DWORD size = 0;
  if (!page_->ChargePage(k, &block, &size)) return false;
  if (!page_->Decompresse(block, size)) return false;
  if (const std::shared_ptr<PageData>& fresh = page_->fresh(); empty && fresh) {
    fresh->CountIn(catalogue_.live());
    catalogue_.KeepPage(key, fresh);
  }
  return true;
}

// The table is built without decoding a single entry: an entry ends at the
// first run of separator bytes (no entry holds one), its info after it, and
// the next entry where the info ends. The entries are decoded, checked and
// compared only when a search probes them.
template <class E, class I>
bool CQXIndexDicho<E, I>::IndexeLaPage(std::vector<uint32_t>* starts,
                                       std::shared_ptr<const void>* entries,
                                       size_t* entryBytes) const {
  const BYTE* data = page_->pageData;
  const BYTE* end = page_->pageEnd;
  if (!data || data == end) return false;
  for (const BYTE* p = data; p < end;) {
    const BYTE* info = InfoApresSeparateur(p);
    const BYTE* next = info ? page_->infoProto.GetFinInfo(info, end) : nullptr;
    if (!next || next <= info || next > end) return false;  // damaged: no table
    starts->push_back(static_cast<uint32_t>(p - data));
    p = next;
  }
  if constexpr (!OrderedEntry<E>) {
    // Pages without order are scanned whole at every lookup: their entries
    // are decoded once, here, and the scans compare the decoded entries.
    auto decoded = std::make_shared<std::vector<E>>(starts->size());
    for (size_t r = 0; r < starts->size(); ++r)
      if (!(*decoded)[r].InitRefFin(data + (*starts)[r], end)) return false;  // damaged
    *entryBytes = decoded->capacity() * sizeof(E);
    *entries = std::move(decoded);
  }
  return true;
}

template <class E, class I>
const BYTE* CQXIndexDicho<E, I>::PremierIndexe(const E& key) const
  requires OrderedEntry<E>
{
  const std::vector<uint32_t>& starts = page_->page()->records();
  const BYTE* data = page_->pageData;
  E e;
  // The records answering a key are one run of the page's order: the first
  // record that is not before the key starts it, if it answers the key.
  size_t lo = 0, hi = starts.size();
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    if (!Decode(data + starts[mid], &e)) return nullptr;
    if (e < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == starts.size() || !Decode(data + starts[lo], &e)) return nullptr;
  return e == key ? data + starts[lo] : nullptr;
}

// ---- Lookups -------------------------------------------------------------------------

template <class E, class I>
void CQXIndexDicho<E, I>::Plages(const std::vector<E>& keys, bool conformes,
                                 std::vector<int16_t>* first, std::vector<int16_t>* last,
                                 std::vector<int16_t>* pages) const
  requires OrderedEntry<E>
{
  first->assign(keys.size(), 1);
  last->assign(keys.size(), 0);
  pages->clear();
  for (size_t k = 0; k < keys.size(); ++k) {
    if (conformes && !Conforme(keys[k])) continue;
    TrouvePages(keys[k], &(*first)[k], &(*last)[k]);
    for (int p = (*first)[k]; p <= (*last)[k]; ++p) {
      auto it = std::lower_bound(pages->begin(), pages->end(), static_cast<int16_t>(p));
      if (it == pages->end() || *it != p) pages->insert(it, static_cast<int16_t>(p));
    }
  }
}

template <class E, class I>
bool CQXIndexDicho<E, I>::Recherche(const std::vector<E>& keys, ListeEns* results)
  requires OrderedEntry<E>
{
  results->clear();
  results->resize(keys.size());
  if (!ChargeTablePages()) {
    results->clear();
    return false;
  }
  // Page ranges; a key that is not conformant is never compared with index
  // data, not even with the directory: it just gets an empty set.
  // The keys each page serves, in key order: a lookup of many keys (the
  // identifiers of every word a pattern answers) visits each page once and
  // meets only its own keys there.
  std::vector<std::pair<int16_t, uint32_t>> serves;  // (page, key), sorted
  for (size_t k = 0; k < keys.size(); ++k) {
    if (!Conforme(keys[k])) {
      (*results)[k] = std::make_unique<Ens>();
      continue;
    }
    int16_t first = 1, last = 0;
    TrouvePages(keys[k], &first, &last);
    for (int p = std::max<int>(first, 1); p <= last; ++p)
      serves.emplace_back(static_cast<int16_t>(p), static_cast<uint32_t>(k));
  }
  std::sort(serves.begin(), serves.end());
  for (size_t i = 0; i < serves.size();) {
    const int16_t p = serves[i].first;
    size_t j = i;
    while (j < serves.size() && serves[j].first == p) ++j;
    if (ChargeEtDecompresse(p))
      for (; i < j; ++i) ServeKey(keys[serves[i].second], &(*results)[serves[i].second]);
    page_->LiberePage();
    i = j;
  }
  for (auto& slot : *results)
    if (!slot) slot = std::make_unique<Ens>();
  return true;
}

// The payloads of the key that fall within `within` are gathered into one
// flat list, page after page, as Recherche walks the records (a page that
// meets damage gives back what it added). When every stored entry's
// records ascend and no payload is gathered twice, Recherche's unions and
// merges would give that list in set order: it is sorted once and becomes
// the set, with no per-page union. Any other case (a run out of order, a
// payload stored twice) takes Recherche's own way and filters its set.
template <class E, class I>
bool CQXIndexDicho<E, I>::RechercheParmi(const E& key, const Ens* within,
                                         std::unique_ptr<Ens>* result)
  requires OrderedEntry<E> && ArticleInfo<I>
{
  result->reset();
  if (!ChargeTablePages()) return false;
  auto out = std::make_unique<Ens>();
  if (!Conforme(key) || (within && within->EstVide())) {
    *result = std::move(out);
    return true;
  }
  // Whether `within` holds an article of info's base and content; `at`
  // follows the ascending payloads of one stored entry and is placed again
  // by binary search at the start of each entry and page.
  size_t at = 0;
  const size_t nw = within ? Taille(*within) : 0;
  auto place = [&](const I& info) {
    size_t lo = 0, hi = nw;  // the first article not before info's content
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (Contenu(within->GetAt(mid), info) > 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    at = lo;
  };
  auto inside = [&](const I& info) {
    while (at < nw && Contenu(within->GetAt(at), info) > 0) ++at;
    return at < nw && Contenu(within->GetAt(at), info) == 0;
  };
  std::vector<I> kept;
  bool runsAscend = true;  // each entry's records ascend (strictly) on every page
  std::vector<size_t> runs;  // where `kept` stops ascending (strictly)
  int16_t first = 1, last = 0;
  TrouvePages(key, &first, &last);
  for (int p = std::max<int>(first, 1); p <= last && runsAscend; ++p) {
    const size_t mark = kept.size();
    if (ChargeEtDecompresse(static_cast<int16_t>(p))) {
      const BYTE* p0 = PremierSurLaPage(key);
      // Within one stored entry's run on this page: whether a record came
      // before (then `previous`, or kept.back() when nothing is left out),
      // and whether one was kept.
      bool hasPrevious = false, keptOne = false;
      I previous;
      if (p0 && !damaged_)
        Marche(key, p0, [&](const I& info, bool group, size_t run) {
          if (group) {
            hasPrevious = keptOne = false;
            if (within) place(info);
            if (kept.capacity() - kept.size() < run)
              kept.reserve(std::max(kept.size() + run, 2 * kept.size()));
          }
          if (within) {
            if (hasPrevious && !(previous < info)) runsAscend = false;
            previous = info;
            hasPrevious = true;
            if (!inside(info)) return;
          } else {
            if (hasPrevious && !(kept.back() < info)) runsAscend = false;
            hasPrevious = true;
          }
          // The payloads kept from one ascending run ascend: only the first
          // of each may start a new run of `kept`.
          if (!keptOne && !kept.empty() && !(kept.back() < info)) runs.push_back(kept.size());
          keptOne = true;
          kept.push_back(info);
        });
      if (damaged_) {
        kept.resize(mark);
        while (!runs.empty() && runs.back() >= mark) runs.pop_back();
      }
    }
    page_->LiberePage();
  }
  // The ascending runs of `kept` (a few: one per stored entry that answers
  // the key) merged pairwise into one.
  auto before = [](const I& a, const I& b) { return a < b; };
  while (runsAscend && !runs.empty()) {
    std::vector<size_t> merged;
    size_t from = 0;
    for (size_t k = 0; k < runs.size(); k += 2) {
      const size_t to = k + 1 < runs.size() ? runs[k + 1] : kept.size();
      std::inplace_merge(kept.begin() + static_cast<std::ptrdiff_t>(from),
                         kept.begin() + static_cast<std::ptrdiff_t>(runs[k]),
                         kept.begin() + static_cast<std::ptrdiff_t>(to), before);
      if (to < kept.size()) merged.push_back(to);
      from = to;
    }
    runs = std::move(merged);
  }
  const bool distinct =
      std::adjacent_find(kept.begin(), kept.end(), [](const I& a, const I& b) {
        return !(a < b);
      }) == kept.end();
  if (runsAscend && distinct) {
    out->Reserve(kept.size());
    for (const I& info : kept) out->Ajoute(info, 1);
    *result = std::move(out);
    return true;
  }
  ListeEns sets;
  if (!Recherche(std::vector<E>{key}, &sets)) return false;
  const Ens& all = *sets[0];
  out->Reserve(Taille(all));
  for (size_t i = 0; i < Taille(all); ++i) {
    // Placed for each payload: this set need not ascend.
    if (within) place(all.GetAt(i));
    if (!within || inside(all.GetAt(i))) out->Ajoute(all.GetAt(i), all.GetFlag(i));
  }
  *result = std::move(out);
  return true;
}

template <class E, class I>
bool CQXIndexDicho<E, I>::RecherchePremierGroupe(const std::vector<E>& keys, ListeEns* results)
  requires OrderedEntry<E>
{
  results->clear();
  for (size_t k = 0; k < keys.size(); ++k) results->push_back(std::make_unique<Ens>());
  if (!ChargeTablePages()) {
    results->clear();
    return false;
  }
  std::vector<int16_t> first, last, pages;
  Plages(keys, true, &first, &last, &pages);
  // Per key: the encoded bytes of the stored entry its set comes from, once
  // met, and whether that entry's records have all been read. The records
  // of one entry may run on into the next pages; they continue there only
  // when the first record of the next page that answers the key holds the
  // same bytes.
  std::vector<std::string> entry(keys.size());
  std::vector<bool> done(keys.size(), false);
  E e;
  for (int16_t p : pages) {
    const bool loaded = ChargeEtDecompresse(p);
    for (size_t k = 0; k < keys.size(); ++k) {
      if (done[k] || p < first[k] || p > last[k]) continue;
      const bool started = !entry[k].empty();
      damaged_ = false;
      const BYTE* p0 = loaded ? PremierSurLaPage(keys[k]) : nullptr;
      const BYTE* fin = p0 && !damaged_ ? DecodeFin(p0, &e) : nullptr;
      if (!fin) {
        if (started) done[k] = true;
        continue;
      }
      std::string bytes(reinterpret_cast<const char*>(p0), static_cast<size_t>(fin - p0));
      if (started && bytes != entry[k]) {
        done[k] = true;
        continue;
      }
      ListeEns groups;
      CollecteInfos(keys[k], p0, &groups);
      if (damaged_ || groups.empty()) {
        if (started) done[k] = true;
        continue;
      }
      if (!started) entry[k] = std::move(bytes);
      Fusionne(&(*results)[k], std::move(groups[0]));
      if (groups.size() > 1) done[k] = true;
    }
    page_->LiberePage();
  }
  return true;
}

template <class E, class I>
bool CQXIndexDicho<E, I>::Parcourt(
    const std::function<bool(int16_t page, const E&, const I&)>& visit) {
  if (!ChargeTablePages()) return false;
  int n = directory_->GetSize();
  E e;
  I info;
  for (int p = 1; p <= n; ++p) {
    damaged_ = false;
    bool loaded = ChargeEtDecompresse(static_cast<int16_t>(p));
    if (loaded) {
      for (const BYTE* q = page_->pageData; q && q < page_->pageEnd; q = EntreeSuivante(q)) {
        if (!Decode(q, &e) || !DecodeInfo(q, &info)) break;
        if (!visit(static_cast<int16_t>(p), e, info)) {
          page_->LiberePage();
          return true;
        }
      }
    }
    page_->LiberePage();
    if (!loaded || damaged_) return false;
  }
  return true;
}

template <class E, class I>
bool CQXIndexDicho<E, I>::LitTout(const std::vector<E>& keys, ListeEns* results) {
  results->clear();
  results->resize(std::max<size_t>(1, keys.size()));
  if (!ChargeTablePages()) {
    results->clear();
    return false;
  }
  int n = directory_->GetSize();
  E e;
  I info;
  for (int p = 1; p <= n; ++p) {
    damaged_ = false;
    if (ChargeEtDecompresse(static_cast<int16_t>(p))) {
      // A page holds many entries, so its payloads are not in set order:
      // they are sorted (stable) before the merge, which needs ordered sets.
      std::vector<I> infos;
      for (const BYTE* q = page_->pageData; q && q < page_->pageEnd; q = EntreeSuivante(q)) {
        if (!Decode(q, &e) || !DecodeInfo(q, &info)) break;
        infos.push_back(info);
      }
      if (!damaged_) {
        std::stable_sort(infos.begin(), infos.end(),
                         [](const I& a, const I& b) { return a < b; });
        auto set = std::make_unique<Ens>();
        set->Reserve(infos.size());
        for (const I& i : infos) set->Ajoute(i, 1);
        Fusionne(&(*results)[0], std::move(set));
      }
    }
    page_->LiberePage();
  }
  for (auto& slot : *results)
    if (!slot) slot = std::make_unique<Ens>();
  return true;
}

template <class E, class I>
bool CQXIndexDicho<E, I>::RechercheSequentielle(const std::vector<E>& keys, ListeEns* results,
                                                bool* directoryRead) {
  results->clear();
  for (size_t k = 0; k < keys.size(); ++k) results->push_back(std::make_unique<Ens>());
  bool read = ChargeTablePages();
  if (directoryRead) *directoryRead = read;
  if (!read) return false;
  int n = directory_->GetSize();
  bool matched = false;
  E e;
  I info;
  // Matches of one page are held until the page proves sound, then kept per
  // key. Value ranges are not stored in set order, so each key's matches are
  // sorted (stable) at the end: the set operations need ordered sets.
  std::vector<std::pair<size_t, I>> hits;
  std::vector<std::vector<I>> found(keys.size());
  for (int p = 1; p <= n; ++p) {
    damaged_ = false;
    hits.clear();
    if (ChargeEtDecompresse(static_cast<int16_t>(p)) && Indexee() && page_->page()->decoded()) {
      // The entries decoded when the page was expanded; only the matching
      // records' infos are decoded.
      const auto& entries = *std::static_pointer_cast<const std::vector<E>>(page_->page()->decoded());
      const std::vector<uint32_t>& starts = page_->page()->records();
      for (size_t r = 0; r < entries.size() && !damaged_; ++r) {
        bool decoded = false;
        for (size_t k = 0; k < keys.size(); ++k) {
          if (!(entries[r] == keys[k])) continue;
          if (!decoded && !DecodeInfo(page_->pageData + starts[r], &info)) break;
          decoded = true;
          hits.emplace_back(k, info);
        }
      }
    } else if (page_->pageData) {
      for (const BYTE* q = page_->pageData; q && q < page_->pageEnd; q = EntreeSuivante(q)) {
        if (!Decode(q, &e)) break;
        bool decoded = false;
        for (size_t k = 0; k < keys.size(); ++k) {
          if (!(e == keys[k])) continue;
          if (!decoded && !DecodeInfo(q, &info)) break;
          decoded = true;
          hits.emplace_back(k, info);
        }
        if (damaged_) break;
      }
    }
    if (page_->pageData && !damaged_) {
      for (auto& h : hits) found[h.first].push_back(std::move(h.second));
      matched = matched || !hits.empty();
    }
    page_->LiberePage();
  }
  for (size_t k = 0; k < keys.size(); ++k) {
    std::stable_sort(found[k].begin(), found[k].end(),
                     [](const I& a, const I& b) { return a < b; });
    (*results)[k]->Reserve(found[k].size());
    for (const I& i : found[k]) (*results)[k]->Ajoute(i, 1);
  }
  return matched;
}

template <class E, class I>
bool CQXIndexDicho<E, I>::RecherchePremiere(const std::vector<E>& keys, ListeEns* results)
  requires OrderedEntry<E>
{
  results->clear();
  for (size_t k = 0; k < keys.size(); ++k) results->push_back(std::make_unique<Ens>());
  if (!ChargeTablePages()) return false;
  std::vector<int16_t> first, last, pages;
  Plages(keys, false, &first, &last, &pages);
  E e;
  I info;
  std::vector<size_t> pending;
  std::vector<std::pair<size_t, I>> hits;
  for (int16_t p : pages) {
    damaged_ = false;
    hits.clear();
    pending.clear();
    for (size_t k = 0; k < keys.size(); ++k)
      if (first[k] <= p && p <= last[k]) pending.push_back(k);
    if (ChargeEtDecompresse(p) && Indexee()) {
      // The first record answering a key is the first of its run.
      for (size_t k : pending) {
        const BYTE* q = PremierIndexe(keys[k]);
        if (!q) continue;
        if (!DecodeInfo(q, &info)) break;
        hits.emplace_back(k, info);
      }
      if (!damaged_)
        for (auto& h : hits) (*results)[h.first]->Ajoute(h.second, 1);
    } else if (page_->pageData) {
      for (const BYTE* q = page_->pageData; q && q < page_->pageEnd && !pending.empty();
           q = EntreeSuivante(q)) {
        if (!Decode(q, &e)) break;
        bool decoded = false;
        for (size_t i = 0; i < pending.size();) {
          if (!(e == keys[pending[i]])) {
            ++i;
            continue;
          }
          if (!decoded && !DecodeInfo(q, &info)) break;
          decoded = true;
          hits.emplace_back(pending[i], info);
          pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (damaged_) break;
      }
      if (!damaged_)
        for (auto& h : hits) (*results)[h.first]->Ajoute(h.second, 1);
    }
    page_->LiberePage();
  }
  return true;
}

// ---- Instances -----------------------------------------------------------------------

template class CQXIndexDicho<CQXEntreeChaine, CQXInfoSensPertinence>;
template class CQXIndexDicho<CQXEntreeChaine, CQXInfoSens>;
template class CQXIndexDicho<CQXEntreeChaine, CQXInfoChaine>;
template class CQXIndexDicho<CQXEntreeChaine, CQXInfoID>;
template class CQXIndexDicho<CQXEntreeChaine, CQXInfoArticle>;
template class CQXIndexDicho<CQXEntreeID, CQXInfoArticle>;
template class CQXIndexDicho<CQXEntreeID, CQXInfoChaine>;
// Value entries have no order: only the members that need none are
// instantiated (a whole-class instantiation would also instantiate the
// constrained dichotomic members with some compilers).
#define QX_VALUE_READER(I)                                                              \
  template CQXIndexDicho<CQXEntreeValeur, I>::CQXIndexDicho(Catalogue&,                 \
                                                            const std::string&);        \
  template CQXIndexDicho<CQXEntreeValeur, I>::~CQXIndexDicho();                         \
  template bool CQXIndexDicho<CQXEntreeValeur, I>::Initialise();                        \
  template bool CQXIndexDicho<CQXEntreeValeur, I>::ChargeTablePages();                  \
  template bool CQXIndexDicho<CQXEntreeValeur, I>::ChargeEtDecompresse(int16_t);        \
  template bool CQXIndexDicho<CQXEntreeValeur, I>::LitTout(                             \
      const std::vector<CQXEntreeValeur>&, ListeEns*);                                  \
  template bool CQXIndexDicho<CQXEntreeValeur, I>::RechercheSequentielle(               \
      const std::vector<CQXEntreeValeur>&, ListeEns*, bool*);                           \
  template bool CQXIndexDicho<CQXEntreeValeur, I>::Parcourt(                            \
      const std::function<bool(int16_t, const CQXEntreeValeur&, const I&)>&);
QX_VALUE_READER(CQXInfoSensPertinence)
QX_VALUE_READER(CQXInfoID)
#undef QX_VALUE_READER
template class CQXIndexDicho<CQXEntreeBaseID, CQXInfoChaine>;

}  // namespace qx::engine
