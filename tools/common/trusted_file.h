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
// On Windows (windows/trusted_file.cpp) the rule reads in Windows terms: the file is opened by
// name without following a reparse point at it (a symbolic link or junction is refused, not
// followed), it must be a plain file, not a folder or device, and its owner must be the calling
// user, the local system or the Administrators group. It is opened sharing reading only, so
// while it stays open nobody can write to it, rename it or delete it: opened_path() then gives
// its name, which keeps leading to the file that was checked. There are no folder descriptors:
// the folder argument is kAnyFolder and the name a whole path.
//
// No state; any thread.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace tsl::tools {

// The folder argument that takes any path, relative to the working folder or absolute.
#ifdef _WIN32
constexpr int kAnyFolder = -100;
#else
constexpr int kAnyFolder = AT_FDCWD;
#endif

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

#ifndef _WIN32
// "/proc/self/fd/<fd>".
std::string descriptor_path(int fd);

// True for root and for this process's effective user.
bool trusted_owner(uid_t owner);
#else
// True when the open file or folder `handle` (a HANDLE) is owned by the calling user, the local
// system or the Administrators group; false also when its owner cannot be read.
bool trusted_owner(void* handle);
#endif

// A path that reaches the file `fd` holds, which open_trusted opened as `name` in `folder`:
// descriptor_path(fd) on POSIX, the name itself on Windows (see above).
std::string opened_path(const UniqueFd& fd, int folder, const char* name);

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
