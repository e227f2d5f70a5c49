// A fresh emulated machine for one test: a temporary root folder, removed afterwards. Making it
// fails with an exception (the test fails) when the folder cannot be made.
#pragma once

#include <filesystem>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_folder.h"
#ifndef _WIN32
#include "tessaline/platform/paths.h"
#endif

namespace tsl::test {

class TempRoot {
public:
    TempRoot() : path_(make_temp_folder("tessaline-test")), env_("TESSALINE_ROOT", path_) {
        // env_: for child processes. On Windows the machine is the system itself: the folder is
        // a temporary folder of it.
#ifndef _WIN32
        tsl::platform::set_root_folder(path_);
#endif
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    ~TempRoot() {
        // Back to the machine the test program started on, never the user's own; env_ puts
        // TESSALINE_ROOT back as it goes.
#ifndef _WIN32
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
    std::string path_;
    ScopedEnv env_;
};

}  // namespace tsl::test
