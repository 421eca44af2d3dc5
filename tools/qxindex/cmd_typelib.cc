// qxindex typelib: show the type library a module embeds, or the one the
// registry names, as a person checking a build or a registration wants it.
//
//   typelib MODULE              the library of MODULE (a .so path)
//   typelib --reg {LIBID} [M.m] the registered library (version 1.0 by default)
//
// Prints the library, then each interface with its functions (DISPID,
// vtable slot, kind, parameters with their VARTYPEs and flags), then the
// classes.
#include <qx/com.h>
#include <qx/comptr.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/com/typeinfo.h"
#include "platform/text/text.h"
#include "tools/qxindex/verbs.h"

namespace qx::tool {
namespace {

constexpr const char kUsage[] =
    "typelib MODULE                show the type library embedded in MODULE\n"
    "typelib --reg {LIBID} [M.m]   show the registered library (default version 1.0)";

// A braced GUID takes 38 characters and a terminator, 39 in all, so 40 units are enough.
std::string Guid(const GUID& g) {
  OLECHAR buf[40];
  StringFromGUID2(g, buf, 40);
  return qx::text::Utf16ToUtf8(buf);
}

// Splits off VT_BYREF and shows it as a star: 0x4008 is VT_BYREF with VT_BSTR and prints "BSTR*".
std::string TypeName(VARTYPE vt) {
  std::string base;
  switch (vt & ~VT_BYREF) {
    case VT_BSTR:
      base = "BSTR";
      break;
    case VT_I1:
      base = "I1";
      break;
    case VT_I2:
      base = "I2";
      break;
    case VT_I4:
      base = "I4";
      break;
    case VT_INT:
      base = "INT";
      break;
    case VT_UI1:
      base = "UI1";
      break;
    case VT_UI2:
      base = "UI2";
      break;
    case VT_UI4:
      base = "UI4";
      break;
    case VT_UINT:
      base = "UINT";
      break;
    case VT_BOOL:
      base = "BOOL";
      break;
    case VT_R8:
      base = "R8";
      break;
    case VT_UNKNOWN:
      base = "UNKNOWN";
      break;
    case VT_DISPATCH:
      base = "DISPATCH";
      break;
    case VT_VARIANT:
      base = "VARIANT";
      break;
    case VT_HRESULT:
      base = "HRESULT";
      break;
    default:
      // Other types print their number in decimal. VT_ARRAY is not split off, so an array of
      // VT_I4, 0x2003, prints "VT(8195)".
      base = "VT(" + std::to_string(vt & ~VT_BYREF) + ")";
      break;
  }
  return (vt & VT_BYREF) ? base + "*" : base;
}

const char* KindName(qx::com::InvokeKind k) {
  switch (k) {
    case qx::com::InvokeKind::kMethod:
      return "method";
    case qx::com::InvokeKind::kPropertyGet:
      return "propget";
    case qx::com::InvokeKind::kPropertyPut:
      return "propput";
  }
  // Reached only by a value outside the three cases above.
  return "?";
}

// Turns null into an empty string, so an item without a name can go straight to printf.
std::string Text(const char* ansi) { return ansi ? qx::text::AnsiToUtf8(ansi) : ""; }

// Only reads the description. The nested arrays are walked by their counts, so a count of zero
// prints no rows for that part.
void Print(const qx::com::TypeLibDesc& d) {
  std::printf("library %s %s version %u.%u lcid 0x%X\n", Text(d.name).c_str(),
              Guid(d.libid).c_str(), unsigned(d.majorVersion), unsigned(d.minorVersion),
              unsigned(d.lcid));
  if (d.helpString) std::printf("  \"%s\"\n", Text(d.helpString).c_str());
  for (UINT i = 0; i < d.interfaceCount; ++i) {
    const qx::com::InterfaceDesc& itf = d.interfaces[i];
    std::printf("interface %s %s%s base %s, %u inherited slots\n", Text(itf.name).c_str(),
                Guid(itf.iid).c_str(), itf.dual ? " dual" : "", Guid(itf.baseIid).c_str(),
                unsigned(itf.inheritedSlots));
    for (UINT k = 0; k < itf.funcCount; ++k) {
      const qx::com::FuncDesc& f = itf.funcs[k];
      std::printf("  [%d] slot %u %s %s(", int(f.dispid), unsigned(f.vtableSlot), KindName(f.kind),
                  Text(f.name).c_str());
      for (UINT p = 0; p < f.paramCount; ++p) {
        const qx::com::ParamDesc& pd = f.params[p];
        std::string flags;
        if (pd.flags & qx::com::kParamIn) flags += "in,";
        if (pd.flags & qx::com::kParamOut) flags += "out,";
        if (pd.flags & qx::com::kParamRetval) flags += "retval,";
        // Cuts the last comma and adds brackets: "in,out," becomes "[in,out] ". With none of the
        // three flags set, nothing is printed.
        if (!flags.empty()) flags = "[" + flags.substr(0, flags.size() - 1) + "] ";
        std::string type = TypeName(pd.vt);
        // The VARTYPE says only that the parameter is an interface pointer, so the IID is added to
        // tell which one. VT_BYREF is masked off so that pointers to interface pointers match too.
        if (((pd.vt & ~VT_BYREF) == VT_UNKNOWN || (pd.vt & ~VT_BYREF) == VT_DISPATCH) &&
            pd.iid != GUID_NULL)
          type += " " + Guid(pd.iid);
        std::printf("%s%s%s %s", p ? ", " : "", flags.c_str(), type.c_str(), Text(pd.name).c_str());
      }
      std::printf(")\n");
    }
  }
  for (UINT i = 0; i < d.coclassCount; ++i) {
    const qx::com::CoclassDesc& c = d.coclasses[i];
    std::printf("coclass %s %s\n", Text(c.name).c_str(), Guid(c.clsid).c_str());
    // defaultInterface is an index into this list, and the entry it selects is marked.
    for (UINT k = 0; k < c.interfaceCount; ++k)
      std::printf("  %s%s\n", Guid(c.interfaces[k]).c_str(),
                  k == c.defaultInterface ? " (default)" : "");
  }
}

int Typelib(const std::vector<std::string>& args) {
  qx::com::ComPtr<ITypeLib> lib;
  HRESULT hr;
  if (args.size() >= 3 && args[1] == "--reg") {
    GUID libid;
    if (FAILED(CLSIDFromString(qx::text::Utf8ToUtf16(args[2]).c_str(), &libid)))
      return Fail("not a braced GUID: " + args[2], 2);
    unsigned major = 1, minor = 0;
    // Both halves are read as hexadecimal, the way versions are written in registry keys, so
    // "1.10" asks for minor 16. sscanf must fill both, so "1" alone is refused.
    if (args.size() >= 4 && std::sscanf(args[3].c_str(), "%x.%x", &major, &minor) != 2)
      return Fail("not a version M.m: " + args[3], 2);
    // LCID 0 asks for the language-neutral library.
    hr = LoadRegTypeLib(libid, WORD(major), WORD(minor), 0, lib.Put());
  } else if (args.size() == 2) {
    hr = LoadTypeLib(qx::text::Utf8ToUtf16(args[1]).c_str(), lib.Put());
  } else {
    return Fail(std::string("usage:\n") + kUsage, 2);
  }
  // One test serves both loaders; the usage branch has already returned, so hr is set here.
  if (FAILED(hr)) return Fail("cannot load the type library: " + HrText(hr));
  const qx::com::TypeLibDesc* d = nullptr;
  // d points to a description obtained from lib, so Print runs while lib is still held.
  lib->GetLibAttr(&d);
  Print(*d);
  return 0;
}

}  // namespace


}  // namespace qx::tool

int qx::tool::VerbTypelib(const std::vector<std::string>& args) { return Typelib(args); }
