// The application folders: where they are on each Windows, how they are created and secured,
// the registry's bases folder, the log of the set, and the pieces they are built from.
#include "tessaline/env/app_data_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/identity_scope.h"
#include "support/processes.h"
#include "tessaline/env/dll_helper.h"
#include "tessaline/env/folder_security.h"
#include "tessaline/env/registry_location.h"
#include "tessaline/platform/file.h"
#include "tessaline/platform/identity.h"
#include "tessaline/platform/modules.h"
#include "tessaline/platform/paths.h"

namespace {

using tsl::test::TempRoot;

const std::string kStart = "C:\\Program Files\\Tessaline\\";
const std::string kAppData = "C:\\Documents and Settings\\All Users\\Application Data\\";
const std::string kDocuments = "C:\\Documents and Settings\\All Users\\Documents\\";

// Returns the permission bits, including the sticky bit, of the host file behind a Windows path. A
// missing file gives 0, which the tests use to check that a folder was not created. lstat looks at
// the entry itself and does not follow a link.
unsigned mode_of(const std::string& windows) {
    struct stat st {};
    return ::lstat(tsl::platform::host_path(windows.c_str()).c_str(), &st) == 0
               ? st.st_mode & 07777u
               : 0u;
}

// Reduces a log to its message texts, so that the varying start of each line does not matter. A
// line without the expected marker is kept whole behind "(bad)", which makes the comparison fail
// and show it.
std::vector<std::string> log_texts(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    std::vector<std::string> texts;
    for (std::string line; std::getline(in, line);) {
        // The marker is 13 characters long. The length of the text takes off 14, one more than the
        // marker, because a line ending in CR LF keeps its CR when it is read in binary.
        const std::size_t prefix = line.find("] \t[ i ]   : ");
        texts.push_back(prefix == std::string::npos
                            ? "(bad) " + line
                            : line.substr(prefix + 13, line.size() - prefix - 14));
    }
    return texts;
}

// A fresh machine with the product installed in C:\Program Files\Tessaline: the helper program
// stands for the product's executable there. Folders are made with the umask 022.
class Machine {
public:
    // The umask belongs to the whole process and is inherited by the child, so it decides the
    // default modes expected below: 0777 becomes 0755 and 0666 becomes 0644. The destructor puts
    // the old one back for later tests.
    Machine() : saved_umask_(::umask(022)) {}
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    ~Machine() { ::umask(saved_umask_); }

    // Must succeed before run, which needs program_. Drive D is made as well because one case
    // keeps its bases there.
    bool install() {
        const std::string folder = tsl::platform::host_path(kStart.c_str());
        program_ = folder + "/tessaline_env_helper";
        std::error_code error;
        // create_hard_link returns nothing, so the comma leads on to its error code. When linking
        // fails, for instance across file systems, the helper is copied instead.
        return tsl::platform::make_host_folders(folder) &&
               tsl::platform::make_host_folders(root_.path() + "/drive_d") &&
               (std::filesystem::create_hard_link(tsl::test::helper_path("env_helper"), program_,
                                                  error),
                !error ||
                    std::filesystem::copy_file(tsl::test::helper_path("env_helper"), program_));
    }

    // Runs the product process; what it printed, by name.
    std::map<std::string, std::string> run(const std::vector<std::string>& args,
                                           const std::vector<std::string>& env) {
        std::string output;
        tsl::test::Child child = tsl::test::start_program(program_, args, root_.path(), env);
        // A non-fatal check, because a fatal one can stand only in a function returning void. What
        // was printed is still parsed after a failure.
        EXPECT_EQ(tsl::test::finish(child, &output), 0);
        std::map<std::string, std::string> printed;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            // Splits at the first equals sign, so a value may contain more of them. A line without
            // one becomes a name with an empty value, which is what the test of the two threads
            // looks for with count.
            const std::size_t eq = line.find('=');
            printed[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
        }
        return printed;
    }

    const std::string& root() const { return root_.path(); }

private:
    // Declared before root_, so the umask is already 022 when the temporary root is constructed.
    mode_t saved_umask_;
    TempRoot root_;
    std::string program_;
};

TEST(AppDataFolders, FoldersOnAFreshMachineOfEachWindows) {
    // The main folder is under Application Data when the shell folders can be used and falls back
    // to the start folder otherwise. Windows 98 falls back even with the module present. The
    // registry value moves the bases alone: "D:\AV" gains its backslash, while an empty value
    // counts like a missing one and leaves Bases under the main folder.
    struct Case {
        const char* what;
        const char* windows;
        bool shell_folders;
        const char* registry_folder;  // the value "Folder" of component 0x100, or none
        std::string main, common, bases;
        bool secured, nt4;
    } cases[] = {
        {"XP", "nt:5.1.2600", true, nullptr, kAppData + "Tessaline\\5.0\\", kDocuments,
         kAppData + "Tessaline\\5.0\\Bases\\", true, false},
        {"2000, bases from the registry", "nt:5.0.2195", true, "D:\\AV",
         kAppData + "Tessaline\\5.0\\", kDocuments, "D:\\AV\\", true, false},
        {"NT 4", "nt:4.0.1381:Service Pack 6", true, nullptr, kAppData + "Tessaline\\5.0\\",
         kDocuments, kAppData + "Tessaline\\5.0\\Bases\\", true, true},
        {"98", "9x:4.10.2222: A", true, nullptr, kStart, kStart, kStart + "Bases\\", false, false},
        {"XP without shfolder, empty registry value", "nt:5.1.2600", false, "", kStart, kStart,
         kStart + "Bases\\", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Machine machine;
        ASSERT_TRUE(machine.install());
        if (c.registry_folder != nullptr) {
            // Written by this process and read by the child, so it has to be in place before run.
            ASSERT_EQ(CRegistryLocation(0x100, "").SetString("Folder", c.registry_folder), 1);
        }
        // Files that were there before: on NT 4 those right inside the main, policy and bases
        // folders get the folder security too ("z" is the last entry of its folder).
        const bool shell_main = c.main != kStart;
        // The parents of these files are made along with them, so several of the folders exist
        // before the product starts. Their modes checked later show that an existing folder is
        // secured too, not just a new one. The start folder cases plant nothing.
        const std::vector<std::string> applied = {c.main + "a.dat", c.main + "z.dat",
                                                  c.main + "Policy\\p.dat", c.bases + "b.dat"};
        // Files here keep their mode even on NT 4: neither the quarantine folder nor an arbitrary
        // subfolder of the main one has its files secured.
        const std::vector<std::string> left = {c.main + "Quarantine\\q.dat", c.main + "sub\\s.dat"};
        if (shell_main) {
            for (const auto& list : {applied, left}) {
                for (const std::string& file : list) {
                    const std::string host = tsl::platform::host_path(file.c_str());
                    ASSERT_TRUE(tsl::platform::make_host_folders(
                        std::filesystem::path(host).parent_path().string()));
                    std::ofstream(host) << "x";
                    ::chmod(host.c_str(), 0600);
                }
            }
        }

        // Each case runs in a new process, since the set of folders is made once per process and
        // takes its Windows version from the environment. The map is not const because a name that
        // was not printed reads as an empty string.
        auto f = machine.run(
            {"folders", "C:\\trace.log"},
            {std::string("TESSALINE_WINDOWS=") + c.windows,
             std::string("TESSALINE_SHFOLDER=") + (c.shell_folders ? "present" : "absent")});
        // Where the common documents are the main folder itself, a plain "Updates" is enough. In
        // the shared documents folder the name carries the product's.
        const std::string updates =
            c.common == c.main ? c.main + "Updates\\" : c.common + "Tessaline Updates\\";
        EXPECT_EQ(f["StartFolder"], kStart);
        EXPECT_EQ(f["MainAppFolder"], c.main);
        EXPECT_EQ(f["SfdbFolder"], c.main);
        EXPECT_EQ(f["QuarantineFolder"], c.main + "Quarantine\\");
        EXPECT_EQ(f["PolicyFolder"], c.main + "Policy\\");
        EXPECT_EQ(f["ReportsFolder"], c.main + "Reports\\");
        EXPECT_EQ(f["BasesFolder"], c.bases);
        EXPECT_EQ(f["CommonDocumentsFolder"], c.common);
        EXPECT_EQ(f["UpdatesFolder"], updates);
        EXPECT_EQ(f["ReportName"], c.main + "Reports\\RptMng");
        EXPECT_EQ(f["QuarantineName"], c.main + "Quarantine\\QMng");
        EXPECT_EQ(f["SameNames"], "1");
        // The folder between the two checked ends depends on the user running the test, so just
        // the start and the last 14 characters, the length of "\My Documents\", are compared. The
        // value is used again for the expected log.
        const std::string personal = f["PersonalDocumentsFolder"];
        if (c.shell_folders) {
            EXPECT_EQ(personal.rfind("C:\\Documents and Settings\\", 0), 0u) << personal;
            EXPECT_EQ(personal.substr(personal.size() - 14), "\\My Documents\\");
        } else {
            EXPECT_EQ(personal, "");
        }

        // On disk, with the modes of the folder security (or the default ones without it).
        const unsigned secured = c.secured ? 01777u : 0755u;
        for (const std::string& folder : {c.main + "Quarantine\\", c.main + "Policy\\",
                                          c.main + "Reports\\", c.bases, updates}) {
            EXPECT_EQ(mode_of(folder), secured) << folder;
        }
        if (shell_main) {
            EXPECT_EQ(mode_of(c.main), 01777u);
            // The parent was created on the way to the main folder and stays as the umask made it;
            // the security starts at "5.0".
            EXPECT_EQ(mode_of(kAppData + "Tessaline\\"), 0755u);  // default security
        } else {
            EXPECT_EQ(mode_of(kStart), 0755u);  // not secured, not touched
            // Mode 0 means the folder does not exist: the fallback leaves nothing under
            // Application Data.
            EXPECT_EQ(mode_of(kAppData + "Tessaline\\"), 0u);
        }
        if (shell_main) {
            for (const std::string& file : applied) {
                // The planted files start with 0600. On NT 4 the folder security turns that into
                // 0644, elsewhere they keep it.
                EXPECT_EQ(mode_of(file), c.nt4 ? 0644u : 0600u) << file;
            }
            for (const std::string& file : left) {
                EXPECT_EQ(mode_of(file), 0600u) << file;
            }
        }

        // The log of the set: twelve entries in a fixed order.
        const std::vector<std::string> expected_log = {
            "Application folders - Start",
            "StartFolder: " + kStart,
            "PolicyFolder: " + c.main + "Policy\\",
            "ReportsFolder: " + c.main + "Reports\\",
            "QuarantineFolder: " + c.main + "Quarantine\\",
            "SfdbFolder: " + c.main,
            "PersonalDocumentsFolder: " + personal,
            "CommonDocumentsFolder: " + c.common,
            "UpdatesFolder: " + updates,
            "BasesFolder: " + c.bases,
            "MainAppFolder: " + c.main,
            "Application folders - End",
        };
        // The whole list is compared, so a missing, extra or reordered entry fails. The child's
        // C:\trace.log is found under drive_c of the temporary root.
        EXPECT_EQ(log_texts(machine.root() + "/drive_c/trace.log"), expected_log);
    }
}

TEST(AppDataFolders, OneInstanceWhenTwoThreadsMakeTheFirstCall) {
    Machine machine;
    ASSERT_TRUE(machine.install());
    // Needs a process of its own, because the first call can happen just once in each. The helper
    // prints "same" when both threads got one instance.
    auto f = machine.run({"race"}, {});
    EXPECT_EQ(f.count("same"), 1u);
}

TEST(AppDataFolders, TrailingBackslashOnWholeCharacters) {
    struct Case {
        // The code page decides how the bytes divide into characters. An empty path stays empty,
        // since a lone backslash would name the root of the drive. A forward slash does not count
        // as the separator, so "C:\x/" still gets a backslash.
        UINT page;
        std::string path, expected;
    } cases[] = {
        {CP_UTF8, "", ""},
        {CP_UTF8, "C:\\x", "C:\\x\\"},
        {CP_UTF8, "C:\\x\\", "C:\\x\\"},
        {CP_UTF8, "C:\\x/", "C:\\x/\\"},
        // In Shift-JIS the last byte 0x5C belongs to a double-byte character: no separator.
        {932, "D:\\\x95\x5C", "D:\\\x95\x5C\\"},
        {932, "D:\\\x95\x5C\\", "D:\\\x95\x5C\\"},
        {932, "D:\\x\x95", "D:\\x\\"},  // a lead byte without its trail byte is dropped
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so each path is examined under its own code page.
        tsl::test::IdentityScope page(c.page);
        std::string path = c.path;
        tsl::env::ensure_trailing_backslash(path);
        EXPECT_EQ(path, c.expected) << c.page << " " << c.path;
    }
}

TEST(AppDataFolders, ModuleFolderOfTheExecutable) {
    char path[4096];
    ASSERT_GT(GetModuleFileNameA(nullptr, path, sizeof(path)), 0u);
    std::string expected = path;
    // Cuts behind the last backslash and keeps it, as the folder is expected to end in one.
    expected.resize(expected.rfind('\\') + 1);
    EXPECT_EQ(tsl::env::module_folder(nullptr), expected);
    EXPECT_EQ(tsl::env::module_folder(reinterpret_cast<HMODULE>(16)), "");  // no such module
}

TEST(AppDataFolders, DllHelperReportsWhatIsMissing) {
    struct Case {
        const char* module;
        const char* function;
        const char* message;  // null: no exception
    } cases[] = {
        {"shfolder.dll", "SHGetFolderPathA", nullptr},
        {"shfolder.dll", "SHGetFolderPathW", "Failed to import function: SHGetFolderPathW"},
        {"missing.dll", "Any", "Failed to load DLL"},
    };
    for (const Case& c : cases) {
        std::string message;
        try {
            // A missing module makes the constructor throw, a missing function makes Import throw.
            // In the second case the helper is already built, so its destructor runs while the
            // exception leaves the block and unloads the module; the check after the loop relies
            // on this.
            CDllHelper dll(c.module);
            EXPECT_NE(dll.Import(c.function), nullptr);
        } catch (const CDllHelper::Exception& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message != nullptr ? c.message : "") << c.module << " " << c.function;
    }
    EXPECT_EQ(GetModuleHandleA("shfolder.dll"), nullptr);  // every helper unloaded its module

    // The identity is shared by the whole process, so it is saved and put back. The check in
    // between is non-fatal, so the restoring line is reached even when it fails.
    const tsl::platform::WindowsIdentity saved = tsl::platform::windows_identity();
    tsl::platform::WindowsIdentity absent = saved;
    absent.shell_folder_module = false;
    tsl::platform::set_windows_identity(absent);
    EXPECT_THROW(CDllHelper("shfolder.dll"), CDllHelper::Exception);
    tsl::platform::set_windows_identity(saved);
}

TEST(AppDataFolders, FolderSecurityWithOrWithoutTheExCall) {
    const std::vector<BYTE> world_dacl = {
        0x02, 0x00, 0x1C, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x03, 0x14, 0x00, 0x00, 0x00,
        0x00, 0x10, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
    };
    // Runs once with the Ex function and once with a null pointer, for systems that do not offer
    // it. Both ways must give the same bytes, so callers need not know which was used.
    for (const PFNADDACCESSALLOWEDACEEX ex : {&AddAccessAllowedAceEx, PFNADDACCESSALLOWEDACEEX{}}) {
        auto security = tsl::env::create_folder_security(SECURITY_WORLD_RID, GENERIC_ALL, 3, ex);
        ASSERT_NE(security, nullptr);
        EXPECT_EQ(security->acl(), world_dacl);
        const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(security->descriptor());
        EXPECT_EQ(sd->Revision, 1);
        EXPECT_EQ(sd->Control, SE_DACL_PRESENT);
        // The descriptor points into the list held by the security object, and the attributes
        // point to the descriptor. Both are therefore valid only as long as that object lives.
        // Control is exactly SE_DACL_PRESENT, so the self-relative bit is clear and Dacl is a real
        // pointer, not an offset.
        EXPECT_EQ(reinterpret_cast<const BYTE*>(sd->Dacl), security->acl().data());
        EXPECT_EQ(security->attributes()->nLength, sizeof(SECURITY_ATTRIBUTES));
        EXPECT_EQ(security->attributes()->lpSecurityDescriptor, security->descriptor());
        EXPECT_EQ(security->attributes()->bInheritHandle, FALSE);
    }
    // Windows 9x has no security services: no folder security at all.
    const tsl::platform::WindowsIdentity saved = tsl::platform::windows_identity();
    tsl::platform::WindowsIdentity nine = saved;
    // Checked before the identity is switched, so a return from here leaves the process with its
    // own.
    ASSERT_TRUE(tsl::platform::parse_windows_version("9x:4.90.3000", nine));
    tsl::platform::set_windows_identity(nine);
    // Null is a normal result here and means default security, matching the 0755 folders of the
    // Windows 98 case.
    EXPECT_EQ(tsl::env::create_folder_security(SECURITY_WORLD_RID, GENERIC_ALL, 3, nullptr),
              nullptr);
    tsl::platform::set_windows_identity(saved);
}

}  // namespace
