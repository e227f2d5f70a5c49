// Where the execution log file lies, on POSIX systems: its folder opened once and checked, and
// every open and rename relative to it, following no link (service_log.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ccservice/system/service_log.h"

namespace tsl::ccservice {

std::string LogPlace::open(const std::string& file) {
    file_ = file;
    const std::size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : file.substr(0, slash);
    leaf_ = slash == std::string::npos ? file : file.substr(slash + 1);
    if (leaf_.empty() || leaf_ == "." || leaf_ == "..") {
        return "--log " + printable(file) + " names no file";
    }
    // Links in the folder's path are followed once, here; from then on it is this folder.
    folder_ = tools::UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!folder_.valid() || ::fstat(folder_.get(), &st) != 0) {
        return "the folder " + printable(folder) + " of --log " + printable(file) +
               " cannot be opened (" + std::strerror(errno) + ")";
    }
    // Whoever else may write the folder may put a link or another file at the log's name, or at
    // its rotated name, for the service to write to: only the service's user and root may.
    if (!tools::trusted_owner(st.st_uid) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return "the folder " + printable(folder) + " of --log " + printable(file) +
               " may be written by users other than the service's user and root (owner " +
               std::to_string(st.st_uid) + ", mode " + mode +
               "); give the log a folder that only they can write (owned by one of them, not "
               "writable by its group or others)";
    }
    return std::string();
}

std::string LogPlace::open_file(CProgramExecutionLog& log, bool debug_output, std::uint64_t& size) {
    // O_NONBLOCK: a pipe at the name is refused below, not waited on.
    tools::UniqueFd fd(::openat(
        folder_.get(), leaf_.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        return errno == ELOOP ? std::string("it is a symbolic link") : std::strerror(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISREG(st.st_mode)) {
        return "it is not a regular file";
    }
    if (st.st_nlink != 1) {  // another name of it may be anyone's file
        return "it has " + std::to_string(st.st_nlink) + " hard links";
    }
    // The log opens files by name: given the name of this very descriptor, it opens the file
    // checked here, whatever is at the log's name by then. That name must lead to this file, or
    // the log would open nothing and every line would be lost without a word.
    const std::string name = tools::descriptor_path(fd.get());
    struct stat named {};
    if (::stat(name.c_str(), &named) != 0 || named.st_dev != st.st_dev ||
        named.st_ino != st.st_ino) {
        return "its descriptor cannot be named through " + name + " (is /proc mounted?)";
    }
    log.Initialize(name.c_str(), 0, debug_output ? 1 : 0, 1);
    size = static_cast<std::uint64_t>(st.st_size);
    current_ = std::move(fd);
    return std::string();
}

void LogPlace::open_current(CProgramExecutionLog& log, bool debug_output,
                            std::uint64_t& size) const {
    struct stat st {};
    if (!current_.valid() || ::fstat(current_.get(), &st) != 0) {
        log.Initialize(nullptr, 0, debug_output ? 1 : 0, 1);
        return;
    }
    log.Initialize(tools::descriptor_path(current_.get()).c_str(), 0, debug_output ? 1 : 0, 1);
    size = static_cast<std::uint64_t>(st.st_size);
}

std::string LogPlace::rotate() const {
    const std::string older = leaf_ + ".1";
    // Both names in the folder opened at start: a link at either is renamed or replaced, never
    // followed.
    if (::renameat(folder_.get(), leaf_.c_str(), folder_.get(), older.c_str()) != 0) {
        return "it could not be renamed to " + printable(older) + " (" + std::strerror(errno) + ")";
    }
    return std::string();
}

}  // namespace tsl::ccservice
