// Content keys chosen to collide in a hash table indexed by the 64-bit
// murmur finaliser (the fixed hash the result list's tables once used):
// FmixInverse(h) is the key whose finaliser value is h, so keys made from
// values sharing their low bits all fall into one slot. Used by the test
// and the benchmark of the seeded tables.
#pragma once

#include <cstdint>

namespace qx::test {

inline uint64_t Fmix(uint64_t v) {
  v ^= v >> 33;
  v *= 0xFF51AFD7ED558CCDull;
  v ^= v >> 33;
  v *= 0xC4CEB9FE1A85EC53ull;
  v ^= v >> 33;
  return v;
}

// The inverse of an odd number modulo 2^64 (Newton's iteration).
inline uint64_t InverseOf(uint64_t c) {
  uint64_t x = c;
  for (int i = 0; i < 6; ++i) x *= 2 - c * x;
  return x;
}

inline uint64_t FmixInverse(uint64_t v) {
  v ^= v >> 33;
  v *= InverseOf(0xC4CEB9FE1A85EC53ull);
  v ^= v >> 33;
  v *= InverseOf(0xFF51AFD7ED558CCDull);
  v ^= v >> 33;
  return v;
}

// The base (column 5) and content (column 3) of an element whose content
// key is `key` (the inverse of qx::results::ContentKey).
inline int32_t BaseOfKey(uint64_t key) {
  return static_cast<int32_t>(static_cast<uint32_t>(key >> 32) ^ 0x80000000u);
}
inline int32_t ContentOfKey(uint64_t key) {
  return static_cast<int32_t>(static_cast<uint32_t>(key) ^ 0x80000000u);
}

}  // namespace qx::test
