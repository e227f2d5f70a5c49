/*
 * Opens a file by name and then judges it through the descriptor, so that exchanging the name
 * afterwards does not change which file was checked.
 */
#include "tools/common/trusted_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tsl::tools {

// The path names the open file only while `fd` stays open.
std::string descriptor_path(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

bool trusted_owner(uid_t owner) {
    return owner == 0 || owner == ::geteuid();
}

Trust open_trusted(int folder, const char* name, UniqueFd& out, struct stat* st) {
    out = UniqueFd();
    // O_NOFOLLOW makes a link in the last component fail with ELOOP; O_NONBLOCK keeps a FIFO from
    // blocking the open before fstat can refuse it.
    UniqueFd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        return errno == ENOENT  ? Trust::missing
               : errno == ELOOP ? Trust::not_trusted
                                : Trust::failed;
    }
    struct stat local {};
    struct stat& info = st != nullptr ? *st : local;
    if (::fstat(fd.get(), &info) != 0) {
        return Trust::failed;
    }
    if (!S_ISREG(info.st_mode) || !trusted_owner(info.st_uid)) {
        return Trust::not_trusted;
    }
    out = std::move(fd);
    return Trust::ok;
}

std::string opened_path(const UniqueFd& fd, int /*folder*/, const char* /*name*/) {
    return descriptor_path(fd.get());
}

}  // namespace tsl::tools
