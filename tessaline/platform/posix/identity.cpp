/*
 * Keeps the Windows version the program claims to run on and answers GetVersion and GetVersionExA
 * from it. The identity is built from environment variables at the first call of holder(), then
 * read as a copy or replaced whole under the holder's mutex. Callers therefore see one consistent
 * set of fields, though a later call may see another identity.
 */
#include "tessaline/platform/identity.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tessaline/platform/last_error.h"

namespace tsl::platform {
namespace {

WindowsIdentity identity_from_environment() {
    WindowsIdentity identity;
    if (const char* text = std::getenv("TESSALINE_WINDOWS")) {
        // The result can be ignored: parse_windows_version writes nothing to identity unless the
        // whole text is accepted, so bad text leaves the defaults.
        parse_windows_version(text, identity);
    }
    if (const char* text = std::getenv("TESSALINE_CODEPAGE")) {
        const long page = std::strtol(text, nullptr, 10);
        // Another page, or text that is no number (strtol gives 0), leaves the default page.
        if (page == 65001 || page == 932 || page == 936) {
            identity.ansi_code_page = static_cast<UINT>(page);
        }
    }
    if (const char* text = std::getenv("TESSALINE_SHFOLDER")) {
        identity.shell_folder_module = std::strcmp(text, "absent") != 0;
    }
    return identity;
}

struct IdentityHolder {
    std::mutex mutex;
    // Runs while the static in holder() is being initialised, so nothing it calls may call
    // holder() again.
    WindowsIdentity identity = identity_from_environment();
};

IdentityHolder& holder() {
    static IdentityHolder instance;
    return instance;
}

}  // namespace

WindowsIdentity windows_identity() {
    IdentityHolder& h = holder();
    std::lock_guard<std::mutex> lock(h.mutex);
    return h.identity;
}

void set_windows_identity(const WindowsIdentity& identity) {
    IdentityHolder& h = holder();
    std::lock_guard<std::mutex> lock(h.mutex);
    h.identity = identity;
}

// Reads platform, version and an optional service pack: "nt:5.1.2600:Service Pack 2" gives NT, 5,
// 1, 2600 and "Service Pack 2".
bool parse_windows_version(const std::string& text, WindowsIdentity& identity) {
    DWORD platform = 0;
    std::string rest;
    if (text.rfind("nt:", 0) == 0) {
        platform = VER_PLATFORM_WIN32_NT;
    } else if (text.rfind("9x:", 0) == 0) {
        platform = VER_PLATFORM_WIN32_WINDOWS;
    } else {
        return false;
    }
    rest = text.substr(3);
    const std::size_t colon = rest.find(':');
    const std::string numbers = rest.substr(0, colon);
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;
    char tail = 0;
    // The %c catches trailing text: "5.1.2600x" converts four items, not three, and is refused.
    if (std::sscanf(numbers.c_str(), "%u.%u.%u%c", &major, &minor, &build, &tail) != 3 ||
        major > 255 || minor > 255 || build > 0xFFFF) {
        return false;
    }
    identity.platform_id = platform;
    identity.major = major;
    identity.minor = minor;
    identity.build = build;
    identity.service_pack = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
    if (identity.service_pack.size() > 127) {
        identity.service_pack.resize(127);
    }
    return true;
}

}  // namespace tsl::platform

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
    if (info == nullptr) {
        return tsl::platform::fail(ERROR_INVALID_PARAMETER);
    }
    if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        return tsl::platform::fail(ERROR_INSUFFICIENT_BUFFER);
    }
    const tsl::platform::WindowsIdentity id = tsl::platform::windows_identity();
    info->dwMajorVersion = id.major;
    info->dwMinorVersion = id.minor;
    info->dwPlatformId = id.platform_id;
    // On the 9x platform the high word repeats the version: 4.10.2222 gives 0x040A08AE.
    info->dwBuildNumber = id.platform_id == VER_PLATFORM_WIN32_WINDOWS
                              ? (id.major << 24) | (id.minor << 16) | (id.build & 0xFFFFu)
                              : id.build;
    std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
    // Copies at most one byte less than the array, so the zeroed last byte ends the text.
    std::memcpy(info->szCSDVersion, id.service_pack.data(),
                id.service_pack.size() < sizeof(info->szCSDVersion) - 1
                    ? id.service_pack.size()
                    : sizeof(info->szCSDVersion) - 1);
    return TRUE;
}

DWORD GetVersion() {
    const tsl::platform::WindowsIdentity id = tsl::platform::windows_identity();
    const DWORD low = (id.major & 0xFFu) | ((id.minor & 0xFFu) << 8);
    if (id.platform_id == VER_PLATFORM_WIN32_NT) {
        // The major version is in the low byte: NT 5.1.2600 gives 0x0A280105.
        return low | ((id.build & 0x7FFFu) << 16);
    }
    return low | 0x80000000u;
}
