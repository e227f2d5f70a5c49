// The server side of the IPC library: listening at a name, accepting with a time-out, stopping
// (ipc.h). Accepted connections are the same objects as the client's, so IpcSend, IpcReceive and
// IpcClose serve both ends.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "ipc/handle_table.h"
#include "ipc/posix/deadline.h"
#include "ipc/posix/server_names.h"
#include "ipc/posix/socket_objects.h"
#include "tessaline/ipc.h"

namespace tsl::ipc {
namespace {

// Creates the folder and its missing parents, each 0755 whatever the umask: a service that runs
// with umask 077 must still leave its socket reachable by the users it serves. The bits are set
// through the new folder's descriptor, never by a name that may have been swapped since.
bool make_folders(const std::string& folder) {
    for (std::size_t i = 1; i <= folder.size(); ++i) {
        if (i == folder.size() || folder[i] == '/') {
            const std::string part = folder.substr(0, i);
            if (::mkdir(part.c_str(), 0755) != 0) {
                if (errno != EEXIST) {
                    return false;
                }
                continue;
            }
            const int made = ::open(part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat st {};
            if (made >= 0 && ::fstat(made, &st) == 0 && st.st_uid == ::geteuid()) {
                ::fchmod(made, 0755);
            }
            if (made >= 0) {
                ::close(made);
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

// The socket a manager passed in: a listening Unix stream socket whose address is the file at
// `path`, which passes the trust check.
bool is_listening_socket_at(int fd, const std::string& path) {
    int value = 0;
    socklen_t size = sizeof(value);
    if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &size) != 0 || value != AF_UNIX ||
        ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &size) != 0 || value != SOCK_STREAM ||
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &size) != 0 || value != 1) {
        return false;
    }
    sockaddr_un bound{};
    socklen_t length = sizeof(bound);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
        length <= offsetof(sockaddr_un, sun_path) || bound.sun_path[0] == 0) {
        return false;  // unnamed or abstract: no file a client could find
    }
    const std::string bound_path(
        bound.sun_path, ::strnlen(bound.sun_path, length - offsetof(sockaddr_un, sun_path)));
    struct stat at_bound {};
    struct stat at_name {};
    return check_socket(path) == Trust::trusted && ::lstat(bound_path.c_str(), &at_bound) == 0 &&
           ::lstat(path.c_str(), &at_name) == 0 && at_bound.st_dev == at_name.st_dev &&
           at_bound.st_ino == at_name.st_ino;
}

// The server of a listening socket: its wake event, the object and its handle. On failure all is
// undone: the descriptor is closed and the socket file at `path` (none when empty) removed.
void* add_server(int fd, const std::string& path, dev_t device, ino_t inode) {
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::shared_ptr<Server> server;
    if (wake >= 0) {
        try {
            server = std::make_shared<Server>(fd, wake, path, device, inode);
        } catch (const std::bad_alloc&) {
            // undone below
        }
    }
    if (server == nullptr) {
        if (!path.empty()) {
            ::unlink(path.c_str());
        }
        ::close(fd);
        if (wake >= 0) {
            ::close(wake);
        }
        return nullptr;
    }
    void* handle = add_handle(server);
    if (handle == nullptr) {
        server->shut();  // removes the file; the object closes both descriptors
    }
    return handle;
}

std::shared_ptr<Server> find_server(void* handle) {
    return std::static_pointer_cast<Server>(find_handle(handle, Object::Kind::server));
}

// IpcListen and IpcListenForAllUsers: the socket file's mode is the only difference.
void* listen_at(const char* server_name, mode_t socket_mode) {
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
    if (::chmod(path.c_str(), socket_mode) != 0 || ::lstat(path.c_str(), &st) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        ::unlink(path.c_str());
        ::close(fd);
        return nullptr;
    }
    return add_server(fd, path, st.st_dev, st.st_ino);
}

}  // namespace
}  // namespace tsl::ipc

using namespace tsl::ipc;

extern "C" {

void* IpcListen(const char* server_name) {
    return listen_at(server_name, 0600);
}

void* IpcListenForAllUsers(const char* server_name) {
    return listen_at(server_name, 0666);
}

void* IpcListenSocket(int socket_fd, const char* server_name) {
    if (socket_fd < 0 || !valid_server_name(server_name)) {
        return nullptr;
    }
    const std::string folder = server_folder();
    if (check_folder(folder) != Trust::trusted ||
        !is_listening_socket_at(socket_fd, folder + "/" + server_name)) {
        return nullptr;
    }
    // The server gets a descriptor of its own, so that a failure leaves the caller's as it was.
    const int fd = ::fcntl(socket_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    void* handle = add_server(fd, std::string(), 0, 0);
    if (handle != nullptr) {
        ::close(socket_fd);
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
            return IpcRefusedHandle();
        }
        if (w == Wait::failed || fds[1].revents != 0) {
            return nullptr;
        }
    }
}

int IpcSocketDescriptor(void* handle) {
    if (const std::shared_ptr<Server> server = find_server(handle)) {
        return server->fd();
    }
    const std::shared_ptr<Object> object = find_handle(handle, Object::Kind::connection);
    return object == nullptr ? -1 : std::static_pointer_cast<Connection>(object)->fd();
}

}  // extern "C"
