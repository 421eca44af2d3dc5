// The result list object. Elements live as Windows-1252 strings in one
// vector. Operations that remove elements first decide, in a pass that
// only reads, which elements stay, then compact the vector in a second
// pass, so that a failed allocation never leaves a half-changed list and no
// operation erases from the middle one element at a time.
#include "results/qxresult3.h"

#include "platform/com/bstr_util.h"
#include "results/element.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <random>
#include <string_view>
#include <utility>

namespace {

std::atomic<LONG> g_liveObjects{0};
std::atomic<CQXResult3DispatchHandler*> g_dispatch{nullptr};

const char kContentOrder[] = "5;3;";
constexpr char kDumpSeparator = '\xA4';

// Runs a method body, turning a failed allocation into E_OUTOFMEMORY so
// that no exception ever leaves the object.
template <class F>
HRESULT Guarded(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// Frees a BSTR received from another list, whatever happens after.
struct BstrHolder {
  BSTR b = nullptr;
  ~BstrHolder() { SysFreeString(b); }
};

uint64_t KeyOf(std::string_view element) { return qx::results::ContentKey(qx::results::ParseElement(element)); }

// Moves the elements whose keep flag is set to the front, in order, and
// drops the others. Never allocates.
void Compact(std::vector<std::string>* elts, const std::vector<char>& keep) {
  size_t w = 0;
  for (size_t i = 0; i < elts->size(); ++i) {
    if (!keep[i]) continue;
    if (w != i) (*elts)[w] = std::move((*elts)[i]);
    ++w;
  }
  elts->erase(elts->begin() + static_cast<std::ptrdiff_t>(w), elts->end());
}

// Sort columns: decimal numbers separated by ";", empty pieces skipped.
// Columns below 1 name nothing and are ignored.
std::vector<int> ParseSortColumns(std::string_view list) {
  std::vector<int> cols;
  size_t start = 0;
  while (start <= list.size()) {
    size_t semi = list.find(';', start);
    if (semi == std::string_view::npos) semi = list.size();
    if (semi > start) {
      const int32_t c = qx::results::ParseInt(list.substr(start, semi - start));
      if (c >= 1) cols.push_back(c);
    }
    start = semi + 1;
  }
  return cols;
}

uint32_t Biased(int32_t v) { return static_cast<uint32_t>(v) ^ 0x80000000u; }

// The duplicate and exclusion passes test up to a million keys: an
// open-addressing table (linear probing, at most half full) touches one
// slot per lookup and allocates once, where a node-based set allocates per
// key and chases pointers. Linear probing is only as good as the hash: with
// a fixed hash, keys chosen to land in one run of slots make every insert
// walk the whole run (quadratic). The keys come from outside (element
// strings), so slots are chosen by SipHash-1-3 under a key drawn at random
// once per process: which keys collide cannot be known in advance.
size_t TableSize(size_t n) {
  size_t cap = 16;
  while (cap < 2 * n) cap <<= 1;
  return cap;
}

uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipKey {
  uint64_t k0, k1;
};

const SipKey& HashKey() {
  static const SipKey key = [] {
    uint64_t a = 0, b = 0;
    try {
      std::random_device rd;
      a = (uint64_t{rd()} << 32) ^ rd();
      b = (uint64_t{rd()} << 32) ^ rd();
    } catch (...) {
      // No random device: the clock and an address still vary per process.
    }
    a ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    b ^= reinterpret_cast<uintptr_t>(&a) * 0x9E3779B97F4A7C15ull;
    return SipKey{a, b};
  }();
  return key;
}

// SipHash-1-3 of n bytes (one compression round per 8-byte word, three
// finalisation rounds).
uint64_t SipHash(const void* data, size_t n) {
  const SipKey& k = HashKey();
  uint64_t v0 = k.k0 ^ 0x736F6D6570736575ull, v1 = k.k1 ^ 0x646F72616E646F6Dull;
  uint64_t v2 = k.k0 ^ 0x6C7967656E657261ull, v3 = k.k1 ^ 0x7465646279746573ull;
  auto round = [&] {
    v0 += v1; v1 = Rotl(v1, 13); v1 ^= v0; v0 = Rotl(v0, 32);
    v2 += v3; v3 = Rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = Rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = Rotl(v1, 17); v1 ^= v2; v2 = Rotl(v2, 32);
  };
  const unsigned char* p = static_cast<const unsigned char*>(data);
  size_t left = n;
  for (; left >= 8; left -= 8, p += 8) {
    uint64_t m;
    std::memcpy(&m, p, 8);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  uint64_t last = static_cast<uint64_t>(n) << 56;
  for (size_t i = 0; i < left; ++i) last |= static_cast<uint64_t>(p[i]) << (8 * i);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xFF;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t HashOf(uint64_t v) { return SipHash(&v, sizeof v); }

// A set of at most `n` 64-bit values.
class KeySet {
 public:
  explicit KeySet(size_t n) : slots_(TableSize(n), kEmpty), mask_(slots_.size() - 1) {}
  // True when v was not in the set yet.
  bool Insert(uint64_t v) {
    if (v == kEmpty) return !std::exchange(hasEmptyValue_, true);
    for (size_t i = HashOf(v) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i] == kEmpty) {
        slots_[i] = v;
        return true;
      }
      if (slots_[i] == v) return false;
    }
  }
  bool Contains(uint64_t v) const {
    if (v == kEmpty) return hasEmptyValue_;
    for (size_t i = HashOf(v) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i] == kEmpty) return false;
      if (slots_[i] == v) return true;
    }
  }

 private:
  static constexpr uint64_t kEmpty = ~uint64_t{0};  // the value itself is tracked apart
  std::vector<uint64_t> slots_;
  size_t mask_;
  bool hasEmptyValue_ = false;
};

// A set of at most `n` strings of `elts`, by index: each slot holds the
// string's hash and its index + 1 (0: free).
class StringSet {
 public:
  StringSet(const std::vector<std::string>& elts, size_t n)
      : elts_(elts), slots_(TableSize(n)), mask_(slots_.size() - 1) {}
  bool Insert(size_t index) {
    const std::string_view s(elts_[index]);
    const uint64_t h = SipHash(s.data(), s.size());
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.index == 0) {
        slot = Slot{h, index + 1};
        return true;
      }
      if (slot.hash == h && elts_[slot.index - 1] == s) return false;
    }
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    size_t index = 0;
  };
  const std::vector<std::string>& elts_;
  std::vector<Slot> slots_;
  size_t mask_;
};

}  // namespace

// ---- Creation and identity -----------------------------------------------------

CQXResult3::CQXResult3(IUnknown* outer) : controlling_(outer ? outer : &inner_) {
  inner_.self = this;
  g_liveObjects.fetch_add(1, std::memory_order_relaxed);
}

CQXResult3::~CQXResult3() { g_liveObjects.fetch_sub(1, std::memory_order_relaxed); }

HRESULT CQXResult3::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (outer != nullptr && !IsEqualIID(riid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  CQXResult3* obj = new (std::nothrow) CQXResult3(outer);
  if (obj == nullptr) return E_OUTOFMEMORY;
  // Hold one reference across the query so a failed query destroys it.
  obj->inner_.AddRef();
  const HRESULT hr = obj->inner_.QueryInterface(riid, ppv);
  obj->inner_.Release();
  return hr;
}

LONG CQXResult3::LiveObjects() { return g_liveObjects.load(std::memory_order_relaxed); }

void CQXResult3::SetDispatchHandler(CQXResult3DispatchHandler* handler) {
  g_dispatch.store(handler, std::memory_order_release);
}

// {4E8C2A71-9D3B-4F06-8A15-6C7B0E2D9F41}
const IID CQXResult3::kIidSelf = {
    0x4E8C2A71, 0x9D3B, 0x4F06, {0x8A, 0x15, 0x6C, 0x7B, 0x0E, 0x2D, 0x9F, 0x41}};

HRESULT CQXResult3::Inner::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown)) {
    *ppv = static_cast<IUnknown*>(this);
  } else if (IsEqualIID(riid, IID_IQXResult3) || IsEqualIID(riid, IID_IDispatch) ||
             (IsEqualIID(riid, kIidSelf) && self->controlling_ == this)) {
    *ppv = static_cast<IQXResult3*>(self);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Through the interface handed out: an aggregated list counts this
  // reference on its outer object, as COM requires.
  static_cast<IUnknown*>(*ppv)->AddRef();
  return S_OK;
}

ULONG CQXResult3::Inner::AddRef() { return self->refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG CQXResult3::Inner::Release() {
  const ULONG left = self->refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete self;
  return left;
}

HRESULT CQXResult3::QueryInterface(REFIID riid, void** ppv) { return controlling_->QueryInterface(riid, ppv); }
ULONG CQXResult3::AddRef() { return controlling_->AddRef(); }
ULONG CQXResult3::Release() { return controlling_->Release(); }

// ---- IDispatch (through the handler the module installs) ---------------------

HRESULT CQXResult3::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo == nullptr) return E_POINTER;
  CQXResult3DispatchHandler* h = g_dispatch.load(std::memory_order_acquire);
  if (h == nullptr) {
    *pctinfo = 0;
    return S_OK;
  }
  return h->GetTypeInfoCount(pctinfo);
}

HRESULT CQXResult3::GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) {
  CQXResult3DispatchHandler* h = g_dispatch.load(std::memory_order_acquire);
  if (h == nullptr) {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
  }
  return h->GetTypeInfo(iTInfo, lcid, ppTInfo);
}

HRESULT CQXResult3::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT cNames, LCID lcid, DISPID* dispids) {
  CQXResult3DispatchHandler* h = g_dispatch.load(std::memory_order_acquire);
  if (h == nullptr) return E_NOTIMPL;
  return h->GetIDsOfNames(riid, names, cNames, lcid, dispids);
}

HRESULT CQXResult3::Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* excepinfo, UINT* argErr) {
  CQXResult3DispatchHandler* h = g_dispatch.load(std::memory_order_acquire);
  if (h == nullptr) return E_NOTIMPL;
  return h->Invoke(this, dispid, riid, lcid, flags, params, result, excepinfo, argErr);
}

// ---- Reading and filling -------------------------------------------------------

HRESULT CQXResult3::GetCount(LONG* pNbElts) {
  if (pNbElts == nullptr) return E_POINTER;
  *pNbElts = static_cast<LONG>(elts_.size());
  return S_OK;
}

HRESULT CQXResult3::AddElt(BSTR bstr_Elt) {
  return Guarded([&] {
    elts_.push_back(qx::com::BstrToAnsi(bstr_Elt));
    return S_OK;
  });
}

HRESULT CQXResult3::Get(LONG Indice, BSTR* pbstr_Elt) {
  if (pbstr_Elt == nullptr) return E_POINTER;
  if (Indice < 0 || static_cast<size_t>(Indice) >= elts_.size()) return S_FALSE;
  return Guarded([&] {
    BSTR b = qx::com::AnsiToBstr(elts_[static_cast<size_t>(Indice)]);
    if (b == nullptr) return E_OUTOFMEMORY;
    *pbstr_Elt = b;
    return S_OK;
  });
}

HRESULT CQXResult3::RemoveAt(LONG Indice) {
  if (Indice < 0 || static_cast<size_t>(Indice) >= elts_.size()) return S_FALSE;
  elts_.erase(elts_.begin() + Indice);
  return S_OK;
}

HRESULT CQXResult3::SetSize(INT iSize) {
  if (iSize < 0) return S_FALSE;
  return Guarded([&] {
    elts_.resize(static_cast<size_t>(iSize));
    return S_OK;
  });
}

HRESULT CQXResult3::SetElt(INT iPos, BSTR bstr_Elt) {
  if (iPos < 0 || static_cast<size_t>(iPos) >= elts_.size()) return S_FALSE;
  return Guarded([&] {
    elts_[static_cast<size_t>(iPos)] = qx::com::BstrToAnsi(bstr_Elt);
    return S_OK;
  });
}

HRESULT CQXResult3::Dump(BSTR* pbstr) {
  if (pbstr == nullptr) return E_POINTER;
  return Guarded([&] {
    size_t total = 0;
    for (const std::string& e : elts_) total += e.size() + 1;
    std::string all;
    all.reserve(total);
    for (size_t i = 0; i < elts_.size(); ++i) {
      if (i) all.push_back(kDumpSeparator);
      all += elts_[i];
    }
    BSTR b = qx::com::AnsiToBstr(all);
    if (b == nullptr) return E_OUTOFMEMORY;
    *pbstr = b;
    return S_OK;
  });
}

HRESULT CQXResult3::ReadOther(IQXResult3* other, std::vector<std::string>* out) {
  LONG n = 0;
  const HRESULT hr = other->GetCount(&n);
  if (FAILED(hr)) return hr;
  out->clear();
  if (n > 0) out->reserve(static_cast<size_t>(n));
  for (LONG i = 0; i < n; ++i) {
    BstrHolder h;
    const HRESULT got = other->Get(i, &h.b);
    if (FAILED(got)) return got;  // out of memory in the other list: no partial answer
    if (got != S_OK) continue;
    out->push_back(qx::com::BstrToAnsi(h.b));
  }
  return S_OK;
}

// ---- Sorting -------------------------------------------------------------------

void CQXResult3::SortColumns(const std::string& columns) {
  const std::vector<int> cols = ParseSortColumns(columns);
  const size_t n = elts_.size();
  if (cols.empty() || n < 2) return;
  const size_t m = cols.size();
  const int maxCol = *std::max_element(cols.begin(), cols.end());
  const bool textFirst = cols[0] == 1;
  const bool anyText = std::find(cols.begin(), cols.end(), 1) != cols.end();
  // The leading sort columns are packed into each record: the first 16
  // bytes of the text (zero-padded, so that unequal prefixes order as the
  // whole texts do), or one or two integer columns. Comparing records then
  // reads no string; only ties look further, into the arrays below.
  const size_t packed = textFirst ? 1 : (m > 1 && cols[1] != 1 ? 2 : 1);

  // Decorate: each element is split once, in the reading every operation
  // shares (results/element.h), so the order made here is the order the
  // sorted operations merge by.
  std::vector<std::string_view> pieces;
  auto split = [&](size_t i) { qx::results::SplitColumns(elts_[i], &pieces, static_cast<size_t>(maxCol)); };
  auto number = [&](int col) -> int32_t {
    return static_cast<size_t>(col) <= pieces.size() ? qx::results::ParseInt(pieces[col - 1]) : 0;
  };

  struct Rec {
    uint64_t a, b;
    uint32_t index;
  };
  std::vector<Rec> recs(n);
  std::vector<int32_t> values(m > packed ? n * m : 0, 0);  // later integer columns
  std::vector<std::string_view> texts(anyText ? n : 0);
  for (size_t i = 0; i < n; ++i) {
    split(i);
    Rec& r = recs[i];
    r.index = static_cast<uint32_t>(i);
    if (anyText) texts[i] = pieces.empty() ? std::string_view() : pieces[0];
    if (textFirst) {
      unsigned char head[16] = {};
      std::copy_n(texts[i].data(), std::min<size_t>(16, texts[i].size()), head);
      r.a = r.b = 0;
      for (int k = 0; k < 8; ++k) {
        r.a = (r.a << 8) | head[k];
        r.b = (r.b << 8) | head[8 + k];
      }
    } else {
      r.a = (static_cast<uint64_t>(Biased(number(cols[0]))) << 32) | (packed > 1 ? Biased(number(cols[1])) : 0);
      r.b = 0;
    }
    for (size_t k = packed; k < m; ++k)
      if (cols[k] != 1) values[i * m + k] = number(cols[k]);
  }

  std::sort(recs.begin(), recs.end(), [&](const Rec& x, const Rec& y) {
    if (x.a != y.a) return x.a < y.a;
    if (x.b != y.b) return x.b < y.b;
    if (textFirst) {
      // std::string_view compares chars as unsigned bytes
      // (char_traits<char>), so 0xE8 sorts after every ASCII letter.
      const int c = texts[x.index].compare(texts[y.index]);
      if (c != 0) return c < 0;
    }
    for (size_t k = packed; k < m; ++k) {
      if (cols[k] == 1) {
        const int c = texts[x.index].compare(texts[y.index]);
        if (c != 0) return c < 0;
      } else {
        const int32_t a = values[x.index * m + k], b = values[y.index * m + k];
        if (a != b) return a < b;
      }
    }
    return x.index < y.index;  // equal keys keep their list order
  });
  // Undecorate into a new vector (the moves cannot fail once it exists).
  std::vector<std::string> sorted(n);
  for (size_t i = 0; i < n; ++i) sorted[i] = std::move(elts_[recs[i].index]);
  elts_.swap(sorted);
}

HRESULT CQXResult3::Sort(BSTR bstr_ListCol) {
  return Guarded([&] {
    SortColumns(qx::com::BstrToAnsi(bstr_ListCol));
    return S_OK;
  });
}

// ---- Combining with another list -------------------------------------------------

// Keeps the elements whose content key occurs in `other`; both lists in
// ascending content-key order. One backward walk over both.
void CQXResult3::KeepSortedAnd(const std::vector<std::string>& other) {
  std::vector<uint64_t> okeys(other.size());
  for (size_t j = 0; j < other.size(); ++j) okeys[j] = KeyOf(other[j]);
  std::vector<char> keep(elts_.size(), 0);
  std::ptrdiff_t j = static_cast<std::ptrdiff_t>(okeys.size()) - 1;
  for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(elts_.size()) - 1; i >= 0; --i) {
    if (j < 0) break;  // O exhausted: this and every earlier element go
    const uint64_t k = KeyOf(elts_[i]);
    while (j >= 0 && okeys[j] > k) --j;
    keep[i] = j >= 0 && okeys[j] == k;
  }
  Compact(&elts_, keep);
}

template <class Op>
HRESULT CQXResult3::WithOther(IQXResult3* list, Op op) {
  if (list == nullptr) return S_FALSE;
  return Guarded([&] {
    std::vector<std::string> other;
    const HRESULT hr = ReadOther(list, &other);
    if (FAILED(hr)) return hr;
    op(other);
    return S_OK;
  });
}

HRESULT CQXResult3::AND(IQXResult3* pIQXResult) {
  if (pIQXResult == nullptr) return S_FALSE;
  const HRESULT hr = Guarded([&] {
    SortColumns(kContentOrder);
    BstrHolder cols;
    cols.b = qx::com::AnsiToBstr(kContentOrder);
    if (cols.b == nullptr) return E_OUTOFMEMORY;
    // The merge needs the other list in order: if it could not sort (out of
    // memory), answering from it unsorted would drop shared elements.
    const HRESULT sorted = pIQXResult->Sort(cols.b);
    return FAILED(sorted) ? sorted : S_OK;
  });
  if (hr != S_OK) return hr;
  return CQXResult3::SORTEDAND(pIQXResult);
}

HRESULT CQXResult3::SORTEDAND(IQXResult3* pQXResult) {
  return WithOther(pQXResult, [&](std::vector<std::string>& other) { KeepSortedAnd(other); });
}

HRESULT CQXResult3::EXCLUDE(IQXResult3* pQXResult) {
  return WithOther(pQXResult, [&](std::vector<std::string>& other) {
    KeySet keys(other.size());
    for (const std::string& o : other) keys.Insert(KeyOf(o));
    std::vector<char> keep(elts_.size());
    for (size_t i = 0; i < elts_.size(); ++i) keep[i] = !keys.Contains(KeyOf(elts_[i]));
    Compact(&elts_, keep);
  });
}

HRESULT CQXResult3::ADD(IQXResult3* pIQXResult) {
  return WithOther(pIQXResult, [&](std::vector<std::string>& other) {
    elts_.reserve(elts_.size() + other.size());
    for (std::string& o : other) elts_.push_back(std::move(o));
  });
}

HRESULT CQXResult3::SORTEDADD(IQXResult3* pQXResult) {
  return WithOther(pQXResult, [&](std::vector<std::string>& other) {
    std::vector<std::string> merged;
    merged.reserve(elts_.size() + other.size());
    size_t i = 0, j = 0;
    uint64_t ti = i < elts_.size() ? KeyOf(elts_[i]) : 0;
    uint64_t oj = j < other.size() ? KeyOf(other[j]) : 0;
    while (i < elts_.size() && j < other.size()) {
      if (oj < ti) {
        merged.push_back(std::move(other[j]));
        if (++j < other.size()) oj = KeyOf(other[j]);
      } else {
        merged.push_back(std::move(elts_[i]));
        if (++i < elts_.size()) ti = KeyOf(elts_[i]);
      }
    }
    for (; i < elts_.size(); ++i) merged.push_back(std::move(elts_[i]));
    for (; j < other.size(); ++j) merged.push_back(std::move(other[j]));
    elts_.swap(merged);
  });
}

// ---- Removing duplicates -----------------------------------------------------------

HRESULT CQXResult3::ExcludeDoublon() {
  return Guarded([&] {
    std::vector<char> keep(elts_.size());
    {
      StringSet seen(elts_, elts_.size());
      for (size_t i = 0; i < elts_.size(); ++i) keep[i] = seen.Insert(i);
    }  // the set reads the strings: it dies before they move
    Compact(&elts_, keep);
    return S_OK;
  });
}

HRESULT CQXResult3::ExcludeDoublonContent() {
  return Guarded([&] {
    std::vector<char> keep(elts_.size());
    KeySet seen(elts_.size());
    for (size_t i = 0; i < elts_.size(); ++i) keep[i] = seen.Insert(KeyOf(elts_[i]));
    Compact(&elts_, keep);
    return S_OK;
  });
}

HRESULT CQXResult3::ExcludeDoublonIDL() {
  return Guarded([&] {
    std::vector<char> keep(elts_.size());
    KeySet seen(elts_.size());
    for (size_t i = 0; i < elts_.size(); ++i)
      keep[i] = seen.Insert(static_cast<uint32_t>(qx::results::ParseElement(elts_[i]).idl));
    Compact(&elts_, keep);
    return S_OK;
  });
}

HRESULT CQXResult3::SORTEDExcludeDoublonContent() {
  const HRESULT hr = Guarded([&] {
    std::vector<char> keep(elts_.size());
    int32_t previous = 0;
    for (size_t i = 0; i < elts_.size(); ++i) {
      const int32_t content = qx::results::ParseElement(elts_[i]).content;
      keep[i] = content != previous;
      if (keep[i]) previous = content;
    }
    Compact(&elts_, keep);
    return S_OK;
  });
  return FAILED(hr) ? hr : S_FALSE;
}
