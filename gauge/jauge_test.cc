#include "gauge/jauge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <qx/memory.h>

#include "tests/support/testsupport.h"

namespace {

// A 24-bit bottom-up BMP file of one colour, with optional magenta corners.
std::string Bmp24(int width, int height, uint32_t rgb, int cornerSize = 0) {
  int stride = (width * 3 + 3) / 4 * 4;
  BITMAPFILEHEADER fh{0x4D42, static_cast<DWORD>(54 + stride * height), 0, 0, 54};
  BITMAPINFOHEADER ih{40, width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  std::string out(reinterpret_cast<const char*>(&fh), sizeof fh);
  out.append(reinterpret_cast<const char*>(&ih), sizeof ih);
  for (int row = height - 1; row >= 0; --row) {  // bottom-up: last row first
    std::string line(static_cast<size_t>(stride), '\0');
    for (int x = 0; x < width; ++x) {
      bool corner = cornerSize > 0 && (x < cornerSize || x >= width - cornerSize) &&
                    (row < cornerSize || row >= height - cornerSize);
      uint32_t c = corner ? 0xFF00FF : rgb;
      line[x * 3] = static_cast<char>(c & 0xFF);
      line[x * 3 + 1] = static_cast<char>((c >> 8) & 0xFF);
      line[x * 3 + 2] = static_cast<char>((c >> 16) & 0xFF);
    }
    out += line;
  }
  return out;
}

class GaugeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path() + "/";
    ASSERT_TRUE(qx::test::WriteFile(dir_ + "GEjaugeVide.bmp", Bmp24(100, 10, kEmpty)));
    ASSERT_TRUE(qx::test::WriteFile(dir_ + "GEjaugePleine.bmp", Bmp24(100, 10, kFull)));
    ASSERT_TRUE(qx::test::WriteFile(dir_ + "GEFondjauge.bmp", Bmp24(120, 32, 0x808080, 3)));
    font_ = qx::gauge::CreateGaugeFont(10);
  }
  void TearDown() override { DeleteObject(reinterpret_cast<HGDIOBJ>(font_)); }

  static constexpr uint32_t kEmpty = 0xC00000;  // red
  static constexpr uint32_t kFull = 0x00C000;   // green
  qx::test::TempDir tmp_;
  std::string dir_;
  HFONT font_ = nullptr;
};

// The colour of the bar's middle row at column x.
uint32_t BarAt(const CJaugeWnd& g, LONG x) {
  return qx::ui::WindowSurface(g.Window())->At(x, 23);
}

TEST_F(GaugeTest, BarShowsThePositionInTheRange) {
  struct Case {
    LONG range, position;
    LONG fullUpTo;  // columns [0, fullUpTo) green, the rest of the bar red
    bool emptyShown;
  };
  const Case cases[] = {
      {100, 0, 0, true},    // only the empty bar
      {4, 3, 75, true},     // three quarters of the full bar over the empty one
      {4, 4, 100, false},   // the full bar alone
      {100, -1, 0, true},   // before the number of files is known
      {0, 0, 100, false},   // position equal to range
  };
  for (const Case& c : cases) {
    CJaugeWnd gauge(c.range, font_, "fusion des index", dir_);
    ASSERT_TRUE(gauge.Create());
    gauge.SetPosition(c.position);
    for (LONG x : {0L, 10L, 74L, 75L, 99L}) {
      uint32_t expected = x < c.fullUpTo ? kFull : kEmpty;
      EXPECT_EQ(BarAt(gauge, x), expected) << c.range << "/" << c.position << " at x=" << x;
    }
    // Beyond the bars the window is white.
    EXPECT_EQ(BarAt(gauge, 110), 0xFFFFFFu);
    gauge.Destroy();
  }
}

TEST_F(GaugeTest, WindowTakesTheShapeOfTheBackground) {
  CJaugeWnd gauge(100, font_, "fusion des index", dir_);
  ASSERT_TRUE(gauge.Create());
  HRGN region = qx::ui::WindowRegion(gauge.Window());
  ASSERT_NE(region, nullptr);
  EXPECT_FALSE(PtInRegion(region, 0, 0));      // magenta corner
  EXPECT_FALSE(PtInRegion(region, 119, 31));   // magenta corner
  EXPECT_TRUE(PtInRegion(region, 60, 16));
  EXPECT_TRUE(PtInRegion(region, 0, 16));
  RECT box;
  EXPECT_EQ(GetRgnBox(region, &box), COMPLEXREGION);
  EXPECT_EQ(box.right, 120);
  EXPECT_EQ(box.bottom, 32);
  // Geometry and styles of a small top-most tool window in mid-screen.
  RECT r;
  ASSERT_TRUE(GetWindowRect(gauge.Window(), &r));
  EXPECT_EQ(r.left, 1024 / 2 - 60);
  EXPECT_EQ(r.top, 768 / 2 - 16);
  EXPECT_EQ(r.right - r.left, 120);
  EXPECT_EQ(qx::ui::WindowExStyle(gauge.Window()), WS_EX_TOPMOST | WS_EX_TOOLWINDOW);
}

TEST_F(GaugeTest, AllKeyColourBackgroundGivesAnEmptyRegion) {
  // A near-magenta pixel (green 16) is still a key pixel.
  ASSERT_TRUE(qx::test::WriteFile(dir_ + "GEFondjauge.bmp", Bmp24(20, 5, 0xFF10FF)));
  CJaugeWnd gauge(100, font_, "x", dir_);
  ASSERT_TRUE(gauge.Create());
  HRGN region = qx::ui::WindowRegion(gauge.Window());
  ASSERT_NE(region, nullptr);
  RECT box;
  EXPECT_EQ(GetRgnBox(region, &box), NULLREGION);
}

TEST_F(GaugeTest, MissingOrHostileBitmapsLeaveTheBarsUndrawn) {
  std::string good = Bmp24(100, 10, kEmpty);
  std::vector<std::string> bad;
  bad.push_back(good.substr(0, 60));  // truncated pixels
  std::string huge = good;
  LONG side = 1 << 30;
  std::memcpy(&huge[18], &side, 4);  // width lying
  bad.push_back(huge);
  std::string offset = good;
  DWORD far = 0x7FFFFFF0;
  std::memcpy(&offset[10], &far, 4);  // pixels beyond the file
  bad.push_back(offset);
  std::string depth = good;
  depth[28] = 7;  // no such bit count
  bad.push_back(depth);
  bad.push_back("BM");
  for (const std::string& b : bad) {
    ASSERT_TRUE(qx::test::WriteFile(dir_ + "GEjaugeVide.bmp", b));
    CJaugeWnd gauge(100, font_, "x", dir_);
    ASSERT_TRUE(gauge.Create());
    gauge.SetPosition(0);
    EXPECT_EQ(BarAt(gauge, 50), 0xFFFFFFu);
  }
  // No bitmaps at all: a plain window, no region.
  CJaugeWnd plain(100, font_, "x", dir_ + "nowhere/");
  ASSERT_TRUE(plain.Create());
  EXPECT_EQ(qx::ui::WindowRegion(plain.Window()), nullptr);
}

TEST(GaugeTerminalLine, ShowsTextsBarAndPercentage) {
  EXPECT_EQ(qx::gauge::TerminalLine("fusion des index", 75, 100, "Vantelis"),
            "fusion des index [###############.....]  75% Vantelis");
  EXPECT_EQ(qx::gauge::TerminalLine("Mots-cl\xE9s", -1, 4, "Tri ..."),
            "Mots-cl\xC3\xA9s [....................]   0% Tri ...");
  EXPECT_EQ(qx::gauge::TerminalLine("a", 9, 4, "b"), "a [####################] 100% b");
}

TEST(GaugeFont, IsBoldTahomaOfTheAskedHeight) {
  HFONT f = qx::gauge::CreateGaugeFont(8);
  LOGFONTA lf;
  ASSERT_TRUE(GetFontRecord(f, &lf));
  EXPECT_EQ(lf.lfHeight, -8);
  EXPECT_EQ(lf.lfWeight, 700);
  EXPECT_EQ(lf.lfPitchAndFamily, 0x12);
  EXPECT_STREQ(lf.lfFaceName, "Tahoma");
  DeleteObject(reinterpret_cast<HGDIOBJ>(f));
}

}  // namespace
