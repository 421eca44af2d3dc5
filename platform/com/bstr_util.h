// Conversions between BSTR and the system's 8-bit Windows-1252 strings.
#pragma once

#include <qx/com.h>

#include <string>
#include <string_view>

namespace qx::com {
// A null BSTR reads as the empty string.
QX_API std::string BstrToAnsi(BSTR bstr);
QX_API std::u16string_view BstrView(BSTR bstr);
// A new BSTR (SysAllocString of the UTF-16 form); the caller frees it.
QX_API BSTR AnsiToBstr(std::string_view ansi);
QX_API BSTR Utf8ToBstr(std::string_view utf8);
QX_API std::string BstrToUtf8(BSTR bstr);

// Owns one BSTR (freed when it dies): one made from Windows-1252 text, or
// one adopted from a method that gave it. out() frees the one held and hands
// the slot to a method that writes a new one.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(BSTR adopted) : b_(adopted) {}
  explicit Bstr(std::string_view ansi) : b_(AnsiToBstr(ansi)) {}
  explicit Bstr(const char* ansi) : b_(AnsiToBstr(ansi)) {}
  explicit Bstr(const std::string& ansi) : b_(AnsiToBstr(ansi)) {}
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }
  BSTR* out() {
    SysFreeString(b_);
    b_ = nullptr;
    return &b_;
  }
  std::string ansi() const { return BstrToAnsi(b_); }  // a null BSTR reads as ""
  std::string utf8() const { return BstrToUtf8(b_); }

 private:
  BSTR b_ = nullptr;
};
}  // namespace qx::com
