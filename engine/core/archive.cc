// Archive encodings (little-endian, no padding, no header):
//
//   32-bit number  b0 b1 b2 b3
//   count          n < 0xFFFF : n as 2 bytes
//                  otherwise  : FF FF, then n as 4 bytes
//   string         len < 0xFF   : len (1 byte), bytes
//                  len < 0xFFFE : FF, len (2 bytes), bytes
//                  otherwise    : FF FF FF, len (4 bytes), bytes
//                  FF FE FF marks a wide-character string: never written,
//                  and read as a failure
//   string array   count, then each string
//   word array     count, then each word as 2 bytes
//
// A reader failure is sticky: the failing read restores the position it
// started from, leaves its output untouched, and every later read fails.
#include "engine/core/archive.h"

#include <cstring>
#include <exception>

namespace qx::engine {

namespace {
constexpr WORD kCountEscape = 0xFFFF;
constexpr BYTE kStringEscape8 = 0xFF;
constexpr WORD kStringEscape16 = 0xFFFF;
constexpr WORD kWideMarker = 0xFFFE;

// Resizes a vector; false (unchanged) when the memory cannot be had.
template <class V>
bool Grow(V* v, size_t n) {
  try {
    v->resize(n);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}
}  // namespace

ArchiveReader::ArchiveReader(const void* data, size_t size)
    : data_(static_cast<const BYTE*>(data)), size_(data ? size : 0) {}

bool ArchiveReader::Take(size_t n, const BYTE** p) {
  if (!ok_ || n > size_ - pos_) {
    ok_ = false;
    return false;
  }
  *p = data_ + pos_;
  pos_ += n;
  return true;
}

bool ArchiveReader::ReadBytes(void* out, size_t n) {
  const BYTE* p;
  if (!Take(n, &p)) return false;
  if (n) std::memcpy(out, p, n);
  return true;
}

bool ArchiveReader::ReadByte(BYTE* v) { return ReadBytes(v, 1); }

bool ArchiveReader::ReadWord(WORD* v) {
  const BYTE* p;
  if (!Take(2, &p)) return false;
  *v = static_cast<WORD>(p[0] | (p[1] << 8));
  return true;
}

bool ArchiveReader::ReadDword(DWORD* v) {
  const BYTE* p;
  if (!Take(4, &p)) return false;
  *v = static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
       (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
  return true;
}

bool ArchiveReader::ReadLong(int32_t* v) {
  DWORD d;
  if (!ReadDword(&d)) return false;
  *v = static_cast<int32_t>(d);
  return true;
}

bool ArchiveReader::ReadCount(DWORD* v) {
  size_t start = pos_;
  WORD w;
  if (!ReadWord(&w)) return false;
  if (w != kCountEscape) {
    *v = w;
    return true;
  }
  DWORD d;
  if (!ReadDword(&d)) {
    pos_ = start;
    return false;
  }
  *v = d;
  return true;
}

bool ArchiveReader::ReadString(std::string* s) {
  size_t start = pos_;
  auto fail = [&] {
    pos_ = start;
    ok_ = false;
    return false;
  };
  BYTE b;
  if (!ReadByte(&b)) return fail();
  size_t len = b;
  if (b == kStringEscape8) {
    WORD w;
    if (!ReadWord(&w)) return fail();
    if (w == kWideMarker) return fail();  // wide strings are never written
    len = w;
    if (w == kStringEscape16) {
      DWORD d;
      if (!ReadDword(&d)) return fail();
      len = d;
    }
  }
  const BYTE* p;
  if (!Take(len, &p)) return fail();
  try {
    s->assign(reinterpret_cast<const char*>(p), len);
  } catch (const std::exception&) {  // out of memory: a failed read like any other
    outOfMemory_ = true;
    return fail();
  }
  return true;
}

bool ArchiveReader::ReadStringArray(std::vector<std::string>* a) {
  size_t start = pos_;
  DWORD n;
  if (!ReadCount(&n)) return false;
  // Every string takes at least its length byte: a count above what is left
  // is damage, found before anything is allocated for it.
  if (n > remaining()) {
    pos_ = start;
    ok_ = false;
    return false;
  }
  size_t base = a->size();
  if (!Grow(a, base + n)) {
    pos_ = start;
    ok_ = false;
    outOfMemory_ = true;
    return false;
  }
  for (DWORD i = 0; i < n; ++i) {
    if (!ReadString(&(*a)[base + i])) {
      a->resize(base);  // a failed read appends nothing
      pos_ = start;
      return false;
    }
  }
  return true;
}

bool ArchiveReader::ReadWordArray(std::vector<WORD>* a) {
  size_t start = pos_;
  DWORD n;
  if (!ReadCount(&n)) return false;
  const BYTE* p;
  if (!Take(static_cast<size_t>(n) * 2, &p)) {
    pos_ = start;
    return false;
  }
  size_t base = a->size();
  if (!Grow(a, base + n)) {
    pos_ = start;
    ok_ = false;
    outOfMemory_ = true;
    return false;
  }
  WORD* w = a->data() + base;
  for (DWORD i = 0; i < n; ++i) w[i] = static_cast<WORD>(p[2 * i] | (p[2 * i + 1] << 8));
  return true;
}

// ---- Writer ------------------------------------------------------------------

void ArchiveWriter::WriteBytes(const void* p, size_t n) {
  if (!ok_ || n == 0) return;
  try {
    buf_.append(static_cast<const char*>(p), n);
  } catch (const std::exception&) {  // bad_alloc, or length_error past max_size
    ok_ = false;
  }
}

bool ArchiveWriter::Reserve(size_t n) {
  if (!ok_) return false;
  try {
    buf_.reserve(n);
  } catch (const std::exception&) {
    ok_ = false;
  }
  return ok_;
}

void ArchiveWriter::WriteByte(BYTE v) { WriteBytes(&v, 1); }

void ArchiveWriter::WriteWord(WORD v) {
  BYTE b[2] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8)};
  WriteBytes(b, 2);
}

void ArchiveWriter::WriteDword(DWORD v) {
  BYTE b[4] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
               static_cast<BYTE>(v >> 24)};
  WriteBytes(b, 4);
}

void ArchiveWriter::WriteLong(int32_t v) { WriteDword(static_cast<DWORD>(v)); }

void ArchiveWriter::WriteCount(DWORD v) {
  if (v < kCountEscape) {
    WriteWord(static_cast<WORD>(v));
    return;
  }
  WriteWord(kCountEscape);
  WriteDword(v);
}

void ArchiveWriter::WriteString(std::string_view s) {
  // Strings of 4 GiB or more cannot be encoded; they never occur (index
  // texts are short), and the length is cut rather than overflowed.
  size_t len = s.size() > 0xFFFFFFFFu ? 0xFFFFFFFFu : s.size();
  if (len < kStringEscape8) {
    WriteByte(static_cast<BYTE>(len));
  } else if (len < kWideMarker) {
    WriteByte(kStringEscape8);
    WriteWord(static_cast<WORD>(len));
  } else {
    WriteByte(kStringEscape8);
    WriteWord(kStringEscape16);
    WriteDword(static_cast<DWORD>(len));
  }
  WriteBytes(s.data(), len);
}

void ArchiveWriter::WriteStringArray(const std::vector<std::string>& a) {
  WriteCount(static_cast<DWORD>(a.size()));
  for (const std::string& s : a) WriteString(s);
}

void ArchiveWriter::WriteWordArray(const std::vector<WORD>& a) {
  WriteCount(static_cast<DWORD>(a.size()));
  for (WORD w : a) WriteWord(w);
}

}  // namespace qx::engine
