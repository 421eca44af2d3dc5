// VARIANT life cycle and conversions, and the text form of GUIDs.
#include <qx/com.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A source value reduced to one of three kinds before conversion.
struct Value {
  // Tells which of the members below is meaningful. Booleans count as kInt with the values -1 and
  // 0.
  enum Kind { kInt, kReal, kText, kOther } kind = kOther;
  int64_t i = 0;
  double r = 0;
  BSTR text = nullptr;  // borrowed
};

// Reads the value behind src, following one level of VT_BYREF and, for
// VT_BYREF|VT_VARIANT, the referenced variant. False for types that have no
// scalar value (interfaces, VT_NULL, VT_ERROR, unknown types).
bool Read(const VARIANT* src, Value* out, int depth = 0) {
  const VARTYPE base = src->vt & ~VT_BYREF;
  const bool ref = (src->vt & VT_BYREF) != 0;
  // A reference without a target has no value to read. Testing it here covers every type in the
  // switch.
  if (ref && !src->byref) return false;
  auto& v = *out;
  switch (base) {
    case VT_EMPTY:
      // Plain VT_EMPTY counts as 0, but a reference to "empty" points at nothing that could be
      // read.
      if (ref) return false;
      v.kind = Value::kInt;
      v.i = 0;
      return true;
    case VT_I1:
      v.kind = Value::kInt;
      // Whether char is signed depends on the platform. Going through signed char makes the byte
      // 0xFF read as -1 everywhere.
      v.i =
          ref ? *static_cast<const signed char*>(src->byref) : static_cast<signed char>(src->cVal);
      return true;
    case VT_UI1:
      v.kind = Value::kInt;
      v.i = ref ? *src->pbVal : src->bVal;
      return true;
    case VT_I2:
      v.kind = Value::kInt;
      v.i = ref ? *src->piVal : src->iVal;
      return true;
    case VT_UI2:
      v.kind = Value::kInt;
      v.i = ref ? *static_cast<const USHORT*>(src->byref) : src->uiVal;
      return true;
    case VT_BOOL:
      v.kind = Value::kInt;
      // Any nonzero boolean becomes -1, so a stored 1 later prints and converts exactly like
      // VARIANT_TRUE.
      v.i = (ref ? *static_cast<const VARIANT_BOOL*>(src->byref) : src->boolVal) ? -1 : 0;
      return true;
    case VT_I4:
      v.kind = Value::kInt;
      v.i = ref ? *src->plVal : src->lVal;
      return true;
    case VT_INT:
      v.kind = Value::kInt;
      v.i = ref ? *src->pintVal : src->intVal;
      return true;
    case VT_UI4:
      v.kind = Value::kInt;
      v.i = ref ? *static_cast<const ULONG*>(src->byref) : src->ulVal;
      return true;
    case VT_UINT:
      v.kind = Value::kInt;
      v.i = ref ? *src->puintVal : src->uintVal;
      return true;
    case VT_I8:
      v.kind = Value::kInt;
      v.i = ref ? *static_cast<const LONGLONG*>(src->byref) : src->llVal;
      return true;
    case VT_R4:
      v.kind = Value::kReal;
      v.r = ref ? *static_cast<const float*>(src->byref) : src->fltVal;
      return true;
    case VT_R8:
      v.kind = Value::kReal;
      v.r = ref ? *static_cast<const double*>(src->byref) : src->dblVal;
      return true;
    case VT_BSTR:
      v.kind = Value::kText;
      // The pointer is not copied, so the source has to stay alive for the whole conversion. A
      // null BSTR is valid and counts as empty text.
      v.text = ref ? *src->pbstrVal : src->bstrVal;
      return true;
    case VT_VARIANT:
      // A VARIANT can only be held by reference. The referenced one may itself refer to a scalar,
      // but not to a further VARIANT, which bounds the recursion even if two of them point at each
      // other.
      if (!ref || depth > 0) return false;
      return Read(src->pvarVal, out, depth + 1);
    default:
      return false;
  }
}

bool IsSpace(OLECHAR c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Parses decimal text: spaces, an optional sign, digits with an optional
// fraction and exponent, spaces. Integral text stays exact in *i.
HRESULT ParseNumber(BSTR text, Value* out) {
  std::string s;
  // The counted length is used, so an embedded zero character becomes part of the text and fails
  // the check that all of it was consumed.
  const UINT n = SysStringLen(text);
  for (UINT k = 0; k < n; ++k) {
    const OLECHAR c = text[k];
    if (c > 0x7F) return DISP_E_TYPEMISMATCH;
    s.push_back(static_cast<char>(c));
  }
  size_t b = 0, e = s.size();
  while (b < e && IsSpace(s[b])) ++b;
  while (e > b && IsSpace(s[e - 1])) --e;
  s = s.substr(b, e - b);
  if (s.empty()) return DISP_E_TYPEMISMATCH;
  size_t p = 0;
  if (s[p] == '+' || s[p] == '-') ++p;
  // Counts digits on both sides of the point, so "5." and ".5" are accepted while "." and "-" are
  // not.
  size_t digits = 0;
  bool integral = true;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++digits;
  if (p < s.size() && s[p] == '.') {
    integral = false;
    ++p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++digits;
  }
  if (digits == 0) return DISP_E_TYPEMISMATCH;
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    integral = false;
    ++p;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
    size_t exp = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p, ++exp;
    // An exponent mark needs at least one digit: "1e" is rejected here, although strtod() would
    // quietly read it as 1.
    if (exp == 0) return DISP_E_TYPEMISMATCH;
  }
  if (p != s.size()) return DISP_E_TYPEMISMATCH;
  // Text without a point or exponent does not pass through double, which would turn
  // 9007199254740993 into 9007199254740992.
  if (integral) {
    // strtoll() leaves errno alone on success, so an ERANGE from an earlier call would otherwise
    // look like an overflow.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    if (errno == ERANGE) return DISP_E_OVERFLOW;
    out->kind = Value::kInt;
    out->i = v;
    return S_OK;
  }
  out->kind = Value::kReal;
  out->r = std::strtod(s.c_str(), nullptr);
  // A magnitude too large for a double comes back as infinity: "1e999" is an overflow, not a
  // value.
  if (std::isinf(out->r)) return DISP_E_OVERFLOW;
  return S_OK;
}

// Only text is folded to lower case, so word has to be given in lower case. The lengths are
// compared first, which keeps word[k] in bounds.
bool EqualsNoCase(BSTR text, const char* word) {
  const UINT n = SysStringLen(text);
  if (n != std::strlen(word)) return false;
  for (UINT k = 0; k < n; ++k) {
    OLECHAR c = text[k];
    if (c >= 'A' && c <= 'Z') c = OLECHAR(c - 'A' + 'a');
    if (c != OLECHAR(word[k])) return false;
  }
  return true;
}

// Reduces a value to an integer for an integer target: reals are rounded
// to the nearest integer, halves to even, as Windows does.
HRESULT ToInteger(const Value& v, int64_t* out) {
  if (v.kind == Value::kInt) {
    *out = v.i;
    return S_OK;
  }
  if (v.kind == Value::kReal) {
    // NaN compares false with both limits below and would slip through to the cast.
    if (std::isnan(v.r)) return DISP_E_OVERFLOW;
    // With the default rounding mode 2.5 gives 2 and 3.5 gives 4.
    const double r = std::nearbyint(v.r);
    // The limits lie just inside the int64_t range, because casting a double outside that range is
    // undefined.
    if (r < -9.2e18 || r > 9.2e18) return DISP_E_OVERFLOW;
    *out = static_cast<int64_t>(r);
    return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

// Widens byte by byte, which is enough for the digits and words produced here, and stops after 63
// characters so w cannot overflow.
BSTR FromAscii(const char* s) {
  OLECHAR w[64];
  size_t n = 0;
  while (s[n] && n < 63) {
    w[n] = static_cast<unsigned char>(s[n]);
    ++n;
  }
  return SysAllocStringLen(w, static_cast<UINT>(n));
}

// Writes to out only on success, which then owns its string or interface reference. Interface and
// VT_EMPTY targets are handled before Read(), because Read() refuses interface sources.
HRESULT Convert(const VARIANT* src, VARTYPE vt, USHORT flags, VARIANT* out) {
  const VARTYPE sbase = src->vt & ~VT_BYREF;
  // Interfaces only convert to themselves (IDispatch also to IUnknown).
  if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
    const bool ref = (src->vt & VT_BYREF) != 0;
    if (sbase != VT_UNKNOWN && sbase != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
    if (ref && !src->byref) return DISP_E_TYPEMISMATCH;
    IUnknown* unk = ref ? *src->ppunkVal : src->punkVal;
    // A null interface stays null under the requested type. There is nothing to query and it is
    // not an error.
    if (!unk) {
      out->vt = vt;
      out->punkVal = nullptr;
      return S_OK;
    }
    void* p = nullptr;
    if (vt == VT_DISPATCH) {
      // QueryInterface() returns a pointer that already carries a reference, while the other
      // branch has to add one itself. Either way out ends up owning exactly one.
      if (FAILED(unk->QueryInterface(IID_IDispatch, &p))) return DISP_E_TYPEMISMATCH;
    } else {
      unk->AddRef();
      p = unk;
    }
    out->vt = vt;
    out->punkVal = static_cast<IUnknown*>(p);
    return S_OK;
  }
  if (vt == VT_EMPTY) {
    out->vt = VT_EMPTY;
    return S_OK;
  }
  Value v;
  if (!Read(src, &v)) return DISP_E_TYPEMISMATCH;
  // Text going to VT_BSTR is left as it is, so it need not look like a number. For VT_BOOL the
  // words are tried first, and other text is then parsed as a number, so "2" is true.
  if (v.kind == Value::kText && vt != VT_BSTR) {
    if (vt == VT_BOOL && (EqualsNoCase(v.text, "true") || EqualsNoCase(v.text, "#true#"))) {
      v.kind = Value::kInt;
      v.i = -1;
    } else if (vt == VT_BOOL &&
               (EqualsNoCase(v.text, "false") || EqualsNoCase(v.text, "#false#"))) {
      v.kind = Value::kInt;
      v.i = 0;
    } else {
      const HRESULT hr = ParseNumber(v.text, &v);
      if (FAILED(hr)) return hr;
    }
  }
  // Shared by all integer targets. The range is tested after rounding: for VT_UI1, 254.5 becomes
  // 254 and fits, while 255.5 becomes 256 and overflows. The type tag is set only once the value
  // is stored.
  auto ranged = [&](int64_t lo, int64_t hi, auto store) -> HRESULT {
    int64_t i;
    const HRESULT hr = ToInteger(v, &i);
    if (FAILED(hr)) return hr;
    if (i < lo || i > hi) return DISP_E_OVERFLOW;
    store(i);
    out->vt = vt;
    return S_OK;
  };
  switch (vt) {
    case VT_I1:
      return ranged(-128, 127, [&](int64_t i) { out->cVal = static_cast<char>(i); });
    case VT_UI1:
      return ranged(0, 255, [&](int64_t i) { out->bVal = static_cast<BYTE>(i); });
    case VT_I2:
      return ranged(INT16_MIN, INT16_MAX, [&](int64_t i) { out->iVal = static_cast<SHORT>(i); });
    case VT_UI2:
      return ranged(0, UINT16_MAX, [&](int64_t i) { out->uiVal = static_cast<USHORT>(i); });
    case VT_I4:
      return ranged(INT32_MIN, INT32_MAX, [&](int64_t i) { out->lVal = static_cast<LONG>(i); });
    case VT_INT:
      return ranged(INT32_MIN, INT32_MAX, [&](int64_t i) { out->intVal = static_cast<INT>(i); });
    case VT_UI4:
      return ranged(0, UINT32_MAX, [&](int64_t i) { out->ulVal = static_cast<ULONG>(i); });
    case VT_UINT:
      return ranged(0, UINT32_MAX, [&](int64_t i) { out->uintVal = static_cast<UINT>(i); });
    case VT_I8:
      return ranged(INT64_MIN, INT64_MAX, [&](int64_t i) { out->llVal = i; });
    case VT_BOOL: {
      // Reals are compared with zero directly, since rounding them first would turn 0.3 into
      // false.
      if (v.kind == Value::kReal) {
        out->boolVal = (v.r != 0) ? VARIANT_TRUE : VARIANT_FALSE;
      } else {
        out->boolVal = v.i ? VARIANT_TRUE : VARIANT_FALSE;
      }
      out->vt = VT_BOOL;
      return S_OK;
    }
    case VT_R8:
    case VT_R4: {
      const double r = v.kind == Value::kReal ? v.r : static_cast<double>(v.i);
      if (vt == VT_R4) {
        if (std::isfinite(r) && std::fabs(r) > 3.402823466e38) return DISP_E_OVERFLOW;
        out->fltVal = static_cast<float>(r);
      } else {
        out->dblVal = r;
      }
      out->vt = vt;
      return S_OK;
    }
    case VT_BSTR: {
      BSTR s = nullptr;
      if (v.kind == Value::kText) {
        // Copies by length, so embedded zeros survive, and a null source string becomes an
        // allocated empty one.
        s = SysAllocStringLen(v.text, SysStringLen(v.text));
      } else if (sbase == VT_EMPTY) {
        // A null source with length 0 yields a real empty string, so a null s below can only mean
        // that memory ran out.
        s = SysAllocStringLen(nullptr, 0);
      } else if (sbase == VT_BOOL && (flags & 0x2 /* VARIANT_ALPHABOOL */)) {
        s = FromAscii(v.i ? "True" : "False");
      } else if (v.kind == Value::kReal) {
        char buf[40];
        // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 prints as "0.3".
        std::snprintf(buf, sizeof buf, "%.15G", v.r);
        s = FromAscii(buf);
      } else {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.i));
        s = FromAscii(buf);
      }
      if (!s) return E_OUTOFMEMORY;
      out->vt = VT_BSTR;
      out->bstrVal = s;
      return S_OK;
    }
    default:
      return DISP_E_BADVARTYPE;
  }
}

}  // namespace

// Overwrites without releasing, so it is for fresh storage. On a VARIANT that owns something it
// would leak, and VariantClear() is the call to use.
void VariantInit(VARIANT* v) {
  if (!v) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  // A VT_BYREF variant does not own what it points to, so only the pointer is forgotten.
  if (!(v->vt & VT_BYREF)) {
    switch (v->vt) {
      case VT_BSTR:
        SysFreeString(v->bstrVal);
        break;
      case VT_UNKNOWN:
      case VT_DISPATCH:
        if (v->punkVal) v->punkVal->Release();
        break;
      default:
        break;
    }
  }
  // Zeroing the whole VARIANT makes a second clear harmless, because no stale pointer is left to
  // free.
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) {
  if (!dst || !src) return E_INVALIDARG;
  if (dst == src) return S_OK;
  // The bitwise copy is completed with its own string or reference before dst is cleared, so
  // running out of memory leaves dst as it was.
  VARIANT copy = *src;
  // References are copied as pointers: both VARIANTs then refer to the same variable.
  if (!(src->vt & VT_BYREF)) {
    if (src->vt == VT_BSTR && src->bstrVal) {
      copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
      if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
      src->punkVal->AddRef();
    }
  }
  VariantClear(dst);
  *dst = copy;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, USHORT flags, VARTYPE vt) {
  if (!dst || !src) return E_INVALIDARG;
  if (vt & VT_BYREF) return DISP_E_BADVARTYPE;
  VARIANT result;
  VariantInit(&result);
  HRESULT hr;
  // The same type is copied, not converted, which also serves types that Convert() cannot handle,
  // such as VT_ERROR or VT_NULL to itself.
  if (src->vt == vt) {
    hr = VariantCopy(&result, src);
  } else if ((src->vt & ~VT_BYREF) == VT_NULL) {
    hr = DISP_E_TYPEMISMATCH;
  } else {
    hr = Convert(src, vt, flags, &result);
  }
  if (FAILED(hr)) return hr;  // dst untouched on failure
  // dst may be src: the result is complete before dst is cleared.
  VariantClear(dst);
  *dst = result;
  return S_OK;
}

// ---- GUID text form ---------------------------------------------------------------

int StringFromGUID2(REFGUID g, LPOLESTR buf, int cchMax) {
  // The text has 38 characters plus the terminator. A buffer that is too small gets nothing
  // written, and the returned 39 includes the terminator.
  if (!buf || cchMax < 39) return 0;
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  for (int i = 0; i < 39; ++i) buf[i] = static_cast<OLECHAR>(text[i]);
  return 39;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (!clsid) return E_INVALIDARG;
  if (!text) return CO_E_CLASSSTRING;
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: 38 characters, then the end.
  static const char kShape[] = "{........-....-....-....-............}";
  uint8_t nibbles[32];
  int k = 0;
  for (int i = 0; i < 38; ++i) {
    const OLECHAR c = text[i];
    // Stops at an early end, so a shorter string is not read beyond its terminator.
    if (c == 0) return CO_E_CLASSSTRING;
    if (kShape[i] != '.') {
      if (c != OLECHAR(kShape[i])) return CO_E_CLASSSTRING;
      continue;
    }
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return CO_E_CLASSSTRING;
    nibbles[k++] = static_cast<uint8_t>(d);
  }
  if (text[38] != 0) return CO_E_CLASSSTRING;
  // Joins count digits starting at position from, the highest first: the digits 0, 1, F give
  // 0x01F. Braces and hyphens were never stored, so positions count hex digits only.
  auto take = [&](int from, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 4) | nibbles[from + i];
    return v;
  };
  GUID g;
  g.Data1 = take(0, 8);
  g.Data2 = static_cast<uint16_t>(take(8, 4));
  g.Data3 = static_cast<uint16_t>(take(12, 4));
  // The last 16 digits form eight bytes in text order, two digits each: byte 0 from digits 16 and
  // 17, byte 7 from 30 and 31. The result is built in a local, so clsid is unchanged when the text
  // is rejected.
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(take(16 + 2 * i, 2));
  *clsid = g;
  return S_OK;
}
