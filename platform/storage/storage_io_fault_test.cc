// Compound files on a failing disk: the nth write (whole, or torn half-way)
// or the nth read of a session fails. The failure is reported by a call of
// the session; the file then either reopens (and, if it is accepted for
// writing, takes new data that reads back) or is refused with an error
// code; reads never go wrong; a disk that works again works at once.
#include <gtest/gtest.h>
#include <qx/comptr.h>
#include <qx/storage.h>

#include <string>
#include <vector>

#include "platform/fs/io.h"
#include "platform/storage/storage_test_util.h"
#include "tests/support/testsupport.h"

namespace qx::storage_test {

using qx::com::ComPtr;
namespace {

namespace io = qx::fs::io;

// A session of changes; false when any call of it reported a failure.
bool Session(const std::string& file) {
  bool ok = true;
  auto check = [&](HRESULT hr) { ok = ok && SUCCEEDED(hr); };
  ComPtr<IStorage> root;
  HRESULT hr = StgOpenStorage(U(file).c_str(), nullptr, kOpenRW, nullptr, 0, root.Put());
  if (FAILED(hr)) return false;
  ComPtr<IStream> s;
  hr = root->CreateStream(u"new", kChildRW | STGM_CREATE, 0, 0, s.Put());
  check(hr);
  if (SUCCEEDED(hr)) {
    const std::string data = Pattern(90000, 5);
    check(s->Write(data.data(), ULONG(data.size()), nullptr));
    s = nullptr;
  }
  hr = root->OpenStream(u"mini", nullptr, kChildRW, 0, s.Put());
  check(hr);
  if (SUCCEEDED(hr)) {
    check(s->SetSize(ULARGE_INTEGER{6000}));
    s = nullptr;
  }
  ComPtr<IStorage> sub;
  hr = root->CreateStorage(u"sub2", kChildRW, 0, 0, sub.Put());
  check(hr);
  if (SUCCEEDED(hr)) {
    hr = sub->CreateStream(u"x", kChildRW, 0, 0, s.Put());
    check(hr);
    if (SUCCEEDED(hr)) {
      check(s->Write("abc", 3, nullptr));
      s = nullptr;
    }
    sub = nullptr;
  }
  check(root->DestroyElement(u"big"));
  check(root->Commit(STGC_DEFAULT));
  return ok;
}

// What any file left behind must allow: a read-only open that works or
// fails with a code, a walk of everything it holds, and, when it is
// accepted for writing, a write that reads back.
void CheckLeftBehind(const std::string& file) {
  ComPtr<IStorage> root;
  HRESULT hr = StgOpenStorage(U(file).c_str(), nullptr, kOpenRead, nullptr, 0, root.Put());
  if (SUCCEEDED(hr)) {
    WalkAll(root.Get(), 0);
    root = nullptr;
  } else {
    EXPECT_EQ((uint32_t(hr) >> 16) & 0x1FFF, 3u) << std::hex << hr;  // a storage error code
  }
  hr = StgOpenStorage(U(file).c_str(), nullptr, kOpenRW, nullptr, 0, root.Put());
  if (FAILED(hr)) return;
  PutStream(root.Get(), u"after", Pattern(7000, 9));
  root = nullptr;
  ASSERT_EQ(StgOpenStorage(U(file).c_str(), nullptr, kOpenRead, nullptr, 0, root.Put()), S_OK);
  std::string got;
  EXPECT_EQ(GetStream(root.Get(), u"after", &got), S_OK);
  EXPECT_EQ(got, Pattern(7000, 9));
}

TEST(StorageIoFaults, FailingWrites) {
  test::TempDir dir;
  const std::string base = MakeSampleFile(dir.File("base.cfb"));
  const std::string file = dir.File("f.cfb");
  for (bool torn : {false, true}) {
    SCOPED_TRACE(torn ? "torn writes" : "failed writes");
    int failures = 0;
    for (uint64_t n = 1;; ++n) {
      ASSERT_TRUE(test::WriteFile(file, base));
      bool ok, fired;
      {
        io::ScopedFault fault({io::Op::kWrite, n, ENOSPC, false, torn});
        ok = Session(file);
        fired = fault.fired();
      }
      if (!fired) {
        EXPECT_TRUE(ok);
        std::string why;
        EXPECT_TRUE(ValidateFile(file, &why)) << why;
        break;
      }
      ++failures;
      EXPECT_FALSE(ok) << "write " << n << " failed unreported";
      CheckLeftBehind(file);
    }
    EXPECT_GT(failures, 3);
  }
}

TEST(StorageIoFaults, DiskGoneForGood) {
  test::TempDir dir;
  const std::string base = MakeSampleFile(dir.File("base.cfb"));
  const std::string file = dir.File("f.cfb");
  for (uint64_t n : {1, 2, 3, 5, 8}) {
    ASSERT_TRUE(test::WriteFile(file, base));
    bool ok;
    {
      io::ScopedFault fault({io::Op::kWrite, n, EIO, true, false});
      ok = Session(file);
    }
    EXPECT_FALSE(ok) << "from write " << n;
    CheckLeftBehind(file);
  }
}

TEST(StorageIoFaults, FailingReads) {
  test::TempDir dir;
  const std::string file = dir.File("base.cfb");
  MakeSampleFile(file);
  int failures = 0;
  for (uint64_t n = 1;; ++n) {
    bool fired, whole = false;
    {
      io::ScopedFault fault({io::Op::kRead, n, EIO});
      ComPtr<IStorage> root;
      HRESULT hr = StgOpenStorage(U(file).c_str(), nullptr, kOpenRead, nullptr, 0, root.Put());
      if (SUCCEEDED(hr)) {
        std::string big, a;
        ComPtr<IStorage> sub = OpenSub(root.Get(), u"sub", kChildRead);
        whole = GetStream(root.Get(), u"big", &big) == S_OK && big == Pattern(5000, 2) && sub &&
                GetStream(sub.Get(), u"a", &a) == S_OK && a == Pattern(70, 3);
        sub = nullptr;
        root = nullptr;
      } else {
        EXPECT_EQ(hr, STG_E_READFAULT) << "read " << n;
      }
      fired = fault.fired();
    }
    if (!fired) {
      EXPECT_TRUE(whole);
      break;
    }
    ++failures;
    EXPECT_FALSE(whole) << "read " << n << " failed unnoticed";
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace qx::storage_test
