/*
 * Fills in the identity fields of a finding from a single lstat call; a symbolic link is seen as
 * itself and refused, and on false `into` is left untouched.
 */
#include "ccservice/tasks/file_identity.h"

#include <sys/stat.h>

namespace tsl::ccservice {

bool file_identity(const std::string& path, ServiceReportFinding& into) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    into.has_identity = true;
    into.device = static_cast<std::uint64_t>(st.st_dev);
    into.inode = static_cast<std::uint64_t>(st.st_ino);
    into.size = static_cast<std::uint64_t>(st.st_size);
    into.modified = static_cast<std::int64_t>(st.st_mtime);
    return true;
}

}  // namespace tsl::ccservice
