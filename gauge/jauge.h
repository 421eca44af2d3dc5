// CJaugeWnd: the small shaped progress window of long operations (index
// merge, scan search, keyword paging): a bar drawn from two bitmaps over a
// background whose outline shapes the window, an upper and a lower text.
// It paints synchronously at each SetPosition. On Linux the window paints
// into an in-memory surface; when standard error is a terminal each repaint
// also draws the gauge there as one line that the next repaint overwrites.
#pragma once

#include <qx/com.h>

#include <memory>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/ui/window.h"

class QX_API CJaugeWnd {
 public:
  // Loads "<bitmapDir>GEjaugeVide.bmp", "GEjaugePleine.bmp" and
  // "GEFondjauge.bmp" (missing or damaged files: that part is not drawn) and
  // builds the window region. `font` stays owned by the caller, who deletes
  // it after destroying the window. Texts are Windows-1252.
  CJaugeWnd(LONG range, HFONT font, const std::string& upperText, const std::string& bitmapDir);
  ~CJaugeWnd();
  CJaugeWnd(const CJaugeWnd&) = delete;
  CJaugeWnd& operator=(const CJaugeWnd&) = delete;

  bool Create();                 // the top-most tool window "Jauge", 120 x 32, visible
  void SetPosition(LONG position);  // stores, invalidates and repaints at once
  void Destroy();                // safe when Create failed or was never called

  // Callers change the texts between steps; the next repaint shows them.
  std::string& UpperText() { return upperText_; }
  std::string& LowerText() { return lowerText_; }
  LONG Position() const { return position_; }
  HWND Window() const { return window_; }

  // Draws the gauge into dc: white background, the bars at (0, 18), the two
  // texts; and, when standard error is a terminal, the terminal line.
  // Called by the window procedure on WM_PAINT.
  void Paint(HDC dc);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  LONG range_;
  LONG position_ = 0;
  HFONT font_;
  std::string upperText_;
  std::string lowerText_;
  std::string bitmapDir_;
  HWND window_ = nullptr;
};

namespace qx::gauge {
// A gauge shown for the length of a scope, with its own font
// (CreateGaugeFont): made and shown at construction; its window, then its
// font, go at the end of the scope, an exception unwinding it included.
class QX_API ShownGauge {
 public:
  ShownGauge(int fontHeight, LONG range, const std::string& upperText,
             const std::string& bitmapDir, const std::string& lowerText = std::string());
  ShownGauge(const ShownGauge&) = delete;
  ShownGauge& operator=(const ShownGauge&) = delete;
  CJaugeWnd& operator*() { return gauge_; }
  CJaugeWnd* operator->() { return &gauge_; }

 private:
  struct Font {
    HFONT handle;
    ~Font();
  };
  Font font_;  // made before the window and deleted after it
  CJaugeWnd gauge_;
};

// The bold "Tahoma" font of the given pixel height that every caller of the
// gauge creates (weight 700, charset 0, output precision 3, clipping
// precision 2, quality 1, pitch and family 0x12). Delete with DeleteObject.
QX_API HFONT CreateGaugeFont(int heightPixels);
// The one-line terminal form of a gauge: "<upper> [#####...............]  25% <lower>"
// (UTF-8; a 20-cell bar; the percentage of position in range, 0 to 100).
QX_API std::string TerminalLine(const std::string& upper, LONG position, LONG range,
                                const std::string& lower);
}  // namespace qx::gauge
