// Message boxes, for C and C++ hosts. Nothing is drawn on Linux: every
// message goes to the process's message sink, which by default writes
// "caption: text" (UTF-8) and a line end to standard error; C++ code installs
// its own sink with qx::ui::SetMessageSink (platform/ui/msgbox.h).
// Implemented by the platform library qx_ui, with C linkage.
#pragma once

#include <qx/com.h>

typedef struct HWND__* HWND;

#define MB_OK 0x00000000
#define MB_OKCANCEL 0x00000001
#define MB_ICONERROR 0x00000010
#define MB_ICONWARNING 0x00000030
#define MB_ICONINFORMATION 0x00000040
#define IDOK 1
#define IDCANCEL 2

QX_EXTERN_C_BEGIN
// Text and caption in Windows-1252 (A) or UTF-16 (W). Returns IDOK.
QX_API int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);
QX_API int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
QX_EXTERN_C_END

#ifdef UNICODE
#define MessageBox MessageBoxW
#else
#define MessageBox MessageBoxA
#endif
