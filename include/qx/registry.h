// The registry functions of the Win32 API, for C and C++ hosts: keys and
// values kept in one file in the registry editor's ".reg" text format (see
// docs/registry-file.md), with Win32's semantics and return codes. The file
// is the QX_REGISTRY environment variable, else
// $XDG_CONFIG_HOME/qxindex/registry.reg (or ~/.config/qxindex/registry.reg).
// Every write takes a lock, writes a new file and renames it over the old
// one. Names of keys and values are case-insensitive and keep the case they
// were created with. A handle a function gives is closed with RegCloseKey.
// Implemented by the platform library qx_registry, with C linkage.
#pragma once

#include <qx/com.h>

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

QX_EXTERN_C_BEGIN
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
QX_API LSTATUS RegDeleteValueA(HKEY key, const char* name);
QX_API LSTATUS RegDeleteKeyA(HKEY key, const char* subKey);
QX_EXTERN_C_END

// The names without A or W are the ANSI forms, or the wide ones when
// UNICODE is defined, as on Windows.
#ifdef UNICODE
#define RegOpenKeyEx RegOpenKeyExW
#define RegCreateKeyEx RegCreateKeyExW
#define RegQueryValueEx RegQueryValueExW
#define RegSetValueEx RegSetValueExW
#define RegDeleteValue RegDeleteValueW
#define RegDeleteKey RegDeleteKeyW
#else
#define RegOpenKeyEx RegOpenKeyExA
#define RegCreateKeyEx RegCreateKeyExA
#define RegQueryValueEx RegQueryValueExA
#define RegSetValueEx RegSetValueExA
#define RegDeleteValue RegDeleteValueA
#define RegDeleteKey RegDeleteKeyA
#endif
