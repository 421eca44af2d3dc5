// The QXZipUnzip module as hosts use it: registered in a registry of the
// test's own, created through CoCreateInstance, its blocks and its file
// contract; its entry points called directly for the error cases.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/memory.h>
#include <qx/qxzipunzip.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "tests/support/testsupport.h"
#include "zip/zipcodec.h"

namespace {

using qx::com::ComPtr;
using qx::test::TempDir;

// One registry and one registration for the whole executable.
class ZipModuleEnvironment : public ::testing::Environment {
 public:
  // The order matters: registration writes into the registry chosen just before it, and that
  // registry depends on the folder, which dir_ keeps until the last test has ended.
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    qx::test::UseFreshRegistry(*dir_);
    ASSERT_EQ(qx::test::RegisterModule("QXZipUnzip"), S_OK);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  void TearDown() override {
    CoUninitialize();
    dir_.reset();
  }

 private:
  std::unique_ptr<TempDir> dir_;
};
// Runs during static initialization, so the environment is known before the tests start. The
// framework owns the object and deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new ZipModuleEnvironment);

// An IQXZipUnzip released at scope end.
struct Zip {
  // A constructor cannot return the result, so it is kept in hr for the test to assert.
  Zip() {
    hr = CoCreateInstance(CLSID_QXZipUnzip, nullptr, CLSCTX_INPROC_SERVER, IID_IQXZipUnzip,
                          p.PutVoid());
  }
  // Gives a null pointer when creation failed, so hr must be checked before the first call through
  // it.
  IQXZipUnzip* operator->() const { return p.Get(); }
  HRESULT hr;
  ComPtr<IQXZipUnzip> p;
};

// A global block holding `bytes`, freed at scope end unless released.
struct Block {
  // An empty string still asks for a block, of zero bytes, so that empty input reaches the module
  // as a real handle and not as null.
  explicit Block(const std::string& bytes) {
    h = GlobalAlloc(GMEM_FIXED, bytes.size());
    if (h && !bytes.empty()) std::memcpy(h, bytes.data(), bytes.size());
  }
  // The default makes an empty holder whose h can be passed as an out parameter; whatever the call
  // stores there is then freed by the destructor.
  explicit Block(HGLOBAL taken = nullptr) : h(taken) {}
  ~Block() {
    if (h) GlobalFree(h);
  }
  // A copy would free the same handle a second time.
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  // Reads the handle as an address, which holds for fixed blocks only; n must not exceed the
  // block's size.
  std::string bytes(size_t n) const { return std::string(static_cast<const char*>(h), n); }
  HGLOBAL h = nullptr;
};

// The fixed seed gives the same text on each run, and a shorter text is the beginning of a longer
// one. The final cut counts bytes, so it may split a word or a UTF-8 character.
std::string Text(size_t n) {
  std::string s;
  std::mt19937 rng(3);
  static const char* words[] = {"abbaye ", "Bourgogne ", "cathédrale ", "1515 ", "Marignan "};
  while (s.size() < n) s += words[rng() % 5];
  s.resize(n);
  return s;
}

// Level 1 is the level whose output the tests expect from CompressBlock and from CompressFile(1),
// byte for byte.
std::string ZipOf(const std::string& data) {
  std::vector<uint8_t> zip;
  EXPECT_EQ(qx::zip::Compress(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
                              1, &zip),
            qx::zip::Status::kOk);
  return std::string(zip.begin(), zip.end());
}

// Returns a marker text instead of failing, so a comparison shows whether the key or the value was
// absent. A null name reads the key's default value.
std::u16string ReadString(HKEY root, const std::u16string& path, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<no key>";
  char16_t buf[1024] = {};
  // Offers 2046 of the 2048 bytes, so the last character stays zero and the result ends even if
  // the stored string has no terminator.
  DWORD type = 0, cb = sizeof buf - 2;
  LSTATUS st = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
  RegCloseKey(key);
  if (st != ERROR_SUCCESS || type != REG_SZ) return u"<no value>";
  return buf;
}

// The module's own entry points, for what CoCreateInstance never passes.
struct Entry {
  // Leaves the pointers null when loading or lookup fails; tests assert those they need before
  // calling them.
  Entry() {
    handle = dlopen(qx::test::ModulePath("QXZipUnzip").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) {
      get = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle, "DllGetClassObject"));
      canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(handle, "DllCanUnloadNow"));
    }
  }
  ~Entry() {
    if (handle) dlclose(handle);
  }
  void* handle = nullptr;
  LPFNGETCLASSOBJECT get = nullptr;
  LPFNCANUNLOADNOW canUnload = nullptr;
};

// ---- Registration and class objects ---------------------------------------------

TEST(ZipModuleRegistration, WritesClassAndProgIdKeys) {
  const std::u16string clsid = u"CLSID\\{9FA65AFD-73FF-11D2-8A0B-00A0C9A0F9F2}";
  char real[PATH_MAX];
  // The module registers its resolved path, so the expected one has its symbolic links resolved
  // too.
  ASSERT_TRUE(realpath(qx::test::ModulePath("QXZipUnzip").c_str(), real));
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, clsid, nullptr), u"QXZipUnzip Class");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, clsid + u"\\InprocServer32", nullptr),
            qx::text::Utf8ToUtf16(real));
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, clsid + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, clsid + u"\\ProgID", nullptr),
            u"QXZipUnzip.QXZipUnzip.1");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"QXZipUnzip.QXZipUnzip\\CurVer", nullptr),
            u"QXZipUnzip.QXZipUnzip.1");
  // The versioned name and the version-independent one must both lead to the same class.
  for (const char16_t* progId : {u"QXZipUnzip.QXZipUnzip.1", u"QXZipUnzip.QXZipUnzip"}) {
    CLSID got = GUID_NULL;
    EXPECT_EQ(CLSIDFromProgID(progId, &got), S_OK);
    EXPECT_TRUE(got == CLSID_QXZipUnzip);
  }
}

TEST(ZipModuleRegistration, UnregisterRemovesKeysAndRegisterRestores) {
  ASSERT_EQ(qx::test::UnregisterModule("QXZipUnzip"), S_OK);
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"QXZipUnzip.QXZipUnzip.1\\CLSID", nullptr), u"<no key>");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, u"QXZipUnzip.QXZipUnzip\\CLSID", nullptr), u"<no key>");
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{9FA65AFD-73FF-11D2-8A0B-00A0C9A0F9F2}", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  // Unregistering must take away the class's own subkey and leave the parent, which other classes
  // share.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &key), ERROR_SUCCESS)
      << "HKCR\\CLSID stays";
  RegCloseKey(key);
  EXPECT_EQ(qx::test::UnregisterModule("QXZipUnzip"), S_OK) << "twice is harmless";
  // The registration serves the whole executable, so it has to be restored for the tests that run
  // after this one.
  ASSERT_EQ(qx::test::RegisterModule("QXZipUnzip"), S_OK);
  Zip zip;
  EXPECT_EQ(zip.hr, S_OK);
}

TEST(ZipModuleClassObject, EntryPointErrors) {
  Entry e;
  ASSERT_TRUE(e.get && e.canUnload);
  EXPECT_EQ(e.get(CLSID_QXZipUnzip, IID_IClassFactory, nullptr), E_POINTER);
  // A non-null start value proves that the failing call cleared the pointer.
  void* pv = reinterpret_cast<void*>(1);
  EXPECT_EQ(e.get(IID_IUnknown, IID_IClassFactory, &pv), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(pv, nullptr);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(e.get(CLSID_QXZipUnzip, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IUnknown* outer = factory;  // any non-null outer asks for aggregation
  EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &pv), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(pv, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &pv), E_NOINTERFACE);
  EXPECT_EQ(pv, nullptr);

  IUnknown* unk = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  IQXZipUnzip* zip = nullptr;
  ASSERT_EQ(unk->QueryInterface(IID_IQXZipUnzip, reinterpret_cast<void**>(&zip)), S_OK);
  EXPECT_EQ(unk->QueryInterface(IID_IDispatch, &pv), E_NOINTERFACE);
  // The two pointers are counted on one object: releasing zip leaves the reference of unk, and
  // releasing that one brings the count to 0.
  EXPECT_EQ(zip->Release(), 1u);
  EXPECT_EQ(unk->Release(), 0u);
  factory->Release();
}

TEST(ZipModuleClassObject, CanUnloadOnlyWithoutObjectsOrLocks) {
  Entry e;
  ASSERT_TRUE(e.canUnload);
  // The count covers the whole module, so this also requires that earlier tests have released all
  // they created.
  EXPECT_EQ(e.canUnload(), S_OK);
  {
    Zip zip;
    ASSERT_EQ(zip.hr, S_OK);
    // The object came through CoCreateInstance and not through this handle, yet it counts, because
    // loading the same library again shares its state.
    EXPECT_EQ(e.canUnload(), S_FALSE);
  }
  EXPECT_EQ(e.canUnload(), S_OK);

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(e.get(CLSID_QXZipUnzip, IID_IClassFactory, factory.PutVoid()), S_OK);
  factory->LockServer(TRUE);
  // With the factory released, the lock is the only thing left that can keep the module loaded.
  factory = nullptr;
  EXPECT_EQ(e.canUnload(), S_FALSE) << "a server lock keeps the module";
  // The lock belongs to the module and not to the factory that took it, so a new factory can undo
  // it.
  ASSERT_EQ(e.get(CLSID_QXZipUnzip, IID_IClassFactory, factory.PutVoid()), S_OK);
  factory->LockServer(FALSE);
  factory = nullptr;
  EXPECT_EQ(e.canUnload(), S_OK);
}

// ---- Blocks ------------------------------------------------------------------------

TEST(ZipModuleBlocks, CompressThenExpandBothWays) {
  Zip zip;
  ASSERT_EQ(zip.hr, S_OK);
  // The holders in the loop free their blocks at the end of each round, so the final count must
  // equal this one.
  const size_t heldBefore = qx::memory::BlocksHeld();
  for (const std::string& data : {std::string(), std::string("x"), Text(4096), Text(1 << 20)}) {
    SCOPED_TRACE(data.size());
    Block in(data);
    Block packed;
    DWORD packedSize = 0;
    ASSERT_EQ(zip->CompressBlock(in.h, static_cast<DWORD>(data.size()), &packed.h, &packedSize),
              S_OK);
    ASSERT_NE(packed.h, nullptr);
    EXPECT_EQ(GlobalSize(packed.h), packedSize) << "exact size, so ExpandBlock can take it whole";
    EXPECT_EQ(packed.bytes(packedSize), ZipOf(data)) << "the same bytes as the file contract";

    Block out;
    // Starts non-zero so that the empty member's size of 0 has to be written by the call.
    DWORD outSize = 12345;
    ASSERT_EQ(zip->Expand(packed.h, packedSize, &out.h, &outSize), S_OK);
    ASSERT_NE(out.h, nullptr) << "a zero-length member gives a valid empty block";
    EXPECT_EQ(outSize, data.size());
    EXPECT_EQ(GlobalSize(out.h), data.size());
    EXPECT_EQ(GlobalLock(out.h), out.h) << "a fixed block: the handle is the address";
    GlobalUnlock(out.h);
    EXPECT_TRUE(out.bytes(outSize) == data);

    Block whole;
    ASSERT_EQ(zip->ExpandBlock(packed.h, &whole.h), S_OK);
    ASSERT_EQ(GlobalSize(whole.h), data.size());
    EXPECT_TRUE(whole.bytes(data.size()) == data);
  }
  EXPECT_EQ(qx::memory::BlocksHeld(), heldBefore);
}

TEST(ZipModuleBlocks, FailuresLeaveNullAndZero) {
  Zip zip;
  ASSERT_EQ(zip.hr, S_OK);
  const std::string good = ZipOf(Text(3000));
  // The deflate stream starts at 30 + 8 = 38, so byte 60 lies 22 bytes into it. Both headers stay
  // intact and agree, and the damage shows only when the data is inflated or its CRC compared.
  std::string flipped = good;
  flipped[60] ^= 0x20;  // inside the deflate data
  // Only the first two bytes change, and the end record stays valid. The archive is refused
  // because the signature is tested before the end record is looked for.
  std::string lowercase = good;
  lowercase[0] = 'p';
  lowercase[1] = 'k';
  struct Case {
    const char* name;
    std::string bytes;
    HRESULT expect;
  };
  // The truncated half has lost its end record, so the reader turns to the local header, whose
  // compressed size then runs past the bytes that remain. The empty and non-PK inputs fail at the
  // first signature test.
  const Case cases[] = {
      {"empty", "", E_FAIL},
      {"not PK", "hello world", E_FAIL},
      {"lower-case pk", lowercase, E_FAIL},
      {"truncated", good.substr(0, good.size() / 2), E_FAIL},
      {"damaged data", flipped, E_FAIL},
  };
  const size_t heldBefore = qx::memory::BlocksHeld();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Block in(c.bytes);
    // The out values are set to junk before each call, so null and 0 afterwards are the method's
    // own work.
    HGLOBAL out = reinterpret_cast<HGLOBAL>(1);
    DWORD outSize = 7;
    EXPECT_EQ(zip->Expand(in.h, static_cast<DWORD>(c.bytes.size()), &out, &outSize), c.expect);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outSize, 0u);
    out = reinterpret_cast<HGLOBAL>(1);
    EXPECT_EQ(zip->ExpandBlock(in.h, &out), c.expect);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(qx::memory::BlocksHeld(), heldBefore) << "nothing left allocated by a failure";
}

TEST(ZipModuleBlocks, BadArguments) {
  Zip zip;
  ASSERT_EQ(zip.hr, S_OK);
  const std::string good = ZipOf(Text(100));
  Block in(good);
  HGLOBAL out = reinterpret_cast<HGLOBAL>(1);
  DWORD size = 7;
  EXPECT_EQ(zip->Expand(in.h, static_cast<DWORD>(good.size() + 1), &out, &size), E_INVALIDARG)
      << "a size past the block's end";
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(zip->Expand(nullptr, 10, &out, &size), E_INVALIDARG);
  // The array begins with PK, so the refusal must come from the handle, which no allocation
  // returned, and not from the contents.
  char notABlock[64] = "PK";
  EXPECT_EQ(zip->Expand(notABlock, sizeof notABlock, &out, &size), E_INVALIDARG);
  EXPECT_EQ(zip->Expand(in.h, static_cast<DWORD>(good.size()), nullptr, &size), E_POINTER);
  EXPECT_EQ(zip->Expand(in.h, static_cast<DWORD>(good.size()), &out, nullptr), E_POINTER);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(zip->ExpandBlock(in.h, nullptr), E_POINTER);
  EXPECT_EQ(zip->ExpandBlock(nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(zip->CompressBlock(in.h, static_cast<DWORD>(good.size() + 1), &out, &size),
            E_INVALIDARG);
  // A null handle is an error even with size 0; empty input has to come as a zero-byte block, as
  // in the round-trip test.
  EXPECT_EQ(zip->CompressBlock(nullptr, 0, &out, &size), E_INVALIDARG);
  EXPECT_EQ(zip->CompressBlock(in.h, 1, nullptr, &size), E_POINTER);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(size, 0u);
}

// ---- The file contract --------------------------------------------------------------

// Runs the test body with a fresh temp folder as the current directory.
class ZipModuleFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the switch, because the component takes its two file names relative to the
    // current directory.
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  // Runs before dir_ is destroyed, so the process has left the folder by then.
  void TearDown() override { std::filesystem::current_path(old_); }
  TempDir dir_;
  std::filesystem::path old_;
};

TEST_F(ZipModuleFile, CompressFileWritesDataZipBeside) {
  Zip zip;
  ASSERT_EQ(zip.hr, S_OK);
  // The long text comes first, so the second round must replace a longer data.zip completely; a
  // leftover tail would break the byte comparison.
  for (const std::string& data : {Text(50000), std::string()}) {
    SCOPED_TRACE(data.size());
    ASSERT_TRUE(qx::test::WriteFile("data.tmp", data));
    ASSERT_EQ(zip->CompressFile(1), S_OK);
    const std::string archive = qx::test::ReadFileOrEmpty("data.zip");
    EXPECT_EQ(archive, ZipOf(data));
    EXPECT_EQ(qx::test::ReadFileOrEmpty("data.tmp"), data) << "data.tmp is the caller's to delete";

    Block in(archive);
    Block out;
    DWORD outSize = 0;
    ASSERT_EQ(zip->Expand(in.h, static_cast<DWORD>(archive.size()), &out.h, &outSize), S_OK);
    EXPECT_TRUE(out.bytes(outSize) == data);
  }
  EXPECT_EQ(zip->CompressFile(9), S_OK) << "other levels work too";
  // The codec takes levels 0 to 12, so 13 and -1 are the nearest values outside on either side.
  EXPECT_EQ(zip->CompressFile(13), E_INVALIDARG);
  EXPECT_EQ(zip->CompressFile(-1), E_INVALIDARG);
}

TEST_F(ZipModuleFile, MissingDataTmpFailsAndLeavesNoStaleZip) {
  Zip zip;
  ASSERT_EQ(zip.hr, S_OK);
  // The folder is new and holds no data.tmp. The earlier archive is a valid one, so only its
  // removal keeps a caller from taking it for fresh output.
  ASSERT_TRUE(qx::test::WriteFile("data.zip", ZipOf("an older stream")));
  EXPECT_EQ(zip->CompressFile(1), E_FAIL);
  EXPECT_FALSE(std::filesystem::exists("data.zip"))
      << "a writer must not store an earlier archive as this stream's data";
}

}  // namespace
