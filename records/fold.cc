#include "records/fold.h"

#include <algorithm>

#include <array>

namespace qx::records {
namespace {

constexpr FoldTables MakeTables() {
  FoldTables t{};
  for (int b = 0; b < 256; ++b) t.lower[b] = static_cast<BYTE>(b);
  for (int b = 'A'; b <= 'Z'; ++b) t.lower[b] = static_cast<BYTE>(b + 0x20);
  for (int b = 0xC0; b <= 0xDE; ++b)
    if (b != 0xD7) t.lower[b] = static_cast<BYTE>(b + 0x20);
  t.lower[0x8A] = 0x9A;  // Š
  t.lower[0x8C] = 0x9C;  // Œ
  t.lower[0x8E] = 0x9E;  // Ž
  t.lower[0x9F] = 0xFF;  // Ÿ

  // Accent removal, applied to the lower-case byte.
  std::array<const char*, 256> strip{};
  auto range = [&](int from, int to, const char* s) {
    for (int b = from; b <= to; ++b) strip[b] = s;
  };
  strip[0x83] = "f";  // ƒ
  strip[0x9A] = "s";  // š
  strip[0x9C] = "oe";
  strip[0x9E] = "z";
  range(0xE0, 0xE5, "a");
  strip[0xE6] = "ae";
  strip[0xE7] = "c";
  range(0xE8, 0xEB, "e");
  range(0xEC, 0xEF, "i");
  strip[0xF0] = "d";  // ð
  strip[0xF1] = "n";
  range(0xF2, 0xF6, "o");
  strip[0xF8] = "o";  // ø
  range(0xF9, 0xFC, "u");
  strip[0xFD] = "y";
  strip[0xFE] = "th";  // þ
  strip[0xFF] = "y";
  strip[0xDF] = "ss";  // ß has no upper case of its own in Windows-1252

  for (int b = 0; b < 256; ++b) {
    BYTE l = t.lower[b];
    const char* s = strip[l];
    if (s) {
      t.full[2 * b] = static_cast<BYTE>(s[0]);
      t.full[2 * b + 1] = static_cast<BYTE>(s[1]);
    } else {
      t.full[2 * b] = l;
      t.full[2 * b + 1] = 0;
    }
    t.accent[b] = (t.full[2 * b + 1] != 0 || t.full[2 * b] != l) ? 1 : 0;
  }
  return t;
}

constexpr FoldTables kTables = MakeTables();

// A full fold never yields the separator byte 0x00 (for a non-zero byte) nor
// 0xFF, which the string entry encoding relies on.
constexpr bool FullFoldIsSafe() {
  for (int b = 1; b < 256; ++b) {
    if (kTables.full[2 * b] == 0 || kTables.full[2 * b] == 0xFF) return false;
    if (kTables.full[2 * b + 1] == 0xFF) return false;
  }
  return true;
}
static_assert(FullFoldIsSafe(), "full fold must avoid 0x00 and 0xFF");

}  // namespace

constinit const FoldTables kFoldTables = kTables;

std::string FoldCaseText(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = static_cast<char>(FoldCase(static_cast<BYTE>(c)));
  return s;
}

std::string FoldFullText(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    BYTE f[2];
    int n = FoldFull(static_cast<BYTE>(c), f);
    s.append(reinterpret_cast<const char*>(f), static_cast<size_t>(n));
  }
  return s;
}

namespace {

// The full fold of a text, one byte at a time, without allocating.
class FoldedBytes {
 public:
  explicit FoldedBytes(std::string_view text) : text_(text) {}
  // The next folded byte, or -1 at the end.
  int Next() {
    if (pendingSecond_) {
      pendingSecond_ = false;
      return second_;
    }
    if (pos_ >= text_.size()) return -1;
    BYTE f[2];
    int n = FoldFull(static_cast<BYTE>(text_[pos_++]), f);
    if (n == 2) {
      second_ = f[1];
      pendingSecond_ = true;
    }
    return f[0];
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
  BYTE second_ = 0;
  bool pendingSecond_ = false;
};

}  // namespace

int CompareFolded(std::string_view a, std::string_view b) {
  FoldedBytes fa(a), fb(b);
  for (;;) {
    int x = fa.Next(), y = fb.Next();
    if (x != y) return x < y ? -1 : 1;  // -1 (the end) sorts first
    if (x < 0) return 0;
  }
}

int CompareFrench(std::string_view a, std::string_view b) {
  int c = CompareFolded(a, b);
  if (c != 0) return c;
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    BYTE x = FoldCase(static_cast<BYTE>(a[i])), y = FoldCase(static_cast<BYTE>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < n; ++i) {
    BYTE x = static_cast<BYTE>(a[i]), y = static_cast<BYTE>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool StartsFolded(std::string_view text, std::string_view prefix) {
  FoldedBytes ft(text), fp(prefix);
  for (;;) {
    int y = fp.Next();
    if (y < 0) return true;
    if (ft.Next() != y) return false;
  }
}

}  // namespace qx::records
