// String entry encoding (docs/records.md, "CQXEntreeChaine"):
//
//   folded text   F bytes   the text folded of case and accents (fold.h);
//                           never 0x00, never 0xFF
//   0x00          1 byte    end of the folded text
//   raw text      R bytes   the text as stored; every 0xFF byte is followed
//                           by an extra 0xFE (so no two 0xFF in a row)
//   0x00          1 byte    end of the entry
//
// The raw text holds 0 to 255 bytes, none of them 0x00, and F is exactly the
// full fold of the raw text (checked when decoding). Comparing encodings
// byte by byte over F, then the case fold of the raw text, then the escaped
// raw bytes gives the order of the entries; nothing is decoded or allocated.
#include <algorithm>
#include <cstring>

#include "records/codec.h"
#include "records/fold.h"
#include "records/records.h"

using qx::records::FoldCase;
using qx::records::FoldFull;
using qx::records::HasAccent;

namespace {

constexpr size_t kMax = CQXEntreeChaine::kLongueurMax;

struct Parsed {
  uint32_t fLen = 0;
  uint32_t rLen = 0;
  uint32_t rawLen = 0;
  bool accent = false;
};

// plain[b] = 1 when the full fold of b is b itself and b is neither 0x00
// nor 0xFF: such a byte is stored the same in the folded and the raw text.
const BYTE* PlainBytes() {
  static const auto table = [] {
    struct T {
      BYTE v[256];
    } t{};
    for (int b = 1; b < 0xFF; ++b) {
      BYTE ff[2];
      int n = FoldFull(static_cast<BYTE>(b), ff);
      t.v[b] = n == 1 && ff[0] == b && !HasAccent(static_cast<BYTE>(b)) ? 1 : 0;
    }
    return t;
  }();
  return table.v;
}

// Decodes the entry at p without reading at or past end. Runs for every
// record a lookup steps over, so it reads the fold tables directly.
bool ParseChaine(const BYTE* p, const BYTE* end, Parsed* out) {
  if (p == nullptr || end == nullptr || end <= p) return false;
  size_t avail = static_cast<size_t>(end - p);
  const BYTE* fEnd = static_cast<const BYTE*>(std::memchr(p, 0, std::min(avail, 2 * kMax + 1)));
  if (fEnd == nullptr) return false;
  const qx::records::FoldTables& t = qx::records::kFoldTables;
  const BYTE* plain = PlainBytes();
  const BYTE* f = p;
  const BYTE* r = fEnd + 1;
  uint32_t rawLen = 0;
  BYTE accent = 0;
  for (;;) {
    if (r >= end) return false;
    BYTE b = *r;
    // Most bytes of stored words are their own fold (lower case, no
    // accent): one table test covers them.
    if (plain[b] && f != fEnd && *f == b) {
      if (rawLen == kMax) return false;
      ++rawLen;
      ++r;
      ++f;
      continue;
    }
    if (b == 0) break;
    if (rawLen == kMax) return false;
    if (b == 0xFF) {
      if (end - r < 2 || r[1] != 0xFE) return false;
      r += 2;
    } else {
      r += 1;
    }
    ++rawLen;
    // The folded text must be exactly the full fold of the raw text.
    BYTE f0 = t.full[2 * b], f1 = t.full[2 * b + 1];
    if (f == fEnd || *f != f0) return false;
    ++f;
    if (f1 != 0) {
      if (f == fEnd || *f != f1) return false;
      ++f;
    }
    accent |= t.accent[b];
  }
  if (f != fEnd) return false;
  out->fLen = static_cast<uint32_t>(fEnd - p);
  out->rLen = static_cast<uint32_t>(r - (fEnd + 1));
  out->rawLen = rawLen;
  out->accent = accent != 0;
  return true;
}

// Encodes any text (no length limit: keys may be longer than stored entries).
void EncodeText(const char* text, size_t n, std::string* out, Parsed* lens) {
  Parsed res;
  size_t start = out->size();
  for (size_t i = 0; i < n; ++i) {
    BYTE ff[2];
    int k = FoldFull(static_cast<BYTE>(text[i]), ff);
    out->append(reinterpret_cast<const char*>(ff), static_cast<size_t>(k));
    res.accent = res.accent || HasAccent(static_cast<BYTE>(text[i]));
  }
  res.fLen = static_cast<uint32_t>(out->size() - start);
  out->push_back('\0');
  size_t rStart = out->size();
  for (size_t i = 0; i < n; ++i) {
    out->push_back(text[i]);
    if (static_cast<BYTE>(text[i]) == 0xFF) out->push_back(static_cast<char>(0xFE));
  }
  res.rLen = static_cast<uint32_t>(out->size() - rStart);
  res.rawLen = static_cast<uint32_t>(n);
  out->push_back('\0');
  *lens = res;
}

int Sign(int c) { return c < 0 ? -1 : (c > 0 ? 1 : 0); }

int CompareBytes(const BYTE* a, size_t an, const BYTE* b, size_t bn) {
  size_t m = std::min(an, bn);
  int c = m ? std::memcmp(a, b, m) : 0;
  if (c != 0) return Sign(c);
  return an < bn ? -1 : (an > bn ? 1 : 0);
}

// Compares two escaped raw texts under the case fold.
int CompareCase(const BYTE* a, size_t an, const BYTE* b, size_t bn) {
  size_t i = 0, j = 0;
  while (i < an && j < bn) {
    BYTE x = a[i];
    BYTE y = b[j];
    i += (x == 0xFF) ? 2 : 1;
    j += (y == 0xFF) ? 2 : 1;
    BYTE fx = FoldCase(x), fy = FoldCase(y);
    if (fx != fy) return fx < fy ? -1 : 1;
  }
  if (i < an) return 1;
  if (j < bn) return -1;
  return 0;
}

}  // namespace

// Access to the private view of an entry for the comparison helpers.
struct EntreeChaineAcces {
  static const BYTE* F(const CQXEntreeChaine& e) { return e.ref_; }
  static size_t FLen(const CQXEntreeChaine& e) { return e.fLen_; }
  static const BYTE* R(const CQXEntreeChaine& e) { return e.ref_ + e.fLen_ + 1; }
  static size_t RLen(const CQXEntreeChaine& e) { return e.rLen_; }
  static bool Accent(const CQXEntreeChaine& e) { return (e.flags_ & CQXEntreeChaine::kAccent) != 0; }

  // The total order: folded text, case-folded text, raw bytes.
  static int Total(const CQXEntreeChaine& a, const CQXEntreeChaine& b) {
    int c = CompareBytes(F(a), FLen(a), F(b), FLen(b));
    if (c) return c;
    c = CompareCase(R(a), RLen(a), R(b), RLen(b));
    if (c) return c;
    return CompareBytes(R(a), RLen(a), R(b), RLen(b));
  }

  // Place of stored entry s against the run of entries that answer key k:
  // -1 before the run, 0 inside, 1 after.
  static int Match(const CQXEntreeChaine& s, const CQXEntreeChaine& k) {
    if (k.EstMotif()) {
      size_t n = FLen(k) - 1;  // the folded text without its final "*"
      size_t m = std::min(FLen(s), n);
      int c = m ? std::memcmp(F(s), F(k), m) : 0;
      if (c) return Sign(c);
      return FLen(s) < n ? -1 : 0;
    }
    int c = CompareBytes(F(s), FLen(s), F(k), FLen(k));
    if (c || !Accent(k)) return c;
    return CompareCase(R(s), RLen(s), R(k), RLen(k));
  }
};

using A = EntreeChaineAcces;

CQXEntreeChaine::CQXEntreeChaine() : own_(2, '\0'), ref_(reinterpret_cast<const BYTE*>(own_.data())) {}

CQXEntreeChaine::CQXEntreeChaine(const CQXEntreeChaine& other)
    : own_(reinterpret_cast<const char*>(other.ref_), other.fLen_ + other.rLen_ + 2),
      ref_(reinterpret_cast<const BYTE*>(own_.data())),
      fLen_(other.fLen_),
      rLen_(other.rLen_),
      rawLen_(other.rawLen_),
      flags_(other.flags_) {}

CQXEntreeChaine& CQXEntreeChaine::operator=(const CQXEntreeChaine& other) {
  if (this != &other) {
    std::string copy(reinterpret_cast<const char*>(other.ref_), other.fLen_ + other.rLen_ + 2);
    own_.swap(copy);
    ref_ = reinterpret_cast<const BYTE*>(own_.data());
    fLen_ = other.fLen_;
    rLen_ = other.rLen_;
    rawLen_ = other.rawLen_;
    flags_ = other.flags_;
  }
  return *this;
}

CQXEntreeChaine::~CQXEntreeChaine() = default;

void CQXEntreeChaine::Adopt(std::string encoded, uint8_t flags) {
  own_.swap(encoded);
  ref_ = reinterpret_cast<const BYTE*>(own_.data());
  flags_ = flags;
}

void CQXEntreeChaine::Init(const char* text) {
  if (text == nullptr) text = "";
  size_t n = std::strlen(text);
  std::string enc;
  Parsed lens;
  EncodeText(text, n, &enc, &lens);
  uint8_t flags = kCle;
  if (n > 0 && text[n - 1] == '*') flags |= kMotif;
  if (lens.accent) flags |= kAccent;
  Adopt(std::move(enc), flags);
  fLen_ = lens.fLen;
  rLen_ = lens.rLen;
  rawLen_ = lens.rawLen;
}

bool CQXEntreeChaine::InitRef(const BYTE* p, const BYTE* end) { return InitRefFin(p, end) != nullptr; }

const BYTE* CQXEntreeChaine::InitRefFin(const BYTE* p, const BYTE* end) {
  Parsed lens;
  if (!ParseChaine(p, end, &lens)) return nullptr;
  ref_ = p;
  fLen_ = lens.fLen;
  rLen_ = lens.rLen;
  rawLen_ = lens.rawLen;
  flags_ = lens.accent ? kAccent : 0;
  return p + lens.fLen + lens.rLen + 2;
}

const BYTE* CQXEntreeChaine::GetFinEntree(const BYTE* p, const BYTE* end) const {
  Parsed lens;
  if (!ParseChaine(p, end, &lens)) return nullptr;
  return p + lens.fLen + lens.rLen + 2;
}

WORD CQXEntreeChaine::GetTailleMaxEntree() {
  // Per byte of text at most three encoded bytes (œ: "oe" + 1, ÿ: "y" + 2),
  // plus the two zero bytes.
  return static_cast<WORD>(3 * kLongueurMax + 2);
}

bool CQXEntreeChaine::operator==(const CQXEntreeChaine& key) const {
  if (EstCle() && !key.EstCle()) return A::Match(key, *this) == 0;
  return A::Match(*this, key) == 0;
}

bool CQXEntreeChaine::operator<(const CQXEntreeChaine& other) const {
  if (EstCle() != other.EstCle()) {
    return EstCle() ? A::Match(other, *this) > 0 : A::Match(*this, other) < 0;
  }
  return A::Total(*this, other) < 0;
}

bool CQXEntreeChaine::operator>(const CQXEntreeChaine& other) const {
  if (EstCle() != other.EstCle()) {
    return EstCle() ? A::Match(other, *this) < 0 : A::Match(*this, other) > 0;
  }
  return A::Total(*this, other) > 0;
}

bool CQXEntreeChaine::EstConforme() const {
  if (rawLen_ == 0 || rawLen_ > kLongueurMax) return false;
  return !(EstMotif() && rawLen_ == 1);
}

std::string CQXEntreeChaine::GetLib() const {
  std::string s;
  s.reserve(rawLen_);
  const BYTE* r = A::R(*this);
  for (size_t i = 0; i < rLen_; ++i) {
    s.push_back(static_cast<char>(r[i]));
    if (r[i] == 0xFF) ++i;  // skip the escape byte
  }
  return s;
}

void CQXEntreeChaine::Encode(std::string* out) const {
  if (rawLen_ <= kLongueurMax) {
    out->append(reinterpret_cast<const char*>(ref_), fLen_ + rLen_ + 2);
    return;
  }
  std::string text = GetLib().substr(0, kLongueurMax);
  Parsed lens;
  EncodeText(text.data(), text.size(), out, &lens);
}

qx::engine::ArchiveReader& operator>>(qx::engine::ArchiveReader& ar, CQXEntreeChaine& e) {
  if (!ar.ok()) return ar;
  const BYTE* p = ar.current();
  Parsed lens;
  if (!ParseChaine(p, p + ar.remaining(), &lens)) {
    qx::records::FailArchive(ar);
    return ar;
  }
  std::string bytes(lens.fLen + lens.rLen + 2, '\0');
  if (!ar.ReadBytes(bytes.data(), bytes.size())) return ar;
  CQXEntreeChaine stored;
  if (!stored.InitRef(reinterpret_cast<const BYTE*>(bytes.data()),
                      reinterpret_cast<const BYTE*>(bytes.data()) + bytes.size())) {
    return ar;  // cannot happen: the same bytes were parsed above
  }
  e = stored;  // the assignment copies the bytes: e owns them
  return ar;
}

qx::engine::ArchiveWriter& operator<<(qx::engine::ArchiveWriter& ar, const CQXEntreeChaine& e) {
  std::string bytes;
  e.Encode(&bytes);
  ar.WriteBytes(bytes.data(), bytes.size());
  return ar;
}
