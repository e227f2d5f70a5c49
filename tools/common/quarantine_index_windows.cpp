/*
 * Checks that a path starts at a drive's root and has only plain components after it.
 */
#include <string_view>

#include "tools/common/quarantine_index.h"

namespace tsl::tools {

namespace {
constexpr std::size_t kMaxPath = 4096;
}  // namespace

// On Windows: a drive letter, a colon and a backslash, then components separated by backslashes.
bool clean_absolute_path(const std::string& path) {
    // The shortest path accepted is like "C:\a", four characters. Windows also takes "/" as a
    // separator, so "C:\a/../b" would hide a ".." from the walk below, which splits at
    // backslashes.
    if (path.size() < 4 || path.size() >= kMaxPath || path.find('\0') != std::string::npos ||
        path.find('/') != std::string::npos) {
        return false;
    }
    const char drive = path[0];
    if (!((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z')) || path[1] != ':' ||
        path[2] != '\\') {
        return false;
    }
    std::size_t at = 3;
    while (at <= path.size()) {
        std::size_t end = path.find('\\', at);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string_view part(path.data() + at, end - at);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        at = end + 1;
    }
    return true;
}

}  // namespace tsl::tools
