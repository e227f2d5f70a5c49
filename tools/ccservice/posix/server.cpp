// Where the server listens on POSIX systems: the socket a service manager passed in, or its own,
// which is made connectable by every local user (their rights are checked per request).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tessaline/ipc.h"
#include "tessaline/service/service_protocol.h"
#include "tools/ccservice/server.h"
#include "tools/common/machine.h"
#include "tools/common/trusted_file.h"

namespace tsl::ccservice {
namespace {

// Makes the socket file IpcListen made writable by all. It is reached through its folder's
// descriptor and never through a link, and only a socket of the service's own user is changed.
std::string open_to_everyone(const std::string& folder, const char* name) {
    const tools::UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const tools::UniqueFd socket(
        dir.valid() ? ::openat(dir.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1);
    struct stat st {};
    if (!socket.valid() || ::fstat(socket.get(), &st) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
        return "it is not the service's socket";
    }
    // A descriptor opened with O_PATH cannot be changed itself; its /proc name leads to the very
    // file it holds.
    if (::chmod(tools::descriptor_path(socket.get()).c_str(), 0666) != 0) {
        return std::strerror(errno);
    }
    return std::string();
}

// When the service runs as root, every folder on the way to the socket must let other users
// through, and the socket must let them connect; what does not is said (the service still
// serves its own user).
void check_reachable(const std::string& socket_path, ServiceLog& log) {
    if (::geteuid() != 0) {
        return;
    }
    for (std::size_t at = socket_path.find('/', 1); at != std::string::npos;
         at = socket_path.find('/', at + 1)) {
        const std::string folder = socket_path.substr(0, at);
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0) {
            log.warning("other users cannot reach the service: the folder " + folder +
                        " does not let them through (it needs mode 0755 or the like)");
            return;
        }
    }
    struct stat st {};
    if (::stat(socket_path.c_str(), &st) == 0 && (st.st_mode & S_IWOTH) == 0) {
        log.warning("other users cannot connect to the service: the socket " + socket_path +
                    " is not writable by them (SocketMode=0666)");
    }
}

}  // namespace

bool Server::listen(int passed_socket) {
    const std::string folder = tools::machine_root() + "/ipc";
    if (passed_socket >= 0) {
        server_ = IpcListenSocket(passed_socket, service::kServiceServerName);
    } else {
        server_ = IpcListen(service::kServiceServerName);
        if (server_ != nullptr) {
            if (const std::string why = open_to_everyone(folder, service::kServiceServerName);
                !why.empty()) {
                log_.warning("the socket could not be opened to other users (" + why +
                             "); only the service's own user and root can connect");
            }
        }
    }
    if (server_ != nullptr) {
        check_reachable(folder + "/" + service::kServiceServerName, log_);
    }
    return server_ != nullptr;
}

}  // namespace tsl::ccservice
