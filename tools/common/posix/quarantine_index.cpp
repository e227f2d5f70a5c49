#include "tools/common/quarantine_index.h"

namespace tsl::tools {

bool clean_absolute_path(const std::string& path) {
    // The root folder is no file.
    return path.size() > 1 && path[0] == '/' && clean_path_components(path, 1, '/');
}

}  // namespace tsl::tools
