// Modules of the system, loaded by their full paths (modules.h).
#include "tessaline/platform/modules.h"

#include <windows.h>

namespace tsl::platform {

std::string system_module(const char* name) {
    char folder[MAX_PATH];
    const UINT n = GetSystemDirectoryA(folder, sizeof folder);
    if (n == 0 || n >= sizeof folder) {
        return std::string();
    }
    std::string path(folder, n);
    if (path.back() != '\\') {
        path += '\\';
    }
    return path + name;
}

}  // namespace tsl::platform
