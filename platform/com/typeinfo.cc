// Type libraries over static descriptions: the ITypeLib / ITypeInfo
// objects, loading from a module, and registration in HKEY_CLASSES_ROOT.
//
// Registry entries written for library L, version M.m (hex), interface I:
//   TypeLib\{L}\M.m            (default) = help string (else the name)
//   TypeLib\{L}\M.m\FLAGS      (default) = "0"
//   TypeLib\{L}\M.m\0\win32    (default) = module path
//   TypeLib\{L}\M.m\HELPDIR    (default) = help folder
//   Interface\{I}              (default) = interface name
//   Interface\{I}\ProxyStubClsid, \ProxyStubClsid32
//                              (default) = "{00020424-0000-0000-C000-000000000046}"
//   Interface\{I}\TypeLib      (default) = "{L}", Version = "M.m"
#include "platform/com/typeinfo.h"

#include <dlfcn.h>
#include <qx/comptr.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/bstr_util.h"
#include "platform/com/com_internal.h"
#include "platform/com/dispatch_internal.h"
#include "platform/com/inproc_server.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

using qx::com::CoclassDesc;
using qx::com::FuncDesc;
using qx::com::InterfaceDesc;
using qx::com::ParamDesc;
using qx::com::TypeLibDesc;
using qx::com::internal::GuidText;
using qx::com::internal::ReadDefaultString;

// A null name becomes an empty string, so the conversion is never handed a null pointer. The
// result is a new BSTR that the caller of GetNames frees.
BSTR AnsiToBstrName(const char* name) { return qx::com::AnsiToBstr(name ? name : ""); }

class TypeLib;

// A view over one InterfaceDesc that copies nothing from it. TypeLib creates and owns these
// objects, and every lookup that may need a base interface goes back through lib_, because a
// description names its base only by IID.
class TypeInfo final : public ITypeInfo {
 public:
  TypeInfo(TypeLib* lib, UINT index, const InterfaceDesc* desc)
      : lib_(lib), index_(index), desc_(desc) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITypeInfo) {
      *ppv = static_cast<ITypeInfo*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Type infos live as long as the process (see typeinfo.h): the count is
  // kept for symmetry only.
  ULONG AddRef() override { return 2; }
  // A constant nonzero count, so a caller that looks at the result never concludes that the object
  // is gone. Nothing here deletes the object, and extra or missing Release calls have no effect.
  ULONG Release() override { return 1; }

  HRESULT GetTypeAttr(const InterfaceDesc** attr) override {
    if (!attr) return E_INVALIDARG;
    *attr = desc_;
    return S_OK;
  }
  HRESULT GetFuncCount(UINT* count) override {
    if (!count) return E_INVALIDARG;
    *count = desc_->funcCount;
    return S_OK;
  }
  HRESULT GetFuncDesc(UINT index, const FuncDesc** desc) override {
    if (!desc) return E_INVALIDARG;
    *desc = nullptr;
    // Indexes cover this interface's own functions only, so with funcCount 3 the valid ones are 0
    // to 2. *desc is already null when an index is refused.
    if (index >= desc_->funcCount) return TYPE_E_ELEMENTNOTFOUND;
    *desc = &desc_->funcs[index];
    return S_OK;
  }
  HRESULT GetNames(DISPID dispid, BSTR* names, UINT maxNames, UINT* count) override;
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT cNames, DISPID* dispids) override;
  HRESULT Invoke(void* instance, DISPID dispid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepinfo, UINT* argErr) override;
  HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override;

  const InterfaceDesc* desc() const { return desc_; }

 private:
  // Calls fn for each function of this interface then of its bases (within
  // the library), until fn returns true.
  template <typename Fn>
  const FuncDesc* Find(Fn fn) const;

  // Not owned: the library holds this object through a unique_ptr, so the pointer is valid for as
  // long as the type info exists.
  TypeLib* lib_;
  UINT index_;
  const InterfaceDesc* desc_;
};

// Owns one TypeInfo per described interface and keeps only a pointer to the description, which
// must therefore outlive it. Wrap creates these objects, one for each description address, and the
// process-wide table keeps them.
class TypeLib final : public ITypeLib {
 public:
  explicit TypeLib(const TypeLibDesc* desc) : desc_(desc) {
    // The loop index is also the index TypeInfo reports from GetContainingTypeLib, so infos_ must
    // keep the order of desc->interfaces.
    for (UINT i = 0; i < desc->interfaceCount; ++i)
      infos_.push_back(std::make_unique<TypeInfo>(this, i, &desc->interfaces[i]));
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITypeLib) {
      *ppv = static_cast<ITypeLib*>(this);
      // No AddRef is needed before returning, since the count is a constant and the process-wide
      // table owns the object.
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  UINT GetTypeInfoCount() override { return static_cast<UINT>(infos_.size()); }
  HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    if (index >= infos_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *info = infos_[index].get();
    return S_OK;
  }
  HRESULT GetTypeInfoOfGuid(REFGUID iid, ITypeInfo** info) override {
    if (!info) return E_INVALIDARG;
    *info = Find(iid);
    // An IID the library does not describe, IID_IDispatch for instance when it serves only as a
    // base, leaves *info null and gives TYPE_E_ELEMENTNOTFOUND.
    return *info ? S_OK : TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibAttr(const TypeLibDesc** attr) override {
    if (!attr) return E_INVALIDARG;
    *attr = desc_;
    return S_OK;
  }

  // A linear scan by IID, used for callers' requests and for each step up a base chain. If two
  // descriptions carry the same IID, the first one wins. The result is a borrowed pointer.
  TypeInfo* Find(REFGUID iid) const {
    for (const auto& info : infos_)
      if (info->desc()->iid == iid) return info.get();
    return nullptr;
  }

 private:
  const TypeLibDesc* desc_;
  // Held by pointer so that the addresses given to callers do not depend on the vector's own
  // storage.
  std::vector<std::unique_ptr<TypeInfo>> infos_;
};

// Searches the most derived interface first, so its functions take precedence over a base function
// that also matches. The walk normally ends when baseIid is not in the library. The depth limit
// handles cycles: with 2 interfaces, depth runs from 0 to 2, then the search gives null. A
// callback that always returns false visits every function of the chain.
template <typename Fn>
const FuncDesc* TypeInfo::Find(Fn fn) const {
  const InterfaceDesc* d = desc_;
  // A chain deeper than the library has interfaces is a loop in the data.
  for (UINT depth = 0; d && depth <= lib_->GetTypeInfoCount(); ++depth) {
    for (UINT i = 0; i < d->funcCount; ++i)
      if (fn(d->funcs[i])) return &d->funcs[i];
    // If a library describes both IQXTestWidget2 and IQXTestWidget, a search for DISPID 1 fails in
    // the first, moves to the second through baseIid and finds Concat there.
    const TypeInfo* base = lib_->Find(d->baseIid);
    d = base ? base->desc() : nullptr;
  }
  return nullptr;
}

HRESULT TypeInfo::GetNames(DISPID dispid, BSTR* names, UINT maxNames, UINT* count) {
  if (!names || !count) return E_INVALIDARG;
  *count = 0;
  // The get and put of a property share a DISPID, so the names come from whichever of the two is
  // declared first.
  const FuncDesc* f = Find([&](const FuncDesc& fd) { return fd.dispid == dispid; });
  if (!f) return TYPE_E_ELEMENTNOTFOUND;
  UINT n = 0;
  // With maxNames 0 nothing is written and the call still succeeds with a count of 0. For a
  // function with three parameters and maxNames 2, the output is the function's name and its first
  // parameter's name, and *count is 2.
  if (n < maxNames) names[n++] = AnsiToBstrName(f->name);
  for (UINT p = 0; p < f->paramCount && n < maxNames; ++p)
    names[n++] = AnsiToBstrName(f->params[p].name);
  *count = n;
  return S_OK;
}

HRESULT TypeInfo::GetIDsOfNames(LPOLESTR* names, UINT cNames, DISPID* dispids) {
  if (!names || !dispids) return E_INVALIDARG;
  if (cNames == 0) return S_OK;
  // Every id is set before the search, so an early return for an unknown member leaves no entry
  // uninitialised. The loop below also relies on this value to tell whether a parameter was found.
  for (UINT i = 0; i < cNames; ++i) dispids[i] = DISPID_UNKNOWN;
  auto same = [](LPOLESTR wanted, const char* name) {
    // A null entry in the caller's array matches nothing and ends up reported as an unknown name.
    if (!wanted || !name) return false;
    return qx::text::CompareNoCase(std::u16string_view(wanted), qx::text::AnsiToUtf16(name)) == 0;
  };
  const FuncDesc* member = Find([&](const FuncDesc& fd) { return same(names[0], fd.name); });
  if (!member) return DISP_E_UNKNOWNNAME;
  dispids[0] = member->dispid;
  HRESULT hr = S_OK;
  // One unknown parameter does not stop the others from being resolved. For a member with DISPID 3
  // and parameters b and i, asking for {member, i, zz} gives 3, 1 and DISPID_UNKNOWN, and the call
  // returns DISP_E_UNKNOWNNAME.
  for (UINT i = 1; i < cNames; ++i) {
    // A property's get and put share the name; look at every function of
    // that name for the parameter.
    Find([&](const FuncDesc& fd) {
      if (fd.dispid != member->dispid) return false;
      for (UINT p = 0; p < fd.paramCount; ++p)
        if (same(names[i], fd.params[p].name)) {
          dispids[i] = static_cast<DISPID>(p);
          return true;
        }
      // Returning false makes Find go on to the next function with this DISPID, such as the put
      // after the get, whose parameter list may differ.
      return false;
    });
    if (dispids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

// Picks the function by DISPID and call kind together, then leaves argument conversion and the
// call itself to CallThroughVtable. The instance pointer is passed on unchecked apart from null,
// so it must point to the vtable this interface describes.
HRESULT TypeInfo::Invoke(void* instance, DISPID dispid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excepinfo, UINT* argErr) {
  if (!instance) return E_INVALIDARG;
  // Either put flag selects the property's put function, and it takes priority over method and get
  // flags given in the same call.
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  const FuncDesc* f = Find([&](const FuncDesc& fd) {
    if (fd.dispid != dispid) return false;
    if (put) return fd.kind == qx::com::InvokeKind::kPropertyPut;
    // Kinds have the same values as the DISPATCH_ flags, so a bit test is enough. Callers may
    // combine DISPATCH_METHOD (1) and DISPATCH_PROPERTYGET (2): flags 3 match a method or a get,
    // but not a put, whose value is 4.
    return (static_cast<WORD>(fd.kind) & flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) != 0;
  });
  if (!f) return DISP_E_MEMBERNOTFOUND;
  return qx::com::internal::CallThroughVtable(instance, *f, params, result, argErr);
}

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
  if (!lib) return E_INVALIDARG;
  *lib = lib_;
  if (index) *index = index_;
  return S_OK;
}

// ---- Validation of a description ----------------------------------------------------

bool ValidParamType(VARTYPE vt) {
  // Removing VT_BYREF lets one list serve both forms: VT_BYREF | VT_I4 is tested as VT_I4. Other
  // modifier bits such as VT_ARRAY stay in the value, match no case and are refused.
  switch (vt & ~VT_BYREF) {
    case VT_BSTR:
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
    case VT_BOOL:
    case VT_R8:
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return true;
    // A VARIANT is accepted only through a pointer, because passing one by value is not among the
    // supported parameter types.
    case VT_VARIANT:
      return (vt & VT_BYREF) != 0;
    default:
      return false;
  }
}

// Run before a description is wrapped, so that TypeInfo can follow its pointers without checking
// them again. One bad entry rejects the whole library. A null array is accepted only when its
// count is zero.
bool Valid(const TypeLibDesc* d) {
  // The magic is compared before the remaining fields are used, so data of another kind is turned
  // away before its supposed pointers are followed.
  if (!d || d->magic != qx::com::kTypeLibMagic || !d->name) return false;
  if (d->interfaceCount && !d->interfaces) return false;
  if (d->coclassCount && !d->coclasses) return false;
  for (UINT i = 0; i < d->interfaceCount; ++i) {
    const InterfaceDesc& itf = d->interfaces[i];
    if (!itf.name || (itf.funcCount && !itf.funcs)) return false;
    for (UINT k = 0; k < itf.funcCount; ++k) {
      const FuncDesc& f = itf.funcs[k];
      if (!f.name || f.returnType != VT_HRESULT || (f.paramCount && !f.params)) return false;
      // Slots are absolute, so a function may not claim one that belongs to the base. With
      // inheritedSlots 7, the first permitted slot is 7 and slot 6 is refused.
      if (f.vtableSlot < itf.inheritedSlots) return false;
      if (f.paramCount > 32) return false;
      for (UINT p = 0; p < f.paramCount; ++p) {
        const ParamDesc& pd = f.params[p];
        if (!pd.name || !ValidParamType(pd.vt)) return false;
        // A retval is the last parameter and is written through a pointer.
        if ((pd.flags & qx::com::kParamRetval) &&
            (p + 1 != f.paramCount || !(pd.vt & VT_BYREF) || pd.vt == (VT_BYREF | VT_VARIANT)))
          return false;
      }
    }
  }
  for (UINT i = 0; i < d->coclassCount; ++i) {
    const CoclassDesc& c = d->coclasses[i];
    if (!c.name || (c.interfaceCount && !c.interfaces)) return false;
    // The default is an index into interfaces, so with 2 interfaces only 0 and 1 pass. A coclass
    // without interfaces has no default to check.
    if (c.interfaceCount && c.defaultInterface >= c.interfaceCount) return false;
  }
  return true;
}

// ---- Process-wide caches ----------------------------------------------------------------

struct Libraries {
  // Guards both maps. Wrap expects its caller to hold it already, and it is not recursive.
  std::mutex mutex;
  // Keyed by the description's address, so CreateTypeLib and LoadTypeLibEx return the same object
  // when they reach the same static data.
  std::unordered_map<const TypeLibDesc*, std::unique_ptr<TypeLib>> byDesc;
  std::unordered_map<std::string, const TypeLibDesc*> byPath;  // "path\nid"
};

Libraries& Libs() {
  // Allocated and never deleted, so no destructor runs at exit while other code may still hold
  // type infos. The language makes the first initialisation thread-safe.
  static Libraries* libs = new Libraries;  // lives until exit with its modules
  return *libs;
}

// The caller must hold l.mutex and must have validated desc, because the TypeLib constructor reads
// its interface array at once.
TypeLib* Wrap(Libraries& l, const TypeLibDesc* desc) {
  auto it = l.byDesc.find(desc);
  if (it != l.byDesc.end()) return it->second.get();
  auto lib = std::make_unique<TypeLib>(desc);
  TypeLib* raw = lib.get();
  l.byDesc.emplace(desc, std::move(lib));
  return raw;
}

bool FileExists(const std::string& path) {
  struct stat st;
  // Directories do not count as modules. Symbolic links are followed, since stat describes their
  // target.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ---- Registry writes ---------------------------------------------------------------------

bool SetString(HKEY root, const std::u16string& path, const char16_t* name,
               const std::u16string& value) {
  return qx::com::SetRegString(root, path, name, value) == ERROR_SUCCESS;
}

std::u16string Ascii(const std::string& s) { return qx::text::AnsiToUtf16(s); }

// Registry version keys are in hexadecimal, so version 1.10 becomes "1.a". Reading, registering
// and unregistering all use this function and must agree on the text. The longest result,
// "ffff.ffff", fits the buffer.
std::u16string VersionText(WORD major, WORD minor) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x.%x", unsigned(major), unsigned(minor));
  return Ascii(buf);
}

// Hexadecimal without prefix or padding: LCID 0x0409 gives "409", and 0 gives "0", the neutral key
// that LoadRegTypeLib falls back to.
std::u16string LcidText(LCID lcid) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", unsigned(lcid));
  return Ascii(buf);
}

// "/lib/x.so" gives "/lib". A bare file name has no folder and gives an empty string, as does a
// file directly under the root such as "/x.so".
std::u16string FolderOf(const std::u16string& path) {
  const size_t slash = path.find_last_of(u"/\\");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

const char16_t kProxyStub[] = u"{00020424-0000-0000-C000-000000000046}";

}  // namespace

namespace qx::com {

HRESULT CreateTypeLib(const TypeLibDesc* desc, ITypeLib** lib) {
  if (!lib) return E_INVALIDARG;
  *lib = nullptr;
  if (!Valid(desc)) return TYPE_E_INVDATAREAD;
  Libraries& l = Libs();
  std::lock_guard<std::mutex> lock(l.mutex);
  *lib = Wrap(l, desc);
  return S_OK;
}

}  // namespace qx::com

HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** lib) {
  return LoadTypeLibEx(path, REGKIND_DEFAULT, lib);
}

HRESULT LoadTypeLibEx(LPCOLESTR path, REGKIND kind, ITypeLib** lib) {
  if (!path || !lib) return E_INVALIDARG;
  *lib = nullptr;
  std::string file = qx::text::Utf16ToUtf8(path);
  UINT id = 1;
  // The path is tried as a plain file first, so a module whose own name is all digits is not
  // mistaken for a resource suffix.
  if (!FileExists(file)) {
    // "module\N" or "module/N": resource N of the module.
    const size_t sep = file.find_last_of("/\\");
    // The suffix must be one to nine digits. Nine digits reach at most 999999999, which fits a
    // UINT and keeps stoul from throwing. "/lib/x.so/2" becomes file "/lib/x.so" with id 2; any
    // other suffix is left in place and dlopen decides.
    if (sep != std::string::npos && sep + 1 < file.size() &&
        file.find_first_not_of("0123456789", sep + 1) == std::string::npos &&
        file.size() - sep - 1 <= 9) {
      id = static_cast<UINT>(std::stoul(file.substr(sep + 1)));
      file.resize(sep);
    }
  }
  Libraries& l = Libs();
  // The key is built after the suffix is split off, so "x.so" and "x.so/1" share an entry when
  // x.so is the module.
  const std::string cacheKey = file + "\n" + std::to_string(id);
  const TypeLibDesc* desc = nullptr;
  {
    // Held across the lookup, the load and the insertion, so two threads asking for the same path
    // cannot both load it and fill the cache.
    std::lock_guard<std::mutex> lock(l.mutex);
    auto it = l.byPath.find(cacheKey);
    if (it != l.byPath.end()) {
      desc = it->second;
    } else {
      // The module stays loaded for the process: the library points into it.
      void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) return TYPE_E_CANTLOADLIBRARY;
      auto get =
          reinterpret_cast<qx::com::LPFNGETTYPELIBRESOURCE>(dlsym(handle, "DllGetTypeLibResource"));
      if (!get) {
        // No pointer into the module has been kept yet, so it can be closed here. Once a
        // description is in use, closing it would leave the cached objects pointing at unmapped
        // memory.
        dlclose(handle);
        return TYPE_E_CANTLOADLIBRARY;
      }
      desc = get(id);
      if (!desc) return TYPE_E_CANTLOADLIBRARY;  // no such resource
      if (!Valid(desc)) return TYPE_E_INVDATAREAD;
      // Only a validated description is remembered, so a failed load is tried again on the next
      // call.
      l.byPath.emplace(cacheKey, desc);
    }
    *lib = Wrap(l, desc);
  }
  if (kind == REGKIND_REGISTER) {
    // Registration runs after the lock is released and receives the caller's original path. A
    // resource suffix is thus stored too, and a later LoadRegTypeLib opens the same resource.
    const HRESULT hr = RegisterTypeLib(*lib, path, nullptr);
    if (FAILED(hr)) {
      *lib = nullptr;
      return hr;
    }
  }
  return S_OK;
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib) {
  if (!lib) return E_INVALIDARG;
  *lib = nullptr;
  const std::u16string base =
      u"TypeLib\\" + GuidText(libid) + u"\\" + VersionText(major, minor) + u"\\";
  std::u16string path;
  bool found = false;
  // For LCID 0x409 the order is 409\win32, 409\win64, 0\win32, 0\win64. The first non-empty path
  // is final: if loading it fails, that error is returned and the remaining keys are not tried.
  for (const std::u16string& lc : {LcidText(lcid), std::u16string(u"0")}) {
    for (const char16_t* sys : {u"win32", u"win64"}) {
      if (ReadDefaultString(HKEY_CLASSES_ROOT, base + lc + u"\\" + sys, nullptr, &path) &&
          !path.empty()) {
        found = true;
        break;
      }
    }
    if (found) break;
  }
  if (!found) return TYPE_E_LIBNOTREGISTERED;
  // Holds the library until its identity is confirmed, so *lib stays null on every failure path.
  // Detach then hands the pointer to the caller.
  qx::com::ComPtr<ITypeLib> loaded;
  const HRESULT hr = LoadTypeLib(path.c_str(), loaded.Put());
  if (FAILED(hr)) return hr;
  const TypeLibDesc* d = nullptr;
  loaded->GetLibAttr(&d);
  if (d->libid != libid) return TYPE_E_LIBNOTREGISTERED;  // the path names another library
  *lib = loaded.Detach();
  return S_OK;
}

HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir) {
  if (!lib || !fullPath) return E_INVALIDARG;
  const TypeLibDesc* d = nullptr;
  if (FAILED(lib->GetLibAttr(&d)) || !d) return E_INVALIDARG;
  const std::u16string libid = GuidText(d->libid);
  const std::u16string version = VersionText(d->majorVersion, d->minorVersion);
  const std::u16string key = u"TypeLib\\" + libid + u"\\" + version;
  const std::u16string path(fullPath);
  const std::u16string help = helpDir ? std::u16string(helpDir) : FolderOf(path);
  // The && chain stops at the first failed write, and the interface loop is then skipped. Entries
  // already written stay in the registry.
  bool ok =
      SetString(HKEY_CLASSES_ROOT, key, nullptr, Ascii(d->helpString ? d->helpString : d->name)) &&
      SetString(HKEY_CLASSES_ROOT, key + u"\\FLAGS", nullptr, u"0") &&
      SetString(HKEY_CLASSES_ROOT, key + u"\\0\\win32", nullptr, path) &&
      SetString(HKEY_CLASSES_ROOT, key + u"\\HELPDIR", nullptr, help);
  for (UINT i = 0; ok && i < d->interfaceCount; ++i) {
    const InterfaceDesc& itf = d->interfaces[i];
    if (!itf.dual) continue;
    const std::u16string ikey = u"Interface\\" + GuidText(itf.iid);
    ok = SetString(HKEY_CLASSES_ROOT, ikey, nullptr, Ascii(itf.name)) &&
         SetString(HKEY_CLASSES_ROOT, ikey + u"\\ProxyStubClsid", nullptr, kProxyStub) &&
         SetString(HKEY_CLASSES_ROOT, ikey + u"\\ProxyStubClsid32", nullptr, kProxyStub) &&
         SetString(HKEY_CLASSES_ROOT, ikey + u"\\TypeLib", nullptr, libid) &&
         SetString(HKEY_CLASSES_ROOT, ikey + u"\\TypeLib", u"Version", version);
  }
  return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

// The LCID and system kind do not narrow the removal: the whole tree of the version goes, with all
// languages under it. Failed deletions do not stop the later ones and are reported together at the
// end.
HRESULT UnRegisterTypeLib(REFGUID libidGuid, WORD major, WORD minor, LCID, SYSKIND) {
  const std::u16string libid = GuidText(libidGuid);
  const std::u16string version = VersionText(major, minor);
  const std::u16string libKey = u"TypeLib\\" + libid;
  HKEY probe = nullptr;
  // An absent version is reported before anything is deleted.
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (libKey + u"\\" + version).c_str(), 0, KEY_READ, &probe) !=
      ERROR_SUCCESS)
    return TYPE_E_LIBNOTREGISTERED;
  RegCloseKey(probe);

  // The interfaces are found by their TypeLib entry, so they are removed
  // even when the module that described them is gone.
  std::vector<std::u16string> doomed;
  HKEY interfaces = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Interface", 0, KEY_READ, &interfaces) == ERROR_SUCCESS) {
    // Matching keys are only collected here and deleted after the loop. Deleting during the
    // enumeration would shift the indexes and make it skip keys.
    for (DWORD i = 0;; ++i) {
      char16_t name[256];
      // Set again on each pass, because RegEnumKeyExW replaces the buffer size with the length of
      // the name it returned.
      DWORD cch = 256;
      const LSTATUS st =
          RegEnumKeyExW(interfaces, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
      if (st == ERROR_MORE_DATA) continue;
      if (st != ERROR_SUCCESS) break;
      const std::u16string sub = u"Interface\\" + std::u16string(name, cch) + u"\\TypeLib";
      std::u16string owner, ver;
      // GUID text may differ in letter case, but the version must match exactly. An interface now
      // marked "2.0" is kept when version 1.0 is removed.
      if (ReadDefaultString(HKEY_CLASSES_ROOT, sub, nullptr, &owner) &&
          qx::text::CompareNoCase(owner, libid) == 0 &&
          ReadDefaultString(HKEY_CLASSES_ROOT, sub, u"Version", &ver) && ver == version)
        doomed.push_back(u"Interface\\" + std::u16string(name, cch));
    }
    RegCloseKey(interfaces);
  }
  bool ok = true;
  for (const auto& k : doomed)
    ok = RegDeleteTreeW(HKEY_CLASSES_ROOT, k.c_str()) == ERROR_SUCCESS && ok;
  // The deletion stands to the left of && so that it runs even when ok is already false. Swapping
  // the operands would skip it after an earlier failure.
  ok = RegDeleteTreeW(HKEY_CLASSES_ROOT, (libKey + u"\\" + version).c_str()) == ERROR_SUCCESS && ok;

  // The library's key goes when no other version remains under it.
  HKEY rest = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, libKey.c_str(), 0, KEY_READ, &rest) == ERROR_SUCCESS) {
    char16_t name[256];
    DWORD cch = 256;
    // Asking for subkey 0 is enough to learn whether a version remains. Any result other than
    // ERROR_NO_MORE_ITEMS, errors included, keeps the library's key.
    const bool empty = RegEnumKeyExW(rest, 0, name, &cch, nullptr, nullptr, nullptr, nullptr) ==
                       ERROR_NO_MORE_ITEMS;
    RegCloseKey(rest);
    if (empty) ok = RegDeleteKeyW(HKEY_CLASSES_ROOT, libKey.c_str()) == ERROR_SUCCESS && ok;
  }
  return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

// ---- DispatchHelper ----------------------------------------------------------------

namespace qx::com {

namespace {

// Type infos found through the registry, per (library, version, interface),
// shared by every helper of the process: a helper held per object finds
// the interface without reading the registry again.
struct HelperKey {
  GUID libid;
  WORD major, minor;
  GUID iid;
  bool operator==(const HelperKey& o) const {
    return libid == o.libid && major == o.major && minor == o.minor && iid == o.iid;
  }
};
// Mixes only part of each GUID. That is enough for a hash, since equality compares every field and
// a collision costs only time. Neighbouring IIDs such as 0x9A3C0002 and 0x9A3C0004 differ in
// Data1, the part used.
struct HelperKeyHash {
  size_t operator()(const HelperKey& k) const {
    return size_t(k.iid.Data1) * 31u + k.libid.Data1 + (size_t(k.major) << 16) + k.minor;
  }
};

// Returns a borrowed pointer, or null when the library cannot be loaded or lacks the interface.
// The cache lock is held while LoadRegTypeLib takes the library lock, so code holding the library
// lock must not call this function.
ITypeInfo* SharedInfo(const GUID& libid, WORD major, WORD minor, const GUID& iid) {
  static std::mutex* mutex = new std::mutex;
  static auto* cache = new std::unordered_map<HelperKey, ITypeInfo*, HelperKeyHash>;
  const HelperKey key{libid, major, minor, iid};
  std::lock_guard<std::mutex> lock(*mutex);
  auto it = cache->find(key);
  if (it != cache->end()) return it->second;
  ITypeLib* lib = nullptr;
  ITypeInfo* info = nullptr;
  if (FAILED(LoadRegTypeLib(libid, major, minor, 0, &lib))) return nullptr;
  if (FAILED(lib->GetTypeInfoOfGuid(iid, &info))) return nullptr;
  cache->emplace(key, info);  // failures are not kept: a later registration is seen
  return info;
}

}  // namespace

ITypeInfo* DispatchHelper::Info() const {
  // After the first success this is the whole cost of a call, with no lock taken. The acquire load
  // pairs with the release store below, so a thread that sees the pointer also sees the finished
  // object.
  ITypeInfo* info = info_.load(std::memory_order_acquire);
  if (info) return info;
  info = SharedInfo(libid_, major_, minor_, iid_);
  if (info)
    info_.store(info, std::memory_order_release);  // immortal: a race stores the same pointer
  return info;
}

// Answers 1 without loading anything, so GetTypeInfo can still fail afterwards when the library is
// not registered.
HRESULT DispatchHelper::GetTypeInfoCount(UINT* pctinfo) const {
  if (!pctinfo) return E_POINTER;
  *pctinfo = 1;
  return S_OK;
}

HRESULT DispatchHelper::GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** out) const {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iTInfo != 0) return DISP_E_BADINDEX;
  ITypeInfo* info = Info();
  if (!info) return TYPE_E_LIBNOTREGISTERED;
  info->AddRef();
  *out = info;
  return S_OK;
}

HRESULT DispatchHelper::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT cNames, LCID,
                                      DISPID* dispids) const {
  // COM reserves this argument and requires IID_NULL. It is checked before Info, so a bad call
  // does not touch the registry.
  if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
  ITypeInfo* info = Info();
  if (!info) return TYPE_E_LIBNOTREGISTERED;
  return info->GetIDsOfNames(names, cNames, dispids);
}

// The instance must be the object's pointer cast to the dual interface. Slots are counted from
// that vtable, and under multiple inheritance another base pointer would lead to the wrong
// functions.
HRESULT DispatchHelper::Invoke(void* instance, DISPID dispid, REFIID riid, LCID, WORD flags,
                               DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepinfo,
                               UINT* argErr) const {
  if (riid != GUID_NULL) return DISP_E_UNKNOWNINTERFACE;
  ITypeInfo* info = Info();
  // Also the answer when the library loads but does not describe the interface, since Info returns
  // null in both cases.
  if (!info) return TYPE_E_LIBNOTREGISTERED;
  return info->Invoke(instance, dispid, flags, params, result, excepinfo, argErr);
}

}  // namespace qx::com
