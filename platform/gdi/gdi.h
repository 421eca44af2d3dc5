// A drawing layer with the Windows GDI semantics the gauge relies on:
// device-independent bitmaps (Windows BMP files, packed DIB blocks), device
// contexts that paint into in-memory 32-bit surfaces, regions as sets of
// rectangles, logical fonts and single-line text drawn with a small built-in
// bitmap font. See docs/gdi.md. Implemented by qx_gdi.
//
// Every object (bitmap, brush, font, region) is created by a Create...
// function and freed with DeleteObject; a device context from
// CreateCompatibleDC with DeleteDC. Not thread-safe per object.
#pragma once

#include <qx/com.h>

#include <cstdint>
#include <string>
#include <vector>

typedef struct HGDIOBJ__* HGDIOBJ;
typedef struct HFONT__* HFONT;
typedef struct HBITMAP__* HBITMAP;
typedef struct HBRUSH__* HBRUSH;
typedef struct HRGN__* HRGN;
typedef struct HDC__* HDC;
typedef DWORD COLORREF;

#define RGB(r, g, b) \
  ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)((c) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
struct POINT {
  LONG x;
  LONG y;
};

// ---- Bitmaps -------------------------------------------------------------------
#pragma pack(push, 1)
struct BITMAPFILEHEADER {
  WORD bfType;  // "BM"
  DWORD bfSize;
  WORD bfReserved1;
  WORD bfReserved2;
  DWORD bfOffBits;  // offset of the pixels from the start of the file
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14, "BMP file header");

struct BITMAPINFOHEADER {
  DWORD biSize;  // 40
  LONG biWidth;
  LONG biHeight;  // positive: bottom-up rows; negative: top-down
  WORD biPlanes;
  WORD biBitCount;  // 1, 4, 8, 24 or 32
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BMP information header");

struct BITMAPCOREHEADER {
  DWORD bcSize;  // 12
  WORD bcWidth;
  WORD bcHeight;
  WORD bcPlanes;
  WORD bcBitCount;
};
static_assert(sizeof(BITMAPCOREHEADER) == 12, "BMP core header");

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

#define BI_RGB 0
#define BI_BITFIELDS 3
#define DIB_RGB_COLORS 0
#define CBM_INIT 0x04
#define SRCCOPY 0x00CC0020

namespace qx::gdi {
// Bounds on what a bitmap file may ask for; larger files are refused.
inline constexpr LONG kMaxBitmapSide = 16384;

// Loads a Windows BMP file (40-byte information header, or the 12-byte core
// header converted to the 40-byte form; 1, 4, 8, 24, 32 bits per pixel;
// uncompressed; bottom-up or top-down) into a packed DIB: one fixed
// global-memory block holding the information header, the colour table and
// the pixel rows. Null for a missing, damaged or oversized file. The caller
// frees the block with GlobalFree.
QX_API HGLOBAL LoadBitmapFile(const std::string& utf8Path);
// The same from bytes in memory.
QX_API HGLOBAL LoadBitmapBytes(const void* data, size_t size);
// Checks a packed DIB and finds its parts: false when the block is not a
// well-formed packed DIB. colours may be null for 24 and 32 bits.
QX_API bool DibParts(HGLOBAL dib, const BITMAPINFOHEADER** header, const RGBQUAD** colours,
                     const BYTE** bits);
// The DIB as top-down 32-bit pixels 0x00RRGGBB; false when malformed.
QX_API bool DibToPixels(const BITMAPINFO* info, const void* bits, LONG* width, LONG* height,
                        std::vector<uint32_t>* pixels);
}  // namespace qx::gdi

// ---- Objects -------------------------------------------------------------------
#define LF_FACESIZE 32
struct LOGFONTA {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  char lfFaceName[LF_FACESIZE];
};
static_assert(sizeof(LOGFONTA) == 60, "LOGFONTA has its Windows layout");

#define FW_BOLD 700
#define WHITE_BRUSH 0
#define BLACK_BRUSH 4
#define TRANSPARENT 1
#define OPAQUE 2
#define RGN_AND 1
#define RGN_OR 2
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define ERROR_REGION 0
#define RDH_RECTANGLES 1
#define DT_TOP 0x0000
#define DT_LEFT 0x0000
#define DT_CENTER 0x0001
#define DT_VCENTER 0x0004
#define DT_SINGLELINE 0x0020
#define DT_NOCLIP 0x0100

struct RGNDATAHEADER {
  DWORD dwSize;  // 32
  DWORD iType;   // RDH_RECTANGLES
  DWORD nCount;  // rectangles in Buffer
  DWORD nRgnSize;
  RECT rcBound;
};
struct RGNDATA {
  RGNDATAHEADER rdh;
  char Buffer[1];  // nCount RECTs
};

QX_API HFONT CreateFontIndirectA(const LOGFONTA* logfont);
QX_API BOOL GetFontRecord(HFONT font, LOGFONTA* out);  // the record the font was made from
QX_API HBRUSH CreateSolidBrush(COLORREF colour);
QX_API HGDIOBJ GetStockObject(int which);  // WHITE_BRUSH, BLACK_BRUSH; never deleted
QX_API BOOL DeleteObject(HGDIOBJ object);

// Regions: sets of rectangles (right and bottom excluded).
QX_API HRGN CreateRectRgn(LONG left, LONG top, LONG right, LONG bottom);
// Region from RGNDATA (RDH_RECTANGLES); null when the data are malformed.
QX_API HRGN ExtCreateRegion(const void* xform, DWORD size, const RGNDATA* data);
QX_API int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode);  // RGN_OR, RGN_AND
QX_API int GetRgnBox(HRGN region, RECT* box);                 // NULLREGION when empty
QX_API BOOL PtInRegion(HRGN region, LONG x, LONG y);

// A device-dependent bitmap here is a 32-bit bitmap (0x00RRGGBB pixels).
QX_API HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init,
                              const void* bits, const BITMAPINFO* info, UINT usage);
// A 32-bit top-down or bottom-up DIB section; *bits receives its pixels.
QX_API HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits,
                                HANDLE section, DWORD offset);
QX_API BOOL GetBitmapSize(HBITMAP bitmap, LONG* width, LONG* height);

// ---- Device contexts -------------------------------------------------------------
// A memory DC paints into the bitmap selected into it.
QX_API HDC CreateCompatibleDC(HDC dc);
QX_API BOOL DeleteDC(HDC dc);
QX_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);  // fonts, brushes, bitmaps: previous one
QX_API int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
QX_API int SetBkMode(HDC dc, int mode);
QX_API COLORREF SetTextColor(HDC dc, COLORREF colour);
QX_API int GetClipBox(HDC dc, RECT* rect);
// Single-line text centred as asked, clipped to the rectangle unless
// DT_NOCLIP; text in Windows-1252. Returns the text height.
QX_API int DrawTextA(HDC dc, const char* text, int count, RECT* rect, UINT format);
// Copies DIB pixels (any supported depth) to the device at (x, y).
QX_API int SetDIBitsToDevice(HDC dc, int x, int y, DWORD width, DWORD height, int xSrc,
                             int ySrc, UINT startScan, UINT lines, const void* bits,
                             const BITMAPINFO* info, UINT usage);
QX_API BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc,
                   DWORD rop);

namespace qx::gdi {
// A 32-bit surface (0x00RRGGBB, top-down rows) a DC paints into; used by
// the window layer. The surface must outlive the DC.
struct Surface {
  LONG width = 0;
  LONG height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(LONG x, LONG y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
QX_API HDC CreateSurfaceDC(Surface* surface);
// The rectangles of a region, in the order they were added.
QX_API bool RegionRects(HRGN region, std::vector<RECT>* rects);
}  // namespace qx::gdi
