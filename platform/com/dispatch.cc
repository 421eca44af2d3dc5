// Late-bound calls: DISPPARAMS arguments converted to a function's declared
// parameters, then a call through the object's vtable built with libffi.
//
// rgvarg holds the arguments last first (Windows' order), so declared
// parameter i is rgvarg[cArgs - 1 - i]. A retval parameter is not passed
// by the caller: a local receives it and moves into the result VARIANT.
#include <ffi.h>
#include <qx/comptr.h>

#include <cstring>

#include "platform/com/dispatch_internal.h"

namespace qx::com::internal {
namespace {

enum class Mode {
  kValue,       // by value: converted copy in `converted` / `v`
  kRefDirect,   // out: the caller's own pointer is passed
  kRefVariant,  // out: a local is passed, then stored in the caller's VARIANT
  kRetval,      // retval: a local is passed, then moved into the result
};

struct Arg {
  Mode mode = Mode::kValue;
  union {
    int8_t i1;
    uint8_t u1;
    int16_t i2;
    uint16_t u2;
    int32_t i4;
    uint32_t u4;
    double r8;
    void* p;
  } v{};
  VARIANT converted;         // owns a converted BSTR until the call returns
  ComPtr<IUnknown> held;     // reference from QueryInterface, released after the call
  VARIANT local;             // storage of kRefVariant and kRetval outputs
  VARIANT* target = nullptr;
  Arg() {
    VariantInit(&converted);
    VariantInit(&local);
  }
  ~Arg() {
    VariantClear(&converted);
    held = nullptr;
    VariantClear(&local);  // only still set when the output was not delivered
  }
};

ffi_type* FfiType(VARTYPE vt) {
  if (vt & VT_BYREF) return &ffi_type_pointer;
  switch (vt) {
    case VT_I1:
      return &ffi_type_sint8;
    case VT_UI1:
      return &ffi_type_uint8;
    case VT_I2:
    case VT_BOOL:
      return &ffi_type_sint16;
    case VT_UI2:
      return &ffi_type_uint16;
    case VT_I4:
    case VT_INT:
      return &ffi_type_sint32;
    case VT_UI4:
    case VT_UINT:
      return &ffi_type_uint32;
    case VT_R8:
      return &ffi_type_double;
    default:
      return &ffi_type_pointer;  // BSTR and interfaces
  }
}

bool IsInterface(VARTYPE base) { return base == VT_UNKNOWN || base == VT_DISPATCH; }

// An output value as the VARIANT type that carries it.
VARTYPE CarrierType(VARTYPE declared) { return declared & ~VT_BYREF; }

// A VARIANT behind at most one VT_BYREF|VT_VARIANT.
const VARIANT* Deref(const VARIANT* a) {
  if (a->vt == (VT_BYREF | VT_VARIANT) && a->pvarVal) return a->pvarVal;
  return a;
}

HRESULT PrepareValue(const ParamDesc& pd, const VARIANT* src, Arg* arg) {
  const VARIANT* a = Deref(src);
  if (a->vt == VT_ERROR && a->scode == DISP_E_PARAMNOTFOUND) return DISP_E_PARAMNOTOPTIONAL;
  if (IsInterface(pd.vt)) {
    const VARTYPE base = a->vt & ~VT_BYREF;
    if (!IsInterface(base)) return DISP_E_TYPEMISMATCH;
    if ((a->vt & VT_BYREF) && !a->ppunkVal) return DISP_E_TYPEMISMATCH;
    IUnknown* unk = (a->vt & VT_BYREF) ? *a->ppunkVal : a->punkVal;
    if (!unk) {
      arg->v.p = nullptr;  // a null interface is a valid argument
      return S_OK;
    }
    const GUID& iid =
        pd.iid != GUID_NULL ? pd.iid : (pd.vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown);
    void* p = nullptr;
    if (FAILED(unk->QueryInterface(iid, &p)) || !p) return DISP_E_TYPEMISMATCH;
    arg->held.Attach(static_cast<IUnknown*>(p));
    arg->v.p = p;
    return S_OK;
  }
  const HRESULT hr = VariantChangeType(&arg->converted, a, 0, pd.vt);
  if (FAILED(hr)) return hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
  const VARIANT& c = arg->converted;
  switch (pd.vt) {
    case VT_I1:
      arg->v.i1 = static_cast<int8_t>(c.cVal);
      break;
    case VT_UI1:
      arg->v.u1 = c.bVal;
      break;
    case VT_I2:
      arg->v.i2 = c.iVal;
      break;
    case VT_BOOL:
      arg->v.i2 = c.boolVal;
      break;
    case VT_UI2:
      arg->v.u2 = c.uiVal;
      break;
    case VT_I4:
      arg->v.i4 = c.lVal;
      break;
    case VT_INT:
      arg->v.i4 = c.intVal;
      break;
    case VT_UI4:
      arg->v.u4 = c.ulVal;
      break;
    case VT_UINT:
      arg->v.u4 = c.uintVal;
      break;
    case VT_R8:
      arg->v.r8 = c.dblVal;
      break;
    case VT_BSTR:
      arg->v.p = c.bstrVal;
      break;
    default:
      return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

HRESULT PrepareOut(const ParamDesc& pd, VARIANT* a, Arg* arg) {
  if (pd.vt == (VT_BYREF | VT_VARIANT)) {  // VARIANT*: the caller's variant itself
    arg->mode = Mode::kRefDirect;
    arg->v.p = (a->vt == (VT_BYREF | VT_VARIANT)) ? static_cast<void*>(a->pvarVal) : a;
    return arg->v.p ? S_OK : DISP_E_TYPEMISMATCH;
  }
  if (a->vt == pd.vt) {
    if (!a->byref) return DISP_E_TYPEMISMATCH;
    arg->mode = Mode::kRefDirect;
    arg->v.p = a->byref;
    return S_OK;
  }
  if (a->vt == (VT_BYREF | VT_VARIANT)) {
    if (!a->pvarVal) return DISP_E_TYPEMISMATCH;
    arg->mode = Mode::kRefVariant;
    arg->target = a->pvarVal;
    arg->v.p = &arg->local.llVal;  // every member of the union starts here
    return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

// Hands a filled local over as a VARIANT of the declared type.
void Deliver(const ParamDesc& pd, Arg* arg, VARIANT* to) {
  arg->local.vt = CarrierType(pd.vt);
  if (to) {
    VariantClear(to);
    *to = arg->local;
  } else {
    VariantClear(&arg->local);  // nobody wants it: free it here
  }
  VariantInit(&arg->local);
}

}  // namespace

HRESULT CallThroughVtable(void* instance, const FuncDesc& f, DISPPARAMS* params, VARIANT* result,
                          UINT* argErr) {
  static DISPPARAMS none = {nullptr, nullptr, 0, 0};
  if (!params) params = &none;
  if (params->cArgs && !params->rgvarg) return E_INVALIDARG;
  if (params->cNamedArgs) {
    if (params->cNamedArgs > params->cArgs || !params->rgdispidNamedArgs) return E_INVALIDARG;
    const bool put = f.kind == InvokeKind::kPropertyPut && params->cNamedArgs == 1 &&
                     params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
    if (!put) return DISP_E_NONAMEDARGS;
  }
  const UINT n = f.paramCount;
  const bool hasRetval = n > 0 && (f.params[n - 1].flags & kParamRetval);
  const UINT supplied = n - (hasRetval ? 1 : 0);
  if (params->cArgs != supplied) return DISP_E_BADPARAMCOUNT;
  if (result) VariantInit(result);

  Arg args[32 + 1];  // descriptions are validated to at most 32 parameters
  ffi_type* types[32 + 1];
  void* values[32 + 1];
  void* self = instance;
  types[0] = &ffi_type_pointer;
  values[0] = &self;
  for (UINT i = 0; i < n; ++i) {
    const ParamDesc& pd = f.params[i];
    Arg& arg = args[i];
    HRESULT hr;
    UINT index = 0;
    if (hasRetval && i == n - 1) {
      arg.mode = Mode::kRetval;
      arg.v.p = &arg.local.llVal;
      hr = S_OK;
    } else {
      index = params->cArgs - 1 - i;
      VARIANT* a = &params->rgvarg[index];
      hr = (pd.vt & VT_BYREF) ? PrepareOut(pd, a, &arg) : PrepareValue(pd, a, &arg);
    }
    if (FAILED(hr)) {
      if (argErr) *argErr = index;
      return hr;
    }
    types[i + 1] = FfiType(pd.vt);
    values[i + 1] = &arg.v;
  }

  ffi_cif cif;
  if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, n + 1, &ffi_type_sint32, types) != FFI_OK)
    return E_UNEXPECTED;
  void** vtable = *static_cast<void***>(instance);
  ffi_arg rc = 0;
  ffi_call(&cif, reinterpret_cast<void (*)()>(vtable[f.vtableSlot]), &rc, values);
  const HRESULT hr = static_cast<HRESULT>(static_cast<uint32_t>(rc));
  if (FAILED(hr)) {
    // Whatever a failing method left in the locals is freed, not delivered.
    for (UINT i = 0; i < n; ++i)
      if (args[i].mode == Mode::kRefVariant || args[i].mode == Mode::kRetval)
        args[i].local.vt = CarrierType(f.params[i].vt);
    return hr;
  }

  for (UINT i = 0; i < n; ++i) {
    if (args[i].mode == Mode::kRefVariant) Deliver(f.params[i], &args[i], args[i].target);
    if (args[i].mode == Mode::kRetval) Deliver(f.params[i], &args[i], result);
  }
  return hr;
}

}  // namespace qx::com::internal
