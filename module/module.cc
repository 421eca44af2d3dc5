// Entry points of QXIndex3.so: class objects, unloading, self-registration.
#include "module/module.h"

#include <dlfcn.h>

#include <stdlib.h>

#include <atomic>
#include <mutex>

#include <qx/qxindex3.h>

#include "module/qxindexmanager3.h"
#include "platform/com/bstr_util.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "results/qxresult3.h"

namespace qx::module {
namespace {

std::atomic<LONG> g_objects{0};
std::atomic<LONG> g_locks{0};

typedef HRESULT (*CreateFn)(IUnknown* outer, REFIID riid, void** ppv);

// The class object of one class: creates instances, counts server locks.
// One per class, made on the first request and kept until unload.
class ClassFactory final : public IClassFactory {
 public:
  explicit ClassFactory(CreateFn create) : create_(create) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The factories live as long as the module: their counts only keep the
  // module loaded while a caller holds one.
  ULONG AddRef() override {
    LockModule(true);
    return ++refs_;
  }
  ULONG Release() override {
    LockModule(false);
    return --refs_;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    return create_(outer, riid, ppv);
  }
  HRESULT LockServer(BOOL lock) override {
    LockModule(lock != FALSE);
    return S_OK;
  }

 private:
  CreateFn create_;
  std::atomic<ULONG> refs_{0};
};

std::mutex g_factoryLock;
ClassFactory* g_managerFactory = nullptr;
ClassFactory* g_resultFactory = nullptr;

// Dispatch of the result lists goes through the IQXResult3 type information
// of the registered library.
class ResultDispatch final : public CQXResult3DispatchHandler {
 public:
  HRESULT GetTypeInfoCount(UINT* n) override { return helper_.GetTypeInfoCount(n); }
  HRESULT GetTypeInfo(UINT i, LCID lcid, ITypeInfo** info) override {
    return helper_.GetTypeInfo(i, lcid, info);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT n, LCID lcid, DISPID* ids) override {
    return helper_.GetIDsOfNames(riid, names, n, lcid, ids);
  }
  HRESULT Invoke(IQXResult3* self, DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* p,
                 VARIANT* result, EXCEPINFO* ei, UINT* argErr) override {
    return helper_.Invoke(self, id, riid, lcid, flags, p, result, ei, argErr);
  }

 private:
  qx::com::DispatchHelper helper_{LIBID_QXINDEX3Lib, 1, 0, IID_IQXResult3};
};

// Installed while the module is loaded.
struct ModuleLife {
  ResultDispatch dispatch;
  ModuleLife() { CQXResult3::SetDispatchHandler(&dispatch); }
  ~ModuleLife() {
    CQXResult3::SetDispatchHandler(nullptr);
    delete g_managerFactory;
    delete g_resultFactory;
    g_managerFactory = g_resultFactory = nullptr;
  }
} g_life;

}  // namespace

void ObjectCreated() { ++g_objects; }
void ObjectDestroyed() { --g_objects; }
void LockModule(bool lock) {
  if (lock)
    ++g_locks;
  else
    --g_locks;
}
bool CanUnload() { return g_objects == 0 && g_locks == 0 && CQXResult3::LiveObjects() == 0; }

std::string ModulePath() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return {};
  // dli_fname is the name given to dlopen, which may be relative: the
  // registry needs the full path.
  char* full = realpath(info.dli_fname, nullptr);
  if (!full) return info.dli_fname;
  std::string path = full;
  free(full);
  return path;
}

// ---- registration ---------------------------------------------------------------

namespace {

std::u16string GuidText(const GUID& g) {
  OLECHAR buf[40];
  StringFromGUID2(g, buf, 40);
  return buf;
}

LONG SetString(HKEY root, const std::u16string& key, const char16_t* name,
               const std::u16string& value) {
  HKEY k = nullptr;
  LONG rc = RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &k, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(k);
  return rc;
}

LONG MakeKey(HKEY root, const std::u16string& key) {
  HKEY k = nullptr;
  LONG rc = RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &k, nullptr);
  if (rc == ERROR_SUCCESS) RegCloseKey(k);
  return rc;
}

struct ClassScript {
  const char16_t* name;  // "QXIndexManager3"
  CLSID clsid;
};
const ClassScript kScripts[] = {
    {u"QXIndexManager3", CLSID_QXIndexManager3},
    {u"QXResult3", CLSID_QXResult3},
};

// The keys one registration script writes under HKEY_CLASSES_ROOT.
LONG RegisterClass(const ClassScript& s, const std::u16string& modulePath) {
  const std::u16string name = s.name;
  const std::u16string description = name + u" Class";
  const std::u16string progId = u"QXIndex3." + name + u".1";
  const std::u16string viProgId = u"QXIndex3." + name;
  const std::u16string clsid = GuidText(s.clsid);
  const std::u16string clsidKey = u"CLSID\\" + clsid;
  // ForceRemove keys start afresh, so registering twice gives the same keys.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, clsidKey.c_str());
  LONG rc = ERROR_SUCCESS;
  auto step = [&rc](LONG r) {
    if (rc == ERROR_SUCCESS) rc = r;
  };
  step(SetString(HKEY_CLASSES_ROOT, progId, nullptr, description));
  step(SetString(HKEY_CLASSES_ROOT, progId + u"\\CLSID", nullptr, clsid));
  step(SetString(HKEY_CLASSES_ROOT, viProgId, nullptr, description));
  step(SetString(HKEY_CLASSES_ROOT, viProgId + u"\\CLSID", nullptr, clsid));
  step(SetString(HKEY_CLASSES_ROOT, viProgId + u"\\CurVer", nullptr, progId));
  step(SetString(HKEY_CLASSES_ROOT, clsidKey, nullptr, description));
  step(SetString(HKEY_CLASSES_ROOT, clsidKey + u"\\ProgID", nullptr, progId));
  step(SetString(HKEY_CLASSES_ROOT, clsidKey + u"\\VersionIndependentProgID", nullptr, viProgId));
  step(MakeKey(HKEY_CLASSES_ROOT, clsidKey + u"\\Programmable"));
  step(SetString(HKEY_CLASSES_ROOT, clsidKey + u"\\InprocServer32", nullptr, modulePath));
  step(SetString(HKEY_CLASSES_ROOT, clsidKey + u"\\InprocServer32", u"ThreadingModel", u"Both"));
  step(SetString(HKEY_CLASSES_ROOT, clsidKey + u"\\TypeLib", nullptr, GuidText(LIBID_QXINDEX3Lib)));
  return rc;
}

void UnregisterClass(const ClassScript& s) {
  const std::u16string name = s.name;
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"QXIndex3." + name + u".1").c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"QXIndex3." + name).c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (u"CLSID\\" + GuidText(s.clsid)).c_str());
}

HRESULT CreateManager(IUnknown* outer, REFIID riid, void** ppv) {
  return CQXIndexManager3::CreateInstance(outer, riid, ppv);
}
HRESULT CreateResult(IUnknown* outer, REFIID riid, void** ppv) {
  return CQXResult3::CreateInstance(outer, riid, ppv);
}

}  // namespace
}  // namespace qx::module

using namespace qx::module;

extern "C" QX_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  ClassFactory* factory = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_factoryLock);
    if (clsid == CLSID_QXIndexManager3) {
      if (!g_managerFactory) g_managerFactory = new ClassFactory(CreateManager);
      factory = g_managerFactory;
    } else if (clsid == CLSID_QXResult3) {
      if (!g_resultFactory) g_resultFactory = new ClassFactory(CreateResult);
      factory = g_resultFactory;
    }
  }
  if (!factory) return CLASS_E_CLASSNOTAVAILABLE;
  return factory->QueryInterface(riid, ppv);
}

extern "C" QX_API HRESULT DllCanUnloadNow() { return CanUnload() ? S_OK : S_FALSE; }

extern "C" QX_API HRESULT DllRegisterServer() {
  std::u16string path = qx::text::Utf8ToUtf16(ModulePath());
  for (const ClassScript& s : kScripts) {
    LONG rc = RegisterClass(s, path);
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  }
  ITypeLib* lib = nullptr;
  HRESULT hr = qx::com::CreateTypeLib(TypeLibrary(), &lib);
  if (FAILED(hr)) return hr;
  std::u16string folder = path.substr(0, path.find_last_of(u'/') + 1);
  hr = RegisterTypeLib(lib, path.c_str(), folder.c_str());
  lib->Release();
  return hr;
}

extern "C" QX_API HRESULT DllUnregisterServer() {
  for (const ClassScript& s : kScripts) UnregisterClass(s);
  UnRegisterTypeLib(LIBID_QXINDEX3Lib, 1, 0, 0x409, SYS_WIN32);
  return S_OK;
}
