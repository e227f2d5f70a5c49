// A fresh emulated machine for one test: a temporary root folder, removed afterwards. Making it
// fails with an exception (the test fails) when the folder cannot be made.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/scoped_env.h"
#include "tessaline/platform/paths.h"

namespace tsl::test {

class TempRoot {
public:
    TempRoot() : path_(make_folder()), env_("TESSALINE_ROOT", path_) {  // env: for child processes
        tsl::platform::set_root_folder(path_);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    ~TempRoot() {
        // Back to the machine the test program started on, never the user's own; env_ puts
        // TESSALINE_ROOT back as it goes.
        tsl::platform::set_root_folder("");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    // Fails the test loudly when no folder can be made: an empty root would send the test, and
    // the processes it starts, to the user's own machine.
    static std::string make_folder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tessaline-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("TempRoot: cannot make " + pattern + ": " +
                                     std::strerror(errno));
        }
        return pattern;
    }

    std::string path_;
    ScopedEnv env_;
};

}  // namespace tsl::test
