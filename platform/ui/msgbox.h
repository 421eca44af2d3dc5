// Message boxes. Nothing is drawn on Linux: every message goes to a sink,
// which by default writes "caption: text" (UTF-8) and a line end to standard
// error. A host or a test installs its own sink to show or capture messages.
// Implemented by the platform library qx_ui.
#pragma once

#include <qx/com.h>

#include <string>

typedef struct HWND__* HWND;

#define MB_OK 0x00000000
#define MB_OKCANCEL 0x00000001
#define MB_ICONERROR 0x00000010
#define MB_ICONWARNING 0x00000030
#define MB_ICONINFORMATION 0x00000040
#define IDOK 1
#define IDCANCEL 2

// Text and caption in Windows-1252. Returns IDOK.
QX_API int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);
QX_API int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

namespace qx::ui {
// Receives caption and text in UTF-8; `context` is passed back unchanged.
typedef void (*MessageSink)(void* context, const std::string& caption, const std::string& text,
                            UINT type);
// Installs a sink (null restores the default); returns the previous one.
QX_API MessageSink SetMessageSink(MessageSink sink, void* context, void** previousContext);
}  // namespace qx::ui
