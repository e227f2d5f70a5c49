// A fresh emulated machine for one test: a temporary root folder, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tessaline/platform/paths.h"

namespace tsl::test {

class TempRoot {
public:
    TempRoot() {
        if (const char* previous = std::getenv("TESSALINE_ROOT")) {
            previous_ = previous;
            had_previous_ = true;
        }
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tessaline-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
        tsl::platform::set_root_folder(path_);
        ::setenv("TESSALINE_ROOT", path_.c_str(), 1);  // for child processes
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    ~TempRoot() {
        // Back to the machine the test program started on, never the user's own.
        tsl::platform::set_root_folder("");
        if (had_previous_) {
            ::setenv("TESSALINE_ROOT", previous_.c_str(), 1);
        } else {
            ::unsetenv("TESSALINE_ROOT");
        }
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
    bool had_previous_ = false;
};

}  // namespace tsl::test
