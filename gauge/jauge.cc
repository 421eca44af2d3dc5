/*
 * Shows progress in a small shaped window and, when standard error is a terminal, as a line of
 * text. The constructor loads the bitmaps and works out the region, Create makes the window and
 * hands it that region, and SetPosition forces a WM_PAINT that JaugeProc routes to Paint through
 * the object pointer kept in the window's user data. Paint reads the position, range and texts
 * from the object, so they must be set before the repaint. Destroy, also run by the destructor,
 * ends both displays.
 */
#include "gauge/jauge.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <qx/memory.h>

#include "platform/fs/fs.h"
#include "platform/text/text.h"

namespace {

constexpr char kClassName[] = "QXJaugeWnd";
constexpr COLORREF kKey = RGB(255, 0, 255);  // magenta: outside the window's shape
constexpr BYTE kTolerance = 16;

// A GDI object deleted at the end of its scope (an exception unwinding it
// included) unless let go.
template <class H>
struct GdiHold {
  H handle = nullptr;
  explicit GdiHold(H h) : handle(h) {}
  ~GdiHold() {
    if (handle) DeleteObject(reinterpret_cast<HGDIOBJ>(handle));
  }
  GdiHold(const GdiHold&) = delete;
  GdiHold& operator=(const GdiHold&) = delete;
  H Release() {
    H h = handle;
    handle = nullptr;
    return h;
  }
};

// A loaded bar: the packed DIB and where its header and pixels are.
struct Bar {
  HGLOBAL dib = nullptr;
  const BITMAPINFOHEADER* header = nullptr;
  const BYTE* bits = nullptr;

  // Expects an empty Bar, as dib is overwritten. header and bits point into dib, so they hold only
  // until Free; a block that DibParts rejects is freed at once.
  void Load(const std::string& path) {
    dib = qx::gdi::LoadBitmapFile(path);
    if (dib && !qx::gdi::DibParts(dib, &header, nullptr, &bits)) Free();
  }
  Bar() = default;
  ~Bar() { Free(); }
  Bar(const Bar&) = delete;
  Bar& operator=(const Bar&) = delete;
  void Free() {
    if (dib) GlobalFree(dib);
    dib = nullptr;
    header = nullptr;
    bits = nullptr;
  }
  LONG Width() const { return header ? header->biWidth : 0; }
  LONG Height() const {
    return header ? (header->biHeight < 0 ? -header->biHeight : header->biHeight) : 0;
  }
  // Copies the leftmost width columns without scaling, so a smaller width cuts the bar off on the
  // right instead of squeezing it.
  void Draw(HDC dc, int x, int y, LONG width) const {
    if (!header || width <= 0) return;
    SetDIBitsToDevice(dc, x, y, static_cast<DWORD>(width), static_cast<DWORD>(Height()), 0, 0, 0,
                      static_cast<UINT>(Height()), bits,
                      reinterpret_cast<const BITMAPINFO*>(header), DIB_RGB_COLORS);
  }
};

// Takes a 0x00RRGGBB pixel. The tolerance only goes upward from each key channel and stops at 255,
// so red and blue must be exactly 255 while green may be 0 to 16: 0xFF10FF is a key pixel,
// 0xFF11FF is not.
bool IsKey(uint32_t pixel) {
  auto inRange = [](BYTE value, BYTE key) {
    int top = key + kTolerance > 255 ? 255 : key + kTolerance;
    return value >= key && value <= top;
  };
  return inRange(static_cast<BYTE>(pixel >> 16), GetRValue(kKey)) &&
         inRange(static_cast<BYTE>(pixel >> 8), GetGValue(kKey)) &&
         inRange(static_cast<BYTE>(pixel), GetBValue(kKey));
}

// The outline of a bitmap: one rectangle of height 1 per run of non-key
// pixels, scan line by scan line from the top, gathered in a buffer grown
// by 100 rectangles and turned into a region every 2000 rectangles.
HRGN RegionFromBitmap(HBITMAP bitmap) {
  LONG width = 0, height = 0;
  if (!GetBitmapSize(bitmap, &width, &height)) return nullptr;
  // Copy into a 32-bit DIB section, as the pixels of a device bitmap are
  // only reachable through one.
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height makes the section top-down, so row 0 is the top line and pixels can be
  // indexed by y * width + x without a flip.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  GdiHold<HBITMAP> section(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!section.handle) return nullptr;
  HDC src = CreateCompatibleDC(nullptr);
  HDC dst = CreateCompatibleDC(nullptr);
  SelectObject(src, reinterpret_cast<HGDIOBJ>(bitmap));
  SelectObject(dst, reinterpret_cast<HGDIOBJ>(section.handle));
  BitBlt(dst, 0, 0, width, height, src, 0, 0, SRCCOPY);
  // The contexts go before section does, since GDI does not delete a bitmap still selected into
  // one.
  DeleteDC(src);
  DeleteDC(dst);

  const uint32_t* pixels = static_cast<const uint32_t*>(bits);
  GdiHold<HRGN> region(nullptr);
  std::vector<RECT> rects;
  size_t capacity = 100;
  rects.reserve(capacity);
  // The first part becomes the result; later parts are merged into it and then deleted, as
  // CombineRgn does not take ownership of them.
  auto flush = [&] {
    std::vector<BYTE> data(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
    auto* rd = reinterpret_cast<RGNDATA*>(data.data());
    rd->rdh = {sizeof(RGNDATAHEADER), RDH_RECTANGLES, static_cast<DWORD>(rects.size()),
               static_cast<DWORD>(rects.size() * sizeof(RECT)), {0, 0, width, height}};
    if (!rects.empty()) std::memcpy(rd->Buffer, rects.data(), rects.size() * sizeof(RECT));
    HRGN part = ExtCreateRegion(nullptr, static_cast<DWORD>(data.size()), rd);
    if (!region.handle) {
      region.handle = part;
    } else if (part) {
      CombineRgn(region.handle, region.handle, part, RGN_OR);
      DeleteObject(reinterpret_cast<HGDIOBJ>(part));
    }
    rects.clear();
  };
  for (LONG y = 0; y < height; ++y) {
    for (LONG x = 0; x < width; ++x) {
      // The inner loop stops at a key pixel or the row's end, and the outer ++x then steps past
      // that pixel. A row of 120 with 3 magenta pixels at each end gives the rectangle {3, y, 117,
      // y + 1}.
      LONG start = x;
      while (x < width && !IsKey(pixels[static_cast<size_t>(y) * width + x])) ++x;
      if (x > start) {
        if (rects.size() == capacity) {
          capacity += 100;
          rects.reserve(capacity);
        }
        rects.push_back({start, y, x, y + 1});
        if (rects.size() == 2000) flush();
      }
    }
  }
  // Runs even with no rectangles left: a bitmap of key pixels alone then yields an empty region,
  // not the null that would leave the window unshaped.
  flush();
  return region.Release();
}

std::string Utf8(const std::string& ansi) { return qx::text::AnsiToUtf8(ansi); }

}  // namespace

struct CJaugeWnd::Impl {
  Bar empty;
  Bar full;
  GdiHold<HRGN> region{nullptr};  // handed to the window by Create
  bool terminalLine = false;      // a line was drawn on the terminal
};

CJaugeWnd::CJaugeWnd(LONG range, HFONT font, const std::string& upperText,
                     const std::string& bitmapDir)
    : impl_(std::make_unique<Impl>()),
      range_(range),
      font_(font),
      upperText_(upperText),
      bitmapDir_(bitmapDir) {
  // The file names are appended directly, so bitmapDir must end with a separator.
  impl_->empty.Load(Utf8(bitmapDir_ + "GEjaugeVide.bmp"));
  impl_->full.Load(Utf8(bitmapDir_ + "GEjaugePleine.bmp"));
  struct Background {
    HGLOBAL dib;
    ~Background() {
      if (dib) GlobalFree(dib);
    }
  } background{qx::gdi::LoadBitmapFile(Utf8(bitmapDir_ + "GEFondjauge.bmp"))};
  const BITMAPINFOHEADER* header = nullptr;
  const BYTE* bits = nullptr;
  if (background.dib && qx::gdi::DibParts(background.dib, &header, nullptr, &bits)) {
    GdiHold<HBITMAP> device(CreateDIBitmap(nullptr, header, CBM_INIT, bits,
                                           reinterpret_cast<const BITMAPINFO*>(header),
                                           DIB_RGB_COLORS));
    if (device.handle) impl_->region.handle = RegionFromBitmap(device.handle);
  }
}

CJaugeWnd::~CJaugeWnd() { Destroy(); }

namespace {
LRESULT JaugeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    // Null while CreateWindowExA is still running, as Create stores the pointer afterwards; such a
    // paint draws nothing but is still begun and ended.
    auto* self = reinterpret_cast<CJaugeWnd*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    // EndPaint runs even when painting runs out of memory half way.
    struct Painting {
      HWND hwnd;
      PAINTSTRUCT ps{};
      ~Painting() { EndPaint(hwnd, &ps); }
    } painting{hwnd};
    HDC dc = BeginPaint(hwnd, &painting.ps);
    if (self && dc) self->Paint(dc);
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}
}  // namespace

bool CJaugeWnd::Create() {
  if (window_) return true;
  WNDCLASSA wc{};
  if (!GetClassInfoA(nullptr, kClassName, &wc)) {
    wc.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS | CS_CLASSDC | CS_NOCLOSE;
    wc.lpfnWndProc = JaugeProc;
    wc.lpszClassName = kClassName;
    RegisterClassA(&wc);
  }
  int x = GetSystemMetrics(SM_CXSCREEN) / 2 - 60;
  int y = GetSystemMetrics(SM_CYSCREEN) / 2 - 16;
  window_ = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClassName, "Jauge",
                            WS_POPUP | WS_VISIBLE, x, y, 120, 32, nullptr, nullptr, nullptr,
                            nullptr);
  if (!window_) return false;
  SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<intptr_t>(this));
  if (impl_->region.handle)
    SetWindowRgn(window_, impl_->region.Release(), TRUE);  // the window owns it now
  return true;
}

// The value is kept even without a window. UpdateWindow sends WM_PAINT straight to the window
// procedure, so the gauge moves although the caller runs no message loop.
void CJaugeWnd::SetPosition(LONG position) {
  position_ = position;
  if (!window_) return;
  InvalidateRect(window_, nullptr, TRUE);
  UpdateWindow(window_);
}

// Each part is reset once done, so a second call does nothing. The newline leaves the line that
// Paint keeps open.
void CJaugeWnd::Destroy() {
  if (window_) {
    DestroyWindow(window_);
    window_ = nullptr;
  }
  if (impl_->terminalLine) {
    std::fputs("\n", stderr);
    impl_->terminalLine = false;
  }
}

void CJaugeWnd::Paint(HDC dc) {
  RECT clip;
  GetClipBox(dc, &clip);
  FillRect(dc, &clip, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  // Tested first so that 0 of 0 shows the full bar. Otherwise a zero range or a negative position
  // leaves just the empty one.
  if (position_ == range_) {
    impl_->full.Draw(dc, 0, 18, impl_->full.Width());
  } else {
    impl_->empty.Draw(dc, 0, 18, impl_->empty.Width());
    if (range_ > 0 && position_ > 0) {
      // Computed in double, so width times position cannot overflow a LONG, then cut to whole
      // columns: a width of 100 at 3 of 4 gives 75.
      double part = static_cast<double>(impl_->full.Width()) * position_ / range_;
      impl_->full.Draw(dc, 0, 18, static_cast<LONG>(part));
    }
  }
  HGDIOBJ old = font_ ? SelectObject(dc, reinterpret_cast<HGDIOBJ>(font_)) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  RECT upper{16, 3, 104, 16};
  RECT lower{3, 21, 117, 29};
  UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
  DrawTextA(dc, upperText_.c_str(), -1, &upper, format);
  DrawTextA(dc, lowerText_.c_str(), -1, &lower, format);
  // The font belongs to the caller and must not stay selected when it is deleted.
  if (old) SelectObject(dc, old);

  if (isatty(STDERR_FILENO)) {
    std::string line = qx::gauge::TerminalLine(upperText_, position_, range_, lowerText_);
    // The carriage return goes back to the line's start, and the escape sequence erases what a
    // longer earlier line left on the right.
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
    impl_->terminalLine = true;
  }
}

namespace qx::gauge {

ShownGauge::Font::~Font() {
  if (handle) DeleteObject(reinterpret_cast<HGDIOBJ>(handle));
}

// font_ is initialised before gauge_, which takes its handle. The lower text is set before Create
// so that the first repaint already has it.
ShownGauge::ShownGauge(int fontHeight, LONG range, const std::string& upperText,
                       const std::string& bitmapDir, const std::string& lowerText)
    : font_{CreateGaugeFont(fontHeight)}, gauge_(range, font_.handle, upperText, bitmapDir) {
  gauge_.LowerText() = lowerText;
  gauge_.Create();
}

HFONT CreateGaugeFont(int heightPixels) {
  LOGFONTA lf{};
  // A negative value asks for the character height; a positive one would mean the cell height,
  // internal leading included.
  lf.lfHeight = -heightPixels;
  lf.lfWeight = FW_BOLD;
  lf.lfCharSet = 0;
  lf.lfOutPrecision = 3;
  lf.lfClipPrecision = 2;
  lf.lfQuality = 1;
  lf.lfPitchAndFamily = 0x12;
  std::strcpy(lf.lfFaceName, "Tahoma");
  return CreateFontIndirectA(&lf);
}

std::string TerminalLine(const std::string& upper, LONG position, LONG range,
                         const std::string& lower) {
  constexpr int kCells = 20;
  int percent = 0;
  if (range > 0 && position > 0)
    percent = position >= range ? 100 : static_cast<int>(100.0 * position / range);
  // Rounds down, so the last cell fills only at 100: 75% gives 15 cells and 99% gives 19. As
  // percent stays within 0 to 100, neither count of cells below can go negative.
  int filled = percent * kCells / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kCells - filled), '.');
  char pct[8];
  std::snprintf(pct, sizeof pct, "%3d%%", percent);
  return qx::text::AnsiToUtf8(upper) + " [" + bar + "] " + pct + " " +
         qx::text::AnsiToUtf8(lower);
}

}  // namespace qx::gauge
