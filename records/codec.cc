#include "records/codec.h"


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
  size_t packed = PackedSize(n);
  if (p == nullptr || end < p || static_cast<size_t>(end - p) < packed) return false;
  uint32_t acc = 0;
  int bits = 0;
  size_t o = 0;
  for (size_t i = 0; i < packed; ++i) {
    if (p[i] & 0x80) return false;
    acc = ((acc << 7) | p[i]) & 0xFFFF;
    bits += 7;
    if (bits >= 8 && o < n) {
      bits -= 8;
      out[o++] = static_cast<BYTE>(acc >> bits);
    }
  }
  // What is left is padding and must be zero.
  return o == n && (acc & ((1u << bits) - 1)) == 0;
}

void FailArchive(qx::engine::ArchiveReader& ar) {
  // A read one byte longer than what is left fails, leaves its output
  // untouched and makes the reader fail from then on.
  BYTE sink = 0;
  ar.ReadBytes(&sink, ar.remaining() + 1);
}

}  // namespace qx::records
