// COM basics for hosts and in-process servers: Windows integer types with
// their Windows sizes, HRESULT and the standard codes, GUID, BSTR, VARIANT,
// IUnknown, IClassFactory, IDispatch, the persistence interfaces, task
// memory, the millisecond tick count and activation through the registry.
//
// C++ and C hosts both include it. In C++ interfaces are pure abstract
// structs with a single vtable whose slots are in declaration order, so a
// C++ host calls them exactly as a Windows COM client calls through a
// vtable. In C each interface is a struct holding `lpVtbl`, a pointer to a
// struct of function pointers in the same slot order, each taking the
// object first (obj->lpVtbl->Release(obj)); REFIID is a pointer there and
// a reference in C++. Every function has C linkage. Implemented by the
// platform library qx_com.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define QX_API __attribute__((visibility("default")))
#ifdef __cplusplus
#define QX_EXTERN_C_BEGIN extern "C" {
#define QX_EXTERN_C_END }
// A GUID constant of a header: one object for the whole program.
#define QX_GUID_CONST(type, name) inline constexpr type name
#define QX_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define QX_EXTERN_C_BEGIN
#define QX_EXTERN_C_END
#define QX_GUID_CONST(type, name) static const type name __attribute__((unused))
#define QX_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

// ---- Integer and character types (Win32 sizes) ----------------------------
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int32_t BOOL;
typedef int32_t HRESULT;
#ifdef __cplusplus
typedef char16_t OLECHAR;
typedef char16_t WCHAR;
#else
typedef uint16_t OLECHAR;  // what u"..." gives in C11 (char16_t of <uchar.h>)
typedef uint16_t WCHAR;
#endif
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef OLECHAR* BSTR;  // length-prefixed UTF-16, see SysAllocString
typedef uint16_t VARTYPE;
typedef int16_t VARIANT_BOOL;
typedef LONG DISPID;
typedef DWORD LCID;
typedef void* HANDLE;
typedef void* HGLOBAL;  // a fixed global-memory block: the handle is its address

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

QX_STATIC_ASSERT(sizeof(LONG) == 4 && sizeof(OLECHAR) == 2, "Win32 sizes");

typedef struct LARGE_INTEGER {
  LONGLONG QuadPart;
} LARGE_INTEGER;
typedef struct ULARGE_INTEGER {
  ULONGLONG QuadPart;
} ULARGE_INTEGER;
typedef struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

// ---- HRESULT ---------------------------------------------------------------
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define QX_HR(x) ((HRESULT)(uint32_t)(x))
#define HRESULT_FROM_WIN32(e) ((e) == 0 ? 0 : QX_HR((((uint32_t)(e)) & 0xFFFFu) | 0x80070000u))

#define S_OK QX_HR(0x00000000)
#define S_FALSE QX_HR(0x00000001)
#define E_NOTIMPL QX_HR(0x80004001)
#define E_NOINTERFACE QX_HR(0x80004002)
#define E_POINTER QX_HR(0x80004003)
#define E_ABORT QX_HR(0x80004004)
#define E_FAIL QX_HR(0x80004005)
#define E_UNEXPECTED QX_HR(0x8000FFFF)
#define E_ACCESSDENIED QX_HR(0x80070005)
#define E_HANDLE QX_HR(0x80070006)
#define E_OUTOFMEMORY QX_HR(0x8007000E)
#define E_INVALIDARG QX_HR(0x80070057)

#define CLASS_E_NOAGGREGATION QX_HR(0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE QX_HR(0x80040111)
#define REGDB_E_READREGDB QX_HR(0x80040150)
#define REGDB_E_WRITEREGDB QX_HR(0x80040151)
#define REGDB_E_CLASSNOTREG QX_HR(0x80040154)
#define CO_E_DLLNOTFOUND QX_HR(0x8004013A)
#define CO_E_ERRORINDLL QX_HR(0x800401F9)
#define CO_E_CLASSSTRING QX_HR(0x800401F3)
#define CO_E_NOTINITIALIZED QX_HR(0x800401F0)
#define SELFREG_E_TYPELIB QX_HR(0x80040200)
#define SELFREG_E_CLASS QX_HR(0x80040201)

#define DISP_E_UNKNOWNINTERFACE QX_HR(0x80020001)
#define DISP_E_MEMBERNOTFOUND QX_HR(0x80020003)
#define DISP_E_PARAMNOTFOUND QX_HR(0x80020004)
#define DISP_E_TYPEMISMATCH QX_HR(0x80020005)
#define DISP_E_UNKNOWNNAME QX_HR(0x80020006)
#define DISP_E_NONAMEDARGS QX_HR(0x80020007)
#define DISP_E_BADVARTYPE QX_HR(0x80020008)
#define DISP_E_EXCEPTION QX_HR(0x80020009)
#define DISP_E_OVERFLOW QX_HR(0x8002000A)
#define DISP_E_BADINDEX QX_HR(0x8002000B)
#define DISP_E_BADPARAMCOUNT QX_HR(0x8002000E)
#define DISP_E_PARAMNOTOPTIONAL QX_HR(0x8002000F)
#define TYPE_E_LIBNOTREGISTERED QX_HR(0x8002801D)
#define TYPE_E_ELEMENTNOTFOUND QX_HR(0x8002802B)
#define TYPE_E_CANTLOADLIBRARY QX_HR(0x80029C4A)
#define TYPE_E_INVDATAREAD QX_HR(0x80028018)

// ---- GUID ------------------------------------------------------------------
typedef struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} GUID;
typedef GUID IID;
typedef GUID CLSID;
#ifdef __cplusplus
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }
#else
typedef const GUID* REFGUID;
typedef const IID* REFIID;
typedef const CLSID* REFCLSID;

static inline BOOL IsEqualGUID(REFGUID a, REFGUID b) { return !memcmp(a, b, sizeof(GUID)); }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)
#endif

QX_GUID_CONST(GUID, GUID_NULL) = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define QX_OLE_GUID(d1) {d1, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}
QX_GUID_CONST(IID, IID_IUnknown) = QX_OLE_GUID(0x00000000);
QX_GUID_CONST(IID, IID_IClassFactory) = QX_OLE_GUID(0x00000001);
QX_GUID_CONST(IID, IID_IPersistStorage) = QX_OLE_GUID(0x0000010A);
QX_GUID_CONST(IID, IID_IPersistFile) = QX_OLE_GUID(0x0000010B);
QX_GUID_CONST(IID, IID_IPersist) = QX_OLE_GUID(0x0000010C);
QX_GUID_CONST(IID, IID_IDispatch) = QX_OLE_GUID(0x00020400);
QX_GUID_CONST(IID, IID_ITypeInfo) = QX_OLE_GUID(0x00020401);
QX_GUID_CONST(IID, IID_ITypeLib) = QX_OLE_GUID(0x00020402);

QX_EXTERN_C_BEGIN
// Formats "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" into buf (39 characters
// with the terminator); returns the characters written including the
// terminator, 0 when cchMax is too small.
QX_API int StringFromGUID2(REFGUID guid, LPOLESTR buf, int cchMax);
// Parses the braced form, letter case ignored. CO_E_CLASSSTRING on bad text.
QX_API HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
#define IIDFromString CLSIDFromString
QX_EXTERN_C_END

// ---- BSTR ------------------------------------------------------------------
QX_EXTERN_C_BEGIN
// A BSTR points at UTF-16 text preceded by a 32-bit byte length and followed
// by a 16-bit zero. A null BSTR reads as the empty string everywhere.
QX_API BSTR SysAllocString(const OLECHAR* text);
QX_API BSTR SysAllocStringLen(const OLECHAR* text, UINT cch);  // text may be null
QX_API BSTR SysAllocStringByteLen(const char* bytes, UINT cb);
QX_API INT SysReAllocString(BSTR* bstr, const OLECHAR* text);
QX_API INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT cch);
QX_API void SysFreeString(BSTR bstr);
QX_API UINT SysStringLen(BSTR bstr);
QX_API UINT SysStringByteLen(BSTR bstr);
QX_EXTERN_C_END

// ---- Interfaces, forward ---------------------------------------------------------
typedef struct IUnknown IUnknown;
typedef struct IClassFactory IClassFactory;
typedef struct IDispatch IDispatch;
typedef struct ITypeInfo ITypeInfo;  // the type-information layer's (opaque to C)
typedef struct IStorage IStorage;    // storage.h
typedef struct IPersist IPersist;
typedef struct IPersistFile IPersistFile;
typedef struct IPersistStorage IPersistStorage;

// ---- VARIANT ---------------------------------------------------------------
#ifdef __cplusplus
enum VARENUM : VARTYPE {
#else
enum VARENUM {
#endif
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_USERDEFINED = 29,
  VT_BYREF = 0x4000
};

typedef struct VARIANT VARIANT;
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    char cVal;
    USHORT uiVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    HRESULT scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    INT* pintVal;
    UINT* puintVal;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    VARIANT* pvarVal;
    void* byref;
  };
};
typedef VARIANT VARIANTARG;

#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)

QX_EXTERN_C_BEGIN
QX_API void VariantInit(VARIANT* v);
// Frees what v owns (BSTR, interface reference; nothing for by-reference
// values) and leaves it VT_EMPTY.
QX_API HRESULT VariantClear(VARIANT* v);
QX_API HRESULT VariantCopy(VARIANT* dst, const VARIANT* src);
// Converts src (by value or by reference) to the by-value type vt.
// DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW when it cannot.
QX_API HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, USHORT flags, VARTYPE vt);
QX_EXTERN_C_END

// ---- IDispatch ----------------------------------------------------------------
typedef struct DISPPARAMS {
  VARIANTARG* rgvarg;          // arguments in reverse order, as Windows passes them
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
} DISPPARAMS;
typedef struct EXCEPINFO EXCEPINFO;
struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  HRESULT scode;
};

#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8
#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
#define DISPID_PROPERTYPUT (-3)

#ifdef __cplusplus
// ---- IUnknown and friends (C++) ---------------------------------------------
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT cNames, LCID lcid,
                                DISPID* dispids) = 0;
  virtual HRESULT Invoke(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excepinfo, UINT* argErr) = 0;
};

struct IPersist : IUnknown {
  virtual HRESULT GetClassID(CLSID* clsid) = 0;
};
struct IPersistFile : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(LPCOLESTR fileName, DWORD mode) = 0;
  virtual HRESULT Save(LPCOLESTR fileName, BOOL remember) = 0;
  virtual HRESULT SaveCompleted(LPCOLESTR fileName) = 0;
  virtual HRESULT GetCurFile(LPOLESTR* fileName) = 0;  // CoTaskMemAlloc'ed copy
};
struct IPersistStorage : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT InitNew(IStorage* stg) = 0;
  virtual HRESULT Load(IStorage* stg) = 0;
  virtual HRESULT Save(IStorage* stg, BOOL sameAsLoad) = 0;
  virtual HRESULT SaveCompleted(IStorage* stg) = 0;
  virtual HRESULT HandsOffStorage() = 0;
};
#else
// ---- IUnknown and friends (C) --------------------------------------------------
// QX_<NAME>_SLOTS(T) lists an interface's vtable slots, its bases' first,
// with T as the type of the object each slot takes; every C vtable below is
// built from these lists, so a derived interface repeats its bases' slots
// in their order, as the C++ vtable does.
#define QX_IUNKNOWN_SLOTS(T)                                    \
  HRESULT (*QueryInterface)(T * This, REFIID riid, void** ppv); \
  ULONG (*AddRef)(T * This);                                    \
  ULONG (*Release)(T * This);
#define QX_ICLASSFACTORY_SLOTS(T)                                                  \
  QX_IUNKNOWN_SLOTS(T)                                                             \
  HRESULT (*CreateInstance)(T * This, IUnknown * outer, REFIID riid, void** ppv); \
  HRESULT (*LockServer)(T * This, BOOL lock);
#define QX_IDISPATCH_SLOTS(T)                                                              \
  QX_IUNKNOWN_SLOTS(T)                                                                     \
  HRESULT (*GetTypeInfoCount)(T * This, UINT * pctinfo);                                   \
  HRESULT (*GetTypeInfo)(T * This, UINT iTInfo, LCID lcid, ITypeInfo * *ppTInfo);          \
  HRESULT (*GetIDsOfNames)(T * This, REFIID riid, LPOLESTR * names, UINT cNames, LCID lcid, \
                           DISPID * dispids);                                              \
  HRESULT (*Invoke)(T * This, DISPID dispid, REFIID riid, LCID lcid, WORD flags,            \
                    DISPPARAMS * params, VARIANT * result, EXCEPINFO * excepinfo, UINT * argErr);
#define QX_IPERSIST_SLOTS(T) \
  QX_IUNKNOWN_SLOTS(T)       \
  HRESULT (*GetClassID)(T * This, CLSID * clsid);
#define QX_IPERSISTFILE_SLOTS(T)                                       \
  QX_IPERSIST_SLOTS(T)                                                 \
  HRESULT (*IsDirty)(T * This);                                        \
  HRESULT (*Load)(T * This, LPCOLESTR fileName, DWORD mode);           \
  HRESULT (*Save)(T * This, LPCOLESTR fileName, BOOL remember);        \
  HRESULT (*SaveCompleted)(T * This, LPCOLESTR fileName);              \
  HRESULT (*GetCurFile)(T * This, LPOLESTR * fileName);
#define QX_IPERSISTSTORAGE_SLOTS(T)                        \
  QX_IPERSIST_SLOTS(T)                                     \
  HRESULT (*IsDirty)(T * This);                            \
  HRESULT (*InitNew)(T * This, IStorage * stg);            \
  HRESULT (*Load)(T * This, IStorage * stg);               \
  HRESULT (*Save)(T * This, IStorage * stg, BOOL sameAsLoad); \
  HRESULT (*SaveCompleted)(T * This, IStorage * stg);      \
  HRESULT (*HandsOffStorage)(T * This);

// QX_C_INTERFACE(I, SLOTS) declares struct IVtbl from SLOTS and struct I,
// whose one member lpVtbl points at it.
#define QX_C_INTERFACE(I, SLOTS) \
  typedef struct I##Vtbl {       \
    SLOTS(I)                     \
  } I##Vtbl;                     \
  struct I {                     \
    const I##Vtbl* lpVtbl;       \
  };

QX_C_INTERFACE(IUnknown, QX_IUNKNOWN_SLOTS)
QX_C_INTERFACE(IClassFactory, QX_ICLASSFACTORY_SLOTS)
QX_C_INTERFACE(IDispatch, QX_IDISPATCH_SLOTS)
QX_C_INTERFACE(IPersist, QX_IPERSIST_SLOTS)
QX_C_INTERFACE(IPersistFile, QX_IPERSISTFILE_SLOTS)
QX_C_INTERFACE(IPersistStorage, QX_IPERSISTSTORAGE_SLOTS)
#endif

// ---- Runtime -------------------------------------------------------------------
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_REMOTE_SERVER 0x10
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_SERVER (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)
#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2

typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID, REFIID, void**);
typedef HRESULT (*LPFNCANUNLOADNOW)(void);

QX_EXTERN_C_BEGIN
QX_API HRESULT CoInitialize(void* reserved);
QX_API HRESULT CoInitializeEx(void* reserved, DWORD coinit);
QX_API void CoUninitialize(void);

// Activation: HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 names a shared
// module; it is loaded with dlopen (once per process) and its exported
// DllGetClassObject gives the class object. Only in-process servers exist.
QX_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void* serverInfo, REFIID riid,
                                void** ppv);
QX_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid,
                                void** ppv);
// HKEY_CLASSES_ROOT\<ProgID>\CLSID (following CurVer when the key has no CLSID).
QX_API HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
QX_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);  // CoTaskMemAlloc'ed
// Unloads every loaded module whose DllCanUnloadNow answers S_OK.
QX_API void CoFreeUnusedLibraries(void);

QX_API void* CoTaskMemAlloc(size_t cb);
QX_API void* CoTaskMemRealloc(void* pv, size_t cb);
QX_API void CoTaskMemFree(void* pv);

// Milliseconds since an arbitrary start, wrapping at 2^32 like Windows'.
QX_API DWORD GetTickCount(void);
QX_EXTERN_C_END
