// The state folder's checks in-process, on each system: a folder the service makes is its own and
// is taken again; one that others may write, or that is a link, is refused with a message naming
// it. (tests/tools/state_folder_test.cpp drives the real service on Linux.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ccservice/state/state_folder.h"
#include "support/temp_root.h"

#ifdef _WIN32
#include <windows.h>
// After <windows.h>:
#include <sddl.h>
#else
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using tsl::ccservice::open_state_folder;
using tsl::ccservice::StateFolder;

#ifdef _WIN32
constexpr char kSeparator = '\\';

// Makes `path` and gives it the access list `sddl`, as someone else could have.
void make_with(const std::string& path, const char* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_NE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                                   &descriptor, nullptr),
              0);
    const BOOL made = CreateDirectoryA(path.c_str(), nullptr);
    const BOOL set = SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    ASSERT_NE(made, 0);
    ASSERT_NE(set, 0);
}
#else
constexpr char kSeparator = '/';
#endif

TEST(StateFolderCheck, TakesItsOwnAndRefusesWhatOthersMayWrite) {
    tsl::test::TempRoot root;
    const std::string mine = root.path() + kSeparator + "mine";
    StateFolder state;
    ASSERT_EQ(open_state_folder(mine, state), "");
    EXPECT_EQ(state.path, mine);
    EXPECT_EQ(state.settings, mine + kSeparator + "settings");
    EXPECT_EQ(state.quarantine, mine + kSeparator + "quarantine");
    for (const std::string& folder : {state.path, state.settings, state.quarantine}) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
#ifndef _WIN32
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
#endif
    }
    ASSERT_EQ(open_state_folder(mine, state), "");  // taken again as it is

    const std::string open = root.path() + kSeparator + "open";
#ifdef _WIN32
    make_with(open, "D:P(A;OICI;FA;;;WD)");  // Everyone: full control
    const char* cause = "may be written by S-1-1-0";
#else
    fs::create_directory(open);
    ::chmod(open.c_str(), 0750);
    const char* cause = "chmod 700";
#endif
    StateFolder refused;
    const std::string why = open_state_folder(open, refused);
    EXPECT_NE(why.find(open + " "), std::string::npos) << why;
    EXPECT_NE(why.find(cause), std::string::npos) << why;
    EXPECT_EQ(refused.path, "");

#ifndef _WIN32
    const std::string link = root.path() + "/link";
    fs::create_directory_symlink(mine, link);
    EXPECT_NE(open_state_folder(link, refused).find(link + " is a symbolic link"),
              std::string::npos);
#endif
}

}  // namespace
