// The code-page conversions of the Win32 API, for C and C++ hosts, and the
// thread's last error that they set. Code pages: Windows-1252 (1252, and
// CP_ACP, the system's "ANSI" page), and UTF-8 (CP_UTF8). Every Windows-1252
// byte has a UTF-16 form (the five unassigned ones map to U+0081 ...), so
// MultiByteToWideChar never fails on 1252 input; WideCharToMultiByte writes
// the default character ('?' unless given) for a character 1252 cannot hold.
// Implemented by the platform library qx_text, with C linkage.
#pragma once

#include <qx/com.h>

#define CP_ACP 0
#define CP_UTF8 65001

#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400

#ifndef ERROR_INVALID_PARAMETER
#define ERROR_INVALID_PARAMETER 87L
#endif
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_FLAGS 1004L
#define ERROR_NO_UNICODE_TRANSLATION 1113L

QX_EXTERN_C_BEGIN
// The calling thread's last error, as set by the functions of this header.
QX_API DWORD GetLastError(void);
QX_API void SetLastError(DWORD error);

// Converts cbMultiByte bytes of `multiByte` (-1: up to and including its
// NUL) into UTF-16. With cchWideChar 0, returns the units needed and writes
// nothing; otherwise writes them and returns their number. 0 on failure,
// with the last error: ERROR_INVALID_PARAMETER (unknown code page, null
// pointer, cbMultiByte 0), ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_FLAGS,
// or ERROR_NO_UNICODE_TRANSLATION (invalid UTF-8 with MB_ERR_INVALID_CHARS;
// without it an invalid sequence becomes U+FFFD).
QX_API int MultiByteToWideChar(UINT codePage, DWORD flags, const char* multiByte,
                               int cbMultiByte, LPWSTR wideChar, int cchWideChar);
// The reverse, cchWideChar units (-1: up to and including the NUL) into
// bytes. For 1252, a character without a byte becomes *defaultChar ('?'
// when null) and sets *usedDefaultChar (may be null) to TRUE; for CP_UTF8
// both must be null, and an unpaired surrogate becomes U+FFFD.
QX_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideChar, int cchWideChar,
                               char* multiByte, int cbMultiByte, const char* defaultChar,
                               BOOL* usedDefaultChar);
QX_EXTERN_C_END
