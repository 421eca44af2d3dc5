// The file layer on a failing disk: WriteFileAtomic and MoveFile with one
// write, sync or rename failing report the failure and leave the old file
// whole, with no temporary file behind; the injection layer itself counts
// and fails what it is asked to.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/fs/fs.h"
#include "platform/fs/io.h"
#include "tests/support/testsupport.h"

namespace {

namespace io = qx::fs::io;

size_t FilesIn(const std::string& dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

TEST(FsIoFaults, WriteFileAtomicKeepsTheOldFile) {
  qx::test::TempDir dir;
  const std::string file = dir.File("settings.reg");
  ASSERT_TRUE(qx::fs::WriteFileAtomic(file, "old"));
  const std::string big(200000, 'n');
  for (io::Op op : {io::Op::kWrite, io::Op::kSync, io::Op::kRename}) {
    for (bool torn : {false, true}) {
      for (uint64_t n = 1;; ++n) {
        ASSERT_TRUE(qx::fs::WriteFileAtomic(file, "old"));
        bool ok, fired;
        {
          io::ScopedFault fault({op, n, ENOSPC, false, torn});
          ok = qx::fs::WriteFileAtomic(file, big);
          fired = fault.fired();
        }
        if (!fired) break;
        // The second sync is the folder's, after the rename: the new file is
        // in place by then, and the folder sync is only a best effort.
        if (op == io::Op::kSync && n == 2) break;
        EXPECT_FALSE(ok) << int(op) << " " << n;
        std::string got;
        EXPECT_TRUE(qx::fs::ReadFile(file, &got));
        EXPECT_TRUE(got == "old") << int(op) << " " << n << ": " << got.size() << " bytes";
        EXPECT_EQ(FilesIn(dir.path()), 1u) << "a temporary file was left behind";
        if (n > 4) break;
      }
    }
  }
  ASSERT_TRUE(qx::fs::WriteFileAtomic(file, big));
  std::string got;
  EXPECT_TRUE(qx::fs::ReadFile(file, &got));
  EXPECT_TRUE(got == big);
}

TEST(FsIoFaults, MoveFileFailsWhole) {
  qx::test::TempDir dir;
  const std::string from = dir.File("a.idx"), to = dir.File("b.idx");
  ASSERT_TRUE(qx::test::WriteFile(from, "data"));
  {
    io::ScopedFault fault({io::Op::kRename, 1, EIO});
    EXPECT_FALSE(qx::fs::MoveFile(from, to));
    EXPECT_TRUE(fault.fired());
  }
  EXPECT_TRUE(qx::fs::Exists(from));
  EXPECT_FALSE(qx::fs::Exists(to));
  EXPECT_TRUE(qx::fs::MoveFile(from, to));
  EXPECT_EQ(qx::test::ReadFileOrEmpty(to), "data");
}

TEST(FsIoFaults, TheLayerCountsAndFails) {
  qx::test::TempDir dir;
  const std::string file = dir.File("f");
  ASSERT_TRUE(qx::test::WriteFile(file, "0123456789"));
  std::string got;
  io::Arm({io::Op::kRead, 1, EIO, false, false});
  EXPECT_FALSE(qx::fs::ReadFile(file, &got));
  EXPECT_TRUE(io::Fired());
  io::Arm({io::Op::kRead, 3, EIO, false, false});  // ReadFile needs two reads: data, then the end
  EXPECT_TRUE(qx::fs::ReadFile(file, &got));
  EXPECT_FALSE(io::Fired());
  EXPECT_EQ(io::Count(io::Op::kRead), 2u);
  io::Disarm();
  EXPECT_EQ(got, "0123456789");
  io::Arm({io::Op::kWrite, 1, ENOSPC, true, true});
  EXPECT_FALSE(qx::fs::WriteFileAtomic(file, "abcdef"));
  EXPECT_TRUE(io::Fired());
  EXPECT_GE(io::Count(io::Op::kWrite), 1u);
  io::Disarm();
  EXPECT_TRUE(qx::fs::WriteFileAtomic(file, "abcdef"));
  EXPECT_EQ(qx::test::ReadFileOrEmpty(file), "abcdef");
}

}  // namespace
