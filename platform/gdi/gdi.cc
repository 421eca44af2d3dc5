#include "platform/gdi/gdi.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include <qx/memory.h>

#include "platform/fs/fs.h"

namespace {

// Every GDI handle points at one of these; the kind is checked on use so a
// stale or foreign handle is refused instead of misread.
enum class Kind : uint32_t { kFont = 0x464E5401, kBrush, kRegion, kBitmap, kDC };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  bool stock = false;
};

struct Font : Object {
  Font() : Object(Kind::kFont) {}
  LOGFONTA record{};
};
struct Brush : Object {
  Brush() : Object(Kind::kBrush) {}
  COLORREF colour = 0;
};
struct Region : Object {
  Region() : Object(Kind::kRegion) {}
  std::vector<RECT> rects;
};
struct Bitmap : Object {
  Bitmap() : Object(Kind::kBitmap) {}
  qx::gdi::Surface surface;
};
struct DC : Object {
  DC() : Object(Kind::kDC) {}
  qx::gdi::Surface* target = nullptr;  // the window's or the selected bitmap's
  Bitmap* bitmap = nullptr;
  Font* font = nullptr;
  Brush* brush = nullptr;
  int bkMode = OPAQUE;
  COLORREF textColour = 0;
};

template <class T>
T* As(const void* handle, Kind kind) {
  auto* o = static_cast<Object*>(const_cast<void*>(handle));
  return o && o->kind == kind ? static_cast<T*>(o) : nullptr;
}

uint32_t Pixel(COLORREF c) {
  return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

// ---- DIB decoding ---------------------------------------------------------------

size_t RowBytes(LONG width, WORD bits) {
  return ((static_cast<size_t>(width) * bits + 31) / 32) * 4;
}

bool ValidHeader(const BITMAPINFOHEADER& h) {
  if (h.biSize != sizeof(BITMAPINFOHEADER) || h.biPlanes != 1) return false;
  if (h.biWidth <= 0 || h.biWidth > qx::gdi::kMaxBitmapSide) return false;
  if (h.biHeight == 0 || h.biHeight < -qx::gdi::kMaxBitmapSide ||
      h.biHeight > qx::gdi::kMaxBitmapSide)
    return false;
  switch (h.biBitCount) {
    case 1: case 4: case 8: case 24: case 32: break;
    default: return false;
  }
  if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && h.biBitCount == 32))
    return false;
  return true;
}

// Colour-table entries a header implies (0 for 24 and 32 bits).
size_t ColourCount(const BITMAPINFOHEADER& h) {
  if (h.biBitCount > 8) return h.biCompression == BI_BITFIELDS ? 3 : 0;
  size_t max = size_t{1} << h.biBitCount;
  return h.biClrUsed && h.biClrUsed < max ? h.biClrUsed : max;
}

}  // namespace

namespace qx::gdi {

// File: BITMAPFILEHEADER, then a 40-byte or 12-byte header, the colour table
// (RGBQUAD, or RGBTRIPLE for the core header) and the pixels at bfOffBits.
HGLOBAL LoadBitmapBytes(const void* data, size_t size) {
  const BYTE* p = static_cast<const BYTE*>(data);
  if (size < sizeof(BITMAPFILEHEADER) + 12 || p[0] != 'B' || p[1] != 'M') return nullptr;
  BITMAPFILEHEADER fh;
  std::memcpy(&fh, p, sizeof fh);
  DWORD headerSize;
  std::memcpy(&headerSize, p + sizeof fh, 4);
  BITMAPINFOHEADER h{};
  size_t tableAt = sizeof fh + headerSize;
  size_t entrySize = 4;
  if (headerSize == sizeof(BITMAPCOREHEADER)) {
    BITMAPCOREHEADER c;
    std::memcpy(&c, p + sizeof fh, sizeof c);
    h.biSize = sizeof h;
    h.biWidth = c.bcWidth;
    h.biHeight = c.bcHeight;
    h.biPlanes = c.bcPlanes;
    h.biBitCount = c.bcBitCount;
    h.biCompression = BI_RGB;
    entrySize = 3;
  } else if (headerSize >= sizeof(BITMAPINFOHEADER) && size >= sizeof fh + headerSize) {
    std::memcpy(&h, p + sizeof fh, sizeof h);
    h.biSize = sizeof h;  // later header versions keep the first 40 bytes
  } else {
    return nullptr;
  }
  if (!ValidHeader(h)) return nullptr;
  size_t colours = ColourCount(h);
  if (entrySize == 3 && h.biBitCount <= 8) colours = size_t{1} << h.biBitCount;
  size_t rows = static_cast<size_t>(h.biHeight < 0 ? -h.biHeight : h.biHeight);
  size_t pixelBytes = RowBytes(h.biWidth, h.biBitCount) * rows;
  if (tableAt + colours * entrySize > size) return nullptr;
  if (fh.bfOffBits > size || size - fh.bfOffBits < pixelBytes) return nullptr;
  h.biSizeImage = static_cast<DWORD>(pixelBytes);
  h.biClrUsed = h.biBitCount <= 8 ? static_cast<DWORD>(colours) : 0;

  size_t total = sizeof h + colours * sizeof(RGBQUAD) + pixelBytes;
  HGLOBAL block = GlobalAlloc(GPTR, total);
  if (!block) return nullptr;
  BYTE* out = static_cast<BYTE*>(GlobalLock(block));
  std::memcpy(out, &h, sizeof h);
  for (size_t i = 0; i < colours; ++i) {
    const BYTE* e = p + tableAt + i * entrySize;
    RGBQUAD q{e[0], e[1], e[2], 0};
    std::memcpy(out + sizeof h + i * sizeof q, &q, sizeof q);
  }
  std::memcpy(out + sizeof h + colours * sizeof(RGBQUAD), p + fh.bfOffBits, pixelBytes);
  GlobalUnlock(block);
  return block;
}

HGLOBAL LoadBitmapFile(const std::string& utf8Path) {
  std::string bytes;
  if (!qx::fs::ReadFile(utf8Path, &bytes)) return nullptr;
  return LoadBitmapBytes(bytes.data(), bytes.size());
}

bool DibParts(HGLOBAL dib, const BITMAPINFOHEADER** header, const RGBQUAD** colours,
              const BYTE** bits) {
  size_t size = GlobalSize(dib);
  const BYTE* p = static_cast<const BYTE*>(dib);
  if (!p || size < sizeof(BITMAPINFOHEADER)) return false;
  const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(p);
  if (!ValidHeader(*h)) return false;
  size_t table = ColourCount(*h) * sizeof(RGBQUAD);
  size_t rows = static_cast<size_t>(h->biHeight < 0 ? -h->biHeight : h->biHeight);
  if (size < sizeof *h + table + RowBytes(h->biWidth, h->biBitCount) * rows) return false;
  if (header) *header = h;
  if (colours) *colours = reinterpret_cast<const RGBQUAD*>(p + sizeof *h);
  if (bits) *bits = p + sizeof *h + table;
  return true;
}

bool DibToPixels(const BITMAPINFO* info, const void* bitsIn, LONG* width, LONG* height,
                 std::vector<uint32_t>* pixels) {
  if (!info || !bitsIn) return false;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  if (!ValidHeader(h)) return false;
  const BYTE* bits = static_cast<const BYTE*>(bitsIn);
  const RGBQUAD* table = info->bmiColors;
  size_t tableSize = ColourCount(h);
  LONG w = h.biWidth;
  LONG rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  bool bottomUp = h.biHeight > 0;
  size_t stride = RowBytes(w, h.biBitCount);
  pixels->assign(static_cast<size_t>(w) * rows, 0);
  for (LONG y = 0; y < rows; ++y) {
    const BYTE* row = bits + stride * static_cast<size_t>(bottomUp ? rows - 1 - y : y);
    uint32_t* out = pixels->data() + static_cast<size_t>(y) * w;
    for (LONG x = 0; x < w; ++x) {
      uint32_t v = 0;
      size_t index = 0;
      switch (h.biBitCount) {
        case 1: index = (row[x / 8] >> (7 - x % 8)) & 1; break;
        case 4: index = (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF; break;
        case 8: index = row[x]; break;
        case 24: v = (uint32_t(row[x * 3 + 2]) << 16) | (row[x * 3 + 1] << 8) | row[x * 3]; break;
        case 32: v = (uint32_t(row[x * 4 + 2]) << 16) | (row[x * 4 + 1] << 8) | row[x * 4]; break;
      }
      if (h.biBitCount <= 8) {
        if (index < tableSize)
          v = (uint32_t(table[index].rgbRed) << 16) | (table[index].rgbGreen << 8) |
              table[index].rgbBlue;
      }
      out[x] = v;
    }
  }
  *width = w;
  *height = rows;
  return true;
}

HDC CreateSurfaceDC(Surface* surface) {
  auto* dc = new DC;
  dc->target = surface;
  return reinterpret_cast<HDC>(static_cast<Object*>(dc));
}

bool RegionRects(HRGN region, std::vector<RECT>* rects) {
  Region* r = As<Region>(region, Kind::kRegion);
  if (!r) return false;
  *rects = r->rects;
  return true;
}

}  // namespace qx::gdi

// ---- Objects -------------------------------------------------------------------

HFONT CreateFontIndirectA(const LOGFONTA* logfont) {
  if (!logfont) return nullptr;
  auto* f = new Font;
  f->record = *logfont;
  f->record.lfFaceName[LF_FACESIZE - 1] = 0;
  return reinterpret_cast<HFONT>(static_cast<Object*>(f));
}

BOOL GetFontRecord(HFONT font, LOGFONTA* out) {
  Font* f = As<Font>(font, Kind::kFont);
  if (!f || !out) return FALSE;
  *out = f->record;
  return TRUE;
}

HBRUSH CreateSolidBrush(COLORREF colour) {
  auto* b = new Brush;
  b->colour = colour;
  return reinterpret_cast<HBRUSH>(static_cast<Object*>(b));
}

HGDIOBJ GetStockObject(int which) {
  // Made once, by the first call (a thread-safe static initialisation), and
  // never written afterwards: any number of threads may ask for the stock
  // brushes and paint with them at the same time.
  struct Stock {
    Brush white, black;
    Stock() {
      white.colour = RGB(255, 255, 255);
      white.stock = black.stock = true;
    }
  };
  static Stock stock;
  Brush* const white = &stock.white;
  Brush* const black = &stock.black;
  if (which == WHITE_BRUSH) return reinterpret_cast<HGDIOBJ>(static_cast<Object*>(white));
  if (which == BLACK_BRUSH) return reinterpret_cast<HGDIOBJ>(static_cast<Object*>(black));
  return nullptr;
}

BOOL DeleteObject(HGDIOBJ object) {
  auto* o = reinterpret_cast<Object*>(object);
  if (!o || o->stock || o->kind == Kind::kDC) return FALSE;
  switch (o->kind) {
    case Kind::kFont: case Kind::kBrush: case Kind::kRegion: case Kind::kBitmap: break;
    default: return FALSE;
  }
  delete o;
  return TRUE;
}

HRGN CreateRectRgn(LONG left, LONG top, LONG right, LONG bottom) {
  auto* r = new Region;
  if (right > left && bottom > top) r->rects.push_back({left, top, right, bottom});
  return reinterpret_cast<HRGN>(static_cast<Object*>(r));
}

HRGN ExtCreateRegion(const void*, DWORD size, const RGNDATA* data) {
  if (!data || size < sizeof(RGNDATAHEADER) || data->rdh.dwSize != sizeof(RGNDATAHEADER) ||
      data->rdh.iType != RDH_RECTANGLES)
    return nullptr;
  if ((size - sizeof(RGNDATAHEADER)) / sizeof(RECT) < data->rdh.nCount) return nullptr;
  auto* r = new Region;
  const BYTE* p = reinterpret_cast<const BYTE*>(data) + sizeof(RGNDATAHEADER);
  for (DWORD i = 0; i < data->rdh.nCount; ++i) {
    RECT rc;
    std::memcpy(&rc, p + i * sizeof(RECT), sizeof rc);
    if (rc.right > rc.left && rc.bottom > rc.top) r->rects.push_back(rc);
  }
  return reinterpret_cast<HRGN>(static_cast<Object*>(r));
}

int GetRgnBox(HRGN region, RECT* box) {
  Region* r = As<Region>(region, Kind::kRegion);
  if (!r || !box) return ERROR_REGION;
  *box = {0, 0, 0, 0};
  if (r->rects.empty()) return NULLREGION;
  *box = r->rects[0];
  for (const RECT& rc : r->rects) {
    box->left = std::min(box->left, rc.left);
    box->top = std::min(box->top, rc.top);
    box->right = std::max(box->right, rc.right);
    box->bottom = std::max(box->bottom, rc.bottom);
  }
  return r->rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

BOOL PtInRegion(HRGN region, LONG x, LONG y) {
  Region* r = As<Region>(region, Kind::kRegion);
  if (!r) return FALSE;
  for (const RECT& rc : r->rects)
    if (x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom) return TRUE;
  return FALSE;
}

int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode) {
  Region* d = As<Region>(dest, Kind::kRegion);
  Region* ra = As<Region>(a, Kind::kRegion);
  Region* rb = As<Region>(b, Kind::kRegion);
  if (!d || !ra || !rb) return ERROR_REGION;
  std::vector<RECT> out;
  if (mode == RGN_OR) {
    out = ra->rects;
    out.insert(out.end(), rb->rects.begin(), rb->rects.end());
  } else if (mode == RGN_AND) {
    for (const RECT& x : ra->rects)
      for (const RECT& y : rb->rects) {
        RECT i{std::max(x.left, y.left), std::max(x.top, y.top), std::min(x.right, y.right),
               std::min(x.bottom, y.bottom)};
        if (i.right > i.left && i.bottom > i.top) out.push_back(i);
      }
  } else {
    return ERROR_REGION;
  }
  d->rects = std::move(out);
  return d->rects.empty() ? NULLREGION : d->rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

HBITMAP CreateDIBitmap(HDC, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                       const BITMAPINFO* info, UINT) {
  if (!header || !ValidHeader(*header)) return nullptr;
  auto bmp = std::make_unique<Bitmap>();
  if (init & CBM_INIT) {
    if (!qx::gdi::DibToPixels(info, bits, &bmp->surface.width, &bmp->surface.height,
                              &bmp->surface.pixels))
      return nullptr;
  } else {
    bmp->surface.width = header->biWidth;
    bmp->surface.height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    bmp->surface.pixels.assign(
        static_cast<size_t>(bmp->surface.width) * bmp->surface.height, 0);
  }
  return reinterpret_cast<HBITMAP>(static_cast<Object*>(bmp.release()));
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT, void** bits, HANDLE, DWORD) {
  if (!info || !ValidHeader(info->bmiHeader) || info->bmiHeader.biBitCount != 32) return nullptr;
  auto* bmp = new Bitmap;
  bmp->surface.width = info->bmiHeader.biWidth;
  bmp->surface.height =
      info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
  bmp->surface.pixels.assign(static_cast<size_t>(bmp->surface.width) * bmp->surface.height, 0);
  if (bits) *bits = bmp->surface.pixels.data();
  return reinterpret_cast<HBITMAP>(static_cast<Object*>(bmp));
}

BOOL GetBitmapSize(HBITMAP bitmap, LONG* width, LONG* height) {
  Bitmap* b = As<Bitmap>(bitmap, Kind::kBitmap);
  if (!b) return FALSE;
  *width = b->surface.width;
  *height = b->surface.height;
  return TRUE;
}

// ---- Device contexts -------------------------------------------------------------

HDC CreateCompatibleDC(HDC) { return qx::gdi::CreateSurfaceDC(nullptr); }

BOOL DeleteDC(HDC dc) {
  DC* d = As<DC>(dc, Kind::kDC);
  if (!d) return FALSE;
  delete d;
  return TRUE;
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  DC* d = As<DC>(dc, Kind::kDC);
  auto* o = reinterpret_cast<Object*>(object);
  if (!d || !o) return nullptr;
  Object* previous = nullptr;
  switch (o->kind) {
    case Kind::kFont:
      previous = d->font;
      d->font = static_cast<Font*>(o);
      break;
    case Kind::kBrush:
      previous = d->brush;
      d->brush = static_cast<Brush*>(o);
      break;
    case Kind::kBitmap:
      previous = d->bitmap;
      d->bitmap = static_cast<Bitmap*>(o);
      d->target = &d->bitmap->surface;
      break;
    default:
      return nullptr;
  }
  return reinterpret_cast<HGDIOBJ>(previous);
}

int SetBkMode(HDC dc, int mode) {
  DC* d = As<DC>(dc, Kind::kDC);
  if (!d) return 0;
  int old = d->bkMode;
  d->bkMode = mode;
  return old;
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
  DC* d = As<DC>(dc, Kind::kDC);
  if (!d) return 0;
  COLORREF old = d->textColour;
  d->textColour = colour;
  return old;
}

int GetClipBox(HDC dc, RECT* rect) {
  DC* d = As<DC>(dc, Kind::kDC);
  if (!d || !rect) return ERROR_REGION;
  *rect = {0, 0, d->target ? d->target->width : 0, d->target ? d->target->height : 0};
  return SIMPLEREGION;
}

namespace {
void Plot(qx::gdi::Surface* s, LONG x, LONG y, uint32_t v, const RECT* clip) {
  if (!s || x < 0 || y < 0 || x >= s->width || y >= s->height) return;
  if (clip && (x < clip->left || x >= clip->right || y < clip->top || y >= clip->bottom)) return;
  s->pixels[static_cast<size_t>(y) * s->width + x] = v;
}
}  // namespace

int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
  DC* d = As<DC>(dc, Kind::kDC);
  Brush* b = As<Brush>(brush, Kind::kBrush);
  if (!d || !b || !rect || !d->target) return 0;
  uint32_t v = Pixel(b->colour);
  for (LONG y = std::max<LONG>(rect->top, 0); y < std::min(rect->bottom, d->target->height); ++y)
    for (LONG x = std::max<LONG>(rect->left, 0); x < std::min(rect->right, d->target->width); ++x)
      d->target->pixels[static_cast<size_t>(y) * d->target->width + x] = v;
  return 1;
}

int SetDIBitsToDevice(HDC dc, int x, int y, DWORD width, DWORD height, int xSrc, int ySrc,
                      UINT, UINT, const void* bits, const BITMAPINFO* info, UINT) {
  DC* d = As<DC>(dc, Kind::kDC);
  if (!d || !d->target) return 0;
  LONG w = 0, h = 0;
  std::vector<uint32_t> pixels;
  if (!qx::gdi::DibToPixels(info, bits, &w, &h, &pixels)) return 0;
  // Source rows are counted from the bottom of a bottom-up DIB, as Windows
  // does; with the source origin (0, 0) used here the whole image is copied.
  for (DWORD row = 0; row < height; ++row)
    for (DWORD col = 0; col < width; ++col) {
      LONG sx = xSrc + static_cast<LONG>(col), sy = ySrc + static_cast<LONG>(row);
      if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
      Plot(d->target, x + static_cast<LONG>(col), y + static_cast<LONG>(row),
           pixels[static_cast<size_t>(sy) * w + sx], nullptr);
    }
  return static_cast<int>(height);
}

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD) {
  DC* d = As<DC>(dest, Kind::kDC);
  DC* s = As<DC>(src, Kind::kDC);
  if (!d || !s || !d->target || !s->target) return FALSE;
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col) {
      LONG sx = xSrc + col, sy = ySrc + row;
      if (sx < 0 || sy < 0 || sx >= s->target->width || sy >= s->target->height) continue;
      Plot(d->target, x + col, y + row, s->target->At(sx, sy), nullptr);
    }
  return TRUE;
}

// ---- Text ----------------------------------------------------------------------
namespace {

// A 5 x 7 bitmap font for ASCII 32..126: five column bytes per glyph, bit 0
// the top row. Accented Windows-1252 letters are drawn with their base
// letter.
const BYTE kGlyphs[95][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x55, 0x22, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x08, 0x2A, 0x1C, 0x2A, 0x08}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x00, 0x56, 0x36, 0x00, 0x00}, {0x00, 0x08, 0x14, 0x22, 0x41}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x41, 0x22, 0x14, 0x08, 0x00}, {0x02, 0x01, 0x51, 0x09, 0x06}, {0x32, 0x49, 0x79, 0x41, 0x3E},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x01, 0x01},
    {0x3E, 0x41, 0x41, 0x51, 0x32}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x04, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x7F, 0x20, 0x18, 0x20, 0x7F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x03, 0x04, 0x78, 0x04, 0x03}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x00, 0x7F, 0x41, 0x41},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x41, 0x41, 0x7F, 0x00, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x40, 0x40, 0x40, 0x40, 0x40}, {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20}, {0x38, 0x44, 0x44, 0x48, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x08, 0x14, 0x54, 0x54, 0x3C},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x20, 0x40, 0x44, 0x3D, 0x00},
    {0x00, 0x7F, 0x10, 0x28, 0x44}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0x7C, 0x14, 0x14, 0x14, 0x08},
    {0x08, 0x14, 0x14, 0x18, 0x7C}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x0C, 0x50, 0x50, 0x50, 0x3C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x08, 0x08, 0x2A, 0x1C, 0x08},
};

// Base letter of the accented Windows-1252 letters 0xC0..0xFF.
const char kBase[] = "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYPsaaaaaaaceeeeiiiidnooooo/ouuuuypy";

char GlyphChar(unsigned char c) {
  if (c >= 32 && c < 127) return static_cast<char>(c);
  if (c >= 0xC0) return kBase[c - 0xC0];
  switch (c) {
    case 0x8A: return 'S';
    case 0x9A: return 's';
    case 0x8C: return 'O';
    case 0x9C: return 'o';
    case 0x8E: return 'Z';
    case 0x9E: return 'z';
    case 0x9F: return 'Y';
    case 0x92: return '\'';
    default: return '?';
  }
}

constexpr int kGlyphWidth = 6;  // five columns and a space
constexpr int kGlyphHeight = 7;

}  // namespace

int DrawTextA(HDC dc, const char* text, int count, RECT* rect, UINT format) {
  DC* d = As<DC>(dc, Kind::kDC);
  if (!d || !text || !rect) return 0;
  std::string s = count < 0 ? std::string(text) : std::string(text, static_cast<size_t>(count));
  LONG width = static_cast<LONG>(s.size()) * kGlyphWidth - (s.empty() ? 0 : 1);
  LONG x = rect->left, y = rect->top;
  if (format & DT_CENTER) x = rect->left + (rect->right - rect->left - width) / 2;
  if ((format & DT_VCENTER) && (format & DT_SINGLELINE))
    y = rect->top + (rect->bottom - rect->top - kGlyphHeight) / 2;
  const RECT* clip = (format & DT_NOCLIP) ? nullptr : rect;
  uint32_t ink = Pixel(d->textColour);
  bool bold = d->font && d->font->record.lfWeight >= FW_BOLD;
  for (size_t i = 0; i < s.size(); ++i) {
    const BYTE* g = kGlyphs[GlyphChar(static_cast<unsigned char>(s[i])) - 32];
    for (int col = 0; col < 5; ++col)
      for (int row = 0; row < kGlyphHeight; ++row)
        if (g[col] & (1 << row)) {
          LONG px = x + static_cast<LONG>(i) * kGlyphWidth + col;
          Plot(d->target, px, y + row, ink, clip);
          if (bold && col == 4) Plot(d->target, px + 1, y + row, ink, clip);
        }
  }
  return kGlyphHeight;
}
