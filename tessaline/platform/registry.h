// The registry calls of the library and its tools, on the store of registry_store.h: a machine
// hive (HKEY_LOCAL_MACHINE) and a per-user hive (HKEY_CURRENT_USER) of the emulated machine.
//
// As on Windows: results are error codes (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND for a missing key
// or value, ...), the last error is not touched. Key paths separate levels with backslashes
// (whole characters of the ANSI code page; a slash is part of a name); empty levels are skipped.
// Keys and value names compare with ASCII letters folded and keep the case they were created
// with. A value keeps its type and its bytes: string types written by a narrow call come back
// unchanged to narrow calls of the same code page, and are converted for wide calls (and wide
// writes for narrow reads), as Windows converts them.
//
// Sizes of RegQueryValueEx*: with no data buffer the size is reported; with a buffer too small
// for the value the call gives ERROR_MORE_DATA, reports the size and writes nothing into the
// buffer. Nothing is ever written past *size bytes.
//
// Handles are checked for the access they were opened with (KEY_QUERY_VALUE to read values,
// KEY_SET_VALUE to change them, ...). A key deleted while a handle is open gives
// ERROR_KEY_DELETED. Class names, security descriptors and last-write times are not kept.
// Any thread may call; handles are those of handles.h.
#pragma once

#include "tessaline/export.h"
#include "tessaline/platform/windows_types.h"

#ifndef _WIN32
// The predefined keys: the machine hive is HKEY_LOCAL_MACHINE, the user's HKEY_CURRENT_USER.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000003u)))

// Access rights of a key handle, with their Windows values.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;
constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;

// RegCreateKeyExA's option and what it reports through `disposition`.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Value types, with their Windows values.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Opens an existing key below `key` with the access asked for (ERROR_FILE_NOT_FOUND when missing).
TSL_EXPORT LONG RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM access, PHKEY result);
// Creates every missing level in one transaction. Only non-volatile keys; the class and the
// security attributes are accepted and not kept.
TSL_EXPORT LONG RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR class_name,
                                DWORD options, REGSAM access, const SECURITY_ATTRIBUTES* security,
                                PHKEY result, LPDWORD disposition);
// Closes a key handle (ERROR_INVALID_HANDLE for one that is not open).
TSL_EXPORT LONG RegCloseKey(HKEY key);

// Sets a value of a key, replacing its type and bytes (narrow or wide name).
TSL_EXPORT LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                               DWORD size);
TSL_EXPORT LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                               DWORD size);
// Reads a value's type and bytes (sizes as the file comment says).
TSL_EXPORT LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                 LPDWORD size);
TSL_EXPORT LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type,
                                 LPBYTE data, LPDWORD size);
// Deletes a value of a key (ERROR_FILE_NOT_FOUND when it is missing).
TSL_EXPORT LONG RegDeleteValueA(HKEY key, LPCSTR name);

// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some), with its values.
TSL_EXPORT LONG RegDeleteKeyA(HKEY key, LPCSTR sub_key);
// Deletes a key with everything below it; with no sub-key, everything below `key` itself.
TSL_EXPORT LONG RegDeleteTreeA(HKEY key, LPCSTR sub_key);

// Subkeys in the order of their folded names, values in the order they were created.
// *name_length is in characters: on input the buffer's room with its NUL, on output the name's
// length without it. ERROR_NO_MORE_ITEMS past the end.
TSL_EXPORT LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_length,
                              LPDWORD reserved, LPSTR class_name, LPDWORD class_length,
                              FILETIME* last_write);
TSL_EXPORT LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD name_length,
                              LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
#endif  // _WIN32
