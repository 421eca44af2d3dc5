// The test server: class QXTestWidget (ProgID "QXTest.Widget.1", version
// independent "QXTest.Widget") implementing the dual IQXTestWidget, with
// its type library as resource 1.
#include "platform/com/testdata/testwidget.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/com/bstr_util.h"
#include "platform/com/inproc_server.h"
#include "platform/com/typeinfo.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace {

using qx::com::FuncDesc;
using qx::com::InterfaceDesc;
using qx::com::InvokeKind;
using qx::com::kParamIn;
using qx::com::kParamOut;
using qx::com::kParamRetval;
using qx::com::ParamDesc;

// CallThroughVtable checks the retval flag on the last parameter only. A late-bound caller leaves
// that argument out and gets the value in the result VARIANT.
constexpr uint16_t kOutRet = kParamOut | kParamRetval;

constexpr ParamDesc kConcat[] = {{"a", VT_BSTR, kParamIn, GUID_NULL},
                                 {"b", VT_BSTR, kParamIn, GUID_NULL},
                                 {"joined", VT_BYREF | VT_BSTR, kOutRet, GUID_NULL}};
// sum is out but not retval, so Invoke expects three arguments here, the last a by-reference LONG
// or VARIANT. Two give DISP_E_BADPARAMCOUNT.
constexpr ParamDesc kAdd[] = {{"a", VT_I4, kParamIn, GUID_NULL},
                              {"b", VT_I4, kParamIn, GUID_NULL},
                              {"sum", VT_BYREF | VT_I4, kParamOut, GUID_NULL}};
constexpr ParamDesc kMix[] = {{"b", VT_UI1, kParamIn, GUID_NULL},
                              {"i", VT_INT, kParamIn, GUID_NULL},
                              {"r", VT_BYREF | VT_I4, kOutRet, GUID_NULL}};
// The IID makes the argument conversion query for IQXTestWidget. With GUID_NULL it would query for
// IDispatch and pass that pointer to Use.
constexpr ParamDesc kUse[] = {{"other", VT_DISPATCH, kParamIn, IID_IQXTestWidget},
                              {"name", VT_BYREF | VT_BSTR, kOutRet, GUID_NULL}};
constexpr ParamDesc kGetName[] = {{"name", VT_BYREF | VT_BSTR, kOutRet, GUID_NULL}};
constexpr ParamDesc kPutName[] = {{"name", VT_BSTR, kParamIn, GUID_NULL}};
constexpr ParamDesc kFail[] = {{"hr", VT_I4, kParamIn, GUID_NULL}};
constexpr ParamDesc kClone[] = {{"copy", VT_BYREF | VT_DISPATCH, kParamOut, IID_IQXTestWidget}};
constexpr ParamDesc kDescribe[] = {
    {"c", VT_I1, kParamIn, GUID_NULL},   {"s", VT_I2, kParamIn, GUID_NULL},
    {"b", VT_BOOL, kParamIn, GUID_NULL}, {"d", VT_R8, kParamIn, GUID_NULL},
    {"u", VT_UI4, kParamIn, GUID_NULL},  {"text", VT_BYREF | VT_BSTR, kOutRet, GUID_NULL}};

constexpr ParamDesc kTwice[] = {{"v", VT_I4, kParamIn, GUID_NULL},
                                {"r", VT_BYREF | VT_I4, kOutRet, GUID_NULL}};
constexpr FuncDesc kFuncs2[] = {{"Twice", 20, 16, InvokeKind::kMethod, VT_HRESULT, 2, kTwice}};

// The second number is the DISPID and the third the vtable slot. Slots 0 to 2 are IUnknown and 3
// to 6 IDispatch, so these nine run from 7 to 15. They must follow the order of the virtual
// methods, because the call goes to whatever sits in the slot. Both Name entries share DISPID 5
// and differ in invoke kind.
constexpr FuncDesc kFuncs[] = {
    {"Concat", 1, 7, InvokeKind::kMethod, VT_HRESULT, 3, kConcat},
    {"Add", 2, 8, InvokeKind::kMethod, VT_HRESULT, 3, kAdd},
    {"Mix", 3, 9, InvokeKind::kMethod, VT_HRESULT, 3, kMix},
    {"Use", 4, 10, InvokeKind::kMethod, VT_HRESULT, 2, kUse},
    {"Name", 5, 11, InvokeKind::kPropertyGet, VT_HRESULT, 1, kGetName},
    {"Name", 5, 12, InvokeKind::kPropertyPut, VT_HRESULT, 1, kPutName},
    {"Fail", 6, 13, InvokeKind::kMethod, VT_HRESULT, 1, kFail},
    {"Clone", 7, 14, InvokeKind::kMethod, VT_HRESULT, 1, kClone},
    {"Describe", 8, 15, InvokeKind::kMethod, VT_HRESULT, 6, kDescribe},
};

// The second interface lists just what it adds, with the first as its base: 7 + 9 inherited
// functions puts Twice in slot 16.
constexpr InterfaceDesc kInterfaces[] = {
    {IID_IQXTestWidget, "IQXTestWidget", "IQXTestWidget Interface", IID_IDispatch, true, 7,
     sizeof kFuncs / sizeof kFuncs[0], kFuncs},
    {IID_IQXTestWidget2, "IQXTestWidget2", nullptr, IID_IQXTestWidget, true, 16, 1, kFuncs2},
};
constexpr GUID kWidgetInterfaces[] = {IID_IQXTestWidget, IID_IQXTestWidget2};
constexpr qx::com::CoclassDesc kCoclasses[] = {
    {CLSID_QXTestWidget, "QXTestWidget", "QXTestWidget Class", 2, kWidgetInterfaces, 0},
};
// The counts 2 and 1 are written by hand and must match kInterfaces and kCoclasses.
// DllUnregisterServer repeats the version and the locale.
constexpr qx::com::TypeLibDesc kLibrary = {qx::com::kTypeLibMagic,
                                           LIBID_QXComTest,
                                           1,
                                           0,
                                           0x409,
                                           "QXCOMTESTLib",
                                           "QXComTest 1.0 Type Library",
                                           2,
                                           kInterfaces,
                                           1,
                                           kCoclasses};

// IDispatch answers from the most derived interface, so it knows every member.
const qx::com::DispatchHelper g_dispatch(LIBID_QXComTest, 1, 0, IID_IQXTestWidget2);

// Live widgets here, class object references and LockServer calls in g_locks; the module may be
// unloaded when both are zero.
std::atomic<LONG> g_objects{0};
std::atomic<LONG> g_locks{0};

BSTR Ascii(const std::string& s) { return qx::com::AnsiToBstr(s); }

// A widget starts with no references, so whoever creates one must AddRef before handing it out or
// calling Release. It deletes itself when the count returns to zero.
class Widget final : public IQXTestWidget2 {
 public:
  Widget() { ++g_objects; }
  ~Widget() {
    SysFreeString(name_);
    --g_objects;
  }

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // One chain of single inheritance serves all four IIDs, so each gets the same pointer and
    // COM's identity rule for IUnknown holds.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IQXTestWidget ||
        riid == IID_IQXTestWidget2) {
      *ppv = static_cast<IQXTestWidget2*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because refs_ no longer exists after the delete.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT GetTypeInfoCount(UINT* n) override { return g_dispatch.GetTypeInfoCount(n); }
  HRESULT GetTypeInfo(UINT i, LCID lcid, ITypeInfo** info) override {
    return g_dispatch.GetTypeInfo(i, lcid, info);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT c, LCID lcid, DISPID* ids) override {
    return g_dispatch.GetIDsOfNames(riid, names, c, lcid, ids);
  }
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* p, VARIANT* r,
                 EXCEPINFO* e, UINT* argErr) override {
    // The slots in kFuncs and kFuncs2 count from the start of this interface's vtable, so the
    // instance passed must be this pointer.
    return g_dispatch.Invoke(static_cast<IQXTestWidget2*>(this), id, riid, lcid, flags, p, r, e,
                             argErr);
  }

  // A null a or b reads as empty. The caller owns the new string; what *joined held before is
  // overwritten, not freed.
  HRESULT Concat(BSTR a, BSTR b, BSTR* joined) override {
    if (!joined) return E_POINTER;
    *joined = Ascii(qx::com::BstrToAnsi(a) + qx::com::BstrToAnsi(b));
    return S_OK;
  }
  HRESULT Add(LONG a, LONG b, LONG* sum) override {
    if (!sum) return E_POINTER;
    *sum = a + b;
    return S_OK;
  }
  // The factor keeps the two arguments apart in the result: b = 2 and i = 5 give 2005.
  HRESULT Mix(BYTE b, INT i, LONG* r) override {
    if (!r) return E_POINTER;
    *r = LONG(b) * 1000 + i;
    return S_OK;
  }
  HRESULT Use(IQXTestWidget* other, BSTR* name) override {
    if (!name) return E_POINTER;
    // Null reaches this point from Invoke too, since argument conversion lets a null interface
    // through.
    if (!other) {
      *name = Ascii("null");
      return S_OK;
    }
    return other->get_Name(name);
  }
  // The explicit length keeps embedded zeros. A name never set has length 0 and comes back as an
  // empty BSTR, not as null.
  HRESULT get_Name(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = SysAllocStringLen(name_, SysStringLen(name_));
    return S_OK;
  }
  HRESULT put_Name(BSTR name) override {
    // The new string is allocated before the old one is freed, so a failure leaves the name as it
    // was.
    return SysReAllocStringLen(&name_, name, SysStringLen(name)) ? S_OK : E_OUTOFMEMORY;
  }
  // The argument becomes the method's own HRESULT, so a caller can produce any failure code
  // through the vtable or Invoke.
  HRESULT Fail(LONG hr) override { return hr; }
  HRESULT Clone(IQXTestWidget** copy) override {
    if (!copy) return E_POINTER;
    auto* w = new Widget;
    w->put_Name(name_);
    // This is the reference the caller receives and must release.
    w->AddRef();
    *copy = w;
    return S_OK;
  }
  HRESULT Twice(LONG v, LONG* r) override {
    if (!r) return E_POINTER;
    *r = 2 * v;
    return S_OK;
  }
  HRESULT Describe(signed char c, SHORT s, VARIANT_BOOL b, double d, ULONG u, BSTR* text) override {
    if (!text) return E_POINTER;
    char buf[96];
    // The small integers print as numbers: -1, 2, VARIANT_TRUE, 1.5 and 7 give "-1|2|-1|1.5|7".
    // The longest possible text is well under 96 bytes.
    std::snprintf(buf, sizeof buf, "%d|%d|%d|%g|%u", c, s, b, d, unsigned(u));
    *text = Ascii(buf);
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{0};
  BSTR name_ = nullptr;
};

void CountLock(bool lock) {
  if (lock)
    ++g_locks;
  else
    --g_locks;
}

HRESULT CreateWidget(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;  // this class cannot be aggregated
  auto* w = new Widget;
  // This temporary reference guards the query. On success the count goes 1, 2, 1 and the caller
  // holds the last one; on failure Release takes it to 0 and deletes the widget.
  w->AddRef();
  const HRESULT hr = w->QueryInterface(riid, ppv);
  w->Release();
  return hr;
}

// The class object is static; its references count as server locks.
constinit qx::com::ClassFactory g_factory{CreateWidget, CountLock};

std::u16string ModuleFile() {
  // g_factory is a static of this module, so its address leads to this module's file and not the
  // host's.
  return qx::text::Utf8ToUtf16(qx::com::ModuleFileOf(&g_factory));
}

bool SetKey(const std::u16string& path, const char16_t* name, const std::u16string& value) {
  return qx::com::SetRegString(HKEY_CLASSES_ROOT, path, name, value) == ERROR_SUCCESS;
}

// Both constants spell the same GUID, one as a key path and one as a value; change them together.
const char16_t kClsidKey[] = u"CLSID\\{9A3C0003-5E1D-4B7A-8C21-00000000C0DE}";
const char16_t kClsidText[] = u"{9A3C0003-5E1D-4B7A-8C21-00000000C0DE}";

}  // namespace

extern "C" QX_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != CLSID_QXTestWidget) return CLASS_E_CLASSNOTAVAILABLE;
  // The reference added here also raises g_locks, so the module reports itself busy until the
  // class object is released.
  return g_factory.QueryInterface(riid, ppv);
}

extern "C" QX_API HRESULT DllCanUnloadNow() {
  return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

extern "C" QX_API const qx::com::TypeLibDesc* DllGetTypeLibResource(UINT id) {
  // The description is static data of the module: the caller must not free it or use it after
  // unloading.
  return id == 1 ? &kLibrary : nullptr;
}

extern "C" QX_API LONG LiveWidgets() { return g_objects; }

extern "C" QX_API HRESULT DllRegisterServer() {
  const std::u16string path = ModuleFile();
  const std::u16string clsid = kClsidKey;
  // The chain stops at the first write that fails, and keys already written stay.
  const bool ok = SetKey(u"QXTest.Widget.1", nullptr, u"QXTestWidget Class") &&
                  SetKey(u"QXTest.Widget.1\\CLSID", nullptr, kClsidText) &&
                  SetKey(u"QXTest.Widget", nullptr, u"QXTestWidget Class") &&
                  SetKey(u"QXTest.Widget\\CurVer", nullptr, u"QXTest.Widget.1") &&
                  SetKey(clsid, nullptr, u"QXTestWidget Class") &&
                  SetKey(clsid + u"\\ProgID", nullptr, u"QXTest.Widget.1") &&
                  SetKey(clsid + u"\\InprocServer32", nullptr, path) &&
                  SetKey(clsid + u"\\InprocServer32", u"ThreadingModel", u"Both");
  if (!ok) return SELFREG_E_CLASS;
  ITypeLib* lib = nullptr;
  HRESULT hr = qx::com::CreateTypeLib(&kLibrary, &lib);
  // The type library is registered under the same file as InprocServer32, since it is a resource
  // of this module.
  if (SUCCEEDED(hr)) hr = RegisterTypeLib(lib, path.c_str(), nullptr);
  return SUCCEEDED(hr) ? S_OK : SELFREG_E_TYPELIB;
}

extern "C" QX_API HRESULT DllUnregisterServer() {
  // Results are ignored, so missing keys do not stop the remaining removals and a repeated call
  // still returns S_OK.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, u"QXTest.Widget.1");
  RegDeleteTreeW(HKEY_CLASSES_ROOT, u"QXTest.Widget");
  RegDeleteTreeW(HKEY_CLASSES_ROOT, kClsidKey);
  UnRegisterTypeLib(LIBID_QXComTest, 1, 0, 0x409, SYS_WIN32);
  return S_OK;
}
