/*
 * Builds registry paths and runs single value operations on them. The constructors fix the root
 * and assemble the path through build_path and join_registry_path, with component and task numbers
 * written in hexadecimal. Each Set, Query or Delete call wraps the matching CRegistryKey method in
 * a lambda and gives it to with_key, which opens a temporary key, runs the lambda and closes the
 * key. ReadString sits on top of two such calls, so the key is opened twice and the value can
 * change in between.
 */
#include "tessaline/env/registry_location.h"

#include <cstdio>
#include <new>
#include <vector>

#include "tessaline/platform/mbcs.h"

namespace {

constexpr const char* kMakerKey = "Software\\QuorvaneLab";
constexpr const char* kComponentsKey = "Software\\QuorvaneLab\\Components";

// The pointer must stand at the start of a character. The step of exactly one byte rules out
// double-byte characters, whose second byte can equal a backslash in some code pages.
bool is_separator(const char* character) {
    return tsl::platform::mbs_next(character) == character + 1 &&
           (*character == '\\' || *character == '/');
}

// Lower case without prefix or padding: 26 becomes "1a". Callers cast from int, so -1 becomes
// "ffffffff"; eight digits and the zero fit the buffer.
std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%x", value);
    return text;
}

// Builds a path as the constructors do; an allocation failure leaves it empty, so every
// operation on the location then fails cleanly.
template <typename Build>
std::string build_path(Build build) {
    try {
        std::string path;
        build(path);
        return path;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace

namespace tsl {

// Joining "A" and "B", "A\" and "B", or "A\" and "\B" gives "A\B" each time. Only one separator of
// the part is dropped, so further leading ones stay in the path.
void join_registry_path(std::string& path, const char* part) {
    if (part == nullptr) {
        return;
    }
    if (path.empty()) {
        path.append(part);
        return;
    }
    const char* last = path.c_str();
    // The last character is found by walking from the start, since looking at the final byte alone
    // cannot tell a separator from the second byte of a double-byte character.
    for (const char* p = last; *p != 0; p = platform::mbs_next(p)) {
        last = p;
    }
    if (is_separator(last)) {
        path.append(is_separator(part) ? part + 1 : part);
        return;
    }
    if (!is_separator(part)) {
        path.push_back('\\');
    }
    path.append(part);
}

}  // namespace tsl

CRegistryLocation::CRegistryLocation(HKEY root, const char* path)
    : m_hRoot(root), m_strPath(build_path([&](std::string& p) {
          if (path != nullptr) {
              p = path;
          }
      })) {}

CRegistryLocation::CRegistryLocation(const char* sub_key1, const char* sub_key2)
    : m_hRoot(HKEY_CURRENT_USER), m_strPath(build_path([&](std::string& p) {
          p = kMakerKey;
          // Empty parts must be skipped here, because join_registry_path would still append a
          // backslash for one.
          if (sub_key1 != nullptr && *sub_key1 != 0) {
              tsl::join_registry_path(p, sub_key1);
          }
          if (sub_key2 != nullptr && *sub_key2 != 0) {
              tsl::join_registry_path(p, sub_key2);
          }
      })) {}

CRegistryLocation::CRegistryLocation(int component, const char* sub_path)
    : m_hRoot(HKEY_LOCAL_MACHINE), m_strPath(build_path([&](std::string& p) {
          p = kComponentsKey;
          tsl::join_registry_path(p, hex(static_cast<unsigned>(component)).c_str());
          if (sub_path != nullptr && *sub_path != 0) {
              tsl::join_registry_path(p, sub_path);
          }
      })) {}

// Passing c_str() on means that a sub-path holding a zero byte is cut there.
CRegistryLocation::CRegistryLocation(int component, const std::string& sub_path)
    : CRegistryLocation(component, sub_path.c_str()) {}

CRegistryLocation::CRegistryLocation(int component, int task, const char* sub_path)
    : m_hRoot(HKEY_LOCAL_MACHINE), m_strPath(build_path([&](std::string& p) {
          p = kComponentsKey;
          // Component 26 and task 3 add "1a\Tasks\3" below the components key. The string is built
          // inside the lambda so that build_path also catches its allocation failure.
          tsl::join_registry_path(p, (hex(static_cast<unsigned>(component)) + "\\Tasks\\" +
                                      hex(static_cast<unsigned>(task)))
                                         .c_str());
          if (sub_path != nullptr && *sub_path != 0) {
              tsl::join_registry_path(p, sub_path);
          }
      })) {}

CRegistryLocation::~CRegistryLocation() = default;

namespace {

// The operation runs only when the key opened; otherwise the result is 0, the same as for a failed
// operation.
template <typename Operation>
int with_key(HKEY root, const std::string& path, bool for_writing, Operation operation) {
    CRegistryKey key;
    if (key.Open(root, path.c_str(), for_writing) == 0) {
        return 0;
    }
    const int result = operation(key);
    // The result is taken before closing, so what Close returns does not affect it.
    key.Close();
    return result;
}

}  // namespace

int CRegistryLocation::SetString(const char* name, const char* text) {
    return with_key(m_hRoot, m_strPath, true,
                    [&](CRegistryKey& key) { return key.SetString(name, text); });
}

int CRegistryLocation::SetStringW(const char* name, const WCHAR* text) {
    return with_key(m_hRoot, m_strPath, true,
                    [&](CRegistryKey& key) { return key.SetStringW(name, text); });
}

int CRegistryLocation::SetDWORD(const char* name, DWORD value) {
    return with_key(m_hRoot, m_strPath, true,
                    [&](CRegistryKey& key) { return key.SetDWORD(name, value); });
}

int CRegistryLocation::SetBinary(const char* name, const void* data, DWORD size) {
    return with_key(m_hRoot, m_strPath, true,
                    [&](CRegistryKey& key) { return key.SetBinary(name, data, size); });
}

// Deleting needs write access, and opening for writing creates the key, so a delete on a missing
// path can leave a new key behind even though it returns 0.
int CRegistryLocation::DeleteValue(const char* name) {
    return with_key(m_hRoot, m_strPath, true,
                    [&](CRegistryKey& key) { return key.DeleteValue(name); });
}

int CRegistryLocation::QueryValue(const char* name, void* buffer, DWORD size) {
    return with_key(m_hRoot, m_strPath, false,
                    [&](CRegistryKey& key) { return key.QueryValue(name, buffer, size); });
}

int CRegistryLocation::QueryStringW(const char* name, WCHAR* buffer, DWORD size) {
    return with_key(m_hRoot, m_strPath, false,
                    [&](CRegistryKey& key) { return key.QueryStringW(name, buffer, size); });
}

int CRegistryLocation::QueryDWORD(const char* name, DWORD* value) {
    return with_key(m_hRoot, m_strPath, false,
                    [&](CRegistryKey& key) { return key.QueryDWORD(name, value); });
}

int CRegistryLocation::QueryValueSize(const char* name, void* buffer, DWORD* size) {
    return with_key(m_hRoot, m_strPath, false,
                    [&](CRegistryKey& key) { return key.QueryValueSize(name, buffer, size); });
}

bool CRegistryLocation::ReadString(const std::string& name, std::string* out, DWORD max_size) {
    DWORD size = 0;
    // The null buffer asks for the size alone.
    if (QueryValueSize(name.c_str(), nullptr, &size) == 0) {
        return false;
    }
    // Widened to 64 bits because max_size + 1 would wrap to 0 for the largest DWORD. With max_size
    // 259, values of 1 to 260 bytes pass.
    if (size == 0 || static_cast<std::uint64_t>(size) > static_cast<std::uint64_t>(max_size) + 1) {
        return false;
    }
    try {
        std::vector<char> buffer(size);  // zeroed: a value that shrank meanwhile stays terminated
        // A value that grew since the first read no longer fits in size bytes, so this query
        // fails.
        if (QueryValue(name.c_str(), buffer.data(), size) == 0) {
            return false;
        }
        // A null out still performs both reads, making the call a test that the value can be read
        // within the limit.
        if (out != nullptr) {
            std::size_t length = 0;
            // The bound ends the scan for a value stored without a zero byte, whose whole content
            // is then taken.
            while (length < buffer.size() && buffer[length] != 0) {
                ++length;
            }
            out->assign(buffer.data(), length);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}
