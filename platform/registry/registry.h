// The registry on Linux, as the system uses it from C++: the Win32
// functions of <qx/registry.h> (keys and values in one ".reg" file, see
// docs/registry-file.md), and the helpers below that read, write, import
// and export it with Windows-1252 names and strings.
// Implemented by the platform library qx_registry.
#pragma once

#include <qx/com.h>
#include <qx/registry.h>

#include <string>
#include <string_view>

namespace qx::registry {
// The registry file in use (UTF-8 path).
QX_API std::string FilePath();

// Applies a ".reg" file (UTF-16LE with BOM, UTF-8 with or without BOM, or
// REGEDIT4), [-KEY] and "name"=- deletions included, in one write. The file
// is checked whole first: on any error nothing changes, *error (may be
// null) gets "line N: reason" and the result is false.
QX_API bool ImportFile(const std::string& utf8Path, std::string* error);
// The registry editor text (UTF-8, LF line ends) of the key `keyPath`
// ("HKEY_LOCAL_MACHINE\SOFTWARE\..." or HKLM/HKCR/HKCU, UTF-8) and its
// subkeys, or of everything when it is empty. False when the key is missing
// or the registry file cannot be read.
QX_API bool ExportText(const std::string& keyPath, std::string* utf8Text);
// Splits a key written as on Windows ("HKEY_LOCAL_MACHINE\SOFTWARE\...", or
// HKLM, HKCR, HKCU in any case; UTF-8) into its predefined root and the rest
// of the path, unchecked ("" when only the root is given). False, outputs
// unchanged, when the root is unknown.
QX_API bool SplitRootKey(const std::string& utf8Path, HKEY* root, std::u16string* subKey);
// True when the registry file is missing (an empty registry) or reads
// without error; otherwise false with the reason in *error (may be null).
QX_API bool CheckFile(std::string* error);

// One open registry key, read and written with Windows-1252 names and
// strings. Owns its key handle and closes it on Close, on a new Open and
// when destroyed. Not copyable. Not thread-safe (one object, one thread).
class QX_API COXRegistry {
 public:
  COXRegistry() = default;
  ~COXRegistry();
  COXRegistry(const COXRegistry&) = delete;
  COXRegistry& operator=(const COXRegistry&) = delete;

  // Opens `subKey` under `root` with `access` (KEY_READ, KEY_ALL_ACCESS...);
  // with `create`, makes the key (and its parents) when missing.
  bool Open(HKEY root, const std::string& subKey, REGSAM access = KEY_READ, bool create = false);
  void Close();
  bool IsOpen() const { return key_ != nullptr; }
  // REG_SZ or REG_EXPAND_SZ (unexpanded), without its terminator. False
  // when closed, missing or of another type; *value is then unchanged.
  bool GetValue(const std::string& name, std::string* value) const;
  // REG_DWORD only.
  bool GetValue(const std::string& name, DWORD* value) const;
  bool SetValue(const std::string& name, const std::string& value);  // REG_SZ
  bool SetValue(const std::string& name, DWORD value);               // REG_DWORD
  bool DeleteValue(const std::string& name);

 private:
  HKEY key_ = nullptr;
};
}  // namespace qx::registry

using qx::registry::COXRegistry;
