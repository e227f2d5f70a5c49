/*
 * Maps three Windows shell folder ids to fixed C: paths, the personal one containing the host
 * user's name, and creates the matching host folder before reporting the path.
 */
#include "tessaline/platform/shell_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "tessaline/platform/paths.h"

namespace {

// The host user's name, with the characters a Windows file name cannot hold replaced.
std::string user_name() {
    std::string name;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[1024];
    // The account of the effective user comes first; USER is consulted only when that lookup gives
    // no name.
    if (::getpwuid_r(::geteuid(), &entry, buffer, sizeof(buffer), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr) {
        name = found->pw_name;
    } else if (const char* user = std::getenv("USER"); user != nullptr) {
        name = user;
    }
    for (char& c : name) {
        if (std::strchr("\\/:*?\"<>|", c) != nullptr || static_cast<unsigned char>(c) < 0x20) {
            c = '_';
        }
    }
    return name.empty() ? std::string("User") : name;
}

}  // namespace

HRESULT SHGetFolderPathA(HWND /*window*/, int csidl, HANDLE token, DWORD flags, LPSTR path) try {
    // Both accepted flag values lead to the same path.
    if (path == nullptr || token != nullptr ||
        (flags != SHGFP_TYPE_CURRENT && flags != SHGFP_TYPE_DEFAULT)) {
        return E_INVALIDARG;
    }
    std::string folder;
    // The create flag is masked out because the folders are made whether or not it is given.
    switch (csidl & ~CSIDL_FLAG_CREATE) {
        case CSIDL_COMMON_APPDATA:
            folder = "C:\\Documents and Settings\\All Users\\Application Data";
            break;
        case CSIDL_PERSONAL:
            folder = "C:\\Documents and Settings\\" + user_name() + "\\My Documents";
            break;
        case CSIDL_COMMON_DOCUMENTS:
            folder = "C:\\Documents and Settings\\All Users\\Documents";
            break;
        default:
            return E_INVALIDARG;
    }
    // The length must leave room for the NUL within MAX_PATH, 260 bytes, so 259 characters is the
    // longest path. The caller's buffer is written only after both tests pass.
    if (folder.size() >= MAX_PATH ||
        !tsl::platform::make_host_folders(tsl::platform::host_path(folder.c_str()))) {
        return E_FAIL;
    }
    std::memcpy(path, folder.c_str(), folder.size() + 1);
    return S_OK;
} catch (const std::bad_alloc&) {
    return E_FAIL;
}
