// The QXZipUnzip component's operations with their nth allocation failing
// (operator new, then global-memory blocks), for n = 1, 2, ... until the
// operation needs fewer: each time a failure result with nothing handed
// out, no block or object left behind (LeakSanitizer checks the run), and
// the same call then works. No exception leaves a method.
#include <gtest/gtest.h>
#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/memory.h>
#include <qx/qxzipunzip.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/support/alloc_fault.h"
#include "tests/support/testsupport.h"

namespace {

using qx::com::ComPtr;
using qx::test::AllocationFailure;
using qx::test::AllocKind;

// Drives each operation of the component through a run of injected allocation failures, once for
// operator new and once for global blocks. The suite shares one registry and registration, while
// each test gets its own object. EachFailure runs an operation with the nth allocation failing,
// checks the result, repeats the call without a failure on the same object, and goes on until no
// failure fires. CompressFile and CreateInstance hand out no block, so they run the same loop with
// checks of their own.
class ZipFaults : public ::testing::TestWithParam<AllocKind> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new qx::test::TempDir;
    qx::test::UseFreshRegistry(*dir_);
    ASSERT_EQ(qx::test::RegisterModule("QXZipUnzip"), S_OK);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  static void TearDownTestSuite() {
    CoUninitialize();
    delete dir_;
  }
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_QXZipUnzip, nullptr, CLSCTX_INPROC_SERVER, IID_IQXZipUnzip,
                               zip_.PutVoid()),
              S_OK);
  }
  void TearDown() override { zip_ = nullptr; }

  static HGLOBAL Block(const std::string& bytes) {
    HGLOBAL b = GlobalAlloc(GMEM_FIXED, bytes.size());
    if (!bytes.empty()) std::memcpy(b, bytes.data(), bytes.size());
    return b;
  }

  // Runs `op` under each failure; `op` returns its result and, on success,
  // the block it made (checked against `expected`, then freed).
  void EachFailure(const std::function<HRESULT(HGLOBAL* out)>& op, const std::string& expected) {
    // The caller's input block is already held here, so a return to this count means that the call
    // itself left nothing.
    const size_t blocks = qx::memory::BlocksHeld();
    auto check = [&](HRESULT hr, HGLOBAL out, uint64_t n) {
      if (SUCCEEDED(hr)) {
        EXPECT_TRUE(out && GlobalSize(out) == expected.size() &&
                    std::memcmp(out, expected.data(), expected.size()) == 0)
            << "allocation " << n;
      } else {
        EXPECT_EQ(out, nullptr) << "allocation " << n;
      }
      if (out) GlobalFree(out);
      EXPECT_EQ(qx::memory::BlocksHeld(), blocks) << "allocation " << n;
    };
    const int failures = qx::test::ForEachAllocationFailure([&](uint64_t n) {
      HGLOBAL out = nullptr;
      HRESULT hr;
      bool fired;
      {
        // The inner scope ends the injection before the expectations run, since their own
        // allocations could otherwise be the ones to fail. The fired flag is read while the
        // injector still exists.
        AllocationFailure fail(GetParam(), n);
        hr = op(&out);
        fired = fail.fired();
      }
      if (fired) {
        EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << n;
      }
      check(hr, out, n);
      out = nullptr;
      hr = op(&out);  // the same call without a failure
      EXPECT_EQ(hr, S_OK) << "allocation " << n;
      check(hr, out, n);
      return fired;
    });
    // An operation that made no allocation of this kind would pass the loop untested, so at least
    // one failure must have fired.
    EXPECT_GT(failures, 0);
  }

  static inline qx::test::TempDir* dir_ = nullptr;
  ComPtr<IQXZipUnzip> zip_;
};

// Lines repeat every 17 (i = 16 ends in 16, i = 17 in 0 again), which gives 7761 bytes that
// compress well.
const std::string kText = [] {
  std::string s;
  for (int i = 0; i < 400; ++i) s += "cheval de course " + std::to_string(i % 17) + "\n";
  return s;
}();

// Makes the reference archive with an object of its own and no failure armed. It needs the suite's
// registration and COM setup to be in place.
std::string Compressed() {
  ComPtr<IQXZipUnzip> zip;
  EXPECT_EQ(CoCreateInstance(CLSID_QXZipUnzip, nullptr, CLSCTX_INPROC_SERVER, IID_IQXZipUnzip,
                             zip.PutVoid()),
            S_OK);
  HGLOBAL in = GlobalAlloc(GMEM_FIXED, kText.size());
  std::memcpy(in, kText.data(), kText.size());
  HGLOBAL out = nullptr;
  DWORD size = 0;
  EXPECT_EQ(zip->CompressBlock(in, DWORD(kText.size()), &out, &size), S_OK);
  std::string z(static_cast<const char*>(out), size);
  GlobalFree(out);
  GlobalFree(in);
  return z;
}

TEST_P(ZipFaults, Expand) {
  const std::string z = Compressed();
  HGLOBAL in = Block(z);
  EachFailure(
      [&](HGLOBAL* out) {
        // Starting at 1 shows that a failed call writes the 0 itself.
        DWORD size = 1;
        HRESULT hr = zip_->Expand(in, DWORD(z.size()), out, &size);
        if (FAILED(hr)) {
          EXPECT_EQ(size, 0u);
        }
        return hr;
      },
      kText);
  // ExpandBlock gets no length and works from the block's size, so the input block is exactly as
  // long as the archive.
  EachFailure([&](HGLOBAL* out) { return zip_->ExpandBlock(in, out); }, kText);
  GlobalFree(in);
}

TEST_P(ZipFaults, CompressBlock) {
  // The writer stores a constant date and time, so the same text at the same level gives the same
  // bytes on each call and z can be compared whole.
  const std::string z = Compressed();
  HGLOBAL in = Block(kText);
  EachFailure(
      [&](HGLOBAL* out) {
        DWORD size = 1;
        HRESULT hr = zip_->CompressBlock(in, DWORD(kText.size()), out, &size);
        if (FAILED(hr)) {
          EXPECT_EQ(size, 0u);
        }
        return hr;
      },
      z);
  GlobalFree(in);
}

TEST_P(ZipFaults, CompressFile) {
  qx::test::TempDir work;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  // CompressFile finds data.tmp and data.zip through the current directory, which belongs to the
  // whole process, so the old one is put back at the end.
  ASSERT_EQ(chdir(work.path().c_str()), 0);
  ASSERT_TRUE(qx::test::WriteFile("data.tmp", kText));
  const std::string z = Compressed();
  const int failures = qx::test::ForEachAllocationFailure([&](uint64_t n) {
    HRESULT hr;
    bool fired;
    {
      AllocationFailure fail(GetParam(), n);
      hr = zip_->CompressFile(1);
      fired = fail.fired();
    }
    if (fired) {
      EXPECT_EQ(hr, E_OUTOFMEMORY) << "allocation " << n;
      // From the second round on, data.zip exists from the previous round's good call, so its
      // absence here means that the failed call removed it.
      EXPECT_NE(access("data.zip", F_OK), 0) << "no data.zip after a failure";
    }
    EXPECT_EQ(zip_->CompressFile(1), S_OK);
    EXPECT_EQ(qx::test::ReadFileOrEmpty("data.zip"), z);
    return fired;
  });
  // Only operator new is required to fail at least once; an operation that works on files may need
  // no global block.
  if (GetParam() == AllocKind::kNew) {
    EXPECT_GT(failures, 0);
  }
  ASSERT_EQ(chdir(old), 0);
}

TEST_P(ZipFaults, CreateInstance) {
  qx::test::ForEachAllocationFailure([&](uint64_t n) {
    ComPtr<IQXZipUnzip> zip;
    HRESULT hr;
    bool fired;
    {
      AllocationFailure fail(GetParam(), n);
      hr = CoCreateInstance(CLSID_QXZipUnzip, nullptr, CLSCTX_INPROC_SERVER, IID_IQXZipUnzip,
                            zip.PutVoid());
      fired = fail.fired();
    }
    if (fired) {
      // Creation may survive a failed allocation, so success with an object is accepted here, and
      // so is a failure code other than E_OUTOFMEMORY.
      EXPECT_TRUE(FAILED(hr) || zip) << "allocation " << n;
    } else {
      EXPECT_EQ(hr, S_OK);
    }
    if (FAILED(hr)) {
      EXPECT_FALSE(zip);
    }
    return fired;
  });
}

INSTANTIATE_TEST_SUITE_P(Kinds, ZipFaults, ::testing::Values(AllocKind::kNew, AllocKind::kGlobal),
                         [](const auto& info) {
                           return info.param == AllocKind::kNew ? "New" : "Global";
                         });

}  // namespace
