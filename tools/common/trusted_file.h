// Files the tools read from folders that other users may write to (the application folders are
// shared: everyone may create files there). A file is trusted only when it is a regular file,
// reached without following a link at its own name, and owned by this process's user or root;
// anything else could have been planted by another local user.
//
// The tools act on what they checked: a folder is opened once and everything in it is reached
// relative to its descriptor. descriptor_path() hands such a descriptor to code that takes paths
// (the library's object files): "/proc/self/fd/N" leads to the very file or folder the
// descriptor holds, whatever has been renamed or swapped since it was opened.
//
// No state; any thread.
#pragma once

#include <sys/stat.h>

#include <string>

namespace tsl::tools {

// Owns one file descriptor; closes it on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    bool valid() const { return fd_ >= 0; }
    int get() const { return fd_; }
    int release();

private:
    int fd_ = -1;
};

// "/proc/self/fd/<fd>".
std::string descriptor_path(int fd);

// True for root and for this process's effective user.
bool trusted_owner(uid_t owner);

enum class Trust {
    ok,
    missing,      // no such file
    not_trusted,  // a link, not a regular file, or another user's
    failed,       // it could not be opened or examined
};

// Opens `name` in `folder` (a folder descriptor, or AT_FDCWD with any path) for reading, without
// following a link at the name itself and without blocking on a pipe. `out` holds the file only
// when the result is ok; `st`, when given, receives what fstat says of whatever was opened.
Trust open_trusted(int folder, const char* name, UniqueFd& out, struct stat* st = nullptr);

// What a Trust other than ok means, for a log line.
const char* describe(Trust trust);

}  // namespace tsl::tools
