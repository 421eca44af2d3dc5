// Windows-1252, UTF-16 and UTF-8 conversions and the letter case of the
// system's 8-bit text.
//
// Windows-1252 is Latin-1 except for 0x80..0x9F, where Windows puts
// typographic signs and a few letters (table kCp1252High below); the five
// bytes it leaves unassigned there (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the
// C1 controls of the same value, so every byte survives a round trip.
#include "platform/text/text.h"

#include <qx/text.h>

#include <cstdint>

namespace qx::text {
namespace {

// UTF-16 form of the bytes 0x80..0x9F.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

constexpr char16_t kReplacement = 0xFFFD;

char16_t ByteToUnit(unsigned char b) {
  if (b >= 0x80 && b < 0xA0) return kCp1252High[b - 0x80];
  return b;
}

// The Windows-1252 byte of a code point, '?' when it has none.
char CodePointToByte(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (int i = 0; i < 32; ++i)
    if (kCp1252High[i] == cp) return static_cast<char>(0x80 + i);
  return '?';
}

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes one code point of UTF-8 at s[*i], advancing *i. A malformed
// sequence yields `bad` and skips its longest valid prefix (at least one
// byte), so every invalid stretch gives one replacement per broken sequence.
char32_t DecodeUtf8(std::string_view s, size_t* i, char32_t bad) {
  unsigned char b = static_cast<unsigned char>(s[*i]);
  if (b < 0x80) {
    ++*i;
    return b;
  }
  int extra;
  char32_t cp;
  char32_t min;
  if (b >= 0xC2 && b <= 0xDF) {
    extra = 1, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    extra = 2, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    extra = 3, cp = b & 0x07, min = 0x10000;
  } else {
    ++*i;
    return bad;
  }
  size_t j = *i + 1;
  for (int k = 0; k < extra; ++k, ++j) {
    if (j >= s.size()) {
      *i = j;
      return bad;
    }
    unsigned char c = static_cast<unsigned char>(s[j]);
    if ((c & 0xC0) != 0x80) {
      *i = j;
      return bad;
    }
    cp = (cp << 6) | (c & 0x3F);
    // Reject overlong forms, surrogates and values past U+10FFFF as soon as
    // the second byte shows them, as a strict decoder must.
    if (k == 0) {
      char32_t top = cp << (6 * (extra - 1));
      if (top < min || top > 0x10FFFF || (top >= 0xD800 && top <= 0xDFFF)) {
        *i = j;
        return bad;
      }
    }
  }
  *i = j;
  return cp;
}

void AppendUtf8(std::string* out, char32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(std::u16string* out, char32_t cp) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
  }
}

// Decodes one code point of UTF-16 at s[*i]; an unpaired surrogate yields
// `bad`.
char32_t DecodeUtf16(std::u16string_view s, size_t* i, char32_t bad) {
  char32_t u = s[(*i)++];
  if (IsHighSurrogate(u)) {
    if (*i < s.size() && IsLowSurrogate(s[*i])) {
      char32_t lo = s[(*i)++];
      return 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
    }
    return bad;
  }
  if (IsLowSurrogate(u)) return bad;
  return u;
}

}  // namespace

std::u16string AnsiToUtf16(std::string_view ansi) {
  std::u16string out;
  out.reserve(ansi.size());
  for (char c : ansi) out.push_back(ByteToUnit(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf16ToAnsi(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size();) out.push_back(CodePointToByte(DecodeUtf16(utf16, &i, '?')));
  return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size() + ansi.size() / 4);
  for (char c : ansi) AppendUtf8(&out, ByteToUnit(static_cast<unsigned char>(c)));
  return out;
}

std::string Utf8ToAnsi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) out.push_back(CodePointToByte(DecodeUtf8(utf8, &i, '?')));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() + utf16.size() / 2);
  for (size_t i = 0; i < utf16.size();) AppendUtf8(&out, DecodeUtf16(utf16, &i, kReplacement));
  return out;
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) AppendUtf16(&out, DecodeUtf8(utf8, &i, kReplacement));
  return out;
}

char ToUpper(char c) {
  unsigned char b = static_cast<unsigned char>(c);
  if (b >= 'a' && b <= 'z') return static_cast<char>(b - 0x20);
  if (b >= 0xE0 && b <= 0xFE && b != 0xF7) return static_cast<char>(b - 0x20);
  switch (b) {
    case 0x9A:
      return static_cast<char>(0x8A);  // s caron
    case 0x9C:
      return static_cast<char>(0x8C);  // oe
    case 0x9E:
      return static_cast<char>(0x8E);  // z caron
    case 0xFF:
      return static_cast<char>(0x9F);  // y diaeresis
    default:
      return c;
  }
}

char ToLower(char c) {
  unsigned char b = static_cast<unsigned char>(c);
  if (b >= 'A' && b <= 'Z') return static_cast<char>(b + 0x20);
  if (b >= 0xC0 && b <= 0xDE && b != 0xD7) return static_cast<char>(b + 0x20);
  switch (b) {
    case 0x8A:
      return static_cast<char>(0x9A);
    case 0x8C:
      return static_cast<char>(0x9C);
    case 0x8E:
      return static_cast<char>(0x9E);
    case 0x9F:
      return static_cast<char>(0xFF);
    default:
      return c;
  }
}

std::string Upper(std::string_view ansi) {
  std::string out(ansi);
  for (char& c : out) c = ToUpper(c);
  return out;
}

std::string Lower(std::string_view ansi) {
  std::string out(ansi);
  for (char& c : out) c = ToLower(c);
  return out;
}

char16_t ToUpper(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c < 0xE0) return c;
  if (c <= 0xFE) return c == 0xF7 ? c : static_cast<char16_t>(c - 0x20);
  if (c == 0xFF) return 0x0178;
  if (c > 0x017F) return c;
  // Latin Extended-A: pairs of upper then lower case, except where the
  // alignment shifts (0x0139..0x0148 and 0x0179..0x017E have the capital
  // at the odd code) and a few letters without a pair of their own.
  if (c == 0x0131) return u'I';  // dotless i
  if (c == 0x017F) return u'S';  // long s
  if (c == 0x0130 || c == 0x0138 || c == 0x0149 || c == 0x0178) return c;
  if ((c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E))
    return (c & 1) ? c : static_cast<char16_t>(c - 1);
  return (c & 1) ? static_cast<char16_t>(c - 1) : c;
}

int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    int x = static_cast<unsigned char>(ToLower(a[i]));
    int y = static_cast<unsigned char>(ToLower(b[i]));
    if (x != y) return x - y;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareNoCase(a, b) == 0;
}

int CompareNoCase(std::u16string_view a, std::u16string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    int x = ToUpper(a[i]);
    int y = ToUpper(b[i]);
    if (x != y) return x - y;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace qx::text

// ---- Win32 API ------------------------------------------------------------------

namespace {
thread_local DWORD t_lastError = 0;
// What the decoders give for a broken sequence here: no code point at all.
constexpr char32_t kNoCodePoint = 0xFFFFFFFF;

int FailWith(DWORD error) {
  t_lastError = error;
  return 0;
}

// Copies `units` into out[0..capacity) (capacity 0: only counts), as the two
// Win32 conversions answer.
template <typename T>
int Deliver(const std::basic_string<T>& units, T* out, int capacity) {
  if (units.size() > 0x7FFFFFFF) return FailWith(ERROR_INVALID_PARAMETER);
  int n = static_cast<int>(units.size());
  if (capacity == 0) return n;
  if (capacity < n) return FailWith(ERROR_INSUFFICIENT_BUFFER);
  for (int i = 0; i < n; ++i) out[i] = units[i];
  return n;
}

bool IsAnsiPage(UINT codePage) { return codePage == CP_ACP || codePage == 1252; }
}  // namespace

DWORD GetLastError(void) { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

int MultiByteToWideChar(UINT codePage, DWORD flags, const char* multiByte, int cbMultiByte,
                        LPWSTR wideChar, int cchWideChar) {
  using namespace qx::text;
  if (!multiByte || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && !wideChar))
    return FailWith(ERROR_INVALID_PARAMETER);
  if (!IsAnsiPage(codePage) && codePage != CP_UTF8) return FailWith(ERROR_INVALID_PARAMETER);
  if (flags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) return FailWith(ERROR_INVALID_FLAGS);
  size_t size = cbMultiByte == -1 ? std::char_traits<char>::length(multiByte) + 1
                                  : static_cast<size_t>(cbMultiByte);
  std::string_view in(multiByte, size);
  std::u16string out;
  if (IsAnsiPage(codePage)) {
    out = AnsiToUtf16(in);
  } else {
    out.reserve(size);
    for (size_t i = 0; i < size;) {
      char32_t cp = DecodeUtf8(in, &i, kNoCodePoint);
      if (cp == kNoCodePoint) {
        if (flags & MB_ERR_INVALID_CHARS) return FailWith(ERROR_NO_UNICODE_TRANSLATION);
        cp = kReplacement;
      }
      AppendUtf16(&out, cp);
    }
  }
  return Deliver(out, wideChar, cchWideChar);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideChar, int cchWideChar,
                        char* multiByte, int cbMultiByte, const char* defaultChar,
                        BOOL* usedDefaultChar) {
  using namespace qx::text;
  if (!wideChar || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && !multiByte))
    return FailWith(ERROR_INVALID_PARAMETER);
  if (!IsAnsiPage(codePage) && codePage != CP_UTF8) return FailWith(ERROR_INVALID_PARAMETER);
  if (codePage == CP_UTF8 && (defaultChar || usedDefaultChar))
    return FailWith(ERROR_INVALID_PARAMETER);
  if (flags & ~static_cast<DWORD>(WC_NO_BEST_FIT_CHARS)) return FailWith(ERROR_INVALID_FLAGS);
  size_t size = cchWideChar == -1 ? std::char_traits<char16_t>::length(wideChar) + 1
                                  : static_cast<size_t>(cchWideChar);
  std::u16string_view in(wideChar, size);
  std::string out;
  if (codePage == CP_UTF8) {
    out = Utf16ToUtf8(in);
  } else {
    // An unpaired surrogate is a character 1252 cannot hold.
    const char fallback = defaultChar ? *defaultChar : '?';
    bool used = false;
    out.reserve(size);
    for (size_t i = 0; i < size;) {
      char32_t cp = DecodeUtf16(in, &i, kNoCodePoint);
      char b = cp == kNoCodePoint ? '?' : CodePointToByte(cp);
      if (b == '?' && cp != U'?') {
        b = fallback;
        used = true;
      }
      out.push_back(b);
    }
    if (usedDefaultChar) *usedDefaultChar = used ? TRUE : FALSE;
  }
  return Deliver(out, multiByte, cbMultiByte);
}
