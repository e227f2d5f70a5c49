/*
 * Wraps a single registry handle: Open stores it, each value operation first tests it and then
 * turns the registry call's error code into 1 or 0, and Close or the destructor releases it.
 * Narrow operations pass their arguments on to the ANSI calls. The two wide-text methods choose by
 * IsNTPlatform: on NT the value name is converted to UTF-16 for the wide call, otherwise the text
 * itself is converted to or from the ANSI code page. Those two build temporary buffers, so they
 * also turn running out of memory into 0.
 */
#include "tessaline/env/registry_key.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tessaline/platform/code_page.h"
#include "tessaline/platform/identity.h"

// Set by a run-time call; until this initialiser has run, the variable holds false, which would
// select the ANSI branch.
bool IsNTPlatform = (GetVersion() & 0x80000000u) == 0;

namespace {

std::size_t wide_length(const WCHAR* text) {
    std::size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

// The wide calls need a wide name too. A null name is converted as one of length zero, because
// strlen must not be given null.
bool wide_name(const char* name, tsl::WideString& out) {
    const char* text = name != nullptr ? name : "";
    return tsl::platform::to_utf16(CP_ACP, text, std::strlen(text), false, out);
}

int result(LONG error) {
    return error == ERROR_SUCCESS ? 1 : 0;
}

}  // namespace

CRegistryKey::CRegistryKey() : m_hKey(nullptr) {}

CRegistryKey::~CRegistryKey() {
    Close();
}

int CRegistryKey::Open(HKEY root, const char* path, bool for_writing) {
    Close();
    HKEY key = nullptr;
    LONG error = ERROR_SUCCESS;
    if (for_writing) {
        // The handle is requested with write access only here and read access only below, so a key
        // must be opened again to switch between setting and querying values.
        error = RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                                &key, nullptr);
    } else {
        error = RegOpenKeyExA(root, path, 0, KEY_READ, &key);
    }
    if (error != ERROR_SUCCESS) {
        return 0;
    }
    // Stored only after success, so a failed Open leaves the null set by the Close above.
    m_hKey = key;
    return 1;
}

int CRegistryKey::Close() {
    if (m_hKey == nullptr) {
        return 0;
    }
    RegCloseKey(m_hKey);
    // Without this reset, the destructor would close the same handle again after an explicit
    // Close.
    m_hKey = nullptr;
    return 1;
}

int CRegistryKey::SetDWORD(const char* name, DWORD value) {
    if (m_hKey == nullptr) {
        return 0;
    }
    BYTE bytes[4];
    std::memcpy(bytes, &value, sizeof(bytes));  // REG_DWORD is the host's little-endian word
    return result(RegSetValueExA(m_hKey, name, 0, REG_DWORD, bytes, sizeof(bytes)));
}

int CRegistryKey::SetString(const char* name, const char* text) {
    if (m_hKey == nullptr || text == nullptr) {
        return 0;
    }
    // The stored size counts the terminating zero: "abc" is written as 4 bytes.
    const std::size_t length = std::strlen(text) + 1;
    if (length > 0xFFFFFFFFu) {
        return 0;
    }
    return result(RegSetValueExA(m_hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                 static_cast<DWORD>(length)));
}

int CRegistryKey::SetStringW(const char* name, const WCHAR* text) {
    if (m_hKey == nullptr || text == nullptr) {
        return 0;
    }
    try {
        const std::size_t units = wide_length(text) + 1;
        if (IsNTPlatform) {
            tsl::WideString wide;
            // The byte count must fit a DWORD: 0x7FFFFFFF units give 0xFFFFFFFE bytes, while one
            // unit more would wrap to 0.
            if (!wide_name(name, wide) || units > 0x7FFFFFFFu) {
                return 0;
            }
            return result(RegSetValueExW(m_hKey, wide.c_str(), 0, REG_SZ,
                                         reinterpret_cast<const BYTE*>(text),
                                         static_cast<DWORD>(units * 2)));
        }
        std::string narrow;
        // The unit count includes the terminating zero, so the zero is converted along with the
        // text and narrow.size() already covers it.
        if (!tsl::platform::from_utf16(CP_ACP, text, units, '?', narrow, nullptr) ||
            narrow.size() > 0xFFFFFFFFu) {
            return 0;
        }
        return result(RegSetValueExA(m_hKey, name, 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(narrow.data()),
                                     static_cast<DWORD>(narrow.size())));
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int CRegistryKey::SetBinary(const char* name, const void* data, DWORD size) {
    if (m_hKey == nullptr) {
        return 0;
    }
    return result(
        RegSetValueExA(m_hKey, name, 0, REG_BINARY, static_cast<const BYTE*>(data), size));
}

int CRegistryKey::QueryDWORD(const char* name, DWORD* value) {
    if (m_hKey == nullptr) {
        return 0;
    }
    DWORD size = sizeof(DWORD);
    return result(
        RegQueryValueExA(m_hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size));
}

int CRegistryKey::QueryValue(const char* name, void* buffer, DWORD size) {
    if (m_hKey == nullptr) {
        return 0;
    }
    // The size written back lands in this method's own parameter, so the caller does not learn how
    // many bytes arrived; QueryValueSize passes the caller's pointer on instead.
    return result(
        RegQueryValueExA(m_hKey, name, nullptr, nullptr, static_cast<BYTE*>(buffer), &size));
}

int CRegistryKey::QueryValueSize(const char* name, void* buffer, DWORD* size) {
    if (m_hKey == nullptr) {
        return 0;
    }
    return result(
        RegQueryValueExA(m_hKey, name, nullptr, nullptr, static_cast<BYTE*>(buffer), size));
}

int CRegistryKey::QueryStringW(const char* name, WCHAR* buffer, DWORD size) {
    // An odd size is rounded down: 7 bytes give room for 3 units, the terminator included.
    const DWORD room = size / 2;  // whole units only
    if (m_hKey == nullptr || buffer == nullptr || room == 0) {
        return 0;
    }
    try {
        tsl::WideString text;
        if (IsNTPlatform) {
            tsl::WideString wide;
            if (!wide_name(name, wide)) {
                return 0;
            }
            // Reading goes to a temporary buffer, so the caller's buffer is untouched until the
            // text is known to fit.
            std::vector<BYTE> bytes(static_cast<std::size_t>(room) * 2);
            DWORD got = room * 2;
            if (RegQueryValueExW(m_hKey, wide.c_str(), nullptr, nullptr, bytes.data(), &got) !=
                ERROR_SUCCESS) {
                return 0;
            }
            text.resize(got / 2);
            std::memcpy(text.data(), bytes.data(), text.size() * 2);
        } else {
            std::vector<char> narrow(size);
            DWORD got = size;
            if (RegQueryValueExA(m_hKey, name, nullptr, nullptr,
                                 reinterpret_cast<BYTE*>(narrow.data()), &got) != ERROR_SUCCESS) {
                return 0;
            }
            std::size_t length = 0;
            while (length < got && narrow[length] != 0) {
                ++length;
            }
            // An empty value skips the conversion and leaves text empty, which is then returned as
            // a lone zero unit.
            if (length > 0 &&
                !tsl::platform::to_utf16(CP_ACP, narrow.data(), length, false, text)) {
                return 0;
            }
        }
        // The caller gets a terminated text or nothing.
        std::size_t length = 0;
        while (length < text.size() && text[length] != 0) {
            ++length;
        }
        // With room for 3 units, a stored "ab" without a terminator succeeds and gains one, while
        // "abc" would need 4 and fails.
        if (length + 1 > room) {
            return 0;
        }
        std::memcpy(buffer, text.data(), length * 2);
        buffer[length] = 0;
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int CRegistryKey::DeleteValue(const char* name) {
    if (m_hKey == nullptr) {
        return 0;
    }
    return result(RegDeleteValueA(m_hKey, name));
}
