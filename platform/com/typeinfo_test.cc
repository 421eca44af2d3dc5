// Type libraries: loading, registration and dispatch, against the test
// server QXComTest.
#include "platform/com/typeinfo.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <qx/comptr.h>

#include <string>
#include <vector>

#include "platform/com/bstr_util.h"
#include "platform/com/testdata/testwidget.h"
#include "platform/registry/registry.h"
#include "platform/text/text.h"
#include "tests/support/suite.h"
#include "tests/support/testsupport.h"

namespace {

using qx::com::ComPtr;
using qx::com::BstrView;

std::u16string ModuleW() { return qx::text::Utf8ToUtf16(qx::test::ModulePath("QXComTest")); }

// The string value `name` (null: default) of HKCR\path, or "<missing>".
std::u16string Read(const std::u16string& path, const char16_t* name = nullptr) {
  // A missing key, a missing value and a value too long for the buffer all come back as
  // "<missing>", so a test that cares only about the key itself uses KeyExists().
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return u"<missing>";
  char16_t buf[1024] = {};
  // Two bytes are held back from the size offered, so the last char16_t of the zeroed buffer stays
  // zero and the text is terminated even if the stored value is not.
  DWORD cb = sizeof buf - 2, type = 0;
  const LSTATUS st = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
  RegCloseKey(key);
  return st == ERROR_SUCCESS ? std::u16string(buf) : u"<missing>";
}

// Looks at the key alone. Read() would report "<missing>" for a key that exists without a default
// value, such as the 2.0 version key made below.
bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// Both paths are relative to HKEY_CLASSES_ROOT. The version keys such as "\\1.0" hang below kLib.
const char16_t kLib[] = u"TypeLib\\{9A3C0001-5E1D-4B7A-8C21-00000000C0DE}";
const char16_t kItf[] = u"Interface\\{9A3C0002-5E1D-4B7A-8C21-00000000C0DE}";

// The registry is set up once per suite, not once per test, so the tests share its state and one
// that changes the registration has to restore it before it ends.
class TypeLibTest : public qx::test::RegisteredSuite {
 protected:
  static void SetUpTestSuite() { SetUpRegistry({"QXComTest"}); }
};

TEST_F(TypeLibTest, LoadsTheEmbeddedDescription) {
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLib(ModuleW().c_str(), lib.Put()), S_OK);
  const qx::com::TypeLibDesc* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->libid, LIBID_QXComTest);
  EXPECT_STREQ(attr->name, "QXCOMTESTLib");
  EXPECT_EQ(attr->lcid, 0x409u);
  EXPECT_EQ(lib->GetTypeInfoCount(), 2u);

  ComPtr<ITypeInfo> info;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IQXTestWidget, info.Put()), S_OK);
  UINT count = 0;
  ASSERT_EQ(info->GetFuncCount(&count), S_OK);
  // Counts only the functions the interface declares itself, so the valid indexes for
  // GetFuncDesc() are 0 to 8 and the request for 9 below is the first one out of range.
  EXPECT_EQ(count, 9u);
  const qx::com::FuncDesc* f = nullptr;
  // The argument is a position in the description, not a DISPID: Mix stands at index 2 but is
  // called by DISPID 3 in the dispatch tests.
  ASSERT_EQ(info->GetFuncDesc(2, &f), S_OK);
  EXPECT_STREQ(f->name, "Mix");
  // IUnknown takes slots 0 to 2 and IDispatch 3 to 6, so the interface's own functions start at 7
  // and index 2 lands in slot 7 + 2 = 9.
  EXPECT_EQ(f->vtableSlot, 9);
  EXPECT_EQ(info->GetFuncDesc(9, &f), TYPE_E_ELEMENTNOTFOUND);
  // The base interface is known by its IID but has no description of its own in this library, so
  // asking for it fails like any unknown GUID.
  EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IDispatch, info.Put()), TYPE_E_ELEMENTNOTFOUND);

  // The same module gives the same library; "\1" names resource 1.
  ComPtr<ITypeLib> again;
  ASSERT_EQ(LoadTypeLib((ModuleW() + u"\\1").c_str(), again.Put()), S_OK);
  // Compares the pointers, not the contents: while the first reference is held, a second load must
  // hand out the same object.
  EXPECT_EQ(again.Get(), lib.Get());
}

TEST_F(TypeLibTest, LoadErrors) {
  // Starts from a non-null junk pointer so that the check for null after the first failure proves
  // the loader cleared the out parameter.
  ITypeLib* lib = reinterpret_cast<ITypeLib*>(1);
  EXPECT_EQ(LoadTypeLib(u"/nonexistent/none.so", &lib), TYPE_E_CANTLOADLIBRARY);
  EXPECT_EQ(lib, nullptr);
  EXPECT_EQ(LoadTypeLib((ModuleW() + u"/2").c_str(), &lib), TYPE_E_CANTLOADLIBRARY);
  const std::string dir = qx::test::ModulePath("QXComTest");
  // Takes the directory from the module's own path, so the test does not depend on where the build
  // puts its libraries.
  const std::string text = dir.substr(0, dir.rfind('/')) + "/libqx_text.so";
  EXPECT_EQ(LoadTypeLib(qx::text::Utf8ToUtf16(text).c_str(), &lib), TYPE_E_CANTLOADLIBRARY);
  const GUID unknown = {0x1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(LoadRegTypeLib(unknown, 1, 0, 0, &lib), TYPE_E_LIBNOTREGISTERED);
  // The GUID is registered, but only as version 1.0. Another major version must give the same
  // error as an unknown library.
  EXPECT_EQ(LoadRegTypeLib(LIBID_QXComTest, 2, 0, 0, &lib), TYPE_E_LIBNOTREGISTERED);

  // Damaged descriptions are refused, not read.
  static const qx::com::ParamDesc badRetval[] = {
      {"r", VT_BYREF | VT_BSTR, qx::com::kParamRetval, GUID_NULL},
      {"x", VT_I4, qx::com::kParamIn, GUID_NULL}};
  static const qx::com::FuncDesc funcs[] = {
      {"F", 1, 7, qx::com::InvokeKind::kMethod, VT_HRESULT, 2, badRetval}};
  static const qx::com::InterfaceDesc itf[] = {
      {IID_IQXTestWidget, "I", nullptr, IID_IDispatch, true, 7, 1, funcs}};
  // Everything after the zero magic is a plausible empty library, so the magic has to be checked
  // for this one to be refused.
  static const qx::com::TypeLibDesc wrongMagic = {0, LIBID_QXComTest, 1, 0,      0, "L", nullptr,
                                                  0, nullptr,         0, nullptr};
  static const qx::com::TypeLibDesc retvalFirst = {
      qx::com::kTypeLibMagic, LIBID_QXComTest, 1, 0, 0, "L", nullptr, 1, itf, 0, nullptr};
  EXPECT_EQ(qx::com::CreateTypeLib(&wrongMagic, &lib), TYPE_E_INVDATAREAD);
  EXPECT_EQ(qx::com::CreateTypeLib(&retvalFirst, &lib), TYPE_E_INVDATAREAD);
  EXPECT_EQ(qx::com::CreateTypeLib(nullptr, &lib), TYPE_E_INVDATAREAD);
}

// Only reads keys: the registration under test is the one made by SetUpTestSuite(), or the one put
// back at the end of the unregistration test.
TEST_F(TypeLibTest, RegistrationWritesWhatWindowsWrites) {
  const std::u16string lib = kLib, itf = kItf;
  const std::u16string module = ModuleW();
  EXPECT_EQ(Read(lib + u"\\1.0"), u"QXComTest 1.0 Type Library");
  EXPECT_EQ(Read(lib + u"\\1.0\\FLAGS"), u"0");
  // The module path is looked up below language key 0, although the library describes itself with
  // language 0x409. The load at the end asks for 0x409 and must still succeed.
  EXPECT_EQ(Read(lib + u"\\1.0\\0\\win32"), module);
  // The help directory is the module path cut before its last slash, so it carries no trailing
  // slash.
  EXPECT_EQ(Read(lib + u"\\1.0\\HELPDIR"), module.substr(0, module.rfind(u'/')));
  EXPECT_EQ(Read(itf), u"IQXTestWidget");
  EXPECT_EQ(Read(itf + u"\\ProxyStubClsid"), u"{00020424-0000-0000-C000-000000000046}");
  EXPECT_EQ(Read(itf + u"\\ProxyStubClsid32"), u"{00020424-0000-0000-C000-000000000046}");
  EXPECT_EQ(Read(itf + u"\\TypeLib"), u"{9A3C0001-5E1D-4B7A-8C21-00000000C0DE}");
  EXPECT_EQ(Read(itf + u"\\TypeLib", u"Version"), u"1.0");
  EXPECT_EQ(Read(u"Interface\\{9A3C0004-5E1D-4B7A-8C21-00000000C0DE}"), u"IQXTestWidget2");

  ComPtr<ITypeLib> loaded;
  ASSERT_EQ(LoadRegTypeLib(LIBID_QXComTest, 1, 0, 0x409, loaded.Put()), S_OK);
  const qx::com::TypeLibDesc* attr = nullptr;
  loaded->GetLibAttr(&attr);
  EXPECT_EQ(attr->libid, LIBID_QXComTest);
}

// Plants two neighbours first, then unregisters version 1.0 and checks both what went and what
// stayed. The second half removes the neighbouring version to see the library key itself
// disappear.
TEST_F(TypeLibTest, UnregistrationRemovesExactlyThat) {
  // A foreign interface and another version of the library must survive.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT,
                            u"Interface\\{11111111-2222-3333-4444-555555555555}\\TypeLib", 0,
                            nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // An interface belongs to a library through the default value of its TypeLib subkey. This one
  // names a different library, so unregistering ours must leave it alone.
  const std::u16string other = u"{22222222-2222-3333-4444-555555555555}";
  // The size is in bytes and includes the terminator: 38 characters give (38 + 1) * 2 = 78.
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(other.c_str()),
                 DWORD((other.size() + 1) * 2));
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, (std::u16string(kLib) + u"\\2.0").c_str(), 0,
                            nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);

  ASSERT_EQ(UnRegisterTypeLib(LIBID_QXComTest, 1, 0, 0x409, SYS_WIN32), S_OK);
  EXPECT_FALSE(KeyExists(std::u16string(kLib) + u"\\1.0"));
  // As long as another version remains, the library key has to stay, because that version lives
  // below it.
  EXPECT_TRUE(KeyExists(std::u16string(kLib) + u"\\2.0"));
  EXPECT_FALSE(KeyExists(kItf));
  EXPECT_FALSE(KeyExists(u"Interface\\{9A3C0004-5E1D-4B7A-8C21-00000000C0DE}"));
  EXPECT_TRUE(KeyExists(u"Interface\\{11111111-2222-3333-4444-555555555555}"));
  // The class registration belongs to the server, not to the type library, so it outlives the
  // library's removal.
  EXPECT_TRUE(KeyExists(u"CLSID\\{9A3C0003-5E1D-4B7A-8C21-00000000C0DE}"));
  // Unregistering is not idempotent: with version 1.0 gone, a second call reports an error, not
  // success.
  EXPECT_EQ(UnRegisterTypeLib(LIBID_QXComTest, 1, 0, 0x409, SYS_WIN32), TYPE_E_LIBNOTREGISTERED);

  // With the last version gone, the library key goes too.
  RegDeleteKeyW(HKEY_CLASSES_ROOT, (std::u16string(kLib) + u"\\2.0").c_str());
  ComPtr<ITypeLib> lib;
  // Loading with REGKIND_REGISTER also writes the registration. That brings back version 1.0 as
  // the only version, which the last removal needs.
  ASSERT_EQ(LoadTypeLibEx(ModuleW().c_str(), REGKIND_REGISTER, lib.Put()), S_OK);
  EXPECT_EQ(Read(std::u16string(kLib) + u"\\1.0\\0\\win32"), ModuleW());
  ASSERT_EQ(UnRegisterTypeLib(LIBID_QXComTest, 1, 0, 0x409, SYS_WIN32), S_OK);
  EXPECT_FALSE(KeyExists(kLib));

  // Leave it registered for the dispatch tests.
  ASSERT_EQ(qx::test::RegisterModule("QXComTest"), S_OK);
}

TEST_F(TypeLibTest, NamesAndIds) {
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLib(ModuleW().c_str(), lib.Put()), S_OK);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IQXTestWidget, info.Put()), S_OK);

  // The first name is a function and the others are its parameters. The first id is therefore a
  // DISPID and the rest are zero-based parameter positions: Add, B, sum gives 2, 1, 2.
  struct Case {
    std::vector<std::u16string> names;
    HRESULT hr;
    std::vector<DISPID> ids;
  };
  // An unknown parameter does not stop the lookup: in "Add, zz, a" the last name still resolves to
  // 0. An unknown function leaves nothing to search, so its parameters are unknown too.
  // QueryInterface has a vtable slot but no entry in the description.
  const Case cases[] = {
      {{u"concat"}, S_OK, {1}},
      {{u"NAME"}, S_OK, {5}},
      {{u"Add", u"B", u"sum"}, S_OK, {2, 1, 2}},
      {{u"Add", u"zz", u"a"}, DISP_E_UNKNOWNNAME, {2, DISPID_UNKNOWN, 0}},
      {{u"Nothing", u"a"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN, DISPID_UNKNOWN}},
      {{u"QueryInterface"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
  };
  for (const Case& c : cases) {
    std::vector<LPOLESTR> names;
    // The pointers refer to the strings inside cases, which outlive the call. The cast is needed
    // only because LPOLESTR is not const.
    for (const auto& n : c.names) names.push_back(const_cast<LPOLESTR>(n.c_str()));
    // Filled with a value no case expects, so an id the lookup forgets to write makes the
    // comparison fail.
    std::vector<DISPID> ids(names.size(), 12345);
    EXPECT_EQ(info->GetIDsOfNames(names.data(), UINT(names.size()), ids.data()), c.hr)
        << qx::text::Utf16ToUtf8(c.names[0]);
    EXPECT_EQ(ids, c.ids) << qx::text::Utf16ToUtf8(c.names[0]);
  }

  // GetNames() goes the other way, from a DISPID to the function name followed by its parameter
  // names. Add with its three parameters fills all four places.
  BSTR names[4] = {};
  UINT count = 0;
  ASSERT_EQ(info->GetNames(2, names, 4, &count), S_OK);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(BstrView(names[0]), u"Add");
  EXPECT_EQ(BstrView(names[3]), u"sum");
  // The strings are allocated for the caller, who has to free each one.
  for (BSTR b : names) SysFreeString(b);
  EXPECT_EQ(info->GetNames(99, names, 4, &count), TYPE_E_ELEMENTNOTFOUND);
}

// ---- Dispatch through the server's IDispatch (DispatchHelper) ---------------------------

VARIANT Long(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}
// The VARIANT owns the new string. Passing it to Invoke() below hands over that ownership, so a
// test must not clear it again.
VARIANT Text(const char16_t* s) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  x.bstrVal = SysAllocString(s);
  return x;
}
// Holds a bare pointer to the caller's variable, which has to outlive the call. Nothing is owned,
// so nothing is released for it.
VARIANT Ref(VARTYPE vt, void* p) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BYREF | vt;
  x.byref = p;
  return x;
}
// Takes over one reference without calling AddRef(). A caller that keeps using d afterwards has to
// add a reference first.
VARIANT Disp(IDispatch* d) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_DISPATCH;
  x.pdispVal = d;
  return x;
}

// Calls by DISPID with arguments in declaration order (reversed here into
// Windows' order). The arguments are cleared afterwards.
struct Call {
  HRESULT hr;
  // Owned by the test, which clears it whenever it holds a string.
  VARIANT result;
  // Holds 999 if the callee did not report an argument, which tells "not set" apart from index 0.
  UINT argErr;
};
// The vector is copied but the strings and interfaces inside are not, so after the call the
// caller's VARIANTs must not be used or cleared.
Call Invoke(IDispatch* d, DISPID id, std::vector<VARIANT> args, WORD flags = DISPATCH_METHOD,
            bool namedPut = false) {
  // The last declared argument comes first in rgvarg: for Add(2, "3", &sum) the reference to sum
  // is index 0 and the 2 is index 2. Error indexes count in this order.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  // A property put passes the new value as a named argument with this DISPID. The variable is
  // local, so it stays valid for the whole call.
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS p = {reversed.data(), namedPut ? &put : nullptr, UINT(reversed.size()),
                  namedPut ? 1u : 0u};
  Call c;
  VariantInit(&c.result);
  c.argErr = 999;
  c.hr = d->Invoke(id, GUID_NULL, 0, flags, &p, &c.result, nullptr, &c.argErr);
  // Runs after failed calls as well, so tests can pass temporaries without cleaning up on an
  // error.
  for (auto& v : reversed)
    if (!(v.vt & VT_BYREF)) VariantClear(&v);
  return c;
}

class DispatchTest : public TypeLibTest {
 protected:
  // Each test gets its own object, so a name set in one test is not seen by the next.
  void SetUp() override {
    ASSERT_EQ(
        CoCreateInstance(CLSID_QXTestWidget, nullptr, CLSCTX_ALL, IID_IDispatch, w_.PutVoid()),
        S_OK);
  }
  void TearDown() override { w_ = nullptr; }
  ComPtr<IDispatch> w_;
};

TEST_F(DispatchTest, ByNameThenByDispid) {
  LPOLESTR name = const_cast<LPOLESTR>(u"CONCAT");
  DISPID id = 0;
  ASSERT_EQ(w_->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id), S_OK);
  // Names are matched without regard to case: CONCAT finds the function the library tests look up
  // as concat.
  EXPECT_EQ(id, 1);
  Call c = Invoke(w_.Get(), id, {Text(u"ab"), Long(12)});  // the number becomes text
  ASSERT_EQ(c.hr, S_OK);
  ASSERT_EQ(c.result.vt, VT_BSTR);
  EXPECT_EQ(BstrView(c.result.bstrVal), u"ab12");
  VariantClear(&c.result);

  UINT n = 0;
  EXPECT_EQ(w_->GetTypeInfoCount(&n), S_OK);
  EXPECT_EQ(n, 1u);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(w_->GetTypeInfo(0, 0, info.Put()), S_OK);
  const qx::com::InterfaceDesc* attr = nullptr;
  info->GetTypeAttr(&attr);
  // The object describes itself by the derived interface, not by IQXTestWidget.
  EXPECT_EQ(attr->iid, IID_IQXTestWidget2);
}

TEST_F(DispatchTest, DerivedInterfaceReachesItsBase) {
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(w_->GetTypeInfo(0, 0, info.Put()), S_OK);
  const qx::com::InterfaceDesc* attr = nullptr;
  info->GetTypeAttr(&attr);
  EXPECT_EQ(attr->iid, IID_IQXTestWidget2);
  UINT count = 0;
  info->GetFuncCount(&count);
  EXPECT_EQ(count, 1u);  // its own function only
  // Lookup by name goes on into the base: the derived description holds one function, yet Mix is
  // found with the DISPID it has in the base.
  for (const auto& [name, want] : {std::pair<const char16_t*, DISPID>{u"twice", 20}, {u"Mix", 3}}) {
    LPOLESTR n = const_cast<LPOLESTR>(name);
    DISPID id = 0;
    EXPECT_EQ(info->GetIDsOfNames(&n, 1, &id), S_OK);
    EXPECT_EQ(id, want);
  }
  Call c = Invoke(w_.Get(), 20, {Long(21)});
  ASSERT_EQ(c.hr, S_OK);
  EXPECT_EQ(c.result.lVal, 42);
  c = Invoke(w_.Get(), 3, {Long(1), Long(2)});  // slot 9, declared in the base
  ASSERT_EQ(c.hr, S_OK);
  // The first argument counts thousands, 1 * 1000 + 2, so arguments passed in the wrong order
  // would show up as 2001.
  EXPECT_EQ(c.result.lVal, 1002);
}

TEST_F(DispatchTest, OutParameters) {
  LONG sum = 0;
  Call c = Invoke(w_.Get(), 2, {Long(2), Text(u"3"), Ref(VT_I4, &sum)});
  ASSERT_EQ(c.hr, S_OK);
  EXPECT_EQ(sum, 5);
  EXPECT_EQ(c.result.vt, VT_EMPTY);  // no retval

  // An out parameter given as a reference to a VARIANT is filled as VT_I4.
  VARIANT box = Text(u"old");  // the old content is freed
  c = Invoke(w_.Get(), 2, {Long(40), Long(2), Ref(VT_VARIANT, &box)});
  ASSERT_EQ(c.hr, S_OK);
  ASSERT_EQ(box.vt, VT_I4);
  EXPECT_EQ(box.lVal, 42);

  // Out interface: Clone into VT_BYREF|VT_DISPATCH.
  c = Invoke(w_.Get(), 5, {Text(u"orig")}, DISPATCH_PROPERTYPUT, true);
  ASSERT_EQ(c.hr, S_OK);
  ComPtr<IDispatch> copy;
  c = Invoke(w_.Get(), 7, {Ref(VT_DISPATCH, copy.Put())});
  ASSERT_EQ(c.hr, S_OK);
  ASSERT_TRUE(copy);
  c = Invoke(copy.Get(), 5, {}, DISPATCH_PROPERTYGET);
  ASSERT_EQ(c.hr, S_OK);
  EXPECT_EQ(BstrView(c.result.bstrVal), u"orig");
  VariantClear(&c.result);
}

TEST_F(DispatchTest, SmallIntegersBooleansAndReals) {
  Call c = Invoke(w_.Get(), 3, {Text(u"7"), Long(5)});  // BYTE, INT
  ASSERT_EQ(c.hr, S_OK);
  ASSERT_EQ(c.result.vt, VT_I4);
  // The text "7" is converted to the BYTE parameter and 7 * 1000 + 5 gives the result.
  EXPECT_EQ(c.result.lVal, 7005);

  VARIANT b;
  VariantInit(&b);
  b.vt = VT_BOOL;
  b.boolVal = VARIANT_TRUE;
  VARIANT d;
  VariantInit(&d);
  d.vt = VT_R8;
  d.dblVal = 2.5;
  c = Invoke(w_.Get(), 8, {Long(-3), Long(300), b, d, Long(7)});
  ASSERT_EQ(c.hr, S_OK);
  // The method joins its arguments in declaration order, so one string checks every conversion and
  // its position. VARIANT_TRUE appears as -1.
  EXPECT_EQ(BstrView(c.result.bstrVal), u"-3|300|-1|2.5|7");
  VariantClear(&c.result);
}

TEST_F(DispatchTest, InterfaceArguments) {
  // A raw pointer keeps the reference counting visible: one reference belongs to the test and one
  // to the VARIANT.
  IDispatch* other = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_QXTestWidget, nullptr, CLSCTX_ALL, IID_IDispatch,
                             reinterpret_cast<void**>(&other)),
            S_OK);
  ASSERT_EQ(Invoke(other, 5, {Text(u"other")}, DISPATCH_PROPERTYPUT, true).hr, S_OK);
  other->AddRef();  // the VARIANT's reference, cleared by Invoke()
  Call c = Invoke(w_.Get(), 4, {Disp(other)});
  ASSERT_EQ(c.hr, S_OK);
  EXPECT_EQ(BstrView(c.result.bstrVal), u"other");
  VariantClear(&c.result);
  other->Release();

  c = Invoke(w_.Get(), 4, {Disp(nullptr)});  // a null interface is allowed
  ASSERT_EQ(c.hr, S_OK);
  EXPECT_EQ(BstrView(c.result.bstrVal), u"null");
  VariantClear(&c.result);

  // An object without the declared interface is a type mismatch.
  struct Plain : IUnknown {
    // The object lives on the stack, so Release() only counts and never deletes. The initial 1
    // stands for the test's own reference.
    int refs = 1;
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
  } plain;
  VARIANT u;
  VariantInit(&u);
  u.vt = VT_UNKNOWN;
  u.punkVal = &plain;
  plain.AddRef();
  c = Invoke(w_.Get(), 4, {u});
  EXPECT_EQ(c.hr, DISP_E_TYPEMISMATCH);
  EXPECT_EQ(c.argErr, 0u);
  // The reference held by the VARIANT is gone after Invoke() cleared it, and the failed conversion
  // has left none behind.
  EXPECT_EQ(plain.refs, 1);
}

// The method returns the HRESULT it is given. Failures must not be wrapped in a dispatch error,
// and a success code such as S_FALSE must not be flattened to S_OK.
TEST_F(DispatchTest, MethodFailureIsReturnedAsIs) {
  Call c = Invoke(w_.Get(), 6, {Long(E_ACCESSDENIED)});
  EXPECT_EQ(c.hr, E_ACCESSDENIED);
  c = Invoke(w_.Get(), 6, {Long(S_FALSE)});
  EXPECT_EQ(c.hr, S_FALSE);
}

TEST_F(DispatchTest, Errors) {
  LONG sum = 0;
  BSTR s = nullptr;
  // A VT_ERROR holding DISP_E_PARAMNOTFOUND is how Automation marks an argument left out by the
  // caller.
  VARIANT missing;
  VariantInit(&missing);
  missing.vt = VT_ERROR;
  missing.scode = DISP_E_PARAMNOTFOUND;
  struct Case {
    const char* what;
    DISPID id;
    std::vector<VARIANT> args;
    WORD flags;
    bool named;
    HRESULT hr;
    UINT argErr;  // index in rgvarg (last argument is 0), 999 when not set
  };
  // Positions follow the reversed order: in "text for a long" the first of three arguments is
  // index 2, and in "byte overflow" the 256, one above the BYTE range, is index 1 of two. Errors
  // about the call as a whole, such as a wrong count, leave the index unset.
  std::vector<Case> cases = {
      {"unknown dispid", 77, {}, DISPATCH_METHOD, false, DISP_E_MEMBERNOTFOUND, 999},
      {"method called as put",
       1,
       {Text(u"a")},
       DISPATCH_PROPERTYPUT,
       true,
       DISP_E_MEMBERNOTFOUND,
       999},
      {"too many", 6, {Long(0), Long(1)}, DISPATCH_METHOD, false, DISP_E_BADPARAMCOUNT, 999},
      {"too few", 2, {Long(1)}, DISPATCH_METHOD, false, DISP_E_BADPARAMCOUNT, 999},
      {"retval passed too",
       1,
       {Text(u"a"), Text(u"b"), Ref(VT_BSTR, &s)},
       DISPATCH_METHOD,
       false,
       DISP_E_BADPARAMCOUNT,
       999},
      {"missing argument",
       2,
       {Long(1), missing, Ref(VT_I4, &sum)},
       DISPATCH_METHOD,
       false,
       DISP_E_PARAMNOTOPTIONAL,
       1},
      {"text for a long",
       2,
       {Text(u"x1"), Long(1), Ref(VT_I4, &sum)},
       DISPATCH_METHOD,
       false,
       DISP_E_TYPEMISMATCH,
       2},
      {"byte overflow", 3, {Long(256), Long(1)}, DISPATCH_METHOD, false, DISP_E_OVERFLOW, 1},
      {"out of the wrong type",
       2,
       {Long(1), Long(1), Ref(VT_BSTR, &s)},
       DISPATCH_METHOD,
       false,
       DISP_E_TYPEMISMATCH,
       0},
      {"out by value",
       2,
       {Long(1), Long(1), Long(0)},
       DISPATCH_METHOD,
       false,
       DISP_E_TYPEMISMATCH,
       0},
      {"null out",
       2,
       {Long(1), Long(1), Ref(VT_I4, nullptr)},
       DISPATCH_METHOD,
       false,
       DISP_E_TYPEMISMATCH,
       0},
      {"named argument on a method", 6, {Long(0)}, DISPATCH_METHOD, true, DISP_E_NONAMEDARGS, 999},
  };
  for (Case& c : cases) {
    // Frees the strings that c.args still points to, so a case can run only once.
    Call r = Invoke(w_.Get(), c.id, c.args, c.flags, c.named);
    EXPECT_EQ(r.hr, c.hr) << c.what;
    EXPECT_EQ(r.argErr, c.argErr) << c.what;
    EXPECT_EQ(r.result.vt, VT_EMPTY) << c.what;
  }
  // The refused calls shared these two targets, so their untouched values show that no out
  // argument was written before the checks failed.
  EXPECT_EQ(sum, 0);
  EXPECT_EQ(s, nullptr);

  // DISPID 1 needs two arguments and gets none, so this error can only win if the interface id is
  // checked before the argument count.
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(w_->Invoke(1, other, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTest, RetvalWithoutResultIsFreed) {
  // No result VARIANT: the returned string must not leak (the leak checker
  // of the sanitizer build sees it otherwise).
  std::vector<VARIANT> args = {Long(1), Text(u"b"), Text(u"a")};  // already reversed
  DISPPARAMS p = {args.data() + 1, nullptr, 2, 0};
  EXPECT_EQ(w_->Invoke(1, GUID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr), S_OK);
  // This test calls the object directly, so it has to clear its arguments itself, the unused first
  // one included.
  for (auto& v : args) VariantClear(&v);
}

TEST_F(DispatchTest, ObjectsAreNotLeaked) {
  // RTLD_NOLOAD gives a handle only to a module already in the process, so the counter read is the
  // one belonging to the server that created the objects.
  auto live = reinterpret_cast<LPFNLIVEWIDGETS>(dlsym(
      dlopen(qx::test::ModulePath("QXComTest").c_str(), RTLD_NOW | RTLD_NOLOAD), "LiveWidgets"));
  ASSERT_NE(live, nullptr);
  const LONG before = live();
  ComPtr<IDispatch> copy;
  ASSERT_EQ(Invoke(w_.Get(), 7, {Ref(VT_DISPATCH, copy.Put())}).hr, S_OK);
  EXPECT_EQ(live(), before + 1);
  // Drops the first clone, so that a count of before + 1 further down stands for the second clone
  // alone.
  copy = nullptr;
  // The clone delivered into a VARIANT is released with it.
  VARIANT box;
  // The call frees what the target VARIANT held before, so it has to start out as a valid empty
  // one.
  VariantInit(&box);
  ASSERT_EQ(Invoke(w_.Get(), 7, {Ref(VT_VARIANT, &box)}).hr, S_OK);
  EXPECT_EQ(box.vt, VT_DISPATCH);
  EXPECT_EQ(live(), before + 1);
  VariantClear(&box);
  EXPECT_EQ(live(), before);
}

}  // namespace
