#include "ipc/posix/server_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ipc/handle_calls.h"

namespace tsl::ipc {

std::string root_folder() {
    if (const char* root = std::getenv("TESSALINE_ROOT"); root != nullptr && *root != 0) {
        return root;
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && *home != 0 ? home : "/tmp") + "/.tessaline";
}

bool valid_server_name(const char* name) {
    return valid_name_component(name, "/");
}

std::string server_folder() {
    return root_folder() + "/ipc";
}

namespace {

// Writable by its group is accepted: with user-private groups (umask 002) that is how a user's own
// folders are made, and a group member's server would still fail the credential check.
bool trusted_owner_and_mode(const struct stat& st) {
    return trusted_user(st.st_uid) && (st.st_mode & S_IWOTH) == 0;
}

// `mode_counts`: whether others' write bit refuses it. A socket file's bits only say who may
// connect; it cannot be replaced without writing its folder, which is checked on its own.
Trust check(const std::string& path, mode_t type, bool mode_counts) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? Trust::missing : Trust::refused;
    }
    const bool owner_ok = mode_counts ? trusted_owner_and_mode(st) : trusted_user(st.st_uid);
    return (st.st_mode & S_IFMT) == type && owner_ok ? Trust::trusted : Trust::refused;
}

}  // namespace

Trust check_folder(const std::string& folder) {
    return check(folder, S_IFDIR, true);
}

Trust check_socket(const std::string& path) {
    return check(path, S_IFSOCK, false);
}

bool trusted_user(uid_t uid) {
    return uid == 0 || uid == ::geteuid();
}

SocketAddress::SocketAddress(const std::string& folder, const char* name) {
    address_.sun_family = AF_UNIX;
    const std::string path = folder + "/" + name;
    if (path.size() < sizeof(address_.sun_path)) {
        std::memcpy(address_.sun_path, path.c_str(), path.size() + 1);
        ok_ = true;
        return;
    }
    folder_fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ < 0) {
        return;
    }
    const int n = std::snprintf(address_.sun_path, sizeof(address_.sun_path), "/proc/self/fd/%d/%s",
                                folder_fd_, name);
    ok_ = n > 0 && static_cast<std::size_t>(n) < sizeof(address_.sun_path);
}

SocketAddress::~SocketAddress() {
    if (folder_fd_ >= 0) {
        ::close(folder_fd_);
    }
}

}  // namespace tsl::ipc
