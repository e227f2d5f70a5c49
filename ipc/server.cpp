// The server side of the IPC library: listening at a name, accepting with a time-out, stopping
// (ipc.h). Accepted connections are the same objects as the client's, so IpcSend, IpcReceive and
// IpcClose serve both ends.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "ipc/deadline.h"
#include "ipc/handle_table.h"
#include "ipc/ipc.h"
#include "ipc/server_names.h"

namespace tsl::ipc {
namespace {

void* const kTimedOut = IpcRefusedHandle();

// Creates the folder and its missing parents (0755, less the umask).
bool make_folders(const std::string& folder) {
    for (std::size_t i = 1; i <= folder.size(); ++i) {
        if (i == folder.size() || folder[i] == '/') {
            const std::string part = folder.substr(0, i);
            if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    return true;
}

// A socket file is left behind by a server that ended without IpcStop; it may be replaced once
// nothing listens at it. Anything that is not a socket is never removed.
bool clear_stale_socket(const std::string& path, const SocketAddress& address) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT;
    }
    if (!S_ISSOCK(st.st_mode)) {
        return false;
    }
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0) {
        return false;
    }
    const bool refused =
        ::connect(probe, address.get(), address.length()) != 0 && errno == ECONNREFUSED;
    ::close(probe);
    return refused && ::unlink(path.c_str()) == 0;
}

std::shared_ptr<Server> find_server(void* handle) {
    return std::static_pointer_cast<Server>(find_handle(handle, Object::Kind::server));
}

}  // namespace
}  // namespace tsl::ipc

using namespace tsl::ipc;

extern "C" {

void* IpcListen(const char* server_name) {
    if (!valid_server_name(server_name)) {
        return nullptr;
    }
    const std::string folder = server_folder();
    if (!make_folders(folder) || check_folder(folder) != Trust::trusted) {
        return nullptr;
    }
    const std::string path = folder + "/" + server_name;
    const SocketAddress address(folder, server_name);
    if (!address.ok() || !clear_stale_socket(path, address)) {
        return nullptr;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return nullptr;
    }
    // Until listen() the new socket file refuses every connection, so nobody reaches it before
    // its mode is set.
    struct stat st {};
    if (::bind(fd, address.get(), address.length()) != 0) {
        ::close(fd);
        return nullptr;
    }
    if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &st) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        ::unlink(path.c_str());
        ::close(fd);
        return nullptr;
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        ::unlink(path.c_str());
        ::close(fd);
        return nullptr;
    }
    std::shared_ptr<Server> server;
    try {
        server = std::make_shared<Server>(fd, wake, path, st.st_dev, st.st_ino);
    } catch (const std::bad_alloc&) {
        ::unlink(path.c_str());
        ::close(fd);
        ::close(wake);
        return nullptr;
    }
    void* handle = add_handle(server);
    if (handle == nullptr) {
        server->shut();
    }
    return handle;
}

void* IpcAccept(void* server_handle, std::uint32_t timeout) {
    const std::shared_ptr<Server> server = find_server(server_handle);
    if (server == nullptr) {
        return nullptr;
    }
    const Deadline deadline(timeout);
    for (;;) {
        if (server->stopped()) {
            return nullptr;
        }
        const int fd = ::accept4(server->fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            std::shared_ptr<Connection> connection;
            try {
                connection = std::make_shared<Connection>(fd);
            } catch (const std::bad_alloc&) {
                ::close(fd);
                return nullptr;
            }
            return add_handle(connection);
        }
        if (errno == EINTR || errno == ECONNABORTED) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return nullptr;
        }
        pollfd fds[2] = {{server->fd(), POLLIN, 0}, {server->wake_fd(), POLLIN, 0}};
        const Wait w = wait_for(fds, 2, deadline);
        if (w == Wait::timed_out) {
            return kTimedOut;
        }
        if (w == Wait::failed || fds[1].revents != 0) {
            return nullptr;
        }
    }
}

std::uint32_t IpcStop(void* server) {
    if (find_server(server) == nullptr) {
        return IPC_ERROR;
    }
    return remove_handle(server) ? 1 : IPC_ERROR;
}

}  // extern "C"
