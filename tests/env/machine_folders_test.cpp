// The application folders of a process on the machine's own shell folders (on Windows the
// system's), reached as the library reaches them: SHGetFolderPathA of shfolder.dll.
#include <gtest/gtest.h>

#include <string>

#include "support/temp_root.h"
#include "tessaline/env/app_data_folders.h"
#include "tessaline/env/dll_helper.h"
#include "tessaline/platform/file.h"
#include "tessaline/platform/shell_folders.h"

namespace {

// Asks the system directly, so the expected paths do not come from the class under test.
// SHGetFolderPathA gives no backslash at the end while the class's folders have one, so it is
// added here.
std::string shell_folder(int csidl) {
    CDllHelper module("shfolder.dll");
    const auto get = module.Import<PFNSHGETFOLDERPATHA>("SHGetFolderPathA");
    // The function takes no length and expects room for MAX_PATH characters.
    char path[MAX_PATH] = {};
    EXPECT_EQ(get(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK) << csidl;
    return std::string(path) + "\\";
}

bool is_folder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it has to be ruled
    // out first or a missing path would pass as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

TEST(MachineFolders, FollowTheShellFoldersAndAreMade) {
    // Comes before the shell folders are asked for, so the expected and the actual paths are found
    // under the same root.
    tsl::test::TempRoot root;  // a fresh machine, or the product's keys removed
    const std::string main = shell_folder(CSIDL_COMMON_APPDATA) + "Tessaline\\5.0\\";
    const std::string documents = shell_folder(CSIDL_COMMON_DOCUMENTS);

    const CAppDataFolders folders;
    EXPECT_EQ(folders.MainAppFolder(), main);
    EXPECT_EQ(folders.PersonalDocumentsFolder(), shell_folder(CSIDL_PERSONAL));
    EXPECT_EQ(folders.CommonDocumentsFolder(), documents);
    const struct {
        std::string path, expected;
    } made[] = {
        {folders.MainAppFolder(), main},
        {folders.PolicyFolder(), main + "Policy\\"},
        {folders.QuarantineFolder(), main + "Quarantine\\"},
        {folders.ReportsFolder(), main + "Reports\\"},
        {folders.BasesFolder(), main + "Bases\\"},
        {folders.UpdatesFolder(), documents + "Tessaline Updates\\"},
    };
    for (const auto& folder : made) {
        EXPECT_EQ(folder.path, folder.expected);
        // The test creates none of these folders itself, so their presence shows that the class
        // made them.
        EXPECT_TRUE(is_folder(folder.path)) << folder.path;
    }
}

}  // namespace
