// CRegistryKey: one open registry key and single value operations on it, and IsNTPlatform, the
// process-wide choice between the wide registry calls (NT) and the ANSI code page (Windows 9x).
//
// Every operation returns 1 for success and 0 for failure or a key that is not open; an out
// value is left unchanged when a read fails. The key is closed by Close or the destructor.
// One thread at a time per key.
#pragma once

#include "tessaline/export.h"
#include "tessaline/platform/registry.h"
#include "tessaline/platform/windows_types.h"

// True when the top bit of GetVersion() is clear. Set while the library is loaded, before any
// caller runs, and never changed by the library afterwards.
extern TSL_EXPORT bool IsNTPlatform;

// One open registry key and single value operations on it (see the file comment of registry_key.h).
class TSL_EXPORT CRegistryKey {
public:
    CRegistryKey();
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;
    ~CRegistryKey();

    // Reading: RegOpenKeyExA with KEY_READ. Writing: RegCreateKeyExA with KEY_WRITE, so missing
    // keys are created. The handle stays null on failure. An open key is closed first.
    int Open(HKEY root, const char* path, bool for_writing);
    int Close();  // closes the key: 1, or 0 when none was open

    // REG_DWORD, the value's four bytes.
    int SetDWORD(const char* name, DWORD value);
    // REG_SZ, the text's bytes and its terminating zero.
    int SetString(const char* name, const char* text);
    // REG_SZ from wide text: UTF-16 on NT, the ANSI code page on Windows 9x.
    int SetStringW(const char* name, const WCHAR* text);
    int SetBinary(const char* name, const void* data, DWORD size);  // REG_BINARY, the bytes

    // The queries hand null out pointers to RegQueryValueExA as they are: with no buffer (and,
    // for QueryValueSize, no size either) a query succeeds exactly when the value exists, a test
    // of its presence. A buffer without a size is refused.
    // Reads at most 4 bytes into *value, whatever the value's type.
    int QueryDWORD(const char* name, DWORD* value);
    int QueryValue(const char* name, void* buffer, DWORD size);  // at most `size` bytes
    // With a null buffer only *size is set (the value's size); otherwise as RegQueryValueExA.
    int QueryValueSize(const char* name, void* buffer, DWORD* size);
    // Wide text into a buffer of `size` bytes. On success the text there ends in a zero unit:
    // a stored value without one gets it added, or the read fails when there is no room.
    int QueryStringW(const char* name, WCHAR* buffer, DWORD size);
    int DeleteValue(const char* name);  // deletes the value

    HKEY m_hKey;  // the open key, or null
};
