/*
 * Builds small BMP files in memory, checks that the bitmap loader decodes or refuses them, then
 * checks region arithmetic and text placement. MakeBmp writes an image whose pixels come from
 * Colour, so the tests compare decoded pixels with that same formula and need no stored files. A
 * loaded block goes through DibParts, which locates the header and rows, and then through
 * DibToPixels. Those pointers lead into the block, so GlobalFree comes last.
 */
#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <qx/memory.h>

namespace {

// A BMP file of a 3 x 2 image whose pixel (x, y) has palette index or
// colour Colour(x, y), in the given depth and row order.
uint32_t Colour(int x, int y) { return 0x102030u * (x + 1) + 0x050000u * y; }

// Do not combine topDown with coreHeader: row order is signalled by a negative biHeight, and the
// core header's height is an unsigned WORD.
std::string MakeBmp(int bits, bool topDown, bool coreHeader) {
  const int w = 3, h = 2;
  // Rows are padded to whole 4-byte units: at 24 bits, (72 + 31) / 32 * 4 = 12 bytes for 9 bytes
  // of pixels.
  int stride = (w * bits + 31) / 32 * 4;
  std::vector<uint32_t> palette;
  // Entry y * 3 + x holds the colour of pixel (x, y) and entries past the sixth are black. At 1
  // bit only the first two colours fit.
  if (bits <= 8)
    for (int i = 0; i < (1 << bits); ++i) palette.push_back(i < 6 ? Colour(i % 3, i / 3) : 0);
  size_t entry = coreHeader ? 3 : 4;
  size_t headerSize = coreHeader ? 12 : 40;
  DWORD offBits = static_cast<DWORD>(14 + headerSize + palette.size() * entry);
  // bfSize stays zero, so the tests that expect a load also require the loader to accept that.
  std::string out(14, '\0');
  out[0] = 'B';
  out[1] = 'M';
  std::memcpy(&out[10], &offBits, 4);
  if (coreHeader) {
    BITMAPCOREHEADER c{12, w, h, 1, static_cast<WORD>(bits)};
    out.append(reinterpret_cast<const char*>(&c), sizeof c);
  } else {
    BITMAPINFOHEADER ih{40, w, topDown ? -h : h, 1, static_cast<WORD>(bits), BI_RGB, 0, 0, 0, 0, 0};
    out.append(reinterpret_cast<const char*>(&ih), sizeof ih);
  }
  for (uint32_t c : palette) {
    char e[4] = {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF),
                 static_cast<char>((c >> 16) & 0xFF), 0};
    out.append(e, entry);
  }
  for (int r = 0; r < h; ++r) {
    // A bottom-up file starts with the lowest row: r = 0 writes y = 1.
    int y = topDown ? r : h - 1 - r;
    std::string row(static_cast<size_t>(stride), '\0');
    for (int x = 0; x < w; ++x) {
      uint32_t c = Colour(x, y);
      int index = y * 3 + x;
      switch (bits) {
        // The leftmost pixel takes the highest bit, and only the parity of the index survives.
        case 1: row[x / 8] |= static_cast<char>((index & 1) << (7 - x % 8)); break;
        // The left pixel takes the high half of the byte: indices 0, 1, 2 become 0x01, 0x20.
        case 4: row[x / 2] |= static_cast<char>(index << (x % 2 ? 0 : 4)); break;
        case 8: row[x] = static_cast<char>(index); break;
        default:
          row[x * (bits / 8)] = static_cast<char>(c & 0xFF);
          row[x * (bits / 8) + 1] = static_cast<char>((c >> 8) & 0xFF);
          row[x * (bits / 8) + 2] = static_cast<char>((c >> 16) & 0xFF);
      }
    }
    out += row;
  }
  return out;
}

// One-bit files are tested separately because six colours do not fit in a two-entry palette.
TEST(Bitmap, EveryDepthAndRowOrderGivesTheSamePixels) {
  struct Case {
    int bits;
    bool topDown, core;
  };
  const Case cases[] = {{4, false, false}, {8, false, false}, {8, true, false}, {24, false, false},
                        {24, true, false}, {32, false, false}, {32, true, false}, {8, false, true},
                        {24, false, true}};
  for (const Case& c : cases) {
    std::string file = MakeBmp(c.bits, c.topDown, c.core);
    HGLOBAL dib = qx::gdi::LoadBitmapBytes(file.data(), file.size());
    ASSERT_NE(dib, nullptr) << c.bits << " " << c.topDown << " " << c.core;
    const BITMAPINFOHEADER* h = nullptr;
    const BYTE* bits = nullptr;
    ASSERT_TRUE(qx::gdi::DibParts(dib, &h, nullptr, &bits));
    EXPECT_EQ(h->biSize, 40u);  // the core header is converted
    LONG w = 0, ht = 0;
    std::vector<uint32_t> px;
    // The cast works because a packed DIB keeps its colour table right behind the header.
    ASSERT_TRUE(qx::gdi::DibToPixels(reinterpret_cast<const BITMAPINFO*>(h), bits, &w, &ht, &px));
    ASSERT_EQ(w, 3);
    ASSERT_EQ(ht, 2);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x)
        EXPECT_EQ(px[y * 3 + x], Colour(x, y)) << c.bits << " bits, pixel " << x << "," << y;
    GlobalFree(dib);
  }
}

// Both palette entries come from the top row, so the lower row repeats those colours: pixel (0, 1)
// has index 3, which is odd, and shows Colour(1, 0).
TEST(Bitmap, OneBitImageUsesItsTwoColours) {
  std::string file = MakeBmp(1, false, false);
  HGLOBAL dib = qx::gdi::LoadBitmapBytes(file.data(), file.size());
  ASSERT_NE(dib, nullptr);
  const BITMAPINFOHEADER* h = nullptr;
  const BYTE* bits = nullptr;
  ASSERT_TRUE(qx::gdi::DibParts(dib, &h, nullptr, &bits));
  LONG w, ht;
  std::vector<uint32_t> px;
  ASSERT_TRUE(qx::gdi::DibToPixels(reinterpret_cast<const BITMAPINFO*>(h), bits, &w, &ht, &px));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(px[i], Colour(i % 2, 0));  // index parity picks 0 or 1
  GlobalFree(dib);
}

TEST(Bitmap, DamagedFilesAreRefused) {
  std::string good = MakeBmp(24, false, false);
  // The file ends with its last pixel row (14 + 40 + 2 * 12 = 78 bytes), so every shorter prefix
  // lacks something the image needs.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_EQ(qx::gdi::LoadBitmapBytes(good.data(), n), nullptr) << "truncated at " << n;
  // Random bit flips either load a consistent bitmap or nothing.
  for (size_t i = 0; i < good.size() * 8; ++i) {
    std::string bad = good;
    bad[i / 8] = static_cast<char>(bad[i / 8] ^ (1 << (i % 8)));
    HGLOBAL dib = qx::gdi::LoadBitmapBytes(bad.data(), bad.size());
    if (dib) {
      EXPECT_TRUE(qx::gdi::DibParts(dib, nullptr, nullptr, nullptr));
      GlobalFree(dib);
    }
  }
}

TEST(Region, UnionAndIntersection) {
  HRGN a = CreateRectRgn(0, 0, 10, 10);
  HRGN b = CreateRectRgn(5, 5, 20, 20);
  // CombineRgn stores its result in an existing region, so an empty one is made first.
  HRGN u = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(CombineRgn(u, a, b, RGN_OR), COMPLEXREGION);
  EXPECT_TRUE(PtInRegion(u, 15, 15));
  EXPECT_TRUE(PtInRegion(u, 1, 1));
  // This point lies inside the bounding box of the union but in neither rectangle.
  EXPECT_FALSE(PtInRegion(u, 15, 1));
  EXPECT_EQ(CombineRgn(u, a, b, RGN_AND), SIMPLEREGION);
  RECT box;
  GetRgnBox(u, &box);
  EXPECT_EQ(box.left, 5);
  EXPECT_EQ(box.right, 10);
  for (HRGN r : {a, b, u}) DeleteObject(reinterpret_cast<HGDIOBJ>(r));
}

TEST(Text, DrawsCentredInItsRectangle) {
  qx::gdi::Surface s;
  s.width = 40;
  s.height = 12;
  // The white fill makes painted pixels stand out; no text colour is set, so the expected 0 relies
  // on the DC starting with black.
  s.pixels.assign(40 * 12, 0xFFFFFF);
  HDC dc = qx::gdi::CreateSurfaceDC(&s);
  RECT r{0, 0, 40, 12};
  DrawTextA(dc, "I", 1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  // The glyph "I" has its stem in its middle column: x = (40 - 5) / 2 + 2.
  EXPECT_EQ(s.At(19, 6), 0u);
  EXPECT_EQ(s.At(5, 6), 0xFFFFFFu);
  DeleteDC(dc);
}

}  // namespace
