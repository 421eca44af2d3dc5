// Type information: a type library described as static C++ data, the
// ITypeLib / ITypeInfo interfaces over it, their loading and registration,
// and dispatch (IDispatch::Invoke) through it.
//
// A module describes its library with constant TypeLibDesc data (see
// docs/typelib.md) and exports
//   extern "C" const qx::com::TypeLibDesc* DllGetTypeLibResource(UINT id);
// answering resource 1 (null for other ids). LoadTypeLib finds that symbol.
//
// These interfaces are this system's own: they keep the names and the roles
// of the Windows ones but not their method tables. Implemented by qx_com.
//
// Lifetime: a loaded library and its type infos stay alive, with their
// module, until the process ends; AddRef/Release are counted but the
// objects are never freed, so a cached ITypeInfo* is always valid. The
// descriptions returned by GetTypeAttr/GetFuncDesc/GetLibAttr point into the
// module's constant data and must not be freed.
#pragma once

#include <qx/com.h>

#include <atomic>

#ifndef TYPE_E_REGISTRYACCESS
#define TYPE_E_REGISTRYACCESS QX_HR(0x8002801C)
#endif

namespace qx::com {

// Parameter flags (the values of Windows' PARAMFLAG_F*).
enum : uint16_t {
  kParamIn = 0x1,
  kParamOut = 0x2,
  kParamRetval = 0x8,
};

// How a function is called (the values of DISPATCH_METHOD/PROPERTYGET/PUT).
enum class InvokeKind : uint16_t {
  kMethod = DISPATCH_METHOD,
  kPropertyGet = DISPATCH_PROPERTYGET,
  kPropertyPut = DISPATCH_PROPERTYPUT,
};

// One declared parameter. vt is the type the method receives:
//   by value : VT_BSTR, VT_I1, VT_I2, VT_I4, VT_INT, VT_UI1, VT_UI2, VT_UI4,
//              VT_UINT, VT_BOOL, VT_R8, VT_UNKNOWN, VT_DISPATCH
//   out      : VT_BYREF | one of those (BSTR*, LONG*, IUnknown** ...)
// For VT_UNKNOWN/VT_DISPATCH (by value or by reference) iid names the
// interface the method expects (GUID_NULL: IUnknown/IDispatch itself).
struct ParamDesc {
  const char* name;
  VARTYPE vt;
  uint16_t flags;  // kParamIn / kParamOut / kParamRetval
  GUID iid;
};

struct FuncDesc {
  const char* name;
  DISPID dispid;
  uint16_t vtableSlot;  // absolute slot in the object's vtable (QueryInterface = 0)
  InvokeKind kind;
  VARTYPE returnType;  // VT_HRESULT: every method returns an HRESULT
  uint16_t paramCount;
  const ParamDesc* params;  // paramCount entries, in declaration order
};

struct InterfaceDesc {
  GUID iid;
  const char* name;
  const char* helpString;   // may be null
  GUID baseIid;             // IID_IDispatch for a dual interface made from IDispatch
  bool dual;                // dual (vtable and IDispatch); false: vtable only
  uint16_t inheritedSlots;  // vtable slots of the base (7 after IDispatch)
  uint16_t funcCount;
  const FuncDesc* funcs;  // this interface's own functions only
};

struct CoclassDesc {
  GUID clsid;
  const char* name;
  const char* helpString;  // may be null
  uint16_t interfaceCount;
  const GUID* interfaces;     // interfaceCount IIDs
  uint16_t defaultInterface;  // index into interfaces
};

inline constexpr uint32_t kTypeLibMagic = 0x4C545851u;  // "QXTL"

struct TypeLibDesc {
  uint32_t magic;  // kTypeLibMagic: rejects a symbol that is not a description
  GUID libid;
  uint16_t majorVersion;
  uint16_t minorVersion;
  LCID lcid;
  const char* name;        // "QXINDEX3Lib"
  const char* helpString;  // "QXIndex3 1.0 Type Library"
  uint16_t interfaceCount;
  const InterfaceDesc* interfaces;
  uint16_t coclassCount;
  const CoclassDesc* coclasses;
};

typedef const TypeLibDesc* (*LPFNGETTYPELIBRESOURCE)(UINT id);

}  // namespace qx::com

struct ITypeLib;

// Type information of one interface of a library. Names are Windows-1252
// in the description and UTF-16 at this interface.
struct ITypeInfo : IUnknown {
  virtual HRESULT GetTypeAttr(const qx::com::InterfaceDesc** attr) = 0;
  // The interface's own functions (not those of its bases).
  virtual HRESULT GetFuncCount(UINT* count) = 0;
  virtual HRESULT GetFuncDesc(UINT index, const qx::com::FuncDesc** desc) = 0;
  // The function's name then its parameters' names (as many as fit in
  // maxNames); each is a new BSTR the caller frees. Functions of the base
  // interfaces are found too. TYPE_E_ELEMENTNOTFOUND for an unknown DISPID.
  virtual HRESULT GetNames(DISPID dispid, BSTR* names, UINT maxNames, UINT* count) = 0;
  // names[0] is a member, names[1..] its parameters; letter case ignored.
  // Unknown names get DISPID_UNKNOWN and the call answers
  // DISP_E_UNKNOWNNAME. Parameter ids are their positions (0, 1, ...).
  virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT cNames, DISPID* dispids) = 0;
  // Calls the member dispid on `instance`, a pointer to an object whose
  // vtable is laid out as this interface describes. Arguments are
  // converted to the declared types; see docs/typelib.md for the rules.
  virtual HRESULT Invoke(void* instance, DISPID dispid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excepinfo, UINT* argErr) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
};

struct ITypeLib : IUnknown {
  // Interfaces only; coclasses are read from GetLibAttr.
  virtual UINT GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** info) = 0;
  virtual HRESULT GetTypeInfoOfGuid(REFGUID iid, ITypeInfo** info) = 0;
  virtual HRESULT GetLibAttr(const qx::com::TypeLibDesc** attr) = 0;
};

enum REGKIND { REGKIND_DEFAULT = 0, REGKIND_REGISTER = 1, REGKIND_NONE = 2 };
enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };

// Loads the library embedded in the module at path (UTF-16 file path;
// "path\N" or "path/N" chooses resource N, default 1). The module stays
// loaded. TYPE_E_CANTLOADLIBRARY when the module cannot be opened or has no
// DllGetTypeLibResource, TYPE_E_INVDATAREAD when the description is bad.
// The same path always gives the same library object.
QX_API HRESULT LoadTypeLib(LPCOLESTR path, ITypeLib** lib);
// REGKIND_REGISTER also registers the library (help folder: the module's).
QX_API HRESULT LoadTypeLibEx(LPCOLESTR path, REGKIND kind, ITypeLib** lib);
// HKCR\TypeLib\{libid}\<major>.<minor>\<lcid>\win32 (then win64); the lcid
// key tried is the exact one, then "0". TYPE_E_LIBNOTREGISTERED when absent.
QX_API HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib);
// Writes HKCR\TypeLib\{libid}\<ver> (help string), FLAGS "0", HELPDIR,
// 0\win32 = fullPath, and HKCR\Interface\{iid} for every dual interface.
QX_API HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir);
// Removes what RegisterTypeLib wrote for that library and version; the
// TypeLib\{libid} key goes too when no other version is left.
QX_API HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND sys);

namespace qx::com {

// Wraps a description the caller keeps alive for the process (a module's
// own constant data) without loading anything, e.g. for DllRegisterServer.
// TYPE_E_INVDATAREAD when the description is bad.
QX_API HRESULT CreateTypeLib(const TypeLibDesc* desc, ITypeLib** lib);

// IDispatch for a C++ class implementing a dual interface: the type info of
// `iid` is loaded once from the registered library (libid, major.minor)
// and cached per interface for the process (shared by all helpers, so a
// helper may be a member of each object). A class forwards its four
// IDispatch methods here, passing `this` cast to the dual interface.
class QX_API DispatchHelper {
 public:
  constexpr DispatchHelper(const GUID& libid, WORD major, WORD minor, const GUID& iid)
      : libid_(libid), major_(major), minor_(minor), iid_(iid) {}

  HRESULT GetTypeInfoCount(UINT* pctinfo) const;
  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** info) const;  // AddRef'ed
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT cNames, LCID lcid,
                        DISPID* dispids) const;
  HRESULT Invoke(void* instance, DISPID dispid, REFIID riid, LCID lcid, WORD flags,
                 DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepinfo, UINT* argErr) const;

  // The cached type info (not AddRef'ed), loading it on first use; null
  // when the library is not registered or lacks the interface.
  ITypeInfo* Info() const;

 private:
  GUID libid_;
  WORD major_;
  WORD minor_;
  GUID iid_;
  mutable std::atomic<ITypeInfo*> info_{nullptr};
};

}  // namespace qx::com
