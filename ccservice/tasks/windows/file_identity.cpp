// Windows has no inode in a stat result: the device, size and time say what the file is.
#include "ccservice/tasks/file_identity.h"

#include <sys/stat.h>

namespace tsl::ccservice {

bool file_identity(const std::string& path, ServiceReportFinding& into) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & S_IFMT) != S_IFREG) {
        return false;
    }
    into.has_identity = true;
    into.device = static_cast<std::uint64_t>(st.st_dev);
    into.inode = 0;
    into.size = static_cast<std::uint64_t>(st.st_size);
    into.modified = static_cast<std::int64_t>(st.st_mtime);
    return true;
}

}  // namespace tsl::ccservice
