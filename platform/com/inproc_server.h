// Pieces the in-process servers of this tree (and the registration code of
// qx_com) share: the QueryInterface of an object with one interface, a class
// object that lives as long as its module, the REG_SZ writes of
// self-registration and the module's own path. Header only.
#pragma once

#include <dlfcn.h>
#include <limits.h>
#include <qx/com.h>
#include <stdlib.h>

#include <atomic>
#include <string>

#include "platform/registry/registry.h"

namespace qx::com {

// QueryInterface of an object that exposes IUnknown and one interface I
// (its IID `iid`): AddRefs and returns `self` for either, E_NOINTERFACE
// with *ppv null otherwise.
template <class I>
HRESULT QueryOne(I* self, REFIID iid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == iid) {
    *ppv = self;
    self->AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

// The class object of one class, meant to be a static of its module (it is
// never deleted). Its references and LockServer calls both go to `lock`, so
// the module stays loaded while a caller holds the class object. Aggregation
// is refused unless the caller asks for IUnknown; `create` gets the outer
// unknown and refuses it too when its class cannot be aggregated.
class ClassFactory final : public IClassFactory {
 public:
  typedef HRESULT (*CreateFn)(IUnknown* outer, REFIID riid, void** ppv);
  typedef void (*LockFn)(bool lock);
  constexpr ClassFactory(CreateFn create, LockFn lock) : create_(create), lock_(lock) {}
  ClassFactory(const ClassFactory&) = delete;
  ClassFactory& operator=(const ClassFactory&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    return QueryOne<IClassFactory>(this, IID_IClassFactory, riid, ppv);
  }
  ULONG AddRef() override {
    lock_(true);
    return ++refs_;
  }
  ULONG Release() override {
    lock_(false);
    return --refs_;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    return create_(outer, riid, ppv);
  }
  HRESULT LockServer(BOOL lock) override {
    lock_(lock != FALSE);
    return S_OK;
  }

 private:
  CreateFn create_;
  LockFn lock_;
  std::atomic<ULONG> refs_{0};
};

// Sets the default value (name null) or a named REG_SZ value of
// root\key, creating the key and its parents. Returns the registry status.
inline LONG SetRegString(HKEY root, const std::u16string& key, const char16_t* name,
                         const std::u16string& value) {
  HKEY k = nullptr;
  LONG rc = RegCreateKeyExW(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                            nullptr, &k, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(k);
  return rc;
}

// Full path (UTF-8) of the loaded module that holds `address`, for its
// InprocServer32 key: dlopen's name may be relative, so it is resolved;
// when it cannot be, the name as loaded; empty when no module holds it.
inline std::string ModuleFileOf(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}

}  // namespace qx::com
