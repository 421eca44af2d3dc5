// med: the unsigned three-byte integer in which identifiers, positions and
// distances travel through the engine and the record library. Exactly three
// bytes, most significant first, at every alignment; arithmetic modulo 2^24.
#pragma once

#include <qx/com.h>

#include <cstdint>

class QX_API med {
 public:
  med() : b_{0, 0, 0} {}
  med(BYTE high, BYTE middle, BYTE low) : b_{high, middle, low} {}
  med(int16_t v);  // byte 0 = 0, then bits 15..8, 7..0: -1 gives 65,535
  med(int32_t v);  // bits 23..0; higher bits dropped: -1 gives 16,777,215
  med(const med& other) = default;
  med& operator=(const med& other) = default;

  // byte0 * 65536 + byte1 * 256 + byte2, never negative.
  operator int32_t() const { return (b_[0] << 16) | (b_[1] << 8) | b_[2]; }
  operator int16_t() const;  // bytes 1 and 2 as a two's-complement 16-bit value

  med& operator+=(const med& o);
  med& operator-=(const med& o);
  med& operator*=(const med& o);
  med& operator/=(const med& o);

  const BYTE* bytes() const { return b_; }
  BYTE byte(int i) const { return b_[i]; }

 private:
  BYTE b_[3];
};
static_assert(sizeof(med) == 3 && alignof(med) == 1, "med is exactly three bytes");

QX_API med operator+(const med& a, const med& b);
QX_API med operator-(const med& a, const med& b);
QX_API med operator*(const med& a, const med& b);
QX_API med operator/(const med& a, const med& b);  // truncates toward zero
QX_API bool operator<(const med& a, const med& b);
QX_API bool operator<=(const med& a, const med& b);
QX_API bool operator>(const med& a, const med& b);
QX_API bool operator>=(const med& a, const med& b);
QX_API bool operator==(const med& a, const med& b);
// There is deliberately no operator!=.
