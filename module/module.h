// The in-process module QXIndex3.so: its lock and object counts, its own
// path, and the type library it embeds.
#pragma once

#include <qx/com.h>

#include <string>

#include "platform/com/typeinfo.h"

namespace qx::module {

// Objects of the module's classes alive, and LockServer locks held: the
// module can unload when both are 0.
void ObjectCreated();
void ObjectDestroyed();
void LockModule(bool lock);
bool CanUnload();

// Full path of the loaded module (UTF-8).
std::string ModulePath();

// QXINDEX3Lib, the description embedded in the module (typelib.cc).
const qx::com::TypeLibDesc* TypeLibrary();

}  // namespace qx::module
