// A session of changes to a compound file with its nth allocation failing
// (operator new), for n = 1, 2, ... until the session needs fewer: no
// exception leaves a method, the failure is reported (or absorbed, the
// session then whole), nothing leaks, and
// the file left behind is sound: opened again, it takes new data that reads
// back, and is then well formed to the structure checker.
#include <gtest/gtest.h>
#include <qx/comptr.h>
#include <qx/storage.h>

#include <string>

#include "platform/storage/storage_test_util.h"
#include "tests/support/alloc_fault.h"
#include "tests/support/testsupport.h"

namespace qx::storage_test {

using qx::com::ComPtr;
namespace {

using qx::test::AllocationFailure;
using qx::test::AllocKind;

// The calls of the session, each allowed to fail; false when one did. Its
// arguments are made beforehand: the test itself allocates nothing while
// the failure is armed.
bool Session(const std::u16string& file, const std::string& data) {
  bool ok = true;
  auto check = [&](HRESULT hr) {
    ok = ok && SUCCEEDED(hr);
    return SUCCEEDED(hr);
  };
  ComPtr<IStorage> root;
  if (!check(StgOpenStorage(file.c_str(), nullptr, kOpenRW, nullptr, 0, root.Put()))) return false;
  ComPtr<IStream> s;
  if (check(root->CreateStream(u"new", kChildRW | STGM_CREATE, 0, 0, s.Put()))) {
    check(s->Write(data.data(), ULONG(data.size()), nullptr));
    s = nullptr;
  }
  if (check(root->OpenStream(u"mini", nullptr, kChildRW, 0, s.Put()))) {
    check(s->SetSize(ULARGE_INTEGER{6000}));
    s = nullptr;
  }
  ComPtr<IStorage> sub;
  if (check(root->CreateStorage(u"sub2", kChildRW, 0, 0, sub.Put()))) {
    if (check(sub->CreateStream(u"x", kChildRW, 0, 0, s.Put()))) {
      check(s->Write("abc", 3, nullptr));
      s = nullptr;
    }
    sub = nullptr;
  }
  check(root->RenameElement(u"sub", u"sub1"));
  check(root->DestroyElement(u"big"));
  ComPtr<IEnumSTATSTG> e;
  if (check(root->EnumElements(0, nullptr, 0, e.Put()))) {
    STATSTG st;
    ULONG n = 0;
    while (e->Next(1, &st, &n) == S_OK && n == 1) CoTaskMemFree(st.pwcsName);
    e = nullptr;
  }
  check(root->Commit(STGC_DEFAULT));
  return ok;
}

TEST(StorageAllocFaults, SessionUnderFailingNew) {
  test::TempDir dir;
  const std::string base = MakeSampleFile(dir.File("base.cfb"));
  const std::string file = dir.File("f.cfb");
  const std::u16string name = U(file);
  const std::string data = Pattern(9000, 5);
  const int failures = qx::test::ForEachAllocationFailure([&](uint64_t n) {
    EXPECT_TRUE(test::WriteFile(file, base));
    bool ok, fired;
    {
      AllocationFailure fail(AllocKind::kNew, n);
      ok = Session(name, data);
      fired = fail.fired();
    }
    if (!fired || ok) {
      // Whole (a failed allocation the layer absorbed, writing straight
      // through, still gives the whole session): well formed, with its data.
      EXPECT_TRUE(ok);
      std::string why, got;
      EXPECT_TRUE(ValidateFile(file, &why)) << "allocation " << n << ": " << why;
      ComPtr<IStorage> root;
      EXPECT_EQ(StgOpenStorage(name.c_str(), nullptr, kOpenRead, nullptr, 0, root.Put()), S_OK);
      if (root) {
        EXPECT_EQ(GetStream(root.Get(), u"new", &got), S_OK);
        EXPECT_TRUE(got == data) << "allocation " << n;
      }
      return fired;
    }
    ComPtr<IStorage> root;
    EXPECT_EQ(StgOpenStorage(U(file).c_str(), nullptr, kOpenRW, nullptr, 0, root.Put()), S_OK)
        << "allocation " << n;
    if (root) {
      PutStream(root.Get(), u"after", Pattern(5000, 9));
      root = nullptr;
      EXPECT_EQ(StgOpenStorage(U(file).c_str(), nullptr, kOpenRead, nullptr, 0, root.Put()), S_OK);
      std::string got;
      EXPECT_EQ(GetStream(root.Get(), u"after", &got), S_OK) << "allocation " << n;
      EXPECT_TRUE(got == Pattern(5000, 9)) << "allocation " << n;
      root = nullptr;
      // Written once more by a sound session, the file is well formed.
      std::string why;
      EXPECT_TRUE(ValidateFile(file, &why)) << "allocation " << n << ": " << why;
    }
    return true;
  });
  EXPECT_GT(failures, 10);
}

}  // namespace
}  // namespace qx::storage_test
