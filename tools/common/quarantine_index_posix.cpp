/*
 * Checks that a path is absolute, names something below the root and has no component that is
 * empty or would step elsewhere, by walking it from slash to slash.
 */
#include <string_view>

#include "tools/common/quarantine_index.h"

namespace tsl::tools {

namespace {
constexpr std::size_t kMaxPath = 4096;
}  // namespace

bool clean_absolute_path(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.size() >= kMaxPath ||
        path.find('\0') != std::string::npos) {
        return false;
    }
    if (path.size() == 1) {
        return false;  // the root folder is no file
    }
    std::size_t at = 1;
    // Runs up to and including the size: in "/a/" the walk reaches 3, finds an empty part and
    // refuses the trailing slash.
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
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
