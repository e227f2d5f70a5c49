// CRegistryLocation: a registry key named by its root and path. Each operation opens the key
// (for writing: creating what is missing; for reading: KEY_READ), performs one CRegistryKey
// operation, closes the key again and returns that result; 0 also when the key could not be
// opened. No handle stays open between calls. One thread at a time per location.
//
// The constructors build the paths of the product's keys:
//   (root, path)                 the given root and path
//   (sub-key 1, sub-key 2)       HKEY_CURRENT_USER, Software\QuorvaneLab[\1][\2]
//   (component, sub-path)        HKEY_LOCAL_MACHINE, Software\QuorvaneLab\Components\<%x>[\sub]
//   (component, task, sub-path)  HKEY_LOCAL_MACHINE, ...\Components\<%x>\Tasks\<%x>[\sub]
// Parts are joined by tsl::join_registry_path; null or empty parts are left out.
#pragma once

#include <string>

#include "tessaline/env/registry_key.h"
#include "tessaline/export.h"

// A registry key named by its root and path; each operation opens it, acts and closes it again.
class TSL_EXPORT CRegistryLocation {
public:
    // The key paths of the file comment's table.
    CRegistryLocation(HKEY root, const char* path);
    CRegistryLocation(const char* sub_key1, const char* sub_key2);
    CRegistryLocation(int component, const char* sub_path);
    CRegistryLocation(int component, const std::string& sub_path);
    CRegistryLocation(int component, int task, const char* sub_path);
    virtual ~CRegistryLocation();

    // The operations of CRegistryKey of the same name, on the key opened for this call (for
    // writing by the Set and Delete calls, creating missing keys; for reading by the Query calls).
    int SetString(const char* name, const char* text);
    int SetStringW(const char* name, const WCHAR* text);
    int SetDWORD(const char* name, DWORD value);
    int SetBinary(const char* name, const void* data, DWORD size);
    int DeleteValue(const char* name);
    int QueryValue(const char* name, void* buffer, DWORD size);
    int QueryStringW(const char* name, WCHAR* buffer, DWORD size);
    int QueryDWORD(const char* name, DWORD* value);
    int QueryValueSize(const char* name, void* buffer, DWORD* size);

    // A string value of at most max_size + 1 bytes (its zero included), read in two steps (size,
    // then data). *out, when given, receives its text up to the first zero byte. False when the
    // value is missing, empty (size 0), too long, or grew between the two reads.
    bool ReadString(const std::string& name, std::string* out, DWORD max_size);

    HKEY m_hRoot;           // the root key
    std::string m_strPath;  // the path below it
};

namespace tsl {

// Appends one part to a key path:
//   1. an empty path takes the part unchanged;
//   2. after a trailing backslash or slash, one leading backslash or slash of the part goes;
//   3. otherwise a part that starts with a backslash or slash is appended as it is, any other
//      after a backslash.
// Characters are whole characters of the ANSI code page (a trail byte is no separator).
void join_registry_path(std::string& path, const char* part);

}  // namespace tsl
