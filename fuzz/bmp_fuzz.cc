// Bitmaps: any bytes as a BMP file (LoadBitmapBytes) and as a packed DIB
// block (DibParts). What either accepts must convert to pixels, make a
// bitmap and paint into a device context without reading outside the
// block; no global-memory block is left behind.
#include <qx/memory.h>

#include <cstring>
#include <vector>

#include "fuzz/fuzz.h"
#include "platform/gdi/gdi.h"

namespace {

// Exercises a packed DIB that DibParts accepted.
void Paint(HGLOBAL dib) {
  const BITMAPINFOHEADER* header = nullptr;
  const RGBQUAD* colours = nullptr;
  const BYTE* bits = nullptr;
  if (!qx::gdi::DibParts(dib, &header, &colours, &bits)) return;
  const auto* info = reinterpret_cast<const BITMAPINFO*>(header);
  LONG w = 0, h = 0;
  std::vector<uint32_t> pixels;
  qx::fuzz::Require(qx::gdi::DibToPixels(info, bits, &w, &h, &pixels), "an accepted DIB converts");
  qx::fuzz::Require(w >= 0 && h >= 0 && pixels.size() == size_t(w) * size_t(h),
                    "one pixel per position");
  HBITMAP bmp = CreateDIBitmap(nullptr, header, CBM_INIT, bits, info, DIB_RGB_COLORS);
  qx::fuzz::Require(bmp != nullptr, "an accepted DIB makes a bitmap");
  qx::gdi::Surface surface;
  surface.width = 40;
  surface.height = 30;
  surface.pixels.assign(40 * 30, 0);
  HDC screen = qx::gdi::CreateSurfaceDC(&surface);
  SetDIBitsToDevice(screen, -3, 2, DWORD(w), DWORD(h), 0, 0, 0, DWORD(h), bits, info,
                    DIB_RGB_COLORS);
  HDC mem = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(mem, reinterpret_cast<HGDIOBJ>(bmp));
  BitBlt(screen, 5, -4, 50, 50, mem, 1, 1, SRCCOPY);
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteDC(screen);
  DeleteObject(reinterpret_cast<HGDIOBJ>(bmp));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t blocks = qx::memory::BlocksHeld();
  if (HGLOBAL dib = qx::gdi::LoadBitmapBytes(data, size)) {
    qx::fuzz::Require(qx::gdi::DibParts(dib, nullptr, nullptr, nullptr),
                      "a loaded file is a well-formed packed DIB");
    Paint(dib);
    GlobalFree(dib);
  }
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, size);
  qx::fuzz::Require(block != nullptr, "a block for the input");
  if (size) std::memcpy(block, data, size);
  Paint(block);
  GlobalFree(block);
  qx::fuzz::Require(qx::memory::BlocksHeld() == blocks, "no block left behind");
  return 0;
}
