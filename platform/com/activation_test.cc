// Activation through the registry against the test server QXComTest.
#include <gtest/gtest.h>
#include <qx/com.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/bstr_util.h"
#include "platform/com/testdata/testwidget.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "tests/support/suite.h"
#include "tests/support/testsupport.h"

namespace {

// Drives activation through its public calls alone and judges it by the HRESULTs and objects that
// come back. Tests steer it by rewriting registry values with SetDefault. The registry and the
// process-wide cache of modules and classes outlive a single test, so a test may start with the
// class already resolved. For that reason the caching test first creates an object and only then
// changes the path.
const char16_t kServerKey[] = u"CLSID\\{9A3C0003-5E1D-4B7A-8C21-00000000C0DE}\\InprocServer32";

// Creates the key if needed and writes its unnamed value, the one activation reads. A failed
// ASSERT leaves only this helper, so the calling test carries on.
void SetDefault(const std::u16string& path, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  // The size is in bytes and includes the terminator: a two-character value gives (2 + 1) * 2 = 6.
  ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           DWORD((value.size() + 1) * 2)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

class Activation : public qx::test::RegisteredSuite {
 protected:
  static void SetUpTestSuite() { SetUpRegistry({"QXComTest"}); }
  // Runs even after a failed ASSERT, so a test that stops halfway cannot leave a wrong path to the
  // next one.
  void TearDown() override {
    // Every test leaves the server registered at its real path.
    SetDefault(kServerKey, qx::text::Utf8ToUtf16(qx::test::ModulePath("QXComTest")));
  }
};

// Copies the text before freeing the BSTR it was given. EXPECT is used because ASSERT does not
// compile in a function that returns a value.
std::u16string Name(IQXTestWidget* w) {
  BSTR b = nullptr;
  EXPECT_EQ(w->get_Name(&b), S_OK);
  std::u16string s(qx::com::BstrView(b));
  SysFreeString(b);
  return s;
}

TEST_F(Activation, CreatesThroughTheRegisteredModule) {
  IQXTestWidget* w = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_QXTestWidget, nullptr, CLSCTX_ALL, IID_IQXTestWidget,
                             reinterpret_cast<void**>(&w)),
            S_OK);
  ASSERT_NE(w, nullptr);
  BSTR n = SysAllocString(u"w1");
  EXPECT_EQ(w->put_Name(n), S_OK);
  // Freed before the name is read back, so the check passes only if the widget kept its own copy.
  SysFreeString(n);
  EXPECT_EQ(Name(w), u"w1");
  w->Release();

  IClassFactory* f = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_QXTestWidget, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&f)),
            S_OK);
  f->Release();
}

TEST_F(Activation, Errors) {
  // Starts non-null, so the null check after the first failure proves that the call cleared it.
  // The value is never dereferenced.
  void* p = reinterpret_cast<void*>(1);
  const GUID unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(CoCreateInstance(CLSID_QXTestWidget, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr),
            E_POINTER);
  // Without an in-process flag the request is refused before the cache or the registry is
  // consulted, although the class is registered.
  EXPECT_EQ(CoCreateInstance(CLSID_QXTestWidget, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p),
            REGDB_E_CLASSNOTREG);

  // An outer unknown goes to the class factory, which refuses aggregation.
  struct Outer : IUnknown {
    // The object lives on the stack, so its count is a constant and nothing ever deletes it.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
  } outer;
  EXPECT_EQ(CoCreateInstance(CLSID_QXTestWidget, &outer, CLSCTX_ALL, IID_IQXTestWidget, &p),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);

  // Classes whose module is missing, or is not a server.
  const GUID missing = {0x9A3C00F1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  // The key spells out the same id as the GUID above. If the two differed, the result would be
  // REGDB_E_CLASSNOTREG and the load would never be tried.
  SetDefault(u"CLSID\\{9A3C00F1-0000-0000-0000-000000000001}\\InprocServer32",
             u"/nonexistent/NoSuchModule.so");
  EXPECT_EQ(CoCreateInstance(missing, nullptr, CLSCTX_ALL, IID_IUnknown, &p), CO_E_DLLNOTFOUND);
  const GUID notServer = {0x9A3C00F2, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
  const std::string text = qx::test::ModulePath("QXComTest");
  // Takes the server's directory up to the last slash and names a library beside it, one that
  // loads but exports no DllGetClassObject.
  const std::string lib = text.substr(0, text.rfind('/')) + "/libqx_text.so";
  SetDefault(u"CLSID\\{9A3C00F2-0000-0000-0000-000000000002}\\InprocServer32",
             qx::text::Utf8ToUtf16(lib));
  EXPECT_EQ(CoCreateInstance(notServer, nullptr, CLSCTX_ALL, IID_IUnknown, &p), CO_E_ERRORINDLL);
}

TEST_F(Activation, ProgIds) {
  struct Case {
    const char16_t* progId;
    HRESULT hr;
  };
  const Case cases[] = {
      {u"QXTest.Widget.1", S_OK},
      {u"QXTest.Widget", S_OK},  // through CurVer
      {u"qxtest.WIDGET", S_OK},  // letter case ignored
      {u"QXTest.Nothing", CO_E_CLASSSTRING},
      {u"", CO_E_CLASSSTRING},
  };
  for (const Case& c : cases) {
    // Reset for each case, so a match cannot be left over from the one before.
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid), c.hr) << qx::text::Utf16ToUtf8(c.progId);
    if (c.hr == S_OK) {
      EXPECT_EQ(clsid, CLSID_QXTestWidget);
    }
  }
  CLSID clsid;
  EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);

  // A CurVer loop ends instead of spinning.
  SetDefault(u"Loop.A\\CurVer", u"Loop.B");
  // Neither name has a CLSID key, and each step leads to a different name, so the check for a
  // CurVer naming itself does not fire. The limit of eight steps ends the search.
  SetDefault(u"Loop.B\\CurVer", u"Loop.A");
  EXPECT_EQ(CLSIDFromProgID(u"Loop.A", &clsid), CO_E_CLASSSTRING);

  LPOLESTR progId = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_QXTestWidget, &progId), S_OK);
  EXPECT_EQ(std::u16string(progId), u"QXTest.Widget.1");
  // ProgIDFromCLSID allocates the text with CoTaskMemAlloc, so it has to be freed by the matching
  // call.
  CoTaskMemFree(progId);
  const GUID unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EXPECT_EQ(ProgIDFromCLSID(unknown, &progId), REGDB_E_CLASSNOTREG);
}

TEST_F(Activation, ResolutionIsCachedUntilTheModuleUnloads) {
  IQXTestWidget* w = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_QXTestWidget, nullptr, CLSCTX_ALL, IID_IQXTestWidget,
                             reinterpret_cast<void**>(&w)),
            S_OK);
  // With the registry now pointing nowhere, the cached class still works.
  SetDefault(kServerKey, u"/nonexistent/Moved.so");
  IQXTestWidget* w2 = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_QXTestWidget, nullptr, CLSCTX_ALL, IID_IQXTestWidget,
                             reinterpret_cast<void**>(&w2)),
            S_OK);
  w2->Release();

  // A live object keeps the module loaded and the class cached.
  CoFreeUnusedLibraries();
  IQXTestWidget* w3 = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_QXTestWidget, nullptr, CLSCTX_ALL, IID_IQXTestWidget,
                             reinterpret_cast<void**>(&w3)),
            S_OK);
  w3->Release();

  // So does a server lock.
  w->Release();
  IClassFactory* f = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_QXTestWidget, CLSCTX_ALL, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&f)),
            S_OK);
  // The factory is released right after locking, which leaves the lock as the one thing that keeps
  // the module loaded.
  f->LockServer(TRUE);
  f->Release();
  CoFreeUnusedLibraries();
  ASSERT_EQ(CoCreateInstance(CLSID_QXTestWidget, nullptr, CLSCTX_ALL, IID_IQXTestWidget,
                             reinterpret_cast<void**>(&w3)),
            S_OK);
  w3->Release();
  // Another factory pointer is fetched to undo the lock, which shows that it counts for the server
  // and not for the pointer that set it.
  ASSERT_EQ(CoGetClassObject(CLSID_QXTestWidget, CLSCTX_ALL, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&f)),
            S_OK);
  f->LockServer(FALSE);
  f->Release();

  // Nothing alive: the module goes, and with it the cached resolution, so
  // the registry is read again.
  CoFreeUnusedLibraries();
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_QXTestWidget, nullptr, CLSCTX_ALL, IID_IUnknown, &p),
            CO_E_DLLNOTFOUND);
  SetDefault(kServerKey, qx::text::Utf8ToUtf16(qx::test::ModulePath("QXComTest")));
  // Works at once because a failed load is not cached: the next call reads the corrected path.
  ASSERT_EQ(CoCreateInstance(CLSID_QXTestWidget, nullptr, CLSCTX_ALL, IID_IUnknown, &p), S_OK);
  static_cast<IUnknown*>(p)->Release();
}

// Thread 0 spends 30 of its 300 rounds on unloading and 270 on creating; the other five create in
// every round, which makes 1770 creations in all.
TEST_F(Activation, ConcurrentCreationAndUnloading) {
  // A widget kept alive for the whole test keeps the module loaded: an
  // unload racing with the epilogue of a server's last Release is the
  // host's problem on Windows too, and not what this test is about.
  IQXTestWidget* keeper = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_QXTestWidget, nullptr, CLSCTX_ALL, IID_IQXTestWidget,
                             reinterpret_cast<void**>(&keeper)),
            S_OK);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // t is captured by value, because the loop changes it while the threads run.
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        if (t == 0 && i % 10 == 0) {
          CoFreeUnusedLibraries();
          continue;
        }
        IQXTestWidget* w = nullptr;
        if (CoCreateInstance(CLSID_QXTestWidget, nullptr, CLSCTX_ALL, IID_IQXTestWidget,
                             reinterpret_cast<void**>(&w)) != S_OK) {
          ++failures;
          continue;
        }
        // Null until Concat fills it, and SysFreeString accepts null, so the cleanup below also
        // holds when the call fails.
        BSTR joined = nullptr;
        BSTR a = SysAllocString(u"x");
        if (w->Concat(a, a, &joined) != S_OK) ++failures;
        SysFreeString(a);
        SysFreeString(joined);
        w->Release();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // Released after the joins, so no thread can see the module without a live object.
  keeper->Release();
}

}  // namespace
