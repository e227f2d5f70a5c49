// The trust rule for files on Windows (see trusted_file.h).
#include <windows.h>
// After <windows.h>:
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <memory>
#include <vector>

#include "tools/common/trusted_file.h"

namespace tsl::tools {
namespace {

// The user the calling process runs as, or empty.
std::vector<BYTE> process_user() {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
        return {};
    }
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    const bool ok = size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    CloseHandle(token);
    if (!ok) {
        return {};
    }
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    std::vector<BYTE> copy(GetLengthSid(sid));
    CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}

}  // namespace

// The owner of the open file is the calling user, the local system or the Administrators group.
// False when it cannot be read.
bool trusted_owner(void* file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const std::unique_ptr<void, decltype(&LocalFree)> hold(descriptor, &LocalFree);
    if (owner == nullptr || IsValidSid(owner) == 0) {
        return false;
    }
    if (IsWellKnownSid(owner, WinLocalSystemSid) != 0 ||
        IsWellKnownSid(owner, WinBuiltinAdministratorsSid) != 0) {
        return true;
    }
    std::vector<BYTE> user = process_user();
    return !user.empty() && EqualSid(owner, user.data()) != 0;
}

Trust open_trusted(int folder, const char* name, UniqueFd& out, struct stat* st) {
    out = UniqueFd();
    if (folder != kAnyFolder) {
        return Trust::failed;
    }
    // Sharing reading only: while it is open, nobody writes, renames or deletes it.
    HANDLE file = CreateFileA(name, GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return Trust::missing;
        }
        // A folder in the file's place cannot be opened as a file.
        const DWORD attributes = GetFileAttributesA(name);
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                   ? Trust::not_trusted
                   : Trust::failed;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(file, &info) == 0) {
        CloseHandle(file);
        return Trust::failed;
    }
    if (GetFileType(file) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        !trusted_owner(file)) {
        CloseHandle(file);
        return Trust::not_trusted;
    }
    // The descriptor owns the handle from here on.
    UniqueFd fd(_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY));
    if (!fd.valid()) {
        CloseHandle(file);
        return Trust::failed;
    }
    if (st != nullptr && ::fstat(fd.get(), st) != 0) {
        return Trust::failed;
    }
    out = std::move(fd);
    return Trust::ok;
}

std::string opened_path(const UniqueFd& /*fd*/, int /*folder*/, const char* name) {
    return name;
}

}  // namespace tsl::tools
