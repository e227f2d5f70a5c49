// A fresh emulated machine for one test: a temporary root folder, removed afterwards. Making it
// fails with an exception (the test fails) when the folder cannot be made.
//
// On Windows the machine is the system itself: the folder is a temporary one, and the registry
// keys the tests use (Software\QuorvaneLab under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, the
// product's, and Software\Test and Software\Shared under HKEY_LOCAL_MACHINE) are removed when
// the scope starts and when it ends. As that changes the machine, it is done only where
// TESSALINE_TEST_MACHINE=1 says that the machine is there for the tests (the build's own Wine
// prefix); elsewhere making a TempRoot fails.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_folder.h"
#ifdef _WIN32
#include "tessaline/platform/registry.h"
#else
#include "tessaline/platform/paths.h"
#endif

namespace tsl::test {

class TempRoot {
public:
    TempRoot() : path_(make_temp_folder("tessaline-test")), env_("TESSALINE_ROOT", path_) {
        // env_: for child processes.
#ifdef _WIN32
        const char* machine = std::getenv("TESSALINE_TEST_MACHINE");
        if (machine == nullptr || std::string(machine) != "1") {
            std::filesystem::remove(path_);
            throw std::runtime_error("TempRoot: not a test machine (TESSALINE_TEST_MACHINE)");
        }
        remove_product_keys();
#else
        tsl::platform::set_root_folder(path_);
#endif
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    ~TempRoot() {
        // Back to the machine the test program started on, never the user's own; env_ puts
        // TESSALINE_ROOT back as it goes.
#ifdef _WIN32
        remove_product_keys();
#else
        tsl::platform::set_root_folder("");
#endif
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const {
        return path_;
    }
    // Where the machine's folder C:\<folder> is: on the host, and by its Windows path. On
    // Windows, where C: is the system's own, the folder is one in the test's temporary folder.
#ifdef _WIN32
    std::string host_path(const std::string& folder) const {
        return path_ + "\\" + folder;
    }
    std::string windows_path(const std::string& folder) const {
        return host_path(folder);
    }
#else
    std::string host_path(const std::string& folder) const {
        return path_ + "/drive_c/" + folder;
    }
    std::string windows_path(const std::string& folder) const {
        return "C:\\" + folder;
    }
#endif

private:
#ifdef _WIN32
    // Removes `sub_key` of `key` with everything under it.
    static void remove_tree(HKEY key, const char* sub_key) {
        HKEY opened = nullptr;
        if (RegOpenKeyExA(key, sub_key, 0, KEY_READ | KEY_WRITE, &opened) != ERROR_SUCCESS) {
            return;
        }
        char name[256];
        for (;;) {
            DWORD length = sizeof(name);
            if (RegEnumKeyExA(opened, 0, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            remove_tree(opened, name);
        }
        RegCloseKey(opened);
        RegDeleteKeyA(key, sub_key);
    }
    static void remove_product_keys() {
        remove_tree(HKEY_LOCAL_MACHINE, "Software\\QuorvaneLab");
        remove_tree(HKEY_CURRENT_USER, "Software\\QuorvaneLab");
        remove_tree(HKEY_LOCAL_MACHINE, "Software\\Test");  // the registry tests' own keys
        remove_tree(HKEY_LOCAL_MACHINE, "Software\\Shared");
    }
#endif

    std::string path_;
    ScopedEnv env_;
};

}  // namespace tsl::test
