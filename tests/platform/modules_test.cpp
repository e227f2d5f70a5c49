// Built-in modules, procedures found at run time, the executable's path, and the shell folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/temp_root.h"
#include "tessaline/platform/file.h"
#include "tessaline/platform/identity.h"
#include "tessaline/platform/last_error.h"
#include "tessaline/platform/modules.h"
#include "tessaline/platform/paths.h"
#include "tessaline/platform/shell_folders.h"

namespace {

using tsl::platform::WindowsIdentity;

// Installs an emulated Windows version for a scope and restores the saved identity at its end.
// With shell_folders false, the installed system has no shfolder module.
class Identity {
public:
    explicit Identity(const char* version, bool shell_folders = true)
        : saved_(tsl::platform::windows_identity()) {
        WindowsIdentity id = saved_;
        // A constructor cannot use the ASSERT macros, which return from the function, so a bad
        // version string is recorded as a failure and the construction goes on.
        EXPECT_TRUE(tsl::platform::parse_windows_version(version, id));
        id.shell_folder_module = shell_folders;
        tsl::platform::set_windows_identity(id);
    }
    Identity(const Identity&) = delete;
    Identity& operator=(const Identity&) = delete;
    ~Identity() { tsl::platform::set_windows_identity(saved_); }

private:
    WindowsIdentity saved_;
};

TEST(Modules, NamesOfTheBuiltInModules) {
    struct Case {
        // Module names are matched whole, ignoring case and with ".dll" optional. A full path, a
        // cut-off extension or an empty name finds nothing.
        const char* name;
        bool found;
    } cases[] = {
        {"shfolder.dll", true},  {"SHFolder.DLL", true},
        {"shfolder", true},      {"advapi32.dll", true},
        {"shfolder.dl", false},  {"C:\\WINDOWS\\shfolder.dll", false},
        {"kernel32.dll", false}, {"", false},
    };
    for (const Case& c : cases) {
        HMODULE module = LoadLibraryA(c.name);
        EXPECT_EQ(module != nullptr, c.found) << c.name;
        if (module != nullptr) {
            // Balances the load. The next test expects shfolder to be unloaded when it starts, so
            // a load left over here would break it.
            FreeLibrary(module);
        } else {
            EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
        }
    }
}

TEST(Modules, LoadsAreCountedAndTheShellFolderModuleCanBeAbsent) {
    // Asking for a handle does not load the module, so there is none before the first
    // LoadLibraryA.
    EXPECT_EQ(GetModuleHandleA("shfolder.dll"), nullptr);
    HMODULE first = LoadLibraryA("shfolder.dll");
    HMODULE second = LoadLibraryA("shfolder.dll");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(GetModuleHandleA("SHFOLDER"), first);
    // The lookup must give the very function the program links against, so that calls through
    // either route behave alike.
    EXPECT_EQ(GetProcAddress(first, "SHGetFolderPathA"),
              reinterpret_cast<FARPROC>(&SHGetFolderPathA));
    EXPECT_EQ(GetProcAddress(first, "shgetfolderpatha"), nullptr);  // names are exact
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_NE(GetProcAddress(first, "SHGetFolderPathA"), nullptr);  // one load left
    EXPECT_TRUE(FreeLibrary(second));
    // The second release brought the count to zero. The old handle value is now refused with a
    // handle error, not reported as a missing procedure.
    EXPECT_EQ(GetProcAddress(first, "SHGetFolderPathA"), nullptr);  // unloaded
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FreeLibrary(first));

    // The guard comes after the counting checks, which need the module to be present, and lasts
    // until the end of the test.
    Identity absent("nt:5.1.2600", false);
    EXPECT_EQ(LoadLibraryA("shfolder.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST(Modules, AddAccessAllowedAceExCameWithWindows2000) {
    struct Case {
        const char* version;
        bool present;
    } cases[] = {
        {"9x:4.10.1998", false},
        {"nt:4.0.1381", false},
        {"nt:5.0.2195", true},
        {"nt:5.1.2600", true},
    };
    for (const Case& c : cases) {
        // The guard ends with each round, so every version is applied over the original identity.
        Identity id(c.version);
        HMODULE advapi = GetModuleHandleA("advapi32.dll");  // always loaded
        ASSERT_NE(advapi, nullptr);
        EXPECT_EQ(GetProcAddress(advapi, "AddAccessAllowedAceEx") != nullptr, c.present)
            << c.version;
        // Releasing this module reports success but has no effect on it: the next lookup still
        // returns the same handle.
        EXPECT_TRUE(FreeLibrary(advapi));
        EXPECT_EQ(GetModuleHandleA("advapi32.dll"), advapi);  // never unloaded
    }
}

TEST(Modules, TheExecutablesPathInWindowsForm) {
    std::string host(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", host.data(), host.size());
    ASSERT_GT(n, 0);
    // readlink returns a length and writes no NUL, so the string is cut to that length.
    host.resize(static_cast<std::size_t>(n));
    const std::string expected = tsl::platform::windows_path(host);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. The executable lies outside the emulated drive C, hence the Z: form.
    ASSERT_EQ(expected.rfind("Z:\\", 0), 0u);

    char path[MAX_PATH * 16];
    // The result is the length without the NUL.
    EXPECT_EQ(GetModuleFileNameA(nullptr, path, sizeof(path)), expected.size());
    EXPECT_EQ(path, expected);
    // Too small a buffer: as much as fits, with its NUL, and the size given.
    char small[5];
    // Five bytes hold four characters and the NUL. A result equal to the buffer size is how the
    // caller learns that the path was cut.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof(small)), sizeof(small));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(small), expected.substr(0, 4));
}

TEST(ShellFolders, AnsweredOnDriveCAndMadeToExist) {
    tsl::test::TempRoot root;
    struct Case {
        int csidl;
        std::string folder;
    } cases[] = {
        {CSIDL_COMMON_APPDATA, "C:\\Documents and Settings\\All Users\\Application Data"},
        {CSIDL_COMMON_DOCUMENTS, "C:\\Documents and Settings\\All Users\\Documents"},
        {CSIDL_PERSONAL, "C:\\Documents and Settings\\"},  // then the user's name
    };
    for (const Case& c : cases) {
        char path[MAX_PATH] = {};
        ASSERT_EQ(SHGetFolderPathA(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
        EXPECT_EQ(std::string(path).rfind(c.folder, 0), 0u) << path;
        // The root is freshly made, so the folder can exist only because the call above created
        // it.
        EXPECT_EQ(GetFileAttributesA(path), FILE_ATTRIBUTE_DIRECTORY) << path;
    }
    char personal[MAX_PATH] = {};
    SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, personal);
    // "\My Documents" has 13 characters, so finding it at size minus 13 means the path ends with
    // it, after the user's name.
    EXPECT_EQ(std::string(personal).find("\\My Documents"), std::string(personal).size() - 13);

    char path[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathA(nullptr, 0x1A, nullptr, 0, path), E_INVALIDARG);  // not modelled
    // The folder is a known one, so it is the non-null token that gets the call refused.
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, reinterpret_cast<HANDLE>(8), 0, path),
              E_INVALIDARG);
}

}  // namespace
