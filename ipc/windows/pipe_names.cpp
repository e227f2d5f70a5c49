#include "ipc/windows/pipe_names.h"

#include <aclapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ipc/handle_calls.h"

namespace tsl::ipc {
namespace {

// A kernel handle closed on every return.
class HandleGuard {
public:
    explicit HandleGuard(HANDLE handle) : handle_(handle) {}
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    ~HandleGuard() {
        if (handle_ != nullptr) {
            ::CloseHandle(handle_);
        }
    }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// One class of information of a token, in a buffer sized for it; empty when it cannot be read.
std::vector<unsigned char> token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    DWORD size = 0;
    ::GetTokenInformation(token, kind, nullptr, 0, &size);
    if (size == 0) {
        return {};
    }
    try {
        std::vector<unsigned char> buffer(size);
        if (::GetTokenInformation(token, kind, buffer.data(), size, &size) == 0) {
            return {};
        }
        return buffer;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// The token of the process (the caller's own for its id), opened to be read; nullptr when the
// process cannot be opened or its token cannot be read by the caller.
HANDLE open_process_token(DWORD process_id) {
    HANDLE token = nullptr;
    if (process_id == ::GetCurrentProcessId()) {
        return ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) != 0 ? token
                                                                                   : nullptr;
    }
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (process == nullptr) {
        process = ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, process_id);
    }
    if (process == nullptr) {
        return nullptr;
    }
    const HandleGuard guard(process);
    return ::OpenProcessToken(process, TOKEN_QUERY, &token) != 0 ? token : nullptr;
}

// The user SID in a TokenUser buffer.
PSID user_of(std::vector<unsigned char>& token_user) {
    return reinterpret_cast<TOKEN_USER*>(token_user.data())->User.Sid;
}

bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type) {
    unsigned char known[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof(known);
    return ::CreateWellKnownSid(type, nullptr, known, &size) != 0 && ::EqualSid(sid, known) != 0;
}

// Whether the token holds the Administrators group enabled; with `as_owner`, also that it may
// make the group the owner of what it creates.
bool has_enabled_administrators(HANDLE token, bool as_owner = false) {
    std::vector<unsigned char> buffer = token_information(token, TokenGroups);
    if (buffer.empty()) {
        return false;
    }
    const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
    for (DWORD i = 0; i < groups->GroupCount; ++i) {
        const SID_AND_ATTRIBUTES& group = groups->Groups[i];
        if ((group.Attributes & SE_GROUP_ENABLED) != 0 &&
            (group.Attributes & SE_GROUP_USE_FOR_DENY_ONLY) == 0 &&
            (!as_owner || (group.Attributes & SE_GROUP_OWNER) != 0) &&
            is_well_known(group.Sid, WinBuiltinAdministratorsSid)) {
            return true;
        }
    }
    return false;
}

// Frees what GetSecurityInfo allocated.
class LocalGuard {
public:
    explicit LocalGuard(void* memory) : memory_(memory) {}
    LocalGuard(const LocalGuard&) = delete;
    LocalGuard& operator=(const LocalGuard&) = delete;
    ~LocalGuard() { ::LocalFree(memory_); }

private:
    void* memory_;
};

// What every authenticated user may do with a pipe that serves them all: open it, read, write and
// read its security (the owner check needs that). FILE_CREATE_PIPE_INSTANCE is the same bit as
// FILE_APPEND_DATA, a part of FILE_GENERIC_WRITE: left in, anyone could add an instance of the
// name and answer the server's clients.
constexpr DWORD kAllUsersAccess =
    (FILE_GENERIC_READ | FILE_GENERIC_WRITE) & ~static_cast<DWORD>(FILE_CREATE_PIPE_INSTANCE);

// FNV-1a, 64 bits: a short, stable stand-in for a root folder of any length.
std::uint64_t hash_of(const char* text) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (const char* p = text; *p != 0; ++p) {
        h = (h ^ static_cast<unsigned char>(*p)) * 0x100000001B3ull;
    }
    return h;
}

}  // namespace

bool valid_server_name(const char* name) {
    return valid_name_component(name, "/\\");
}

std::string pipe_path(const char* name) {
    std::string path = "\\\\.\\pipe\\tessaline\\";
    if (const char* root = std::getenv("TESSALINE_ROOT"); root != nullptr && *root != 0) {
        char scope[17];
        std::snprintf(scope, sizeof(scope), "%016llx",
                      static_cast<unsigned long long>(hash_of(root)));
        path += scope;
        path += '\\';
    }
    path += name;
    return path;
}

bool trusted_process(DWORD process_id) {
    const HandleGuard token(open_process_token(process_id));
    const HandleGuard own(open_process_token(::GetCurrentProcessId()));
    if (token.get() == nullptr || own.get() == nullptr) {
        return false;
    }
    std::vector<unsigned char> user = token_information(token.get(), TokenUser);
    std::vector<unsigned char> own_user = token_information(own.get(), TokenUser);
    if (user.empty() || own_user.empty()) {
        return false;
    }
    return ::EqualSid(user_of(user), user_of(own_user)) != 0 ||
           is_well_known(user_of(user), WinLocalSystemSid) ||
           has_enabled_administrators(token.get());
}

bool trusted_pipe_owner(HANDLE pipe) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    const LocalGuard free_descriptor(descriptor);
    if (owner == nullptr || ::IsValidSid(owner) == 0) {
        return false;
    }
    if (is_well_known(owner, WinLocalSystemSid) ||
        is_well_known(owner, WinBuiltinAdministratorsSid)) {
        return true;
    }
    const HandleGuard own(open_process_token(::GetCurrentProcessId()));
    if (own.get() == nullptr) {
        return false;
    }
    std::vector<unsigned char> own_user = token_information(own.get(), TokenUser);
    return !own_user.empty() && ::EqualSid(owner, user_of(own_user)) != 0;
}

bool process_user_rid(DWORD process_id, std::uint32_t& rid) {
    const HandleGuard token(open_process_token(process_id));
    if (token.get() == nullptr) {
        return false;
    }
    std::vector<unsigned char> user = token_information(token.get(), TokenUser);
    if (user.empty()) {
        return false;
    }
    const PSID sid = user_of(user);
    const UCHAR count = *::GetSidSubAuthorityCount(sid);
    rid = count == 0 ? 0 : *::GetSidSubAuthority(sid, count - 1u);
    return true;
}

bool PipeSecurity::make(bool all_users) {
    const HandleGuard own(open_process_token(::GetCurrentProcessId()));
    if (own.get() == nullptr) {
        return false;
    }
    std::vector<unsigned char> user = token_information(own.get(), TokenUser);
    unsigned char system[SECURITY_MAX_SID_SIZE];
    DWORD system_size = sizeof(system);
    unsigned char authenticated[SECURITY_MAX_SID_SIZE];
    DWORD authenticated_size = sizeof(authenticated);
    if (user.empty() ||
        ::CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &system_size) == 0 ||
        (all_users && ::CreateWellKnownSid(WinAuthenticatedUserSid, nullptr, authenticated,
                                           &authenticated_size) == 0)) {
        return false;
    }
    try {
        if (!is_well_known(user_of(user), WinLocalSystemSid) &&
            has_enabled_administrators(own.get(), true)) {
            owner_.assign(SECURITY_MAX_SID_SIZE, 0);
            DWORD owner_size = SECURITY_MAX_SID_SIZE;
            if (::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, owner_.data(),
                                     &owner_size) == 0) {
                return false;
            }
        } else {
            const PSID sid = user_of(user);
            const auto* bytes = static_cast<const unsigned char*>(sid);
            owner_.assign(bytes, bytes + ::GetLengthSid(sid));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    const DWORD ace_base = sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD);
    const DWORD size = sizeof(ACL) + 2 * ace_base + ::GetLengthSid(user_of(user)) + system_size +
                       (all_users ? ace_base + authenticated_size : 0);
    try {
        acl_.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    if (::InitializeAcl(acl, size, ACL_REVISION) == 0 ||
        ::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, user_of(user)) == 0 ||
        ::AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, system) == 0 ||
        (all_users &&
         ::AddAccessAllowedAce(acl, ACL_REVISION, kAllUsersAccess, authenticated) == 0) ||
        ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) == 0 ||
        ::SetSecurityDescriptorOwner(&descriptor_, owner_.data(), FALSE) == 0 ||
        ::SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) == 0) {
        return false;
    }
    attributes_.nLength = sizeof(attributes_);
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    return true;
}

}  // namespace tsl::ipc
