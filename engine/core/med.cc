#include "engine/core/med.h"

med::med(int16_t v) {
  uint16_t u = static_cast<uint16_t>(v);
  b_[0] = 0;
  b_[1] = static_cast<BYTE>(u >> 8);
  b_[2] = static_cast<BYTE>(u);
}

med::med(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  b_[0] = static_cast<BYTE>(u >> 16);
  b_[1] = static_cast<BYTE>(u >> 8);
  b_[2] = static_cast<BYTE>(u);
}

med::operator int16_t() const {
  return static_cast<int16_t>(static_cast<uint16_t>((b_[1] << 8) | b_[2]));
}

// The arithmetic is done in 32 bits and wrapped by the 32-bit constructor.
// Unsigned intermediates keep the wrap defined (4096 * 4096 overflows 2^24,
// not 2^31, but the operands are never above 2^24 - 1 so 32-bit products of
// larger values still wrap correctly modulo 2^24 when done unsigned).
static int32_t Wrap(uint32_t v) { return static_cast<int32_t>(v); }

med operator+(const med& a, const med& b) {
  return med(Wrap(static_cast<uint32_t>(int32_t(a)) + static_cast<uint32_t>(int32_t(b))));
}
med operator-(const med& a, const med& b) {
  return med(Wrap(static_cast<uint32_t>(int32_t(a)) - static_cast<uint32_t>(int32_t(b))));
}
med operator*(const med& a, const med& b) {
  return med(Wrap(static_cast<uint32_t>(int32_t(a)) * static_cast<uint32_t>(int32_t(b))));
}
med operator/(const med& a, const med& b) { return med(int32_t(a) / int32_t(b)); }

med& med::operator+=(const med& o) { return *this = *this + o; }
med& med::operator-=(const med& o) { return *this = *this - o; }
med& med::operator*=(const med& o) { return *this = *this * o; }
med& med::operator/=(const med& o) { return *this = *this / o; }

bool operator<(const med& a, const med& b) { return int32_t(a) < int32_t(b); }
bool operator<=(const med& a, const med& b) { return int32_t(a) <= int32_t(b); }
bool operator>(const med& a, const med& b) { return int32_t(a) > int32_t(b); }
bool operator>=(const med& a, const med& b) { return int32_t(a) >= int32_t(b); }
bool operator==(const med& a, const med& b) { return int32_t(a) == int32_t(b); }
