#include "tools/common/quarantine_index.h"

namespace tsl::tools {

// On Windows: a drive letter, a colon and a backslash, then components separated by backslashes.
bool clean_absolute_path(const std::string& path) {
    if (path.size() < 4 || path.find('/') != std::string::npos) {
        return false;
    }
    const char drive = path[0];
    return ((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z')) && path[1] == ':' &&
           path[2] == '\\' && clean_path_components(path, 3, '\\');
}

}  // namespace tsl::tools
