// Helpers shared by the files of qx_com; not part of its interface.
#pragma once

#include <qx/com.h>

#include <string>

#include "platform/registry/registry.h"

namespace qx::com::internal {

// "{XXXXXXXX-...}" without the terminator.
std::u16string GuidText(REFGUID guid);

// Reads the string value `name` (null: the default value) of the key
// root\path; false when the key or value is missing or not a string.
bool ReadDefaultString(HKEY root, const std::u16string& path, const char16_t* name,
                       std::u16string* out);

}  // namespace qx::com::internal
