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
}  // namespace qx::com
