// Share modes of root storages, within the process and across processes.

#include <gtest/gtest.h>
#include <qx/comptr.h>
#include <qx/storage.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/storage/storage_test_util.h"
#include "tests/support/testsupport.h"

namespace qx::storage_test {

using qx::com::ComPtr;
namespace {

// Opens one compound file twice under different access and share modes and checks whether the
// second open is let in. A single table of mode pairs drives both the same-process test and the
// cross-process test, where a forked Holder makes the first open and keeps it. Two further tests
// try to create over a file that is already held and check that its content survives. The opens
// expect an existing file, so MakeFile comes first in each test.
constexpr DWORD kReadDenyNone = STGM_READ | STGM_SHARE_DENY_NONE;
constexpr DWORD kReadDenyWrite = STGM_READ | STGM_SHARE_DENY_WRITE;
constexpr DWORD kReadDenyRead = STGM_READ | STGM_SHARE_DENY_READ;
constexpr DWORD kReadExcl = STGM_READ | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kRWExcl = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kRWDenyNone = STGM_READWRITE | STGM_SHARE_DENY_NONE;
constexpr DWORD kRWDenyWrite = STGM_READWRITE | STGM_SHARE_DENY_WRITE;

// A failed ASSERT here only leaves this helper, so the calling test is marked failed but runs on.
// The root is released on return, so no holder is left when a test makes its first open.
void MakeFile(const std::string& file) {
  ComPtr<IStorage> root;
  ASSERT_EQ(StgCreateDocfile(U(file).c_str(), kCreateMode, 0, root.Put()), S_OK);
  PutStream(root.Get(), u"Content", "payload");
}

struct ShareCase {
  const char* what;
  DWORD first;
  DWORD second;
  HRESULT expected;
};

// Order matters within a row, and a conflict can come from either side. A reader denying write
// stops a later writer, and a writer already in stops a later reader that denies write.
const ShareCase kCases[] = {
    {"two readers denying write", kReadDenyWrite, kReadDenyWrite, S_OK},
    {"two readers denying nothing", kReadDenyNone, kReadDenyNone, S_OK},
    {"exclusive writer, then reader", kRWExcl, kReadDenyWrite, STG_E_SHAREVIOLATION},
    {"exclusive reader, then reader", kReadExcl, kReadDenyNone, STG_E_SHAREVIOLATION},
    {"reader denying write, then writer", kReadDenyWrite, kRWExcl, STG_E_SHAREVIOLATION},
    {"reader denying nothing, then writer denying nothing", kReadDenyNone, kRWDenyNone, S_OK},
    {"writer denying nothing, then reader", kRWDenyNone, kReadDenyNone, S_OK},
    {"writer, then reader that denies write", kRWDenyNone, kReadDenyWrite, STG_E_SHAREVIOLATION},
    // Two writers would each keep their own allocation tables and overwrite
    // each other's sectors, so a writer always excludes other writers.
    {"two writers denying nothing", kRWDenyNone, kRWDenyNone, STG_E_SHAREVIOLATION},
    {"writer denying write, then reader", kRWDenyWrite, kReadDenyNone, S_OK},
    {"reader denying read, then reader", kReadDenyRead, kReadDenyNone, STG_E_SHAREVIOLATION},
};

TEST(StorageShare, SecondOpenInTheSameProcess) {
  test::TempDir dir;
  const std::string file = dir.File("share.cfb");
  MakeFile(file);
  for (const ShareCase& c : kCases) {
    ComPtr<IStorage> a;
    ComPtr<IStorage> b;
    ASSERT_EQ(StgOpenStorage(U(file).c_str(), nullptr, c.first, nullptr, 0, a.Put()), S_OK)
        << c.what;
    EXPECT_EQ(StgOpenStorage(U(file).c_str(), nullptr, c.second, nullptr, 0, b.Put()), c.expected)
        << c.what;
    // Where the second open succeeded, b is a holder too, so both go before c.second is tried
    // alone.
    b = nullptr;
    a = nullptr;
    // Once the first holder is gone, anything opens.
    ASSERT_EQ(StgOpenStorage(U(file).c_str(), nullptr, c.second, nullptr, 0, b.Put()), S_OK)
        << c.what;
  }
}

TEST(StorageShare, CreateOverAnOpenFileLeavesItIntact) {
  test::TempDir dir;
  const std::string file = dir.File("busy.cfb");
  MakeFile(file);
  ComPtr<IStorage> a;
  ASSERT_EQ(StgOpenStorage(U(file).c_str(), nullptr, kReadDenyWrite, nullptr, 0, a.Put()), S_OK);
  ComPtr<IStorage> b;
  EXPECT_EQ(StgCreateDocfile(U(file).c_str(), kCreateMode, 0, b.Put()), STG_E_SHAREVIOLATION);
  std::string got;
  ASSERT_EQ(GetStream(a.Get(), u"Content", &got), S_OK);
  EXPECT_EQ(got, "payload");
}

// A child process that holds the file open with `mode` until told to go.
// The parent's own table of open files is empty, so only the file locks can
// make the parent's opens fail.
class Holder {
 public:
  // Two pipes keep the processes in step. The child reports y or n on ready_ after its open
  // returns, and the parent waits for that byte, so opened() is settled here. The child then
  // blocks on done_ with the storage still open.
  Holder(const std::string& file, DWORD mode) {
    if (pipe(ready_) != 0 || pipe(done_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ComPtr<IStorage> s;
      char c =
          StgOpenStorage(U(file).c_str(), nullptr, mode, nullptr, 0, s.Put()) == S_OK ? 'y' : 'n';
      if (write(ready_[1], &c, 1) != 1 || read(done_[0], &c, 1) != 1) _exit(3);
      s = nullptr;
      // _exit runs no destructors, so the child's copies of the parent's test objects are left
      // alone.
      _exit(0);
    }
    char c = 0;
    opened_ = read(ready_[0], &c, 1) == 1 && c == 'y';
  }
  // One byte on done_ lets the child go; if that write fails, the child is killed. Waiting for its
  // end ensures that its locks are gone before the parent opens the file again.
  ~Holder() {
    if (pid_ > 0) {
      if (write(done_[1], "x", 1) != 1) kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    for (int fd : {ready_[0], ready_[1], done_[0], done_[1]})
      if (fd >= 0) close(fd);
  }
  bool opened() const { return opened_; }

 private:
  pid_t pid_ = -1;
  int ready_[2] = {-1, -1};
  int done_[2] = {-1, -1};
  bool opened_ = false;
};

TEST(StorageShare, AcrossProcesses) {
  test::TempDir dir;
  const std::string file = dir.File("proc.cfb");
  MakeFile(file);
  for (const ShareCase& c : kCases) {
    {
      Holder child(file, c.first);
      ASSERT_TRUE(child.opened()) << c.what;
      ComPtr<IStorage> s;
      EXPECT_EQ(StgOpenStorage(U(file).c_str(), nullptr, c.second, nullptr, 0, s.Put()), c.expected)
          << c.what;
    }
    // The child is gone, and its locks with it.
    ComPtr<IStorage> s;
    EXPECT_EQ(StgOpenStorage(U(file).c_str(), nullptr, c.second, nullptr, 0, s.Put()), S_OK)
        << c.what;
  }
}

TEST(StorageShare, CreateWhileAnotherProcessHoldsTheFileTruncatesNothing) {
  test::TempDir dir;
  const std::string file = dir.File("keep.cfb");
  MakeFile(file);
  const std::string before = test::ReadFileOrEmpty(file);
  {
    Holder child(file, kReadDenyWrite);
    ASSERT_TRUE(child.opened());
    ComPtr<IStorage> s;
    EXPECT_EQ(StgCreateDocfile(U(file).c_str(), kCreateMode, 0, s.Put()), STG_E_SHAREVIOLATION);
  }
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two binary files.
  EXPECT_TRUE(test::ReadFileOrEmpty(file) == before);
}

}  // namespace
}  // namespace qx::storage_test
