// Where the server listens on POSIX systems: the socket a service manager passed in, or its own,
// which is made connectable by every local user (their rights are checked per request).
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tessaline/ipc.h"
#include "tessaline/service/service_protocol.h"
#include "tools/ccservice/server.h"
#include "tools/common/machine.h"

namespace tsl::ccservice {
namespace {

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
        server_ = IpcListenForAllUsers(service::kServiceServerName);
    }
    if (server_ != nullptr) {
        check_reachable(folder + "/" + service::kServiceServerName, log_);
    }
    return server_ != nullptr;
}

}  // namespace tsl::ccservice
