#include "tessaline/env/app_data_folders.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "tessaline/env/dll_helper.h"
#include "tessaline/env/folder_scanner.h"
#include "tessaline/env/folder_security.h"
#include "tessaline/env/os_version.h"
#include "tessaline/env/registry_location.h"
#include "tessaline/platform/file.h"
#include "tessaline/platform/heap_block.h"
#include "tessaline/platform/mbcs.h"
#include "tessaline/platform/modules.h"
#include "tessaline/platform/shell_folders.h"

struct CAppDataFolders::Paths {
    std::string start;
    std::string main;
    std::string quarantine;
    std::string policy;
    std::string reports;
    std::string sfdb;
    std::string bases;
    std::string personal_documents;
    std::string common_documents;
    std::string updates;
};

namespace {

using tsl::env::FolderSecurity;

constexpr DWORD kBasesComponent = 0x100;
constexpr DWORD kBasesValueMax = 65536;
constexpr DWORD kModulePathLimit = 131072;
constexpr std::size_t kShellPathBuffer = 65536;

// "SHGetFolderPathA" of "shfolder.dll" (the system's own, by its full path), bound for the life of
// the folder set's constructor.
// Loading throws CDllHelper::Exception when the module is missing; a missing function leaves the
// module loaded and the address null.
struct ShellFolderApi {
    ShellFolderApi() : module(tsl::platform::system_module("shfolder.dll").c_str()) {
        try {
            get_folder_path = module.Import<PFNSHGETFOLDERPATHA>("SHGetFolderPathA");
        } catch (const CDllHelper::Exception&) {
            get_folder_path = nullptr;
        }
    }
    CDllHelper module;
    PFNSHGETFOLDERPATHA get_folder_path = nullptr;
};

// An empty result means the path is not available, whatever the reason, and build picks its
// fallbacks by it. ensure_trailing_backslash leaves empty text empty, which keeps this signal
// intact.
std::string shell_folder_path(const ShellFolderApi* api, int csidl) {
    if (api == nullptr || api->get_folder_path == nullptr) {
        return {};
    }
    std::vector<char> buffer(kShellPathBuffer, 0);
    std::string path;
    if (api->get_folder_path(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer.data()) == S_OK) {
        buffer.back() = 0;
        path = buffer.data();
    }
    tsl::env::ensure_trailing_backslash(path);
    return path;
}

// Creates the folder (an existing one stays) and gives it the security; with apply_to_files, the
// files right inside it too; with recurse, every subfolder likewise.
void create_folder_with_security(const std::string& path, FolderSecurity* security,
                                 bool apply_to_files, bool recurse) {
    // The result is ignored because the call also fails when the folder exists. The attributes
    // count only for a newly created folder, so the DACL is set again below for one that was
    // already there. The path must end in a backslash, since names are appended to it.
    CreateDirectoryA(path.c_str(), security != nullptr ? security->attributes() : nullptr);
    if (security == nullptr) {
        return;  // default security; no DACL to set or to hand on
    }
    SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, security->descriptor());
    if (!apply_to_files && !recurse) {
        return;
    }
    CFolderScanner scanner;
    if (!scanner.Start((path + "*.*").c_str(), 0)) {
        return;
    }
    int more = 1;
    while (more) {
        more = scanner.Next();  // the entry after the last 1 is the folder's last, and valid
        // With recurse, "." and ".." would lead back into this folder or up to its parent.
        if (scanner.IsDotEntry()) {
            continue;
        }
        const std::unique_ptr<char, tsl::FreeDeleter> name(scanner.EntryName());
        if (!name) {
            continue;
        }
        if (scanner.HasAttributes(FILE_ATTRIBUTE_DIRECTORY)) {
            // A link to a folder is not followed: it could lead anywhere.
            if (recurse && !scanner.HasAttributes(FILE_ATTRIBUTE_REPARSE_POINT)) {
                create_folder_with_security(path + name.get() + "\\", security, apply_to_files,
                                            recurse);
            }
        } else if (apply_to_files) {
            SetFileSecurityA((path + name.get()).c_str(), DACL_SECURITY_INFORMATION,
                             security->descriptor());
        }
    }
}

void build(CAppDataFolders::Paths& p) {
    // Everyone, full control, handed on to files and subfolders; absent on Windows 9x.
    std::unique_ptr<FolderSecurity> security = tsl::env::create_folder_security(
        SECURITY_WORLD_RID, GENERIC_ALL, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
        tsl::env::add_access_allowed_ace_ex());
    p.start = tsl::env::module_folder(nullptr);

    std::optional<ShellFolderApi> shell;
    try {
        shell.emplace();
    } catch (const CDllHelper::Exception&) {
        // No shell folders: the fallbacks below.
    } catch (const std::bad_alloc&) {
    }
    const ShellFolderApi* api = shell ? &*shell : nullptr;

    const OSVERSIONINFOA* os = GetOSVersionInfo();
    const bool nt = os->dwPlatformId == VER_PLATFORM_WIN32_NT;
    const bool nt4 = nt && os->dwMajorVersion == 4;

    // On Windows 9x, or when the shell gives no path, main becomes the program's folder.
    std::string main = nt ? shell_folder_path(api, CSIDL_COMMON_APPDATA) : std::string();
    if (main.empty()) {
        main = p.start;  // nothing is created for it
    } else {
        main += "Tessaline\\";
        // CreateDirectoryA makes one level at a time, so the outer folder must come first. It gets
        // default security; the DACL goes on the inner one.
        CreateDirectoryA(main.c_str(), nullptr);
        main += "5.0\\";
        // On NT 4 the files already inside the main, policy and bases folders are given the DACL
        // one by one; on other versions only the folders get it.
        create_folder_with_security(main, security.get(), nt4, false);
    }
    p.main = main;
    p.quarantine = main + "Quarantine\\";
    create_folder_with_security(p.quarantine, security.get(), false, false);
    p.policy = main + "Policy\\";
    create_folder_with_security(p.policy, security.get(), nt4, false);
    p.reports = main + "Reports\\";
    create_folder_with_security(p.reports, security.get(), false, false);
    p.sfdb = main;

    // The registry can place this folder outside main, and only its last level is created: for
    // "D:\Data\Bases", "D:\Data" must already exist.
    p.bases = tsl::env::bases_folder(main);
    create_folder_with_security(p.bases, security.get(), nt4, false);

    p.personal_documents = shell_folder_path(api, CSIDL_PERSONAL);
    p.common_documents = nt ? shell_folder_path(api, CSIDL_COMMON_DOCUMENTS) : std::string();
    if (p.common_documents.empty()) {
        p.common_documents = main;
        p.updates = main + "Updates\\";
    } else {
        p.updates = p.common_documents + "Tessaline Updates\\";
    }
    create_folder_with_security(p.updates, security.get(), false, false);
    // The security and the shell-folder module are released as they go out of scope.
}

const std::string& empty_path() {
    static const std::string empty;
    return empty;
}

// Runs while a static name is being initialized. Returning an empty text lets that initialization
// finish, so after a memory failure the name stays empty and is not tried again.
std::string name_in(const std::string& folder, const char* base) {
    try {
        return folder + base;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace

namespace tsl::env {

void ensure_trailing_backslash(std::string& path) {
    if (path.empty()) {
        return;
    }
    // The walk goes by whole characters because 0x5C can be a trail byte in a double-byte code
    // page. In code page 932 a path ending in the bytes 95 5C ends in a character, not a
    // backslash, and still needs one.
    const char* last = path.c_str();
    for (const char* p = last; *p != 0; p = tsl::platform::mbs_next(p)) {
        last = p;
    }
    if (tsl::platform::mbs_next(last) == last + 1) {
        if (*last == '\\') {
            return;
        }
        if (IsDBCSLeadByte(static_cast<BYTE>(*last))) {
            // A lead byte without its trail byte is no character; a backslash after it would
            // become its trail byte.
            path.pop_back();
            if (path.empty()) {
                return;
            }
        }
    }
    path += '\\';
}

std::string bases_folder(const std::string& main) {
    std::string value;
    CRegistryLocation location(static_cast<int>(kBasesComponent), "");
    // An unreadable or empty value falls through to the default below main. A value of "D:\Bases"
    // is returned as "D:\Bases\".
    if (location.ReadString("Folder", &value, kBasesValueMax)) {
        ensure_trailing_backslash(value);
        if (!value.empty()) {
            return value;
        }
    }
    return main + "Bases\\";
}

std::string module_folder(HMODULE module) {
    std::vector<char> buffer(MAX_PATH);
    DWORD length = 0;
    for (;;) {
        length = GetModuleFileNameA(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        // GetModuleFileNameA returns the buffer size when it had to cut the path, so a smaller
        // length ends the loop, as does 0 for a failure. The buffer doubles from 260 to at most
        // 66560 bytes, since twice that passes the limit.
        if (length < buffer.size() || buffer.size() * 2 >= kModulePathLimit) {
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    if (length == 0) {
        return {};
    }
    // A cut result may lack its NUL. Its length then equals the buffer size, so the index is held
    // to the last byte.
    buffer[std::min<std::size_t>(length, buffer.size() - 1)] = 0;
    std::string folder = buffer.data();
    // "C:\App\x.exe" is cut to "C:\App" and gets its backslash back below. The multibyte search
    // does not mistake a trail byte for a separator.
    if (const char* cut = tsl::platform::mbs_find_last(folder.c_str(), '\\')) {
        folder.resize(static_cast<std::size_t>(cut - folder.c_str()));
    }
    ensure_trailing_backslash(folder);
    return folder;
}

}  // namespace tsl::env

// When memory is short, nothrow leaves m_pPaths null instead of throwing, and the accessors then
// answer with the shared empty text.
CAppDataFolders::CAppDataFolders() : m_pPaths(new (std::nothrow) Paths) {
    if (m_pPaths == nullptr) {
        return;
    }
    try {
        build(*m_pPaths);
    } catch (const std::bad_alloc&) {
        // What was worked out stays; the rest is empty.
    }
}

CAppDataFolders::~CAppDataFolders() {
    delete m_pPaths;
}

// The reference points into Paths, so it is good only as long as the CAppDataFolders object lives.
#define TSL_FOLDER_ACCESSOR(name, field)                             \
    const std::string& CAppDataFolders::name() const {               \
        return m_pPaths != nullptr ? m_pPaths->field : empty_path(); \
    }
TSL_FOLDER_ACCESSOR(StartFolder, start)
TSL_FOLDER_ACCESSOR(PolicyFolder, policy)
TSL_FOLDER_ACCESSOR(ReportsFolder, reports)
TSL_FOLDER_ACCESSOR(QuarantineFolder, quarantine)
TSL_FOLDER_ACCESSOR(SfdbFolder, sfdb)
TSL_FOLDER_ACCESSOR(PersonalDocumentsFolder, personal_documents)
TSL_FOLDER_ACCESSOR(CommonDocumentsFolder, common_documents)
TSL_FOLDER_ACCESSOR(UpdatesFolder, updates)
TSL_FOLDER_ACCESSOR(BasesFolder, bases)
TSL_FOLDER_ACCESSOR(MainAppFolder, main)
#undef TSL_FOLDER_ACCESSOR

void CAppDataFolders::LogAll(CProgramExecutionLog& log) const {
    constexpr DWORD kInformation = 4;
    log.Write("Application folders - Start", kInformation);
    log.WriteStr("StartFolder: %s", StartFolder().c_str(), kInformation);
    log.WriteStr("PolicyFolder: %s", PolicyFolder().c_str(), kInformation);
    log.WriteStr("ReportsFolder: %s", ReportsFolder().c_str(), kInformation);
    log.WriteStr("QuarantineFolder: %s", QuarantineFolder().c_str(), kInformation);
    log.WriteStr("SfdbFolder: %s", SfdbFolder().c_str(), kInformation);
    log.WriteStr("PersonalDocumentsFolder: %s", PersonalDocumentsFolder().c_str(), kInformation);
    log.WriteStr("CommonDocumentsFolder: %s", CommonDocumentsFolder().c_str(), kInformation);
    log.WriteStr("UpdatesFolder: %s", UpdatesFolder().c_str(), kInformation);
    log.WriteStr("BasesFolder: %s", BasesFolder().c_str(), kInformation);
    log.WriteStr("MainAppFolder: %s", MainAppFolder().c_str(), kInformation);
    log.Write("Application folders - End", kInformation);
}

// The first call does all of build's work on disk and in the registry. Later calls return the same
// paths, so a changed registry value takes effect only in a new process.
const CAppDataFolders& AppDataFolders() {
    // Built by the first call, once even when threads race for it; destroyed at unload.
    static const CAppDataFolders instance;
    return instance;
}

// The folder set is completed while this name is being initialized, so it is destroyed after the
// name. With reports in "C:\X\Reports\" the result is "C:\X\Reports\RptMng".
const std::string& GetGeneralReportName() {
    static const std::string name = name_in(AppDataFolders().ReportsFolder(), "RptMng");
    return name;
}

// Fixed at the first call like the report name; it holds its own text and does not refer into the
// folder set.
const std::string& GetGeneralQuarantineName() {
    static const std::string name = name_in(AppDataFolders().QuarantineFolder(), "QMng");
    return name;
}
