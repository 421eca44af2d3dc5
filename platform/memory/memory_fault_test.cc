// The allocation-failure hook of the global-memory blocks: exactly the nth
// GlobalAlloc / GlobalReAlloc from the arming fails, as when memory runs
// out; a block given to a failing GlobalReAlloc stays whole; the counts
// stay right.
#include <gtest/gtest.h>
#include <qx/memory.h>

#include <cstring>

namespace {

TEST(MemoryFaults, TheNthAllocationFails) {
  const size_t blocks = qx::memory::BlocksHeld();
  HGLOBAL a = GlobalAlloc(GMEM_FIXED, 16);
  ASSERT_NE(a, nullptr);
  std::memcpy(a, "0123456789abcdef", 16);

  qx::memory::FailNthAllocation(3);
  HGLOBAL b = GlobalAlloc(GMEM_FIXED, 8);  // 1
  HGLOBAL a2 = GlobalReAlloc(a, 32, 0);    // 2
  HGLOBAL c = GlobalAlloc(GPTR, 8);        // 3: fails
  EXPECT_TRUE(qx::memory::AllocationFailed());
  HGLOBAL d = GlobalAlloc(GPTR, 8);  // 4: works again
  qx::memory::FailNthAllocation(0);
  EXPECT_NE(b, nullptr);
  ASSERT_NE(a2, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  EXPECT_EQ(std::memcmp(a2, "0123456789abcdef", 16), 0);

  qx::memory::FailNthAllocation(1);
  EXPECT_FALSE(qx::memory::AllocationFailed());
  EXPECT_EQ(GlobalReAlloc(a2, 64, 0), nullptr);  // fails: the old block stays valid
  qx::memory::FailNthAllocation(0);
  EXPECT_EQ(GlobalSize(a2), 32u);
  EXPECT_EQ(std::memcmp(a2, "0123456789abcdef", 16), 0);

  GlobalFree(a2);
  GlobalFree(b);
  GlobalFree(d);
  EXPECT_EQ(qx::memory::BlocksHeld(), blocks);
}

}  // namespace
