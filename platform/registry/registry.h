// The Windows registry on Linux: keys and values with the Win32 API's
// semantics and return codes, stored in one file in the registry editor's
// ".reg" text format (see docs/registry-file.md). The file is the
// QX_REGISTRY environment variable, else $XDG_CONFIG_HOME/qxindex/registry.reg
// (or ~/.config/qxindex/registry.reg). Every write takes a lock, writes a new
// file and renames it over the old one. Names of keys and values are
// case-insensitive and keep the case they were created with.
// Implemented by the platform library qx_registry.
#pragma once

#include <qx/com.h>

#include <string>
#include <string_view>

typedef struct HKEY__* HKEY;
typedef LONG LSTATUS;
typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_LOCK_FAILED 167L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_BADDB 1009L
#define ERROR_BADKEY 1010L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_KEY_DELETED 1018L

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

// Wide (UTF-16) forms. String data are UTF-16 with their terminator, as on
// Windows; sizes are in bytes.
QX_API LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM sam, HKEY* result);
QX_API LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass,
                               DWORD options, REGSAM sam, void* security, HKEY* result,
                               DWORD* disposition);
QX_API LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, DWORD* reserved, DWORD* type, BYTE* data,
                                DWORD* cbData);
QX_API LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type,
                              const BYTE* data, DWORD cbData);
QX_API LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some).
QX_API LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);
// Deletes a key with all its subkeys and values (subKey null: the content
// of `key` itself).
QX_API LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);
QX_API LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* cchName,
                             DWORD* reserved, LPWSTR keyClass, DWORD* cchClass,
                             FILETIME* lastWrite);
QX_API LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* cchName,
                             DWORD* reserved, DWORD* type, BYTE* data, DWORD* cbData);
QX_API LSTATUS RegCloseKey(HKEY key);

// ANSI (Windows-1252) forms; string data are 8-bit with their terminator.
QX_API LSTATUS RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, REGSAM sam,
                             HKEY* result);
QX_API LSTATUS RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* keyClass,
                               DWORD options, REGSAM sam, void* security, HKEY* result,
                               DWORD* disposition);
QX_API LSTATUS RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type,
                                BYTE* data, DWORD* cbData);
QX_API LSTATUS RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type,
                              const BYTE* data, DWORD cbData);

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
