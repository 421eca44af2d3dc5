/*
 * Checks the global-memory functions for content, size, lock counts, rejected handles, resizing
 * and accounting. The totals belong to the whole process, so tests that check them record
 * BlocksHeld or BytesHeld first and compare against that baseline. This holds only while no other
 * code allocates or frees blocks during the test.
 */
#include <gtest/gtest.h>
#include <qx/memory.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(GlobalMemory, AllocZeroFillsAndCounts) {
  const size_t blocks = qx::memory::BlocksHeld();
  const size_t bytes = qx::memory::BytesHeld();
  HGLOBAL h = GlobalAlloc(GPTR, 100);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(qx::memory::BlocksHeld(), blocks + 1);
  // Only the requested bytes count, not the 16-byte header in front of them.
  EXPECT_EQ(qx::memory::BytesHeld(), bytes + 100);
  EXPECT_EQ(GlobalSize(h), 100u);
  auto* p = static_cast<unsigned char*>(GlobalLock(h));
  EXPECT_EQ(p, h);  // fixed block: the handle is the address
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  // FALSE means that the last lock is gone, not that the call failed.
  EXPECT_EQ(GlobalUnlock(h), FALSE);
  EXPECT_EQ(GlobalFree(h), nullptr);
  EXPECT_EQ(qx::memory::BlocksHeld(), blocks);
  EXPECT_EQ(qx::memory::BytesHeld(), bytes);
}

TEST(GlobalMemory, ZeroByteBlockIsValid) {
  HGLOBAL h = GlobalAlloc(GMEM_FIXED, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 0u);
  // A size of 0 is also the answer for an unknown handle, so the successful lock is what shows
  // that the block is live.
  EXPECT_EQ(GlobalLock(h), h);
  EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, LockCount) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 8);
  ASSERT_NE(GlobalLock(h), nullptr);
  ASSERT_NE(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalUnlock(h), TRUE);   // still locked once
  EXPECT_EQ(GlobalUnlock(h), FALSE);  // now unlocked
  EXPECT_EQ(GlobalUnlock(h), FALSE);  // never below zero
  GlobalFree(h);
}

TEST(GlobalMemory, UnknownAndFreedHandlesAreRejected) {
  int local = 0;
  // A stack address is never in the live set, and the lookup fails before any header would be read
  // in front of it.
  HGLOBAL foreign = &local;
  EXPECT_EQ(GlobalSize(foreign), 0u);
  EXPECT_EQ(GlobalLock(foreign), nullptr);
  EXPECT_EQ(GlobalUnlock(foreign), FALSE);
  // GlobalFree reports failure by returning the handle, and success by returning null.
  EXPECT_EQ(GlobalFree(foreign), foreign);
  EXPECT_EQ(GlobalReAlloc(foreign, 10, 0), nullptr);

  EXPECT_EQ(GlobalFree(nullptr), nullptr);
  EXPECT_EQ(GlobalLock(nullptr), nullptr);
  EXPECT_EQ(GlobalSize(nullptr), 0u);

  const size_t blocks = qx::memory::BlocksHeld();
  HGLOBAL h = GlobalAlloc(GPTR, 4);
  ASSERT_EQ(GlobalFree(h), nullptr);
  // Nothing may be allocated between the two frees, as a new block could reuse the address and
  // make the handle live again.
  EXPECT_EQ(GlobalFree(h), h);  // double free reported, counts untouched
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_EQ(qx::memory::BlocksHeld(), blocks);
}

TEST(GlobalMemory, ReAllocKeepsContentAndCounts) {
  const size_t bytes = qx::memory::BytesHeld();
  HGLOBAL h = GlobalAlloc(GMEM_FIXED, 4);
  std::memcpy(h, "abcd", 4);
  HGLOBAL g = GlobalReAlloc(h, 4000, GMEM_ZEROINIT);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(std::memcmp(g, "abcd", 4), 0);
  const auto* p = static_cast<const unsigned char*>(g);
  for (int i = 4; i < 4000; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(GlobalSize(g), 4000u);
  // The old 4 bytes leave the total when the new block replaces them.
  EXPECT_EQ(qx::memory::BytesHeld(), bytes + 4000);
  if (g != h) {
    EXPECT_EQ(GlobalSize(h), 0u);  // the old handle is dead
  }

  // Shrinking copies only the smaller size, here 2 bytes.
  HGLOBAL s = GlobalReAlloc(g, 2, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::memcmp(s, "ab", 2), 0);
  EXPECT_EQ(qx::memory::BytesHeld(), bytes + 2);
  GlobalFree(s);
  EXPECT_EQ(qx::memory::BytesHeld(), bytes);
}

TEST(GlobalMemory, CountsStayExactAcrossThreads) {
  const size_t blocks = qx::memory::BlocksHeld();
  const size_t bytes = qx::memory::BytesHeld();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      std::vector<HGLOBAL> mine;
      for (int i = 0; i < 500; ++i) {
        // Sizes run from 0 to 43, so empty blocks take part too.
        HGLOBAL h = GlobalAlloc(GPTR, size_t(i % 37 + t));
        GlobalLock(h);
        GlobalUnlock(h);
        if (i % 3 == 0) h = GlobalReAlloc(h, 64, 0);
        // Each thread frees only its own handles; what the threads share is the live set and the
        // counters.
        mine.push_back(h);
      }
      for (HGLOBAL h : mine) GlobalFree(h);
    });
  // The totals are exact only after every thread has finished.
  for (auto& th : threads) th.join();
  EXPECT_EQ(qx::memory::BlocksHeld(), blocks);
  EXPECT_EQ(qx::memory::BytesHeld(), bytes);
}

}  // namespace
