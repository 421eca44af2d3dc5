// A small host of QXIndex3.so, as the encyclopedia's interface uses it:
// registration, creation by class identifier and ProgID, the interfaces of
// one identity, persistence, and calls by name through IDispatch.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/qxindex3.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/com/bstr_util.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "tests/support/testsupport.h"

namespace {

using qx::com::ComPtr;
using qx::test::TempDir;

// Gives the registry text under a key without its format line, so expected texts can begin at the
// first bracketed key. A key that cannot be exported gives "(missing)", so a comparison fails with
// a readable difference instead of an empty string.
std::string Export(const std::string& key) {
  std::string text;
  if (!qx::registry::ExportText(key, &text)) return "(missing)";
  // The first line names the format; the keys follow a blank line.
  size_t start = text.find("\n\n");
  // The two newlines are skipped as well, so the result begins at the first key. Text with no
  // blank line is returned whole.
  return start == std::string::npos ? text : text.substr(start + 2);
}

// Replaces each occurrence from left to right. The search resumes behind the inserted text, so a
// replacement that contains the pattern is not expanded again: "a" by "aa" turns "ba" into "baa"
// and stops. The pattern must not be empty, since an empty one matches at each position.
std::string Replace(std::string s, const std::string& what, const std::string& by) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + by.size()))
    s.replace(at, what.size(), by);
  return s;
}

// The keys of both classes' registration scripts, with %MODULE% for the
// module's full path.
const char kClassKeys[] = R"([HKEY_CLASSES_ROOT\CLSID]

[HKEY_CLASSES_ROOT\CLSID\{6C879914-3B7F-11D4-9660-0060085DA2BC}]
@="QXIndexManager3 Class"

[HKEY_CLASSES_ROOT\CLSID\{6C879914-3B7F-11D4-9660-0060085DA2BC}\InprocServer32]
@="%MODULE%"
"ThreadingModel"="Both"

[HKEY_CLASSES_ROOT\CLSID\{6C879914-3B7F-11D4-9660-0060085DA2BC}\ProgID]
@="QXIndex3.QXIndexManager3.1"

[HKEY_CLASSES_ROOT\CLSID\{6C879914-3B7F-11D4-9660-0060085DA2BC}\Programmable]

[HKEY_CLASSES_ROOT\CLSID\{6C879914-3B7F-11D4-9660-0060085DA2BC}\TypeLib]
@="{6C879904-3B7F-11D4-9660-0060085DA2BC}"

[HKEY_CLASSES_ROOT\CLSID\{6C879914-3B7F-11D4-9660-0060085DA2BC}\VersionIndependentProgID]
@="QXIndex3.QXIndexManager3"

[HKEY_CLASSES_ROOT\CLSID\{6C879916-3B7F-11D4-9660-0060085DA2BC}]
@="QXResult3 Class"

[HKEY_CLASSES_ROOT\CLSID\{6C879916-3B7F-11D4-9660-0060085DA2BC}\InprocServer32]
@="%MODULE%"
"ThreadingModel"="Both"

[HKEY_CLASSES_ROOT\CLSID\{6C879916-3B7F-11D4-9660-0060085DA2BC}\ProgID]
@="QXIndex3.QXResult3.1"

[HKEY_CLASSES_ROOT\CLSID\{6C879916-3B7F-11D4-9660-0060085DA2BC}\Programmable]

[HKEY_CLASSES_ROOT\CLSID\{6C879916-3B7F-11D4-9660-0060085DA2BC}\TypeLib]
@="{6C879904-3B7F-11D4-9660-0060085DA2BC}"

[HKEY_CLASSES_ROOT\CLSID\{6C879916-3B7F-11D4-9660-0060085DA2BC}\VersionIndependentProgID]
@="QXIndex3.QXResult3"

)";

// The keys of the ProgID without version. They hold no path, so they are compared as they stand;
// CurVer leads to the ProgID with version, which is a separate key beside this one.
const char kProgIdKeys[] = R"([HKEY_CLASSES_ROOT\QXIndex3.QXIndexManager3]
@="QXIndexManager3 Class"

[HKEY_CLASSES_ROOT\QXIndex3.QXIndexManager3\CLSID]
@="{6C879914-3B7F-11D4-9660-0060085DA2BC}"

[HKEY_CLASSES_ROOT\QXIndex3.QXIndexManager3\CurVer]
@="QXIndex3.QXIndexManager3.1"

)";

// Starts below the TypeLib key itself, so the comparison puts that key's header in front. %MODULE%
// is the module's full path and %DIR% its folder with the closing slash.
const char kTypeLibKeys[] = R"([HKEY_CLASSES_ROOT\TypeLib\{6C879904-3B7F-11D4-9660-0060085DA2BC}]

[HKEY_CLASSES_ROOT\TypeLib\{6C879904-3B7F-11D4-9660-0060085DA2BC}\1.0]
@="QXIndex3 1.0 Type Library"

[HKEY_CLASSES_ROOT\TypeLib\{6C879904-3B7F-11D4-9660-0060085DA2BC}\1.0\0]

[HKEY_CLASSES_ROOT\TypeLib\{6C879904-3B7F-11D4-9660-0060085DA2BC}\1.0\0\win32]
@="%MODULE%"

[HKEY_CLASSES_ROOT\TypeLib\{6C879904-3B7F-11D4-9660-0060085DA2BC}\1.0\FLAGS]
@="0"

[HKEY_CLASSES_ROOT\TypeLib\{6C879904-3B7F-11D4-9660-0060085DA2BC}\1.0\HELPDIR]
@="%DIR%"

)";

// The keys of one interface. The text is filled in and appended once per interface, so it ends
// with the blank line that separates it from the next.
const char kInterfaceKey[] = R"([HKEY_CLASSES_ROOT\Interface\%IID%]
@="%NAME%"

[HKEY_CLASSES_ROOT\Interface\%IID%\ProxyStubClsid]
@="{00020424-0000-0000-C000-000000000046}"

[HKEY_CLASSES_ROOT\Interface\%IID%\ProxyStubClsid32]
@="{00020424-0000-0000-C000-000000000046}"

[HKEY_CLASSES_ROOT\Interface\%IID%\TypeLib]
@="{6C879904-3B7F-11D4-9660-0060085DA2BC}"
"Version"="1.0"

)";

// The path is made absolute and symbolic links are resolved, because the expected texts must match
// the registered path letter for letter. canonical throws if the module does not exist.
std::string ModuleFullPath() {
  return std::filesystem::canonical(qx::test::ModulePath("QXIndex3")).string();
}

TEST(Registration, WritesTheScriptsAndTheTypeLibraryAndRemovesThem) {
  TempDir dir;
  qx::test::UseFreshRegistry(dir);
  const std::string module = ModuleFullPath();
  // The slash is kept: "/a/b/m.so" gives "/a/b/", the form in which HELPDIR is expected.
  const std::string folder = module.substr(0, module.rfind('/') + 1);

  ASSERT_EQ(qx::test::RegisterModule("QXIndex3"), S_OK);
  // The whole CLSID branch is compared, not just the two classes, so a key too many fails as
  // surely as a missing one.
  EXPECT_EQ(Export("HKEY_CLASSES_ROOT\\CLSID"), Replace(kClassKeys, "%MODULE%", module));
  EXPECT_EQ(Export("HKEY_CLASSES_ROOT\\QXIndex3.QXIndexManager3"), kProgIdKeys);
  EXPECT_EQ(Export("HKEY_CLASSES_ROOT\\QXIndex3.QXResult3.1"),
            "[HKEY_CLASSES_ROOT\\QXIndex3.QXResult3.1]\n@=\"QXResult3 Class\"\n\n"
            "[HKEY_CLASSES_ROOT\\QXIndex3.QXResult3.1\\CLSID]\n"
            "@=\"{6C879916-3B7F-11D4-9660-0060085DA2BC}\"\n\n");
  EXPECT_EQ(Export("HKEY_CLASSES_ROOT\\TypeLib"),
            "[HKEY_CLASSES_ROOT\\TypeLib]\n\n" +
                Replace(Replace(kTypeLibKeys, "%MODULE%", module), "%DIR%", folder));
  // Every dual interface, sorted by identifier as the export lists them.
  const char* const interfaces[][2] = {
      {"{33DCED79-5436-4092-A828-B8E093C4FCB0}", "IQXIndexManager5"},
      {"{57145200-B8E2-11D5-94C8-0060087303DF}", "IQXIndexManager4"},
      {"{6C879913-3B7F-11D4-9660-0060085DA2BC}", "IQXIndexManager3"},
      {"{6C879915-3B7F-11D4-9660-0060085DA2BC}", "IQXResult3"},
  };
  // The blocks are joined in the order of the table above, so a new interface must be put in at
  // its sorted place, not at the end.
  std::string expected = "[HKEY_CLASSES_ROOT\\Interface]\n\n";
  for (const auto& itf : interfaces)
    expected += Replace(Replace(kInterfaceKey, "%IID%", itf[0]), "%NAME%", itf[1]);
  EXPECT_EQ(Export("HKEY_CLASSES_ROOT\\Interface"), expected);

  // Registering again changes nothing.
  const std::string once = Export("");
  ASSERT_EQ(qx::test::RegisterModule("QXIndex3"), S_OK);
  EXPECT_EQ(Export(""), once);

  // Unregistration leaves the key CLSID only.
  ASSERT_EQ(qx::test::UnregisterModule("QXIndex3"), S_OK);
  // The three container keys CLSID, Interface and TypeLib stay behind empty. What was below them
  // is gone, and so are the ProgID keys that stood directly under HKEY_CLASSES_ROOT.
  EXPECT_EQ(
      Export("HKEY_CLASSES_ROOT"),
      "[HKEY_CLASSES_ROOT]\n\n[HKEY_CLASSES_ROOT\\CLSID]\n\n[HKEY_CLASSES_ROOT\\Interface]\n\n"
      "[HKEY_CLASSES_ROOT\\TypeLib]\n\n");
}

// Entry points of the module as loaded by the process.
template <class Fn>
Fn Entry(const char* name) {
  // Opening a library that is already loaded gives the same instance with its reference count
  // raised, so these entry points see the same object and lock counts as objects made through
  // CoCreateInstance. The handle is not closed, which keeps the returned function pointers valid.
  void* handle = dlopen(qx::test::ModulePath("QXIndex3").c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle ? reinterpret_cast<Fn>(dlsym(handle, name)) : nullptr;
}

// Gives each test its own registry with both modules registered and one manager already created. A
// test that counts living objects must therefore reckon with manager_ or release it first.
class Host : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters: the fresh registry must be in place before the modules write to it, and
    // the class must be registered before CoCreateInstance can find it. A failed ASSERT here keeps
    // the test body from running.
    qx::test::UseFreshRegistry(dir_);
    ASSERT_EQ(qx::test::RegisterModule("QXZipUnzip"), S_OK);
    ASSERT_EQ(qx::test::RegisterModule("QXIndex3"), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_QXIndexManager3, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IQXIndexManager5, manager_.PutVoid()),
              S_OK);
  }
  void TearDown() override { manager_ = nullptr; }

  // Settings under HKLM\SOFTWARE\HostTest with folders inside dir_.
  void WriteSettings() {
    // An ASSERT that fails in this helper leaves only the helper; the calling test goes on.
    qx::registry::COXRegistry root, shared;
    ASSERT_TRUE(root.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\HostTest", KEY_ALL_ACCESS, true));
    for (const char* name : {"INDEX_PATH", "LIVR_INDEX_PATH", "DATA_PATH"}) {
      // The stored folder names end with a slash, and the folders are created before their names
      // are written.
      std::string folder = dir_.File(name) + "/";
      std::filesystem::create_directories(folder);
      ASSERT_TRUE(root.SetValue(name, folder));
    }
    ASSERT_TRUE(root.SetValue("LANGUAGE", std::string("FRANCAIS")));
    ASSERT_TRUE(root.SetValue("PROXIMITE_FT", static_cast<DWORD>(5)));
    ASSERT_TRUE(shared.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Dorvale\\shared", KEY_ALL_ACCESS, true));
    ASSERT_TRUE(shared.SetValue("GUI_PATH", dir_.path() + "/"));
  }

  // Declared before manager_, so it is destroyed after it: the folder outlives the manager even if
  // TearDown did not release it.
  TempDir dir_;
  ComPtr<IQXIndexManager5> manager_;
};

TEST_F(Host, OneIdentityAnswersTheManagerInterfacesWithOnePointer) {
  for (const IID* iid :
       {&IID_IQXIndexManager3, &IID_IQXIndexManager4, &IID_IQXIndexManager5, &IID_IDispatch}) {
    // One pointer type can receive all four interfaces because each derives from IUnknown; that is
    // enough to release them.
    ComPtr<IUnknown> got;
    ASSERT_EQ(manager_->QueryInterface(*iid, got.PutVoid()), S_OK);
    // Compared as plain addresses, so that no conversion between interface types can shift one of
    // the two.
    EXPECT_EQ(static_cast<void*>(got.Get()), static_cast<void*>(manager_.Get()));
  }
  ComPtr<IUnknown> unknown;
  ComPtr<IPersistFile> file;
  ComPtr<IPersistStorage> storage;
  ASSERT_EQ(manager_->QueryInterface(IID_IUnknown, unknown.PutVoid()), S_OK);
  ASSERT_EQ(manager_->QueryInterface(IID_IPersistFile, file.PutVoid()), S_OK);
  ASSERT_EQ(manager_->QueryInterface(IID_IPersistStorage, storage.PutVoid()), S_OK);
  // Every interface leads back to the same IUnknown.
  ComPtr<IUnknown> again;
  // Asked through the storage interface on purpose: COM defines identity by the IUnknown pointer,
  // while other interfaces of one object may have other addresses.
  ASSERT_EQ(storage->QueryInterface(IID_IUnknown, again.PutVoid()), S_OK);
  EXPECT_EQ(again.Get(), unknown.Get());

  // Starts non-null, so a null afterwards can only have been written by the refused call.
  void* p = reinterpret_cast<void*>(1);
  // IPersist is refused although both persistence interfaces derive from it; a host has to ask for
  // one of those two by its own identifier.
  EXPECT_EQ(manager_->QueryInterface(IID_IPersist, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(manager_->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);

  CLSID clsid{};
  EXPECT_EQ(file->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_QXIndexManager3);
  // Cleared so that the second answer cannot be the one left over from the file interface.
  clsid = GUID_NULL;
  EXPECT_EQ(storage->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_QXIndexManager3);
  // Persistence that the manager does not offer.
  EXPECT_EQ(file->IsDirty(), E_NOTIMPL);
  EXPECT_EQ(file->Save(u"x", TRUE), E_NOTIMPL);
  EXPECT_EQ(file->SaveCompleted(u"x"), E_NOTIMPL);
  EXPECT_EQ(storage->IsDirty(), E_NOTIMPL);
  EXPECT_EQ(storage->InitNew(nullptr), E_NOTIMPL);
  EXPECT_EQ(storage->Save(nullptr, TRUE), E_NOTIMPL);
  EXPECT_EQ(storage->SaveCompleted(nullptr), E_NOTIMPL);
  EXPECT_EQ(storage->HandsOffStorage(), E_NOTIMPL);
  // Unlike its neighbours, Load from a storage reports success, even for a null storage.
  EXPECT_EQ(storage->Load(static_cast<IStorage*>(nullptr)), S_OK);
}

TEST_F(Host, CreatesByProgIdAndRefusesBadClassRequests) {
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromProgID(u"QXIndex3.QXIndexManager3", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_QXIndexManager3);
  // clsid still holds the manager's identifier here, so the comparison shows that the versioned
  // name really was looked up.
  ASSERT_EQ(CLSIDFromProgID(u"QXIndex3.QXResult3.1", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_QXResult3);

  // Calls the module's entry point directly, without the registry lookup that CoCreateInstance
  // makes.
  auto getClassObject = Entry<HRESULT (*)(REFCLSID, REFIID, void**)>("DllGetClassObject");
  ASSERT_NE(getClassObject, nullptr);
  // The class and interface are valid, so the null out pointer alone is what is refused.
  EXPECT_EQ(getClassObject(CLSID_QXIndexManager3, IID_IClassFactory, nullptr), E_POINTER);
  void* p = reinterpret_cast<void*>(1);
  // An interface identifier is no class of the module.
  EXPECT_EQ(getClassObject(IID_IQXResult3, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);

  // The factory is made once and kept.
  ComPtr<IClassFactory> first;
  ComPtr<IUnknown> second;
  ASSERT_EQ(getClassObject(CLSID_QXIndexManager3, IID_IClassFactory, first.PutVoid()), S_OK);
  ASSERT_EQ(getClassObject(CLSID_QXIndexManager3, IID_IUnknown, second.PutVoid()), S_OK);
  // Two requests for different interfaces give one address, which shows that the second did not
  // make a new factory.
  EXPECT_EQ(static_cast<IUnknown*>(first.Get()), second.Get());
  second = nullptr;

  // Aggregation: only IUnknown may be asked for with an outer unknown.
  EXPECT_EQ(first->CreateInstance(manager_.Get(), IID_IQXIndexManager5, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
}

// An outer object that counts the calls the inner one delegates to it.
class Outer final : public IUnknown {
 public:
  // Answers IUnknown with itself, which makes the outer object the identity of the pair, and
  // passes other identifiers on to the inner object. Each query is counted, passed on or not.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    ++queries;
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Only counts and deletes nothing, since the object lives on the stack of its test.
  ULONG Release() override { return --refs; }
  // The inner object's own IUnknown, null until creation has returned. It carries one reference,
  // which the test releases by hand.
  IUnknown* inner = nullptr;
  int queries = 0;
  // Starts at 1 for the test itself, so a balanced run ends at 1, not 0.
  ULONG refs = 1;
};

TEST_F(Host, AnAggregatedManagerDelegatesToItsOuterObject) {
  Outer outer;
  // With an outer object only IUnknown may be requested. The pointer that comes back is the inner
  // object's own IUnknown, which does not delegate; the outer object needs it to reach the inner
  // interfaces.
  ASSERT_EQ(CoCreateInstance(CLSID_QXIndexManager3, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&outer.inner)),
            S_OK);
  IQXIndexManager5* m = nullptr;
  // Asked of the inner object directly, so outer.queries stays 0, yet the reference is counted on
  // the outer object: refs goes from 1 to 2.
  ASSERT_EQ(outer.inner->QueryInterface(IID_IQXIndexManager5, reinterpret_cast<void**>(&m)), S_OK);
  EXPECT_EQ(outer.refs, 2u);  // the interface's reference belongs to the outer object
  IUnknown* fromInterface = nullptr;
  // This call goes through a delegating interface: it lands in Outer::QueryInterface, raises
  // queries to 1 and refs to 3.
  ASSERT_EQ(m->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&fromInterface)), S_OK);
  EXPECT_EQ(fromInterface, &outer);
  EXPECT_EQ(outer.queries, 1);
  // The two releases take refs from 3 to 2 and then to 1; the manager interface releases through
  // the outer object too.
  fromInterface->Release();
  m->Release();
  EXPECT_EQ(outer.refs, 1u);
  // The inner IUnknown keeps its own count, and this was its last reference. It goes last because
  // the interface m belongs to the same inner object.
  EXPECT_EQ(outer.inner->Release(), 0u);
}

TEST_F(Host, TheModuleStaysWhileAnObjectOrALockLives) {
  auto canUnload = Entry<HRESULT (*)()>("DllCanUnloadNow");
  ASSERT_NE(canUnload, nullptr);
  EXPECT_EQ(canUnload(), S_FALSE);  // the fixture's manager
  manager_ = nullptr;
  // Holds only if no other object of the module is alive in the process, so a test that leaks one
  // would make this fail as well.
  EXPECT_EQ(canUnload(), S_OK);

  ComPtr<IQXResult3> list;
  ASSERT_EQ(CoCreateInstance(CLSID_QXResult3, nullptr, CLSCTX_INPROC_SERVER, IID_IQXResult3,
                             list.PutVoid()),
            S_OK);
  EXPECT_EQ(canUnload(), S_FALSE);
  list = nullptr;
  EXPECT_EQ(canUnload(), S_OK);

  auto getClassObject = Entry<HRESULT (*)(REFCLSID, REFIID, void**)>("DllGetClassObject");
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject(CLSID_QXResult3, IID_IClassFactory, factory.PutVoid()), S_OK);
  // The lock must outlast the factory pointer: after the release below, it alone keeps the module
  // loaded.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory = nullptr;
  EXPECT_EQ(canUnload(), S_FALSE);
  // A newly fetched pointer can undo the lock, so the lock is not tied to the pointer that set it.
  // The final S_OK also shows that the kept factory does not itself hold the module.
  ASSERT_EQ(getClassObject(CLSID_QXResult3, IID_IClassFactory, factory.PutVoid()), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory = nullptr;
  EXPECT_EQ(canUnload(), S_OK);
}

// Returns the current file name as a string that needs no freeing. "(none)" stands for a failed
// call or a null name and is distinct from an empty name, which comes back as "".
std::u16string CurFile(IPersistFile* file) {
  LPOLESTR name = nullptr;
  if (file->GetCurFile(&name) != S_OK || !name) return u"(none)";
  std::u16string s = name;
  // The name is allocated for the caller, who must free it with the task allocator, after the copy
  // above.
  CoTaskMemFree(name);
  return s;
}

TEST_F(Host, LoadKeepsTheUpperCasedNameAndRunsOnce) {
  WriteSettings();
  BSTR root = qx::com::AnsiToBstr("SOFTWARE\\HostTest");
  EXPECT_EQ(manager_->put_RegistryRoot(root), S_OK);
  // Freed before the property is read back, so the answer below must come from the manager's own
  // copy.
  SysFreeString(root);
  BSTR back = nullptr;
  EXPECT_EQ(manager_->get_RegistryRoot(&back), S_OK);
  EXPECT_EQ(qx::com::BstrToAnsi(back), "SOFTWARE\\HostTest");
  SysFreeString(back);

  ComPtr<IPersistFile> file;
  ASSERT_EQ(manager_->QueryInterface(IID_IPersistFile, file.PutVoid()), S_OK);
  // Before any load the call succeeds with an empty name rather than failing.
  EXPECT_EQ(CurFile(file.Get()), u"");
  // No catalogue in the data folder: the load fails, but the name is kept.
  EXPECT_EQ(file->Load(u"Index.cat", 0), S_FALSE);
  EXPECT_EQ(CurFile(file.Get()), u"INDEX.CAT");
  LONG status = 0;
  EXPECT_EQ(manager_->GetStatus(&status), S_OK);
  EXPECT_EQ(status, -1);
  // The second load changes nothing: the first name stays even though its load failed.
  EXPECT_EQ(file->Load(u"Other.cat", 0), S_FALSE);
  EXPECT_EQ(CurFile(file.Get()), u"INDEX.CAT");
}

TEST_F(Host, ListsAnswerOutOfRangeWithNullAndSFalse) {
  // Starts at 7 so that the expected 0 must have been written by the call.
  LONG n = 7;
  EXPECT_EQ(manager_->GetNbBase(&n), S_OK);
  EXPECT_EQ(n, 0);
  // -1 lies below the range, and 0 is the first position past the end of an empty list.
  for (LONG i : {-1, 0}) {
    // The address of n serves only as a non-null marker. It is no real string and must not be read
    // or freed; the call has to overwrite it with null.
    BSTR s = reinterpret_cast<BSTR>(&n);
    EXPECT_EQ(manager_->GetBase(i, &s), S_FALSE);
    EXPECT_EQ(s, nullptr);
    s = reinterpret_cast<BSTR>(&n);
    EXPECT_EQ(manager_->GetIndex(i, &s), S_FALSE);
    EXPECT_EQ(s, nullptr);
  }
  BSTR name = qx::com::AnsiToBstr("ATLAS");
  // An unknown name is reported twice, by S_FALSE and by the identifier -1.
  EXPECT_EQ(manager_->GetIDBase(name, &n), S_FALSE);
  EXPECT_EQ(n, -1);
  SysFreeString(name);
}

// ---- dispatch ------------------------------------------------------------------

DISPID IdOf(IDispatch* d, const char16_t* name, HRESULT* hr = nullptr) {
  // Copied because GetIDsOfNames takes pointers to writable text.
  std::u16string n = name;
  LPOLESTR names[1] = {n.data()};
  // An arbitrary start value, which would show up in a comparison if the call wrote nothing. The
  // identifier is returned even on failure, so callers can check for DISPID_UNKNOWN.
  DISPID id = 12345;
  HRESULT r = d->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
  if (hr) *hr = r;
  return id;
}

TEST_F(Host, NamesResolveToTheirDispatchIdentifiersIgnoringCase) {
  struct Case {
    const char16_t* name;
    DISPID id;
  } cases[] = {
      {u"Search", 1},           {u"SetJaugeRecherche", 30}, {u"GetIDBase", 32},
      {u"getidbase", 32},       {u"REGISTRYROOT", 24},      {u"GetNbKeywordToSearch", 25},
      {u"LoadDataStream", 100}, {u"RechercheName", 101},    {u"SearchDefGraphie", 118},
  };
  for (const Case& c : cases) {
    HRESULT hr = E_FAIL;
    EXPECT_EQ(IdOf(manager_.Get(), c.name, &hr), c.id) << qx::text::Utf16ToUtf8(c.name);
    EXPECT_EQ(hr, S_OK);
  }
  HRESULT hr = S_OK;
  EXPECT_EQ(IdOf(manager_.Get(), u"NoSuchMethod", &hr), DISPID_UNKNOWN);
  EXPECT_EQ(hr, DISP_E_UNKNOWNNAME);

  // A member and its parameters.
  std::u16string member = u"GetIDBase", param = u"plbase";
  // The first name is the member, the following ones its parameters. A parameter's identifier is
  // its position counted from 0, so plbase, the second parameter of GetIDBase, gives 1.
  LPOLESTR names[2] = {member.data(), param.data()};
  DISPID ids[2] = {0, 0};
  EXPECT_EQ(manager_->GetIDsOfNames(GUID_NULL, names, 2, 0, ids), S_OK);
  EXPECT_EQ(ids[0], 32);
  EXPECT_EQ(ids[1], 1);

  UINT count = 0;
  EXPECT_EQ(manager_->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
}

// The caller owns the text and must free it with VariantClear.
VARIANT Bstr(const char* text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = qx::com::AnsiToBstr(text);
  return v;
}

TEST_F(Host, InvokeConvertsArgumentsAndReportsBadCalls) {
  // Property put then get of RegistryRoot.
  VARIANT value = Bstr("SOFTWARE\\ByName");
  // Automation passes the new value of a property as an argument named DISPID_PROPERTYPUT, hence
  // one argument and one named argument in the structure below.
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS putParams{&value, &put, 1, 1};
  EXPECT_EQ(manager_->Invoke(24, GUID_NULL, 0, DISPATCH_PROPERTYPUT, &putParams, nullptr, nullptr,
                             nullptr),
            S_OK);
  VariantClear(&value);
  VARIANT result;
  VariantInit(&result);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(
      manager_->Invoke(24, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
      S_OK);
  // Must stop the test on failure, since bstrVal may be read only if the variant holds a BSTR.
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(qx::com::BstrToAnsi(result.bstrVal), "SOFTWARE\\ByName");
  VariantClear(&result);

  // A number given as text is converted to the declared long; out values
  // come back through the caller's references.
  LONG n = 99;
  BSTR out = reinterpret_cast<BSTR>(&n);
  VARIANT args[2];  // last argument first
  VariantInit(&args[0]);
  args[0].vt = VT_BYREF | VT_BSTR;
  args[0].pbstrVal = &out;
  args[1] = Bstr("-1");
  DISPPARAMS getIndex{args, nullptr, 2, 0};
  // Invoke hands back the method's own S_FALSE: "-1" has become the index -1, which is out of
  // range, so the out text is set to null.
  EXPECT_EQ(
      manager_->Invoke(4, GUID_NULL, 0, DISPATCH_METHOD, &getIndex, nullptr, nullptr, nullptr),
      S_FALSE);
  EXPECT_EQ(out, nullptr);
  // Only the text argument owns memory; args[0] merely points at the local variable out.
  VariantClear(&args[1]);

  // Wrong count, wrong type, unknown member, named arguments on a method.
  UINT argErr = 77;
  // One text argument serves several refusals: member 32 takes two parameters, so the count is
  // wrong, while member 30 takes one and fails because "oui" is no number.
  VARIANT word = Bstr("oui");
  DISPPARAMS one{&word, nullptr, 1, 0};
  EXPECT_EQ(manager_->Invoke(32, GUID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr, &argErr),
            DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(manager_->Invoke(30, GUID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  // The index into the argument array of the argument that did not convert; 77 before the calls
  // shows that it was written.
  EXPECT_EQ(argErr, 0u);
  EXPECT_EQ(manager_->Invoke(31, GUID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  // The same text would also fail conversion, so DISP_E_NONAMEDARGS shows that named arguments are
  // refused before any value is converted.
  DISPID named = 0;
  DISPPARAMS withName{&word, &named, 1, 1};
  EXPECT_EQ(
      manager_->Invoke(30, GUID_NULL, 0, DISPATCH_METHOD, &withName, nullptr, nullptr, nullptr),
      DISP_E_NONAMEDARGS);
  VariantClear(&word);
  // An out parameter given by value.
  VARIANT byValue;
  VariantInit(&byValue);
  // Without VT_BYREF there is no place of the caller's to write to, so the call is refused
  // although the count is right.
  byValue.vt = VT_I4;
  DISPPARAMS badOut{&byValue, nullptr, 1, 0};
  EXPECT_EQ(manager_->Invoke(5, GUID_NULL, 0, DISPATCH_METHOD, &badOut, nullptr, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
}

TEST_F(Host, ResultListsAreCalledByNameToo) {
  ComPtr<IDispatch> list;
  ASSERT_EQ(CoCreateInstance(CLSID_QXResult3, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             list.PutVoid()),
            S_OK);
  EXPECT_EQ(IdOf(list.Get(), u"addelt"), 0x60020001);
  EXPECT_EQ(IdOf(list.Get(), u"SORTEDExcludeDoublonContent"), 14);
  // One element is a single text of six columns separated by bars.
  VARIANT element = Bstr("Paris|1|2|3|4|5");
  DISPPARAMS add{&element, nullptr, 1, 0};
  EXPECT_EQ(
      list->Invoke(0x60020001, GUID_NULL, 0, DISPATCH_METHOD, &add, nullptr, nullptr, nullptr),
      S_OK);
  VariantClear(&element);
  VARIANT count;
  VariantInit(&count);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(
      list->Invoke(0x60020000, GUID_NULL, 0, DISPATCH_METHOD, &none, &count, nullptr, nullptr),
      S_OK);
  // The count comes back through the result variant and not through an argument, so none is
  // passed. A VT_I4 holds no memory and needs no clearing.
  EXPECT_EQ(count.vt, VT_I4);
  EXPECT_EQ(count.lVal, 1);
}

}  // namespace
