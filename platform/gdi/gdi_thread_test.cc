// The drawing layer from several threads at once: the stock brushes are
// shared by every thread (the gauges of several managers paint with them),
// each thread painting into its own surface.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/gdi/gdi.h"

namespace {

TEST(GdiThreads, StockBrushesFromManyThreads) {
  constexpr int kThreads = 8;
  std::vector<int> good(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &good] {
      qx::gdi::Surface s;
      s.width = 16;
      s.height = 8;
      s.pixels.assign(16 * 8, 0x123456);
      HDC dc = qx::gdi::CreateSurfaceDC(&s);
      bool ok = dc != nullptr;
      for (int i = 0; i < 200 && ok; ++i) {
        const RECT left{0, 0, 8, 8}, right{8, 0, 16, 8};
        auto white = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        auto black = reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        ok = white && black && FillRect(dc, &left, white) && FillRect(dc, &right, black);
        ok = ok && s.At(3, 3) == 0xFFFFFF && s.At(12, 3) == 0x000000;
        ok = ok && !DeleteObject(reinterpret_cast<HGDIOBJ>(white));  // stock objects stay
      }
      DeleteDC(dc);
      good[size_t(t)] = ok;
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(good[size_t(t)]) << "thread " << t;
}

}  // namespace
