// BSTR, VARIANT and GUID basics.
#include <gtest/gtest.h>
#include <qx/com.h>

#include <cstring>
#include <string>

#include "platform/com/bstr_util.h"

namespace {

using qx::com::AnsiToBstr;
using qx::com::BstrToAnsi;

// A BSTR points at its first character, and the four bytes before it hold the text's size in
// bytes, terminator excluded. "abc" is three two-byte units, so the prefix reads 6 while
// SysStringLen gives 3.
TEST(Bstr, LengthPrefixAndTerminator) {
  BSTR s = SysAllocString(u"abc");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(s[3], 0);
  SysFreeString(s);

  // Embedded zeros are part of the text.
  BSTR z = SysAllocStringLen(u"a\0b", 3);
  // The length comes from the stored prefix rather than from a search for a zero, so the zero at
  // index 1 does not cut the text to one character.
  EXPECT_EQ(SysStringLen(z), 3u);
  EXPECT_EQ(z[2], u'b');
  SysFreeString(z);

  // Uninitialised text is zeros, not garbage.
  BSTR blank = SysAllocStringLen(nullptr, 4);
  // The bound is inclusive: indexes 0 to 3 are the requested characters and index 4 is the
  // terminator.
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(blank[i], 0);
  SysFreeString(blank);
}

TEST(Bstr, ByteLenKeepsOddLengthsAndTerminates) {
  BSTR s = SysAllocStringByteLen("abc", 3);
  EXPECT_EQ(SysStringByteLen(s), 3u);
  // The character count is the byte count halved and rounded down, so 3 bytes give 1 and the last
  // byte is visible only through the byte length.
  EXPECT_EQ(SysStringLen(s), 1u);
  const char* bytes = reinterpret_cast<const char*>(s);
  EXPECT_EQ(std::string(bytes, 3), "abc");
  // The terminator is two bytes wide even after an odd length, so with three data bytes it sits at
  // offsets 3 and 4.
  EXPECT_EQ(bytes[3], 0);
  EXPECT_EQ(bytes[4], 0);
  SysFreeString(s);
  BSTR n = SysAllocStringByteLen(nullptr, 5);
  EXPECT_EQ(SysStringByteLen(n), 5u);
  SysFreeString(n);
}

TEST(Bstr, NullReadsAsEmpty) {
  // A null source gives a null BSTR, and the length, free and conversion helpers below must accept
  // that null as an empty string.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  EXPECT_EQ(BstrToAnsi(nullptr), "");
  EXPECT_TRUE(qx::com::BstrView(nullptr).empty());
}

TEST(Bstr, ReAllocFromItsOwnText) {
  BSTR s = SysAllocString(u"hello world");
  // The new text starts at "world" inside the block being replaced, so the reallocation has to
  // copy it before releasing the old block. Freeing first would read dead memory.
  ASSERT_TRUE(SysReAllocString(&s, s + 6));  // source inside the old string
  EXPECT_EQ(qx::com::BstrView(s), u"world");
  ASSERT_TRUE(SysReAllocStringLen(&s, s, 3));
  EXPECT_EQ(qx::com::BstrView(s), u"wor");
  SysFreeString(s);
}

TEST(Bstr, AnsiRoundTrip) {
  const std::string ansi = "\xC9t\xE9 \x9C";  // Ete with accents, oe ligature
  BSTR b = AnsiToBstr(ansi);
  // Bytes C9 and E9 keep their values as code points, but 9C becomes U+0153. That is the
  // Windows-1252 mapping; plain Latin-1 would give U+009C.
  EXPECT_EQ(qx::com::BstrView(b), u"\u00C9t\u00E9 \u0153");
  EXPECT_EQ(BstrToAnsi(b), ansi);
  EXPECT_EQ(qx::com::BstrToUtf8(b), "\xC3\x89t\xC3\xA9 \xC5\x93");
  SysFreeString(b);
  BSTR e = AnsiToBstr("");
  ASSERT_NE(e, nullptr);  // an empty string, not a null BSTR
  EXPECT_EQ(SysStringLen(e), 0u);
  SysFreeString(e);
}

TEST(Guid, FormatAndParse) {
  const GUID g = {0x6C879904, 0x3B7F, 0x11D4, {0x96, 0x60, 0x00, 0x60, 0x08, 0x5D, 0xA2, 0xBC}};
  OLECHAR buf[39];
  // The text has 32 hex digits, 4 hyphens and 2 braces, 38 characters in all. The terminator makes
  // 39, and the returned count includes it.
  ASSERT_EQ(StringFromGUID2(g, buf, 39), 39);
  EXPECT_EQ(std::u16string(buf), u"{6C879904-3B7F-11D4-9660-0060085DA2BC}");
  // One unit short leaves no room for the terminator, and the call reports 0 instead of a
  // truncated text.
  EXPECT_EQ(StringFromGUID2(g, buf, 38), 0);

  GUID back{};
  // Parsing takes lower-case digits although formatting writes upper case, so the comparison is
  // made on the GUID and not on the text.
  ASSERT_EQ(CLSIDFromString(u"{6c879904-3b7f-11d4-9660-0060085da2bc}", &back), S_OK);
  EXPECT_EQ(back, g);
}

TEST(Guid, BadTextIsRejected) {
  // The rows cover empty text, no braces, no closing brace, text after the brace, a non-hex digit,
  // a misplaced hyphen and a missing digit. The hyphen row keeps the full 38 characters, so a
  // length check alone would not catch it.
  const char16_t* bad[] = {u"",
                           u"6C879904-3B7F-11D4-9660-0060085DA2BC",
                           u"{6C879904-3B7F-11D4-9660-0060085DA2BC",
                           u"{6C879904-3B7F-11D4-9660-0060085DA2BC}x",
                           u"{6C879904-3B7F-11D4-9660-0060085DA2BG}",
                           u"{6C8799043B7F-11D4-9660-0060085DA2BC-}",
                           u"{6C879904-3B7F-11D4-9660-0060085DA2B}"};
  for (const char16_t* text : bad) {
    GUID g = GUID_NULL;
    EXPECT_EQ(CLSIDFromString(text, &g), CO_E_CLASSSTRING) << std::u16string(text).size();
  }
  GUID g;
  EXPECT_EQ(CLSIDFromString(nullptr, &g), CO_E_CLASSSTRING);
}

TEST(Variant, ClearFreesWhatItOwns) {
  struct Counted : IUnknown {
    int refs = 1;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    // The object lives on the stack, so reaching zero must not delete it; the counter only records
    // the calls.
    ULONG Release() override { return --refs; }
  } obj;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = &obj;
  // This reference belongs to v. The count goes from 1 to 2 here and to 3 with the copy, then the
  // two clears bring it back to the 1 it started with.
  obj.AddRef();
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
  EXPECT_EQ(obj.refs, 3);
  VariantClear(&copy);
  VariantClear(&v);
  EXPECT_EQ(obj.refs, 1);
  EXPECT_EQ(v.vt, VT_EMPTY);

  // By-reference values are not owned.
  LONG l = 5;
  v.vt = VT_BYREF | VT_I4;
  v.plVal = &l;
  VariantClear(&v);
  EXPECT_EQ(l, 5);
}

TEST(Variant, CopyDuplicatesStrings) {
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  a.vt = VT_BSTR;
  a.bstrVal = SysAllocString(u"text");
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  // Each VARIANT must own its own string, because both are cleared below and a shared pointer
  // would be freed twice.
  EXPECT_NE(b.bstrVal, a.bstrVal);
  EXPECT_EQ(qx::com::BstrView(b.bstrVal), u"text");
  VariantClear(&a);
  VariantClear(&b);
}

// Builds a by-value VARIANT of the given type from an integer or text.
VARIANT Make(VARTYPE vt, long long n, const char16_t* text = nullptr) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  switch (vt) {
    case VT_I1:
      v.cVal = static_cast<char>(n);
      break;
    case VT_UI1:
      v.bVal = static_cast<BYTE>(n);
      break;
    case VT_I2:
      v.iVal = static_cast<SHORT>(n);
      break;
    case VT_UI2:
      v.uiVal = static_cast<USHORT>(n);
      break;
    case VT_I4:
      v.lVal = static_cast<LONG>(n);
      break;
    case VT_INT:
      v.intVal = static_cast<INT>(n);
      break;
    case VT_UI4:
      v.ulVal = static_cast<ULONG>(n);
      break;
    case VT_UINT:
      v.uintVal = static_cast<UINT>(n);
      break;
    case VT_BOOL:
      // Any nonzero n becomes VARIANT_TRUE, which is -1 and not 1. The tables rely on this when
      // they convert a boolean to a number or to text.
      v.boolVal = n ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_R8:
      v.dblVal = static_cast<double>(n);
      break;
    case VT_BSTR:
      // The returned VARIANT owns this string, so whoever receives it has to call VariantClear.
      v.bstrVal = SysAllocString(text);
      break;
    // VT_EMPTY and VT_NULL land here: the type alone is their whole content.
    default:
      break;
  }
  return v;
}

// Reads a converted integer-like VARIANT back as a number.
long long Number(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1:
      // Whether plain char is signed depends on the platform. The cast makes a stored -128 read as
      // -128 everywhere, not as 128.
      return static_cast<signed char>(v.cVal);
    case VT_UI1:
      return v.bVal;
    case VT_I2:
      return v.iVal;
    case VT_UI2:
      return v.uiVal;
    case VT_I4:
      return v.lVal;
    case VT_INT:
      return v.intVal;
    case VT_UI4:
      return v.ulVal;
    case VT_UINT:
      return v.uintVal;
    case VT_BOOL:
      return v.boolVal;
    case VT_R8:
      return static_cast<long long>(v.dblVal);
    default:
      // No row of the table expects this number, so an unhandled result type fails the comparison.
      return 0x7777;
  }
}

TEST(Variant, ChangeTypeTable) {
  // Make builds the source from the first three fields; text matters only for VT_BSTR. The want
  // field is compared only when hr is a success code.
  struct Case {
    VARTYPE from;
    long long n;
    const char16_t* text;
    VARTYPE to;
    HRESULT hr;
    long long want;
  };
  // Numeric rows sit on both sides of a range limit, such as -128 and -129 for VT_I1. Text rows
  // separate a number that does not fit, which overflows, from text that is not wholly a number,
  // which is a type mismatch.
  const Case cases[] = {
      {VT_I4, 200, nullptr, VT_UI1, S_OK, 200},
      {VT_I4, 256, nullptr, VT_UI1, DISP_E_OVERFLOW, 0},
      {VT_I4, -1, nullptr, VT_UI1, DISP_E_OVERFLOW, 0},
      {VT_I4, -129, nullptr, VT_I1, DISP_E_OVERFLOW, 0},
      {VT_I4, -128, nullptr, VT_I1, S_OK, -128},
      {VT_I4, 40000, nullptr, VT_I2, DISP_E_OVERFLOW, 0},
      {VT_I4, 65535, nullptr, VT_UI2, S_OK, 65535},
      {VT_I4, -5, nullptr, VT_UI4, DISP_E_OVERFLOW, 0},
      {VT_I4, -5, nullptr, VT_UINT, DISP_E_OVERFLOW, 0},
      {VT_UI4, 0xFFFFFFFFll, nullptr, VT_I4, DISP_E_OVERFLOW, 0},
      {VT_UI4, 0x7FFFFFFFll, nullptr, VT_INT, S_OK, 0x7FFFFFFF},
      {VT_I2, -7, nullptr, VT_I4, S_OK, -7},
      {VT_BOOL, 1, nullptr, VT_I4, S_OK, -1},
      {VT_I4, 7, nullptr, VT_BOOL, S_OK, VARIANT_TRUE},
      {VT_I4, 0, nullptr, VT_BOOL, S_OK, VARIANT_FALSE},
      {VT_UI1, 255, nullptr, VT_R8, S_OK, 255},
      {VT_BSTR, 0, u"  42 ", VT_I4, S_OK, 42},
      {VT_BSTR, 0, u"-2147483648", VT_I4, S_OK, -2147483647ll - 1},
      {VT_BSTR, 0, u"2147483648", VT_I4, DISP_E_OVERFLOW, 0},
      {VT_BSTR, 0, u"300", VT_UI1, DISP_E_OVERFLOW, 0},
      {VT_BSTR, 0, u"2.5", VT_I4, S_OK, 2},  // halves round to even
      {VT_BSTR, 0, u"3.5", VT_I4, S_OK, 4},
      {VT_BSTR, 0, u"1e3", VT_I2, S_OK, 1000},
      {VT_BSTR, 0, u"abc", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {VT_BSTR, 0, u"12abc", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {VT_BSTR, 0, u"", VT_I4, DISP_E_TYPEMISMATCH, 0},
      {VT_BSTR, 0, u"-", VT_UI1, DISP_E_TYPEMISMATCH, 0},
      {VT_BSTR, 0, u"True", VT_BOOL, S_OK, VARIANT_TRUE},
      {VT_BSTR, 0, u"false", VT_BOOL, S_OK, VARIANT_FALSE},
      {VT_BSTR, 0, u"0", VT_BOOL, S_OK, VARIANT_FALSE},
      {VT_EMPTY, 0, nullptr, VT_I4, S_OK, 0},
      {VT_NULL, 0, nullptr, VT_I4, DISP_E_TYPEMISMATCH, 0},
  };
  for (const Case& c : cases) {
    VARIANT src = Make(c.from, c.n, c.text);
    VARIANT dst;
    VariantInit(&dst);
    const HRESULT hr = VariantChangeType(&dst, &src, 0, c.to);
    SCOPED_TRACE(testing::Message() << "from " << c.from << " n " << c.n << " to " << c.to);
    EXPECT_EQ(hr, c.hr);
    if (SUCCEEDED(hr) && SUCCEEDED(c.hr)) {
      EXPECT_EQ(dst.vt, c.to);
      EXPECT_EQ(Number(dst), c.want);
    } else {
      EXPECT_EQ(dst.vt, VT_EMPTY);  // untouched on failure
    }
    VariantClear(&src);
    VariantClear(&dst);
  }
}

TEST(Variant, ChangeTypeToText) {
  struct Case {
    // The rows are held by value and not cleared afterwards, which works because none of their
    // types owns memory. A VT_BSTR row would need a VariantClear.
    VARIANT v;
    const char16_t* want;
  };
  VARIANT r = Make(VT_R8, 0);
  // Make takes an integer, so the fraction has to be stored afterwards.
  r.dblVal = 1.5;
  const Case cases[] = {
      {Make(VT_I4, -12), u"-12"},
      {Make(VT_UI1, 200), u"200"},
      {Make(VT_UI4, 4000000000ll), u"4000000000"},
      {Make(VT_BOOL, 1), u"-1"},
      {Make(VT_EMPTY, 0), u""},
      {r, u"1.5"},
  };
  for (const Case& c : cases) {
    VARIANT dst;
    VariantInit(&dst);
    ASSERT_EQ(VariantChangeType(&dst, &c.v, 0, VT_BSTR), S_OK);
    ASSERT_EQ(dst.vt, VT_BSTR);
    EXPECT_EQ(qx::com::BstrView(dst.bstrVal), std::u16string_view(c.want));
    VariantClear(&dst);
  }
}

TEST(Variant, ChangeTypeFromReferencesAndInPlace) {
  LONG l = 77;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &l;
  VARIANT dst;
  VariantInit(&dst);
  ASSERT_EQ(VariantChangeType(&dst, &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(qx::com::BstrView(dst.bstrVal), u"77");

  // VT_BYREF|VT_VARIANT pointing at a string; the target is the source itself.
  VARIANT inner = Make(VT_BSTR, 0, u"19");
  VARIANT outer;
  VariantInit(&outer);
  outer.vt = VT_BYREF | VT_VARIANT;
  outer.pvarVal = &inner;
  VARIANT n;
  VariantInit(&n);
  // Two steps are followed here: outer leads to inner, and inner's text "19" is then parsed into a
  // byte.
  ASSERT_EQ(VariantChangeType(&n, &outer, 0, VT_UI1), S_OK);
  EXPECT_EQ(n.bVal, 19);
  // The source text must be parsed before the destination is cleared, since both are one VARIANT.
  // The 77 comes from the string made by the first conversion.
  ASSERT_EQ(VariantChangeType(&dst, &dst, 0, VT_I4), S_OK);  // dst == src, string freed
  EXPECT_EQ(dst.vt, VT_I4);
  EXPECT_EQ(dst.lVal, 77);

  VARIANT nullRef;
  VariantInit(&nullRef);
  nullRef.vt = VT_BYREF | VT_I4;
  nullRef.plVal = nullptr;
  // A null reference has to be reported as an error, not followed.
  EXPECT_EQ(VariantChangeType(&n, &nullRef, 0, VT_I4), DISP_E_TYPEMISMATCH);
  VariantClear(&inner);
}

TEST(Runtime, TickCountAdvancesAndCoInitializeCounts) {
  const DWORD a = GetTickCount();
  const DWORD b = GetTickCount();
  // Unsigned subtraction stays right when the counter wraps between the calls: from 0xFFFFFFF0 to
  // 5 the difference is 21.
  EXPECT_LE(b - a, 1000u);  // wrapping difference stays small
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  // S_FALSE means already initialised, yet the call still counts and needs its own CoUninitialize.
  // The later S_OK shows that two of them brought the count back to zero.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
  void* p = CoTaskMemAlloc(0);
  // A zero-byte request still yields a real block, one that can be resized and must be freed.
  EXPECT_NE(p, nullptr);
  p = CoTaskMemRealloc(p, 100);
  EXPECT_NE(p, nullptr);
  CoTaskMemFree(p);
}

}  // namespace
