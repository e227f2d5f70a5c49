// What stands between tslctl and the service's socket on POSIX systems: what the IPC library would
// not trust, and what is no socket at all, each told at once instead of being waited out.
#include <sys/stat.h>
#include <unistd.h>

#include "tessaline/service/service_protocol.h"
#include "tools/common/machine.h"
#include "tools/tslctl/context.h"

namespace tsl::tslctl {
namespace {

std::string file_kind(mode_t mode) {
    if (S_ISREG(mode)) {
        return "a regular file";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    return "a file of another kind";
}

}  // namespace

std::string Context::untrusted() const {
    const std::string root = tools::machine_root();
    const std::string folder = root + "/ipc";
    const std::string socket = folder + "/" + service::kServiceServerName;
    // A root or a socket folder that is a file: nothing can listen there (connecting would be
    // refused, and look like a service that does not take the connection yet).
    struct stat root_st {};
    if (::stat(root.c_str(), &root_st) == 0 && !S_ISDIR(root_st.st_mode)) {
        return root + " is " + file_kind(root_st.st_mode) +
               ", not a folder (--root names the machine's root folder)";
    }
    for (const std::string& path : {folder, socket}) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            continue;
        }
        if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
            return path + " belongs to user " + std::to_string(st.st_uid) +
                   ", neither to you nor to the administrator, so it is not trusted";
        }
        // The socket's own bits only say who may connect (a machine's service admits everyone).
        if (path == folder && (st.st_mode & S_IWOTH) != 0 && !S_ISLNK(st.st_mode)) {
            return "others may write to " + path + ", so it is not trusted";
        }
        if (S_ISLNK(st.st_mode)) {
            return path + " is a symbolic link, so it is not trusted";
        }
        if (path == folder && !S_ISDIR(st.st_mode)) {
            return path + " is " + file_kind(st.st_mode) +
                   ", not a folder: no service can listen there until it is removed";
        }
        if (path == socket && !S_ISSOCK(st.st_mode)) {
            return path + " is " + file_kind(st.st_mode) +
                   ", not a socket: no service can listen there until it is removed";
        }
    }
    return std::string();
}

}  // namespace tsl::tslctl
