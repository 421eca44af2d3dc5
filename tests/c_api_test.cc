// The public headers as a C host sees them (tests/c_api.c is compiled as
// C): every vtable slot of the C declarations is where the type library,
// through which IDispatch calls the same methods, puts it; the functions
// have C linkage and work when called from C.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/com/typeinfo.h"
#include "tests/c_api.h"
#include "tests/support/testsupport.h"

namespace {

using qx::com::FuncDesc;
using qx::com::InterfaceDesc;
using qx::com::InvokeKind;
using qx::com::TypeLibDesc;

// The type library of the built QXIndex3 module.
const TypeLibDesc* ModuleTypeLib() {
  static void* module = dlopen(qx::test::ModulePath("QXIndex3").c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) return nullptr;
  auto get = reinterpret_cast<const TypeLibDesc* (*)(UINT)>(
      dlsym(module, "DllGetTypeLibResource"));
  return get ? get(1) : nullptr;
}

const InterfaceDesc* FindInterface(const TypeLibDesc* lib, const std::string& name) {
  for (uint16_t i = 0; i < lib->interfaceCount; ++i)
    if (name == lib->interfaces[i].name) return &lib->interfaces[i];
  return nullptr;
}

const InterfaceDesc* FindInterface(const TypeLibDesc* lib, const GUID& iid) {
  for (uint16_t i = 0; i < lib->interfaceCount; ++i)
    if (lib->interfaces[i].iid == iid) return &lib->interfaces[i];
  return nullptr;
}

// The slot the type library gives a C member name of `iface` or of one of
// its bases (get_X and put_X are the two halves of property X); -1 if none.
int TypeLibSlot(const TypeLibDesc* lib, const InterfaceDesc* iface, std::string name) {
  InvokeKind kind = InvokeKind::kMethod;
  if (name.rfind("get_", 0) == 0) kind = InvokeKind::kPropertyGet, name = name.substr(4);
  else if (name.rfind("put_", 0) == 0) kind = InvokeKind::kPropertyPut, name = name.substr(4);
  for (; iface; iface = FindInterface(lib, iface->baseIid))
    for (uint16_t i = 0; i < iface->funcCount; ++i)
      if (name == iface->funcs[i].name && iface->funcs[i].kind == kind)
        return iface->funcs[i].vtableSlot;
  return -1;
}

TEST(CApi, EveryVtableSlotOfTheCDeclarationsIsTheTypeLibrarysSlot) {
  const TypeLibDesc* lib = ModuleTypeLib();
  ASSERT_NE(lib, nullptr) << dlerror();
  // Interfaces of the platform, not in the type library: their Windows slots.
  const std::map<std::string, int> fixed = {
      {"IUnknown.QueryInterface", 0}, {"IUnknown.Release", 2}, {"IDispatch.Invoke", 6},
      {"IPersistFile.Load", 5},       {"IPersistFile.GetCurFile", 8}, {"IStorage.Stat", 17},
      {"IStream.Clone", 13},          {"IQXZipUnzip.Expand", 6},
  };
  int count = 0;
  const QxCSlot* slots = QxCSlots(&count);
  std::map<std::string, int> declared;  // C members of each type-library interface
  for (int i = 0; i < count; ++i) {
    std::string key = std::string(slots[i].iface) + "." + slots[i].method;
    const InterfaceDesc* iface = FindInterface(lib, slots[i].iface);
    if (!iface) {
      ASSERT_TRUE(fixed.count(key)) << key;
      EXPECT_EQ(slots[i].slot, fixed.at(key)) << key;
      continue;
    }
    EXPECT_EQ(slots[i].slot, TypeLibSlot(lib, iface, slots[i].method)) << key;
    ++declared[slots[i].iface];
  }
  // Each interface's own methods are all in the table (properties twice).
  for (const char* name : {"IQXResult3", "IQXIndexManager3", "IQXIndexManager5"}) {
    const InterfaceDesc* iface = FindInterface(lib, name);
    ASSERT_NE(iface, nullptr) << name;
    EXPECT_GE(declared[name], iface->funcCount) << name;
  }
}

TEST(CApi, RegistryAndCodePageFunctionsWorkFromC) {
  qx::test::TempDir dir;
  qx::test::UseFreshRegistry(dir);
  EXPECT_EQ(QxCRoundTrip("Software\\CHost"), 0);
}

}  // namespace
