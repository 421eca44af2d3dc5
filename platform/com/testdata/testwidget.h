// The test server's interface, shared by the server and the tests that call
// it directly through its vtable.
#pragma once

#include <qx/com.h>

// {9A3C0001-5E1D-4B7A-8C21-00000000C0DE} and neighbours.
inline constexpr GUID LIBID_QXComTest = {
    0x9A3C0001, 0x5E1D, 0x4B7A, {0x8C, 0x21, 0, 0, 0, 0, 0xC0, 0xDE}};
inline constexpr GUID IID_IQXTestWidget = {
    0x9A3C0002, 0x5E1D, 0x4B7A, {0x8C, 0x21, 0, 0, 0, 0, 0xC0, 0xDE}};
inline constexpr GUID IID_IQXTestWidget2 = {
    0x9A3C0004, 0x5E1D, 0x4B7A, {0x8C, 0x21, 0, 0, 0, 0, 0xC0, 0xDE}};
inline constexpr GUID CLSID_QXTestWidget = {
    0x9A3C0003, 0x5E1D, 0x4B7A, {0x8C, 0x21, 0, 0, 0, 0, 0xC0, 0xDE}};

struct IQXTestWidget : IDispatch {
  // slot 7, DISPID 1: a + b
  virtual HRESULT Concat(BSTR a, BSTR b, BSTR* joined) = 0;
  // slot 8, DISPID 2: *sum = a + b (an [out] parameter, not a retval)
  virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
  // slot 9, DISPID 3: *r = b * 1000 + i
  virtual HRESULT Mix(BYTE b, INT i, LONG* r) = 0;
  // slot 10, DISPID 4: the other widget's name, "null" for none
  virtual HRESULT Use(IQXTestWidget* other, BSTR* name) = 0;
  // slots 11 and 12, DISPID 5: property Name
  virtual HRESULT get_Name(BSTR* name) = 0;
  virtual HRESULT put_Name(BSTR name) = 0;
  // slot 13, DISPID 6: returns hr as is
  virtual HRESULT Fail(LONG hr) = 0;
  // slot 14, DISPID 7: a new widget with the same name
  virtual HRESULT Clone(IQXTestWidget** copy) = 0;
  // slot 15, DISPID 8: "c|s|b|d|u" formatted with %d|%d|%d|%g|%u
  virtual HRESULT Describe(signed char c, SHORT s, VARIANT_BOOL b, double d, ULONG u,
                           BSTR* text) = 0;
};

// A dual interface derived from another one, as the index manager's are.
struct IQXTestWidget2 : IQXTestWidget {
  // slot 16, DISPID 20: *r = 2 * v
  virtual HRESULT Twice(LONG v, LONG* r) = 0;
};

// Exported by the server: live widget objects (tests of DllCanUnloadNow).
typedef LONG (*LPFNLIVEWIDGETS)();
