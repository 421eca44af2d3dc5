// Byte helpers shared by the record encoders (internal to the library).
//
// 7-bit packing: n field bytes are read as one big-endian bit string and cut
// into groups of 7 bits, each written as one byte 0x00-0x7F; the last group
// is padded with zero bits. Packed bytes are never 0xFF, so a packed record
// keeps every page rule, and the byte order of packed records is the byte
// order of their fields.
#pragma once

#include <qx/com.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/core/archive.h"

namespace qx::records {

constexpr size_t PackedSize(size_t n) { return (8 * n + 6) / 7; }

void Pack7(const BYTE* in, size_t n, std::string* out);
// Unpacks n field bytes from the packed bytes at p; false when fewer than
// PackedSize(n) bytes lie before end, a byte has its high bit set, or a
// padding bit is not zero.
bool Unpack7(const BYTE* p, const BYTE* end, BYTE* out, size_t n);

// Unpack7 for a record of N field bytes known at compile time (every record
// class has a fixed N): the same result, unrolled, with no loop over bits.
template <size_t N>
inline bool Unpack7Fixe(const BYTE* p, const BYTE* end, BYTE* out) {
  static_assert(N >= 1 && N <= 14, "at most 112 bits");
  constexpr size_t kPacked = PackedSize(N);
  constexpr unsigned kPad = static_cast<unsigned>(7 * kPacked - 8 * N);  // 0 ... 6
  if (p == nullptr || end < p || static_cast<size_t>(end - p) < kPacked) return false;
  if constexpr (kPacked == 8) {
    // Eight packed bytes hold 56 bits (no padding): one 64-bit load, the
    // 7-bit groups joined pairwise in three steps. This is the occurrence
    // record of the full-text index, decoded millions of times a search.
    static_assert(kPad == 0);
    uint64_t x;
    std::memcpy(&x, p, 8);
    if constexpr (std::endian::native == std::endian::little) x = __builtin_bswap64(x);
    if ((x & 0x8080808080808080ull) != 0) return false;
    x = ((x & 0x7F007F007F007F00ull) >> 1) | (x & 0x007F007F007F007Full);
    x = ((x & 0x3FFF00003FFF0000ull) >> 2) | (x & 0x00003FFF00003FFFull);
    x = ((x & 0x0FFFFFFF00000000ull) >> 4) | (x & 0x000000000FFFFFFFull);
    for (size_t j = 0; j < N; ++j) out[j] = static_cast<BYTE>(x >> (8 * (N - 1 - j)));
    return true;
  }
  BYTE high = 0;
  unsigned __int128 acc = 0;
  for (size_t i = 0; i < kPacked; ++i) {
    high |= p[i];
    acc = (acc << 7) | p[i];
  }
  if ((high & 0x80) != 0 || (acc & ((1u << kPad) - 1)) != 0) return false;
  acc >>= kPad;
  for (size_t j = 0; j < N; ++j) out[j] = static_cast<BYTE>(acc >> (8 * (N - 1 - j)));
  return true;
}

// True when Unpack7(p, end, ..., n) would succeed, without unpacking: the
// PackedSize(n) bytes lie before end, none has its high bit set and the
// padding bits of the last one are zero. The record stepping of a lookup
// calls it for every info it steps over.
inline bool Packed7Valide(const BYTE* p, const BYTE* end, size_t n) {
  const size_t packed = PackedSize(n);
  if (p == nullptr || end < p || static_cast<size_t>(end - p) < packed) return false;
  BYTE high = 0;
  for (size_t i = 0; i < packed; ++i) high |= p[i];
  const unsigned pad = static_cast<unsigned>(7 * packed - 8 * n);  // 0 ... 6
  return (high & 0x80) == 0 && (p[packed - 1] & ((1u << pad) - 1)) == 0;
}

// Makes the archive reader fail (sticky) without consuming anything useful:
// used when the bytes at its position are not a valid entry.
void FailArchive(qx::engine::ArchiveReader& ar);

}  // namespace qx::records
