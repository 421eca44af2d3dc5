// Activation of in-process servers through the registry.
//
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 (default value, UTF-16)
// names the module. Each module path is opened with dlopen once for the
// process and stays loaded until CoFreeUnusedLibraries finds that its
// DllCanUnloadNow answers S_OK. The resolution CLSID -> (module,
// DllGetClassObject) is cached, so creating an object of a known class
// costs one shared lock and one hash lookup; the registry is read only for
// classes not in the cache.
#include <dlfcn.h>
#include <qx/com.h>
#include <qx/comptr.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/com_internal.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace qx::com::internal {

std::u16string GuidText(REFGUID g) {
  OLECHAR buf[40];
  StringFromGUID2(g, buf, 40);
  return std::u16string(buf, 38);
}

bool ReadDefaultString(HKEY root, const std::u16string& path, const char16_t* name,
                       std::u16string* out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0, cb = 0;
  LSTATUS st = RegQueryValueExW(key, name, nullptr, &type, nullptr, &cb);
  bool ok = false;
  if (st == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
    std::u16string buf((cb + 1) / 2 + 1, u'\0');
    DWORD cb2 = static_cast<DWORD>(buf.size() * 2);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &cb2) ==
        ERROR_SUCCESS) {
      size_t n = cb2 / 2;
      if (n > buf.size()) n = buf.size();
      buf.resize(n);
      while (!buf.empty() && buf.back() == u'\0') buf.pop_back();
      *out = buf;
      ok = true;
    }
  }
  RegCloseKey(key);
  return ok;
}

}  // namespace qx::com::internal

namespace {

using qx::com::internal::GuidText;
using qx::com::internal::ReadDefaultString;

struct Module {
  std::string path;
  void* handle = nullptr;
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  LPFNCANUNLOADNOW canUnloadNow = nullptr;
};

struct GuidHash {
  size_t operator()(const GUID& g) const {
    uint64_t a, b;
    static_assert(sizeof(GUID) == 16);
    __builtin_memcpy(&a, &g, 8);
    __builtin_memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
    return std::hash<uint64_t>()(a * 0x9E3779B97F4A7C15ull ^ b);
  }
};

struct Activation {
  std::shared_mutex mutex;
  std::unordered_map<std::string, std::unique_ptr<Module>> modules;  // by path
  std::unordered_map<GUID, Module*, GuidHash> classes;               // resolved CLSIDs
};

Activation& State() {
  static Activation* state = new Activation;  // lives until exit: modules stay loaded
  return *state;
}

// Loads (once) the module at path. Caller holds the exclusive lock.
HRESULT LoadModule(Activation& s, const std::string& path, Module** out) {
  auto it = s.modules.find(path);
  if (it != s.modules.end()) {
    *out = it->second.get();
    return S_OK;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return CO_E_DLLNOTFOUND;
  auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(handle, "DllGetClassObject"));
  if (!get) {
    dlclose(handle);
    return CO_E_ERRORINDLL;
  }
  auto m = std::make_unique<Module>();
  m->path = path;
  m->handle = handle;
  m->getClassObject = get;
  m->canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(handle, "DllCanUnloadNow"));
  *out = m.get();
  s.modules.emplace(path, std::move(m));
  return S_OK;
}

HRESULT Resolve(Activation& s, REFCLSID clsid, Module** out) {
  std::u16string path;
  if (!ReadDefaultString(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidText(clsid) + u"\\InprocServer32",
                         nullptr, &path) ||
      path.empty())
    return REGDB_E_CLASSNOTREG;
  const std::string utf8 = qx::text::Utf16ToUtf8(path);
  std::unique_lock<std::shared_mutex> lock(s.mutex);
  auto hit = s.classes.find(clsid);
  if (hit != s.classes.end()) {  // resolved meanwhile by another thread
    *out = hit->second;
    return S_OK;
  }
  Module* m = nullptr;
  const HRESULT hr = LoadModule(s, utf8, &m);
  if (FAILED(hr)) return hr;
  s.classes.emplace(clsid, m);
  *out = m;
  return S_OK;
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!(clsctx & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
  Activation& s = State();
  for (int attempt = 0; attempt < 2; ++attempt) {
    {
      // The shared lock is held across DllGetClassObject so that
      // CoFreeUnusedLibraries cannot unload the module under the call.
      std::shared_lock<std::shared_mutex> lock(s.mutex);
      auto it = s.classes.find(clsid);
      if (it != s.classes.end()) return it->second->getClassObject(clsid, riid, ppv);
    }
    if (attempt == 1) break;
    Module* m = nullptr;
    const HRESULT hr = Resolve(s, clsid, &m);
    if (FAILED(hr)) return hr;
  }
  return REGDB_E_CLASSNOTREG;  // resolved, then unloaded before use: give up
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  qx::com::ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, clsctx, nullptr, IID_IClassFactory, factory.PutVoid());
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  return factory->CreateInstance(outer, riid, ppv);
}

void CoFreeUnusedLibraries() {
  Activation& s = State();
  std::unique_lock<std::shared_mutex> lock(s.mutex);
  for (auto it = s.modules.begin(); it != s.modules.end();) {
    Module* m = it->second.get();
    if (m->canUnloadNow && m->canUnloadNow() == S_OK) {
      for (auto c = s.classes.begin(); c != s.classes.end();) {
        if (c->second == m)
          c = s.classes.erase(c);
        else
          ++c;
      }
      dlclose(m->handle);
      it = s.modules.erase(it);
    } else {
      ++it;
    }
  }
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  std::u16string name(progId);
  // CurVer chains are short; the bound stops a loop in a damaged registry.
  for (int depth = 0; depth < 8 && !name.empty(); ++depth) {
    std::u16string text;
    if (ReadDefaultString(HKEY_CLASSES_ROOT, name + u"\\CLSID", nullptr, &text))
      return SUCCEEDED(CLSIDFromString(text.c_str(), clsid)) ? S_OK : CO_E_CLASSSTRING;
    std::u16string next;
    if (!ReadDefaultString(HKEY_CLASSES_ROOT, name + u"\\CurVer", nullptr, &next)) break;
    if (qx::text::CompareNoCase(next, name) == 0) break;
    name = next;
  }
  return CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
  if (!progId) return E_INVALIDARG;
  *progId = nullptr;
  std::u16string text;
  if (!ReadDefaultString(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidText(clsid) + u"\\ProgID", nullptr,
                         &text) ||
      text.empty())
    return REGDB_E_CLASSNOTREG;
  auto* out = static_cast<OLECHAR*>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (!out) return E_OUTOFMEMORY;
  for (size_t i = 0; i < text.size(); ++i) out[i] = text[i];
  out[text.size()] = 0;
  *progId = out;
  return S_OK;
}
