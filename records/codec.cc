#include "records/codec.h"

#include <cstdint>


namespace qx::records {

void Pack7(const BYTE* in, size_t n, std::string* out) {
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    acc = (acc << 8) | in[i];
    bits += 8;
    while (bits >= 7) {
      bits -= 7;
      out->push_back(static_cast<char>((acc >> bits) & 0x7F));
    }
  }
  if (bits > 0) out->push_back(static_cast<char>((acc << (7 - bits)) & 0x7F));
}

bool Unpack7(const BYTE* p, const BYTE* end, BYTE* out, size_t n) {
  const size_t packed = PackedSize(n);
  if (p == nullptr || end < p || static_cast<size_t>(end - p) < packed) return false;
  BYTE high = 0;
  for (size_t i = 0; i < packed; ++i) high |= p[i];
  if (high & 0x80) return false;
  // Eight packed bytes hold seven field bytes exactly: whole groups first,
  // 56 bits at a time.
  size_t i = 0, o = 0;
  while (n - o >= 7) {
    uint64_t acc = 0;
    for (int k = 0; k < 8; ++k) acc = (acc << 7) | p[i + static_cast<size_t>(k)];
    for (int k = 0; k < 7; ++k) out[o + static_cast<size_t>(k)] = static_cast<BYTE>(acc >> (48 - 8 * k));
    i += 8;
    o += 7;
  }
  // The rest (fewer than seven field bytes), then the padding, which must
  // be zero.
  uint32_t acc = 0;
  int bits = 0;
  for (; i < packed; ++i) {
    acc = ((acc << 7) | p[i]) & 0xFFFF;
    bits += 7;
    if (bits >= 8 && o < n) {
      bits -= 8;
      out[o++] = static_cast<BYTE>(acc >> bits);
    }
  }
  return o == n && (acc & ((1u << bits) - 1)) == 0;
}

void FailArchive(qx::engine::ArchiveReader& ar) {
  // A read one byte longer than what is left fails, leaves its output
  // untouched and makes the reader fail from then on.
  BYTE sink = 0;
  ar.ReadBytes(&sink, ar.remaining() + 1);
}

}  // namespace qx::records
