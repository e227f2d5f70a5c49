// The state folder on Windows: made with a protected DACL of its own, and refused when it is a
// reparse point or its DACL lets anyone but the service's user, the local system and the
// Administrators write (state_folder.h).
#include <windows.h>
// After <windows.h>:
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ccservice/state/state_folder.h"
#include "ccservice/system/service_log.h"
#include "tools/common/trusted_file.h"

namespace tsl::ccservice {
namespace {

using LocalMemory = std::unique_ptr<void, decltype(&LocalFree)>;

// Owns a HANDLE.
struct HandleCloser {
    void operator()(void* h) const {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The token user's SID, or empty.
std::vector<BYTE> process_user() {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) {
        return {};
    }
    const Handle held(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || GetTokenInformation(token, TokenUser, buffer.data(), size, &size) == 0) {
        return {};
    }
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    std::vector<BYTE> copy(GetLengthSid(sid));
    CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid);
    return copy;
}

std::string sid_text(PSID sid) {
    char* text = nullptr;
    if (ConvertSidToStringSidA(sid, &text) == 0) {
        return "an unknown account";
    }
    const LocalMemory held(text, &LocalFree);
    return text;
}

// Full control for the service's user, the local system and the Administrators, inherited by
// what is made inside, and nothing inherited from the folder above (P: protected).
LocalMemory own_descriptor(const std::vector<BYTE>& user) {
    const std::string sddl = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" +
                             sid_text(const_cast<BYTE*>(user.data())) + ")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1,
                                                             &descriptor, nullptr) == 0) {
        return LocalMemory(nullptr, &LocalFree);
    }
    return LocalMemory(descriptor, &LocalFree);
}

// Rights that let their holder change what is in a folder, or the folder's own security.
constexpr ACCESS_MASK kWriteRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_EA |
                                     FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Whose write access the DACL grants beside the trusted three; empty when nobody's.
std::string other_writer(PACL dacl, const std::vector<BYTE>& user) {
    if (dacl == nullptr) {
        return "everyone (it has no access list)";
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (GetAce(dacl, i, &entry) == 0) {
            return "an entry it cannot read";
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 ||
            header->AceType == ACCESS_DENIED_ACE_TYPE) {
            continue;  // not this folder's own access, or a denial
        }
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            return "an entry of a kind the service does not read";
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        if ((allowed->Mask & kWriteRights) == 0) {
            continue;
        }
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if (IsWellKnownSid(sid, WinLocalSystemSid) != 0 ||
            IsWellKnownSid(sid, WinBuiltinAdministratorsSid) != 0 ||
            (!user.empty() && EqualSid(sid, const_cast<BYTE*>(user.data())) != 0)) {
            continue;
        }
        return sid_text(sid);
    }
    return std::string();
}

// Makes `path` with the service's own DACL when it is missing, then checks it. Empty, or why not.
std::string open_own_folder(const std::string& path, const std::vector<BYTE>& user) {
    const LocalMemory descriptor = own_descriptor(user);
    if (descriptor == nullptr) {
        return "the access list of the state folder " + printable(path) + " cannot be made";
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    if (CreateDirectoryA(path.c_str(), &attributes) != 0) {
        // Once more on the folder made: where the file system keeps no access lists of its own
        // (Wine's), the system then narrows the folder's permissions to match.
        SetFileSecurityA(path.c_str(),
                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                         descriptor.get());
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
        return "the state folder " + printable(path) + " cannot be made (error " +
               std::to_string(GetLastError()) + ")";
    }
    const Handle folder(
        CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (folder.get() == INVALID_HANDLE_VALUE ||
        GetFileInformationByHandle(folder.get(), &info) == 0) {
        return "the state folder " + printable(path) + " cannot be opened (error " +
               std::to_string(GetLastError()) + ")";
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return "the state folder " + printable(path) +
               " is a reparse point (a link or junction) or not a folder, which the service never "
               "uses; remove it (the service makes the folder itself)";
    }
    if (!tools::trusted_owner(folder.get())) {
        return "the state folder " + printable(path) +
               " belongs to neither the service's user, the local system nor the "
               "Administrators; remove it (the service makes the folder itself)";
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR read = nullptr;
    if (GetSecurityInfo(folder.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &dacl, nullptr, &read) != ERROR_SUCCESS) {
        return "the access list of the state folder " + printable(path) + " cannot be read";
    }
    const LocalMemory held(read, &LocalFree);
    if (const std::string who = other_writer(dacl, user); !who.empty()) {
        return "the state folder " + printable(path) + " may be written by " + who +
               ", not only the service's user, the local system and the Administrators; remove "
               "it (the service makes the folder itself with an access list of its own)";
    }
    return std::string();
}

// A folder name made of TESSALINE_ROOT: its letters and digits (the last 40), and a hash of the
// whole, so that two roots never share one.
std::string root_folder_name(const std::string& root) {
    std::uint32_t hash = 2166136261u;  // FNV-1a
    std::string kept;
    for (const char c : root) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.';
        kept.push_back(plain ? c : '_');
    }
    if (kept.size() > 40) {
        kept.erase(0, kept.size() - 40);
    }
    char tail[16];
    std::snprintf(tail, sizeof tail, "-%08x", static_cast<unsigned>(hash));
    return kept + tail;
}

}  // namespace

const char kStateFolderHelp[] =
    "  --state DIR             keep the settings and the quarantine in DIR, a folder of the\n"
    "                          service's own (made when missing, with an access list of its\n"
    "                          own; default: Tessaline\\Service in the common application\n"
    "                          data folder, with a subfolder per TESSALINE_ROOT)\n";

std::string default_state_folder() {
    char common[MAX_PATH] = {};
    if (SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common) !=
        S_OK) {
        return std::string();
    }
    std::string folder = std::string(common) + "\\Tessaline\\Service";
    const char* root = std::getenv("TESSALINE_ROOT");  // NOLINT(concurrency-mt-unsafe): at start
    if (root != nullptr && *root != 0) {
        folder += "\\" + root_folder_name(root);
    }
    return folder;
}

std::string open_state_folder(const std::string& folder, StateFolder& out) {
    std::string path = folder;
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) {
        path.pop_back();
    }
    if (path.empty()) {
        return "the common application data folder cannot be found; give a state folder (--state)";
    }
    const std::vector<BYTE> user = process_user();
    if (user.empty()) {
        return "the service's user cannot be told";
    }
    // The folders above it as they come (they may be shared); the state folder and what is in it
    // the service's own.
    for (std::size_t at = 3; at < path.size(); ++at) {
        if (path[at] == '\\' || path[at] == '/') {
            CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
        }
    }
    StateFolder opened{path, path + "\\settings", path + "\\quarantine", path + "\\reports"};
    for (const std::string* each :
         {&opened.path, &opened.settings, &opened.quarantine, &opened.reports}) {
        if (std::string why = open_own_folder(*each, user); !why.empty()) {
            return why;
        }
    }
    out = std::move(opened);
    return std::string();
}

std::string check_machine_root(const std::string& /*root*/) {
    return std::string();
}

}  // namespace tsl::ccservice
