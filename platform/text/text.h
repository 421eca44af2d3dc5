// Text conversions and letter case with Windows semantics. Text inside the
// system is 8-bit Windows-1252 ("ANSI"); the COM interface carries UTF-16;
// the terminal and Linux file names are UTF-8.
// Implemented by the platform library qx_text. All functions are pure. The
// Win32 code-page functions are in <qx/text.h>.
#pragma once

#include <qx/com.h>
#include <qx/text.h>

#include <string>
#include <string_view>

namespace qx::text {

// Windows-1252 <-> UTF-16, all 256 bytes mapped as Windows maps them (the
// five unassigned bytes 0x81, 0x8D, 0x8F, 0x90, 0x9D to U+0081 ... ).
// Characters with no Windows-1252 form become '?'.
QX_API std::u16string AnsiToUtf16(std::string_view ansi);
QX_API std::string Utf16ToAnsi(std::u16string_view utf16);

// Windows-1252 <-> UTF-8. Invalid UTF-8 sequences and characters with no
// Windows-1252 form become '?'.
QX_API std::string AnsiToUtf8(std::string_view ansi);
QX_API std::string Utf8ToAnsi(std::string_view utf8);

// UTF-16 <-> UTF-8 (unpaired surrogates become U+FFFD).
QX_API std::string Utf16ToUtf8(std::u16string_view utf16);
QX_API std::u16string Utf8ToUtf16(std::string_view utf8);

// Letter case of one Windows-1252 byte: every letter, accented ones included
// (e/E with accents, oe/OE, s/S and z/Z with caron, y/Y with diaeresis);
// bytes without a case pair come back unchanged.
QX_API char ToUpper(char c);
QX_API char ToLower(char c);
QX_API std::string Upper(std::string_view ansi);
QX_API std::string Lower(std::string_view ansi);

// Letter case of one UTF-16 unit, for the letters of Latin-1 and Latin
// Extended-A (enough for Windows-style file-name matching).
QX_API char16_t ToUpper(char16_t c);

// THE comparison "ignoring letter case" of 8-bit text in the system, the
// one of Windows' C runtime (_stricmp): both sides lower-cased byte by byte,
// then compared as unsigned bytes. Negative, zero or positive. (So "_"
// sorts before the letters: "KEYWORD_FT" before "KEYWORDS".)
QX_API int CompareNoCase(std::string_view a, std::string_view b);
QX_API bool EqualNoCase(std::string_view a, std::string_view b);
// UTF-16 form, for names held as UTF-16 (registry key and value names, file
// names): upper-cased, as Windows compares those names.
QX_API int CompareNoCase(std::u16string_view a, std::u16string_view b);

}  // namespace qx::text
