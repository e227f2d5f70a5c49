// The state folder on POSIX systems: made and opened relative to its opened parent, following no
// link, and checked through its descriptor (state_folder.h).
#include "ccservice/state/state_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ccservice/system/service_log.h"
#include "tessaline/platform/fault_seam.h"
#include "tools/common/machine.h"
#include "tools/common/trusted_file.h"

namespace tsl::ccservice {
namespace {

using tools::UniqueFd;

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why a folder the service reaches its state through may not be trusted: another user owns it,
// or others may write it (a sticky folder too: they may put a name of their own in it). Empty
// when it is fine.
std::string others_may_write(const std::string& what, const std::string& path,
                             const struct stat& st) {
    if (!tools::trusted_owner(st.st_uid)) {
        return what + " " + printable(path) + " belongs to user " + std::to_string(st.st_uid) +
               ", neither the service's user nor root; make it theirs (chown) or use another";
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return what + " " + printable(path) + " may be written by users other than the " +
               "service's user and root (mode " + octal(st.st_mode) + "); chmod 755 " +
               printable(path) + " or use another";
    }
    return std::string();
}

// Makes (mode 0700) or opens the folder `leaf` in `parent`, never through a link, and checks that
// it is the service's alone. Empty with `out` holding it, or why not.
std::string open_own_folder(int parent, const std::string& leaf, const std::string& path,
                            UniqueFd& out) {
    const bool made = ::mkdirat(parent, leaf.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
        return "the state folder " + printable(path) + " cannot be made (" + std::strerror(errno) +
               ")";
    }
    UniqueFd fd(::openat(parent, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid()) {
        const int error = errno;
        if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))) {
            return "the state folder " + printable(path) + " is " +
                   (S_ISLNK(st.st_mode) ? "a symbolic link" : "not a folder") +
                   ", which the service never follows nor uses; remove it (the service makes the "
                   "folder itself)";
        }
        return "the state folder " + printable(path) + " cannot be opened (" +
               std::strerror(error) + ")";
    }
    if (made) {
        ::fchmod(fd.get(), 0700);  // whatever the umask took away from the owner
        // A folder just made is only a name in its parent until the parent is flushed: a power
        // cut could take it away with the settings and items stored in it since. Best effort
        // where the parent cannot be opened for reading (one the service may only pass through).
        const UniqueFd flushed(::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (flushed.valid()) {
            platform::seam_fsync_folder(flushed.get());
        }
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return "the state folder " + printable(path) + " cannot be examined";
    }
    if (st.st_uid != ::geteuid()) {
        return "the state folder " + printable(path) + " belongs to user " +
               std::to_string(st.st_uid) + ", not the service's user " +
               std::to_string(::geteuid()) +
               "; remove it (the service makes the folder itself) or chown it to that user";
    }
    if ((st.st_mode & 077) != 0) {
        return "the state folder " + printable(path) + " gives access to users other than its " +
               "owner (mode " + octal(st.st_mode) + "); chmod 700 " + printable(path);
    }
    out = std::move(fd);
    return std::string();
}

}  // namespace

const char kStateFolderHelp[] =
    "  --state DIR             keep the settings and the quarantine in DIR, a folder of the\n"
    "                          service's own (mode 0700; made when missing; default: the\n"
    "                          folder service in the machine's root folder)\n";

std::string default_state_folder() {
    return tools::machine_root() + "/service";
}

std::string open_state_folder(const std::string& folder, StateFolder& out) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    const std::size_t slash = path.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string(".")
                               : slash == 0               ? std::string("/")
                                                          : path.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == ".." || path == "/") {
        return "the state folder " + printable(folder) + " names no folder of its own";
    }
    // The parent is reached as named (links on the way followed once, here), but not through a
    // link at its own name. Who may rename things in it may swap the state folder: a service
    // running as root takes only a parent that nobody else may write.
    const UniqueFd parent_fd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat parent_st {};
    if (!parent_fd.valid() || ::fstat(parent_fd.get(), &parent_st) != 0) {
        return "the folder " + printable(parent) + " cannot be opened (" +
               (errno == ELOOP ? "a symbolic link" : std::strerror(errno)) +
               "), so neither can the state folder " + printable(path) + " in it";
    }
    if (::geteuid() == 0) {
        if (std::string why = others_may_write("the folder", parent, parent_st); !why.empty()) {
            return why + " (it holds the state folder " + printable(path) + ")";
        }
    }
    UniqueFd state;
    if (std::string why = open_own_folder(parent_fd.get(), leaf, path, state); !why.empty()) {
        return why;
    }
    StateFolder opened{path, path + "/settings", path + "/quarantine", path + "/reports"};
    for (const std::string* sub : {&opened.settings, &opened.quarantine, &opened.reports}) {
        UniqueFd fd;
        const std::string name = sub->substr(path.size() + 1);
        if (std::string why = open_own_folder(state.get(), name, *sub, fd); !why.empty()) {
            return why;
        }
    }
    out = std::move(opened);
    return std::string();
}

std::string check_machine_root(const std::string& root) {
    if (::geteuid() != 0) {
        return std::string();
    }
    const UniqueFd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
        return "the machine root " + printable(root) + " cannot be opened (" +
               std::strerror(errno) + ")";
    }
    std::string why = others_may_write("the machine root", root, st);
    return why.empty() ? why : why + " (a service running as root takes only a root of its own)";
}

}  // namespace tsl::ccservice
