// Windows, window classes and the thread's message queue, with the Windows
// semantics the gauge and the index merge rely on. Nothing reaches a
// screen: each window paints into an in-memory 32-bit surface of its size
// (platform/gdi/gdi.h) that tests read pixel by pixel. The virtual screen is
// 1024 x 768. Painting is synchronous: UpdateWindow sends WM_PAINT to the
// window procedure at once when the window has an invalid area.
// Implemented by qx_ui. Windows belong to the thread that created them.
#pragma once

#include <qx/com.h>

#include "platform/gdi/gdi.h"
#include "platform/ui/msgbox.h"

typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef WORD ATOM;
typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);

#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_ERASEBKGND 0x0014
#define WM_NCDESTROY 0x0082
#define WM_TIMER 0x0113
#define WM_USER 0x0400

#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_OWNDC 0x0020
#define CS_CLASSDC 0x0040
#define CS_NOCLOSE 0x0200

#define WS_POPUP 0x80000000u
#define WS_VISIBLE 0x10000000u
#define WS_EX_TOPMOST 0x00000008u
#define WS_EX_TOOLWINDOW 0x00000080u

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define GWLP_USERDATA (-21)

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HANDLE hInstance;
  HANDLE hIcon;
  HANDLE hCursor;
  HBRUSH hbrBackground;
  const char* lpszMenuName;
  const char* lpszClassName;
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

// Registering a class name twice fails (returns 0), as on Windows.
QX_API ATOM RegisterClassA(const WNDCLASSA* wc);
QX_API BOOL GetClassInfoA(HANDLE instance, const char* className, WNDCLASSA* wc);
QX_API HWND CreateWindowExA(DWORD exStyle, const char* className, const char* windowName,
                            DWORD style, int x, int y, int width, int height, HWND parent,
                            HANDLE menu, HANDLE instance, void* param);
QX_API BOOL DestroyWindow(HWND hwnd);
QX_API BOOL IsWindow(HWND hwnd);
// The window owns the region from now on (it deletes it).
QX_API int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw);
QX_API BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
QX_API BOOL UpdateWindow(HWND hwnd);
QX_API HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
QX_API BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
QX_API BOOL GetClientRect(HWND hwnd, RECT* rect);
QX_API BOOL GetWindowRect(HWND hwnd, RECT* rect);
QX_API intptr_t SetWindowLongPtrA(HWND hwnd, int index, intptr_t value);
QX_API intptr_t GetWindowLongPtrA(HWND hwnd, int index);
QX_API int GetSystemMetrics(int index);
QX_API LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
QX_API LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The calling thread's message queue.
QX_API BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
QX_API BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg);
QX_API BOOL TranslateMessage(const MSG* msg);
QX_API LRESULT DispatchMessageA(const MSG* msg);

namespace qx::ui {
// What a window shows: its surface (null for an unknown window).
QX_API const qx::gdi::Surface* WindowSurface(HWND hwnd);
// The region the window was given, or null (owned by the window).
QX_API HRGN WindowRegion(HWND hwnd);
QX_API DWORD WindowStyle(HWND hwnd);
QX_API DWORD WindowExStyle(HWND hwnd);
}  // namespace qx::ui
