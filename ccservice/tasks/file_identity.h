// What a file at a path is now, as a report's finding records it: its device, inode, size and
// modification time (seconds since 1970), read without following a link at the path itself on
// POSIX systems. False when there is no such file (or not a regular one).
#pragma once

#include <string>

#include "tessaline/service/report_extensions.h"

namespace tsl::ccservice {

bool file_identity(const std::string& path, ServiceReportFinding& into);

}  // namespace tsl::ccservice
