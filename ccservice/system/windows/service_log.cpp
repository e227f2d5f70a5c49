// Where the execution log file lies, on Windows: the file is opened and renamed by its name
// (service_log.h).
#include <sys/stat.h>

#include "ccservice/system/service_log.h"
#include "tools/common/machine.h"

namespace tsl::ccservice {

namespace {

// A file that cannot be examined, such as one not there yet, counts as 0 bytes.
std::uint64_t size_of(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

std::string LogPlace::open(const std::string& file) {
    file_ = file;
    return std::string();
}

std::string LogPlace::open_file(CProgramExecutionLog& log, bool debug_output, std::uint64_t& size) {
    // The name is the one open() stored, so open() must have run before. The size is taken after
    // Initialize, so that it counts what the file holds by then.
    log.Initialize(file_.c_str(), 0, debug_output ? 1 : 0, 1);
    size = size_of(file_);
    return std::string();
}

void LogPlace::open_current(CProgramExecutionLog& log, bool debug_output,
                            std::uint64_t& size) const {
    log.Initialize(file_.c_str(), 0, debug_output ? 1 : 0, 1);
    size = size_of(file_);
}

std::string LogPlace::rotate() const {
    // With file_ "service.log" the target is "service.log.1", the one older name used here.
    if (!tools::replace_file(file_, file_ + ".1")) {
        return "it could not be renamed to " + printable(file_ + ".1");
    }
    return std::string();
}

}  // namespace tsl::ccservice
