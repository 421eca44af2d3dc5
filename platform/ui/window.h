// Windows, window classes and the thread's message queue, with the Windows
// semantics the gauge and the index merge rely on. Painting goes into an
// in-memory 32-bit surface (see platform/gdi/gdi.h) that tests can read.
// Implemented by qx_ui. (Filled in by the window layer.)
#pragma once

#include <qx/com.h>

#include "platform/ui/msgbox.h"

struct MSG {
  HWND hwnd;
  UINT message;
  uintptr_t wParam;
  intptr_t lParam;
  DWORD time;
};

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

QX_API BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg);
QX_API BOOL TranslateMessage(const MSG* msg);
QX_API intptr_t DispatchMessageA(const MSG* msg);
