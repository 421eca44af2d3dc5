// The QXZipUnzip in-process server: its four entry points, the class factory
// and the QXZipUnzip object, which compresses and expands one-member ZIP
// archives with qx::zip (zip/zipcodec.h).
//
// Objects are stateless apart from their reference count, so one object may
// be used from several threads (ThreadingModel "Both"). Every block handed
// out is a new fixed global-memory block (GlobalAlloc) that the caller
// owns and frees with GlobalFree; on failure the out handle is null and the
// out size 0.
//
// The cap on expanded sizes is read once per module load, when the first
// object is created: HKEY_LOCAL_MACHINE\SOFTWARE\Dorvale\QXZipUnzip, DWORD
// value "MaxExpandedSize" in bytes; missing, 0 or not a DWORD means 1 GiB.
#include <fcntl.h>
#include <qx/com.h>
#include <qx/comptr.h>
#include <qx/memory.h>
#include <qx/qxzipunzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "platform/com/inproc_server.h"
#include "platform/memory/block.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "zip/zipcodec.h"

namespace {

std::atomic<long> g_objects{0};  // live objects and class factories
std::atomic<long> g_locks{0};    // LockServer(TRUE) not yet undone

constexpr char16_t kClsidText[] = u"{9FA65AFD-73FF-11D2-8A0B-00A0C9A0F9F2}";
constexpr char16_t kClassName[] = u"QXZipUnzip Class";
constexpr char16_t kProgId[] = u"QXZipUnzip.QXZipUnzip.1";
constexpr char16_t kVersionlessProgId[] = u"QXZipUnzip.QXZipUnzip";
constexpr char16_t kSettingsKey[] = u"SOFTWARE\\Dorvale\\QXZipUnzip";
constexpr char16_t kCapValue[] = u"MaxExpandedSize";

// The level CompressBlock uses: the one the stream writer gives CompressFile,
// so a block equals the "data.zip" made from the same bytes.
constexpr int kBlockLevel = 1;

uint64_t ReadCap() {
  uint64_t cap = qx::zip::kDefaultMaxExpandedSize;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return cap;
  DWORD type = 0, value = 0, cb = sizeof value;
  if (RegQueryValueExW(key, kCapValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &cb) ==
          ERROR_SUCCESS &&
      type == REG_DWORD && cb == sizeof value && value != 0)
    cap = value;
  RegCloseKey(key);
  return cap;
}

uint64_t Cap() {
  static const uint64_t cap = ReadCap();
  return cap;
}

HRESULT HrFromStatus(qx::zip::Status s) {
  using qx::zip::Status;
  switch (s) {
    case Status::kOk:
      return S_OK;
    case Status::kTooLarge:
    case Status::kOutOfMemory:
      return E_OUTOFMEMORY;
    case Status::kInvalidArgument:
      return E_INVALIDARG;
    default:
      return E_FAIL;
  }
}

// The bytes of a global block: its address, and false when `size` bytes do
// not lie inside it (GlobalSize is 0 for anything that is not a live block).
bool BlockBytes(HGLOBAL block, size_t size, const uint8_t** bytes) {
  if (!block || size > GlobalSize(block)) return false;
  *bytes = static_cast<const uint8_t*>(block);  // fixed block: the handle is the address
  return true;
}

// Expands ZIP data into a new fixed block of the exact expanded size.
HRESULT ExpandToBlock(const uint8_t* in, size_t inSize, HGLOBAL* out, size_t* outSize) {
  std::span<const uint8_t> zip(in, inSize);
  qx::zip::Member member;
  // The out size is a DWORD: never announce more than it can say.
  uint64_t cap = Cap() < 0xFFFFFFFFu ? Cap() : 0xFFFFFFFFu;
  if (qx::zip::Status s = qx::zip::Locate(zip, cap, &member); s != qx::zip::Status::kOk)
    return HrFromStatus(s);
  // Not zero-filled: a member that does not fill the block exactly fails
  // and the block is freed, so no byte of it is ever seen unwritten.
  // Freed unless handed out, also when the expansion runs out of memory.
  qx::memory::Block block(GlobalAlloc(GMEM_FIXED, static_cast<size_t>(member.expanded_size)));
  if (!block) return E_OUTOFMEMORY;
  if (qx::zip::Status s = qx::zip::ExpandMember(zip, member, static_cast<uint8_t*>(block.Get()));
      s != qx::zip::Status::kOk)
    return HrFromStatus(s);
  *out = block.Release();
  *outSize = static_cast<size_t>(member.expanded_size);
  return S_OK;
}

HRESULT CompressToBlock(const uint8_t* in, size_t inSize, int level, std::vector<uint8_t>* zip) {
  return HrFromStatus(qx::zip::Compress(std::span<const uint8_t>(in, inSize), level, zip));
}

// False when the file cannot be read whole; *missing tells a missing file,
// *noMemory a file too big for the memory there is.
bool ReadWholeFile(const char* path, std::vector<uint8_t>* bytes, bool* missing, bool* noMemory) {
  *missing = false;
  *noMemory = false;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *missing = errno == ENOENT;
    return false;
  }
  bool ok = false;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    try {
      bytes->resize(static_cast<size_t>(st.st_size));
      size_t got = 0;
      while (got < bytes->size()) {
        ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      ok = got == bytes->size();
    } catch (const std::bad_alloc&) {
      ok = false;
      *noMemory = true;
    }
  }
  close(fd);
  return ok;
}

bool WriteWholeFile(const char* path, const std::vector<uint8_t>& bytes) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bool ok = done == bytes.size();
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(path);
  return ok;
}

// The arguments of CompressBlock and Expand: the out values emptied (even
// when only one pointer is given), E_POINTER for a null out pointer,
// E_INVALIDARG when inSize bytes do not lie inside the block `in`.
HRESULT CheckBlockArgs(HGLOBAL in, DWORD inSize, HGLOBAL* out, DWORD* outSize, const uint8_t** bytes) {
  if (out) *out = nullptr;
  if (outSize) *outSize = 0;
  if (!out || !outSize) return E_POINTER;
  return BlockBytes(in, inSize, bytes) ? S_OK : E_INVALIDARG;
}

// Runs a method body: running out of memory inside (a container that
// cannot grow) becomes E_OUTOFMEMORY, so no exception leaves a method.
template <class Body>
HRESULT Guard(Body&& body) {
  try {
    return body();
  } catch (const std::exception&) {
    return E_OUTOFMEMORY;
  }
}

class ZipUnzip final : public IQXZipUnzip {
 public:
  ZipUnzip() { g_objects.fetch_add(1); }
  ZipUnzip(const ZipUnzip&) = delete;
  ZipUnzip& operator=(const ZipUnzip&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return qx::com::QueryOne<IQXZipUnzip>(this, IID_IQXZipUnzip, riid, ppv);
  }
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  // "data.tmp" -> "data.zip" in the current directory. When it fails no
  // "data.zip" is left behind, so the caller never takes an older archive
  // for the compressed form of this "data.tmp".
  HRESULT CompressFile(LONG level) override {
    return Guard([&]() -> HRESULT {
      if (level < 0 || level > 12) return E_INVALIDARG;
      std::vector<uint8_t> data, zip;
      bool missing = false, noMemory = false;
      HRESULT hr = E_FAIL;
      if (!ReadWholeFile("data.tmp", &data, &missing, &noMemory)) {
        if (noMemory) hr = E_OUTOFMEMORY;
      } else {
        hr = CompressToBlock(data.data(), data.size(), static_cast<int>(level), &zip);
        if (SUCCEEDED(hr) && !WriteWholeFile("data.zip", zip)) hr = E_FAIL;
      }
      if (FAILED(hr)) unlink("data.zip");
      return hr;
    });
  }

  HRESULT ExpandBlock(HGLOBAL in, HGLOBAL* out) override {
    return Guard([&]() -> HRESULT {
      if (!out) return E_POINTER;
      *out = nullptr;
      const uint8_t* bytes = nullptr;
      size_t size = in ? GlobalSize(in) : 0;
      if (!BlockBytes(in, size, &bytes)) return E_INVALIDARG;
      size_t made = 0;
      return ExpandToBlock(bytes, size, out, &made);
    });
  }

  HRESULT CompressBlock(HGLOBAL in, DWORD inSize, HGLOBAL* out, DWORD* outSize) override {
    return Guard([&]() -> HRESULT {
      const uint8_t* bytes = nullptr;
      if (HRESULT hr = CheckBlockArgs(in, inSize, out, outSize, &bytes); FAILED(hr)) return hr;
      std::vector<uint8_t> zip;
      HRESULT hr = CompressToBlock(bytes, inSize, kBlockLevel, &zip);
      if (FAILED(hr)) return hr;
      HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, zip.size());
      if (!block) return E_OUTOFMEMORY;
      std::memcpy(block, zip.data(), zip.size());
      *out = block;
      *outSize = static_cast<DWORD>(zip.size());
      return S_OK;
    });
  }

  HRESULT Expand(HGLOBAL in, DWORD inSize, HGLOBAL* out, DWORD* outSize) override {
    return Guard([&]() -> HRESULT {
      const uint8_t* bytes = nullptr;
      if (HRESULT hr = CheckBlockArgs(in, inSize, out, outSize, &bytes); FAILED(hr)) return hr;
      size_t made = 0;
      HRESULT hr = ExpandToBlock(bytes, inSize, out, &made);
      if (SUCCEEDED(hr)) *outSize = static_cast<DWORD>(made);
      return hr;
    });
  }

 private:
  ~ZipUnzip() { g_objects.fetch_sub(1); }
  std::atomic<ULONG> refs_{1};
};

class Factory final : public IClassFactory {
 public:
  Factory() { g_objects.fetch_add(1); }
  Factory(const Factory&) = delete;
  Factory& operator=(const Factory&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return qx::com::QueryOne<IClassFactory>(this, IID_IClassFactory, riid, ppv);
  }
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    Cap();  // the registry setting is read before the first object works
    // The new object's one reference is dropped when obj goes, after the
    // query has added the caller's (on failure the object is destroyed).
    auto obj = qx::com::ComPtr<ZipUnzip>::Adopt(new (std::nothrow) ZipUnzip());
    if (!obj) return E_OUTOFMEMORY;
    return obj->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      g_locks.fetch_add(1);
    else if (g_locks.load() > 0)
      g_locks.fetch_sub(1);
    return S_OK;
  }

 private:
  ~Factory() { g_objects.fetch_sub(1); }
  std::atomic<ULONG> refs_{1};
};

// Sets the default value (name null) or a named string value of a key,
// creating the key.
bool SetString(const std::u16string& path, const char16_t* name, const std::u16string& value) {
  return qx::com::SetRegString(HKEY_CLASSES_ROOT, path, name, value) == ERROR_SUCCESS;
}

std::string ModuleFilePath() { return qx::com::ModuleFileOf(reinterpret_cast<void*>(&ReadCap)); }

}  // namespace

extern "C" QX_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != CLSID_QXZipUnzip) return CLASS_E_CLASSNOTAVAILABLE;
  auto factory = qx::com::ComPtr<Factory>::Adopt(new (std::nothrow) Factory());
  if (!factory) return E_OUTOFMEMORY;
  return factory->QueryInterface(riid, ppv);
}

extern "C" QX_API HRESULT DllCanUnloadNow() {
  return g_objects.load() == 0 && g_locks.load() == 0 ? S_OK : S_FALSE;
}

extern "C" QX_API HRESULT DllRegisterServer() {
  std::string path = ModuleFilePath();
  if (path.empty()) return SELFREG_E_CLASS;
  const std::u16string clsidKey = std::u16string(u"CLSID\\") + kClsidText;
  const std::u16string name = kClassName, clsid = kClsidText;
  bool ok = SetString(clsidKey, nullptr, name) &&
            SetString(clsidKey + u"\\InprocServer32", nullptr, qx::text::Utf8ToUtf16(path)) &&
            SetString(clsidKey + u"\\InprocServer32", u"ThreadingModel", u"Both") &&
            SetString(clsidKey + u"\\ProgID", nullptr, kProgId) &&
            SetString(clsidKey + u"\\VersionIndependentProgID", nullptr, kVersionlessProgId) &&
            SetString(kProgId, nullptr, name) &&
            SetString(std::u16string(kProgId) + u"\\CLSID", nullptr, clsid) &&
            SetString(kVersionlessProgId, nullptr, name) &&
            SetString(std::u16string(kVersionlessProgId) + u"\\CLSID", nullptr, clsid) &&
            SetString(std::u16string(kVersionlessProgId) + u"\\CurVer", nullptr, kProgId);
  return ok ? S_OK : SELFREG_E_CLASS;
}

extern "C" QX_API HRESULT DllUnregisterServer() {
  // Keys already gone count as removed; HKCR\CLSID itself stays.
  bool ok = true;
  for (std::u16string key : {std::u16string(u"CLSID\\") + kClsidText, std::u16string(kProgId),
                             std::u16string(kVersionlessProgId)}) {
    LSTATUS st = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND) ok = false;
  }
  return ok ? S_OK : SELFREG_E_CLASS;
}
