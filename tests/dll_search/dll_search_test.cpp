// Which files the library loads its modules from, run from a folder of its own (not beside
// tessaline.dll, which it finds on PATH) with a decoy of each module in its current folder and
// first on PATH (and of shfolder.dll beside the program): the IPC library must be the one beside
// tessaline.dll, shfolder.dll the system's.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tessaline/env/app_data_folders.h"
#include "tessaline/service/ipc_server.h"

namespace {

namespace fs = std::filesystem;

std::string module_path(HMODULE module) {
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
    return std::string(path, n < MAX_PATH ? n : 0);
}

// Paths compare without regard to case (ASCII here).
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

class DllSearch : public ::testing::Test {
protected:
    void SetUp() override {
        library_ = fs::path(module_path(GetModuleHandleA("tessaline.dll"))).parent_path();
        ASSERT_FALSE(library_.empty());
        ASSERT_NE(fs::path(module_path(nullptr)).parent_path(), library_)
            << "the program must not lie beside tessaline.dll";
        // One folder per test: a decoy that was loaded cannot be replaced.
        decoys_ = fs::temp_directory_path() /
                  ("tsl-decoys-" + std::to_string(GetCurrentProcessId()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(decoys_);
        // The IPC library's decoy loads and has none of its functions; the shell-folder
        // module's answers every folder with a path of its own.
        fs::copy_file(library_ / "libwinpthread-1.dll", decoys_ / "ipc.dll",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(fs::path(module_path(nullptr)).parent_path() / "decoy_shfolder.dll",
                      decoys_ / "shfolder.dll", fs::copy_options::overwrite_existing);
        ASSERT_NE(SetCurrentDirectoryA(decoys_.string().c_str()), 0);
        char path[32768] = {};
        GetEnvironmentVariableA("PATH", path, sizeof path);
        ASSERT_NE(SetEnvironmentVariableA("PATH", (decoys_.string() + ";" + path).c_str()), 0);
    }
    void TearDown() override {
        SetCurrentDirectoryA(library_.string().c_str());
        std::error_code ignored;
        fs::remove_all(decoys_, ignored);
    }
    fs::path library_;
    fs::path decoys_;
};

TEST_F(DllSearch, TheIpcLibraryIsTheOneBesideTheClientLibrary) {
    CInterfaceIPCServer server;
    EXPECT_EQ(server.ConnectToServer("tessaline-test-nobody-listens", 0), 0);
    const HMODULE ipc = GetModuleHandleA("ipc.dll");
    ASSERT_NE(ipc, nullptr) << "the IPC library was not loaded (a decoy without its functions?)";
    EXPECT_EQ(lower(module_path(ipc)), lower((library_ / "ipc.dll").string()));
}

TEST_F(DllSearch, TheShellFolderModuleIsTheSystemsOwn) {
    // The program's own folder is searched before the system's: a decoy there too.
    const fs::path beside_program = fs::path(module_path(nullptr)).parent_path() / "shfolder.dll";
    fs::copy_file(decoys_ / "shfolder.dll", beside_program, fs::copy_options::overwrite_existing);
    // The folder set loads it while it is made and unloads it after; the decoy would show in
    // the folders it answers.
    const CAppDataFolders folders;
    std::error_code ignored;
    fs::remove(beside_program, ignored);
    for (const std::string* folder : {&folders.PersonalDocumentsFolder(),
                                      &folders.CommonDocumentsFolder(), &folders.MainAppFolder()}) {
        EXPECT_EQ(lower(*folder).find("decoy"), std::string::npos) << *folder;
    }
    EXPECT_FALSE(folders.CommonDocumentsFolder().empty());
}

}  // namespace
