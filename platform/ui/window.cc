/*
 * Keeps windows as heap objects whose address serves as the HWND, and runs their procedures by
 * direct calls. Find turns a handle back into a window and accepts just the addresses listed in
 * g_windows. Painting goes in steps: InvalidateRect marks the window, UpdateWindow sends WM_PAINT,
 * and BeginPaint clears the mark and hands out a DC on the window's surface. Posted messages wait
 * in a queue of their own thread until PeekMessageA and DispatchMessageA move them on.
 */
#include "platform/ui/window.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/text/text.h"

namespace {

constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

struct Window {
  std::string className;
  std::string name;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  RECT rect{};
  HRGN region = nullptr;
  intptr_t userData = 0;
  bool invalid = false;
  bool erase = false;
  qx::gdi::Surface surface;
  // Set from BeginPaint until the matching EndPaint, null otherwise.
  HDC paintDC = nullptr;
};

// Guards the two tables below, not the fields of a window. It is not recursive and must be free
// whenever a window procedure runs, because the procedure may call back into functions that take
// it.
std::mutex g_lock;
std::map<std::string, WNDCLASSA> g_classes;  // keys upper-cased: class names ignore case
std::set<Window*> g_windows;

thread_local std::deque<MSG> t_queue;

// The address is looked up before anything reads through it, so an unknown or destroyed handle
// gives null. The lock ends with the call; the pointer stays good until DestroyWindow.
Window* Find(HWND hwnd) {
  auto* w = reinterpret_cast<Window*>(hwnd);
  std::lock_guard<std::mutex> lock(g_lock);
  return g_windows.count(w) ? w : nullptr;
}

}  // namespace

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) return 0;
  std::lock_guard<std::mutex> lock(g_lock);
  std::string key = qx::text::Upper(wc->lpszClassName);
  if (g_classes.count(key)) return 0;
  WNDCLASSA copy = *wc;
  copy.lpszClassName = nullptr;  // the caller's string may not outlive the call
  copy.lpszMenuName = nullptr;
  g_classes[key] = copy;
  // The count already includes the new class, so the first one gets 0xC001 and a success cannot be
  // mistaken for the 0 of a failure.
  return static_cast<ATOM>(0xC000 + g_classes.size());
}

BOOL GetClassInfoA(HANDLE, const char* className, WNDCLASSA* wc) {
  if (!className) return FALSE;
  std::lock_guard<std::mutex> lock(g_lock);
  auto it = g_classes.find(qx::text::Upper(className));
  if (it == g_classes.end()) return FALSE;
  if (wc) *wc = it->second;
  return TRUE;
}

HWND CreateWindowExA(DWORD exStyle, const char* className, const char* windowName, DWORD style,
                     int x, int y, int width, int height, HWND, HANDLE, HANDLE, void*) {
  WNDCLASSA wc;
  // A null class name fails here too, through GetClassInfoA. The size limits are checked before
  // the pixels are allocated.
  if (!GetClassInfoA(nullptr, className, &wc) || width < 0 || height < 0 ||
      width > qx::gdi::kMaxBitmapSide || height > qx::gdi::kMaxBitmapSide)
    return nullptr;
  auto owned = std::make_unique<Window>();  // freed when a step below throws
  Window* w = owned.get();
  w->className = className;
  w->name = windowName ? windowName : "";
  w->proc = wc.lpfnWndProc;
  w->style = style;
  w->exStyle = exStyle;
  w->rect = {x, y, x + width, y + height};
  w->surface.width = width;
  w->surface.height = height;
  // The cast comes first so that the product is computed in size_t rather than int.
  w->surface.pixels.assign(static_cast<size_t>(width) * height, 0xFFFFFF);
  {
    std::lock_guard<std::mutex> lock(g_lock);
    // Inserted before the release: if the insertion throws, the unique_ptr still frees the window.
    g_windows.insert(w);
    owned.release();  // the window list owns it now
  }
  HWND hwnd = reinterpret_cast<HWND>(w);
  // The window is already listed, so its procedure can use the handle during WM_CREATE. Returning
  // -1 refuses the creation, and the procedure then also gets WM_DESTROY and WM_NCDESTROY.
  if (w->proc(hwnd, WM_CREATE, 0, 0) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (style & WS_VISIBLE) InvalidateRect(hwnd, nullptr, TRUE);
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  // Both messages go out while the handle is still valid, so the procedure can fetch its user data
  // and release it. After the erase below, Find no longer knows the window.
  w->proc(hwnd, WM_DESTROY, 0, 0);
  w->proc(hwnd, WM_NCDESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> lock(g_lock);
    g_windows.erase(w);
  }
  // Messages still queued for the window are dropped with it.
  for (auto it = t_queue.begin(); it != t_queue.end();)
    it = it->hwnd == hwnd ? t_queue.erase(it) : it + 1;
  if (w->region) DeleteObject(reinterpret_cast<HGDIOBJ>(w->region));
  delete w;
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return Find(hwnd) != nullptr; }

int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw) {
  Window* w = Find(hwnd);
  if (!w) return 0;
  // Setting the region the window already has must not delete it, hence the second test.
  if (w->region && w->region != region) DeleteObject(reinterpret_cast<HGDIOBJ>(w->region));
  w->region = region;
  if (redraw) InvalidateRect(hwnd, nullptr, TRUE);
  return 1;
}

BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL erase) {
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  w->invalid = true;
  // An erase request stays pending until BeginPaint, even if a later call passes FALSE. The
  // rectangle is ignored: the whole window becomes invalid.
  w->erase = w->erase || erase;
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  // The mark is not cleared here. A procedure that handles WM_PAINT without calling BeginPaint
  // leaves the window invalid, and the next UpdateWindow sends the message again.
  if (w->invalid) w->proc(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  Window* w = Find(hwnd);
  if (!w || !ps) return nullptr;
  // A second BeginPaint before EndPaint gets the same DC.
  if (!w->paintDC) w->paintDC = qx::gdi::CreateSurfaceDC(&w->surface);
  *ps = {};
  ps->hdc = w->paintDC;
  // Copied out before the flag is reset below.
  ps->fErase = w->erase;
  ps->rcPaint = {0, 0, w->surface.width, w->surface.height};
  w->invalid = false;
  w->erase = false;
  return w->paintDC;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  Window* w = Find(hwnd);
  if (!w || !ps || ps->hdc != w->paintDC) return FALSE;
  DeleteDC(w->paintDC);
  w->paintDC = nullptr;
  return TRUE;
}

// There is no frame, so the client area has the full window size. A window created at x = 10 with
// width 100 has client columns 0 to 100 and window columns 10 to 110.
BOOL GetClientRect(HWND hwnd, RECT* rect) {
  Window* w = Find(hwnd);
  if (!w || !rect) return FALSE;
  *rect = {0, 0, w->surface.width, w->surface.height};
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  Window* w = Find(hwnd);
  if (!w || !rect) return FALSE;
  *rect = w->rect;
  return TRUE;
}

intptr_t SetWindowLongPtrA(HWND hwnd, int index, intptr_t value) {
  Window* w = Find(hwnd);
  // The 0 returned here looks the same as a previous value of 0.
  if (!w || index != GWLP_USERDATA) return 0;
  intptr_t old = w->userData;
  w->userData = value;
  return old;
}

intptr_t GetWindowLongPtrA(HWND hwnd, int index) {
  Window* w = Find(hwnd);
  return w && index == GWLP_USERDATA ? w->userData : 0;
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN: return kScreenWidth;
    case SM_CYSCREEN: return kScreenHeight;
    default: return 0;
  }
}

LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM, LPARAM) {
  if (message == WM_PAINT) {
    // Validates the window so a painting loop ends.
    PAINTSTRUCT ps;
    if (BeginPaint(hwnd, &ps)) EndPaint(hwnd, &ps);
  }
  // For WM_CREATE this 0 lets the creation go on.
  return 0;
}

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = Find(hwnd);
  return w ? w->proc(hwnd, message, wParam, lParam) : 0;
}

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // A null handle is accepted and queued as a message for the thread; DispatchMessageA later
  // returns 0 for it without calling a procedure.
  if (hwnd && !Find(hwnd)) return FALSE;
  t_queue.push_back({hwnd, message, wParam, lParam, GetTickCount(), {0, 0}});
  return TRUE;
}

BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeMsg) {
  for (auto it = t_queue.begin(); it != t_queue.end(); ++it) {
    if (hwnd && it->hwnd != hwnd) continue;
    // Both limits 0 mean no filter; otherwise the range includes its ends. Messages passed over
    // keep their place in the queue.
    if ((filterMin || filterMax) && (it->message < filterMin || it->message > filterMax)) continue;
    if (msg) *msg = *it;
    if (removeMsg & PM_REMOVE) t_queue.erase(it);
    return TRUE;
  }
  return FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  // Looked up again, since the window may have been destroyed after the message was taken from the
  // queue.
  Window* w = Find(msg->hwnd);
  return w ? w->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam) : 0;
}

namespace qx::ui {
const qx::gdi::Surface* WindowSurface(HWND hwnd) {
  Window* w = Find(hwnd);
  // Points into the window itself, so it is valid until the window is destroyed.
  return w ? &w->surface : nullptr;
}
HRGN WindowRegion(HWND hwnd) {
  Window* w = Find(hwnd);
  return w ? w->region : nullptr;
}
DWORD WindowStyle(HWND hwnd) {
  Window* w = Find(hwnd);
  return w ? w->style : 0;
}
DWORD WindowExStyle(HWND hwnd) {
  Window* w = Find(hwnd);
  return w ? w->exStyle : 0;
}
}  // namespace qx::ui
