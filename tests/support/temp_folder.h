// A new, empty folder under the system's temporary folder, for one test. Making it fails with an
// exception (the test fails) when no folder can be made.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace tsl::test {

inline std::string make_temp_folder(const std::string& prefix) {
#ifdef _WIN32
    std::random_device seed;
    std::mt19937 rng(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder = base / (prefix + "-" + std::to_string(rng()));
        std::error_code error;
        if (std::filesystem::create_directory(folder, error)) {
            return folder.string();
        }
    }
    throw std::runtime_error("cannot make a temporary folder " + prefix);
#else
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make " + pattern + ": " + std::strerror(errno));
    }
    return pattern;
#endif
}

}  // namespace tsl::test
