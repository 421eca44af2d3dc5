// Entry points of QXIndex3.so: class objects, unloading, self-registration.
#include "module/module.h"

#include <qx/comptr.h>
#include <qx/qxindex3.h>

#include <atomic>

#include "module/qxindexmanager3.h"
#include "platform/com/bstr_util.h"
#include "platform/com/inproc_server.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "results/qxresult3.h"

namespace qx::module {
namespace {

// Counts the index managers, which report through ObjectCreated and ObjectDestroyed. Result lists
// keep their own count in CQXResult3, so this one alone does not tell whether the module is in
// use.
std::atomic<LONG> g_objects{0};
std::atomic<LONG> g_locks{0};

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
    // self is passed on with each call, so one handler serves all result lists and holds no list
    // itself.
    return helper_.Invoke(self, id, riid, lcid, flags, p, result, ei, argErr);
  }

 private:
  qx::com::DispatchHelper helper_{LIBID_QXINDEX3Lib, 1, 0, IID_IQXResult3};
};

// Installed while the module is loaded.
struct ModuleLife {
  ResultDispatch dispatch;
  // The handler is published only once dispatch is built, since members are constructed before
  // this body runs.
  ModuleLife() { CQXResult3::SetDispatchHandler(&dispatch); }
  // Clearing the pointer comes before dispatch is destroyed, as a destructor body runs ahead of
  // its members' destructors. Without it CQXResult3 would keep a dangling handler.
  ~ModuleLife() { CQXResult3::SetDispatchHandler(nullptr); }
} g_life;

}  // namespace

void ObjectCreated() { ++g_objects; }
void ObjectDestroyed() { --g_objects; }
// Each call with true needs one later call with false, or the count never returns to 0 and the
// module stays loaded.
void LockModule(bool lock) {
  if (lock)
    ++g_locks;
  else
    --g_locks;
}
// A result list can outlive its manager: with the manager released and one list still held,
// g_objects is 0 but LiveObjects() is 1, so the answer is false.
bool CanUnload() { return g_objects == 0 && g_locks == 0 && CQXResult3::LiveObjects() == 0; }

// The function's own address lies inside this module, so the lookup finds the module rather than
// the host program.
std::string ModulePath() { return qx::com::ModuleFileOf(reinterpret_cast<void*>(&ModulePath)); }

// ---- registration ---------------------------------------------------------------

namespace {

std::u16string GuidText(const GUID& g) {
  // The text form is 38 characters, braces and hyphens included, plus the terminator: 39 of the 40
  // places.
  OLECHAR buf[40];
  StringFromGUID2(g, buf, 40);
  return buf;
}

// Creates a key without any value, or opens it if it exists. The handle is valid only on success,
// so only then is it closed.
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
// Registration and unregistration both walk this table, so a class added here is handled by both.
// DllGetClassObject has its own tests and needs the same addition.
const ClassScript kScripts[] = {
    {u"QXIndexManager3", CLSID_QXIndexManager3},
    {u"QXResult3", CLSID_QXResult3},
};

// The keys one registration script writes under HKEY_CLASSES_ROOT.
LONG RegisterClass(const ClassScript& s, const std::u16string& modulePath) {
  const std::u16string name = s.name;
  const std::u16string description = name + u" Class";
  // For the first class this gives QXIndex3.QXIndexManager3.1, and the next line gives the same
  // name without the version. CurVer links the second to the first.
  const std::u16string progId = u"QXIndex3." + name + u".1";
  const std::u16string viProgId = u"QXIndex3." + name;
  const std::u16string clsid = GuidText(s.clsid);
  const std::u16string clsidKey = u"CLSID\\" + clsid;
  // ForceRemove keys start afresh, so registering twice gives the same keys.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, clsidKey.c_str());
  LONG rc = ERROR_SUCCESS;
  // Keeps the first failure: results 0, 5, 0, 2 leave rc at 5.
  auto step = [&rc](LONG r) {
    if (rc == ERROR_SUCCESS) rc = r;
  };
  // Every key is written even after a failure; the first error is returned.
  auto set = [&step](const std::u16string& key, const char16_t* valueName,
                     const std::u16string& value) {
    step(qx::com::SetRegString(HKEY_CLASSES_ROOT, key, valueName, value));
  };
  set(progId, nullptr, description);
  set(progId + u"\\CLSID", nullptr, clsid);
  set(viProgId, nullptr, description);
  set(viProgId + u"\\CLSID", nullptr, clsid);
  set(viProgId + u"\\CurVer", nullptr, progId);
  set(clsidKey, nullptr, description);
  set(clsidKey + u"\\ProgID", nullptr, progId);
  set(clsidKey + u"\\VersionIndependentProgID", nullptr, viProgId);
  step(MakeKey(HKEY_CLASSES_ROOT, clsidKey + u"\\Programmable"));
  set(clsidKey + u"\\InprocServer32", nullptr, modulePath);
  set(clsidKey + u"\\InprocServer32", u"ThreadingModel", u"Both");
  set(clsidKey + u"\\TypeLib", nullptr, GuidText(LIBID_QXINDEX3Lib));
  return rc;
}

// Results are ignored, so keys already absent do not stop the removal of the others.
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

// The class objects live as long as the module: their counts only keep the
// module loaded while a caller holds one.
constinit qx::com::ClassFactory g_managerFactory{CreateManager, LockModule};
// constinit guarantees initialisation without run-time code, so both factories are ready before
// dynamic initialisers such as that of g_life run.
constinit qx::com::ClassFactory g_resultFactory{CreateResult, LockModule};

}  // namespace
}  // namespace qx::module

using namespace qx::module;

extern "C" QX_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid == CLSID_QXIndexManager3) return g_managerFactory.QueryInterface(riid, ppv);
  if (clsid == CLSID_QXResult3) return g_resultFactory.QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" QX_API HRESULT DllCanUnloadNow() { return CanUnload() ? S_OK : S_FALSE; }

extern "C" QX_API HRESULT DllRegisterServer() {
  std::u16string path = qx::text::Utf8ToUtf16(ModulePath());
  for (const ClassScript& s : kScripts) {
    LONG rc = RegisterClass(s, path);
    // The registry code is wrapped as an HRESULT: 5, access denied, becomes 0x80070005. The
    // remaining classes and the type library are then not attempted.
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  }
  qx::com::ComPtr<ITypeLib> lib;
  HRESULT hr = qx::com::CreateTypeLib(TypeLibrary(), lib.Put());
  if (FAILED(hr)) return hr;
  // Keeps the last slash: /opt/qx/QXIndex3.so gives /opt/qx/. Without a slash, npos + 1 wraps to 0
  // and the folder is empty.
  std::u16string folder = path.substr(0, path.find_last_of(u'/') + 1);
  return RegisterTypeLib(lib.Get(), path.c_str(), folder.c_str());
}

extern "C" QX_API HRESULT DllUnregisterServer() {
  for (const ClassScript& s : kScripts) UnregisterClass(s);
  UnRegisterTypeLib(LIBID_QXINDEX3Lib, 1, 0, 0x409, SYS_WIN32);
  return S_OK;
}
