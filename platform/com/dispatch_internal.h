// The call through a vtable behind ITypeInfo::Invoke; not part of qx_com's
// interface.
#pragma once

#include "platform/com/typeinfo.h"

namespace qx::com::internal {

// Converts the DISPPARAMS arguments to f's declared parameters, calls slot
// f.vtableSlot of instance's vtable with (instance, arguments...), copies
// out and retval parameters back and returns the method's HRESULT (or the
// DISP_E_* code of a bad argument, with *argErr its index in rgvarg).
HRESULT CallThroughVtable(void* instance, const FuncDesc& f, DISPPARAMS* params, VARIANT* result,
                          UINT* argErr);

}  // namespace qx::com::internal
