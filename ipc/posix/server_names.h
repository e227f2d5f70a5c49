// Where a named server lives and whether what is found there may be trusted (rules in ipc.h): the
// root folder, the name check, the socket path, the owner and mode checks, and the socket address,
// which reaches a path too long for a socket address through the folder's descriptor.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <string>

namespace tsl::ipc {

// TESSALINE_ROOT, else $HOME/.tessaline, else /tmp/.tessaline.
std::string root_folder();

// True for a valid server name: one path component of 1 to 64 characters.
bool valid_server_name(const char* name);

// <root>/ipc
std::string server_folder();

enum class Trust { missing, trusted, refused };

// The folder: missing when it does not exist; trusted when it is a folder (not a link) owned by
// uid 0 or the calling user and writable by no one else.
Trust check_folder(const std::string& folder);
// The socket file: a socket owned by uid 0 or the calling user, whatever its permission bits
// (a server for every user makes it writable by all).
Trust check_socket(const std::string& path);
// The peer's user: uid 0 or the calling user.
bool trusted_user(uid_t uid);

// The address of <folder>/<name> for connect or bind. When the path is too long for a socket
// address it goes through /proc/self/fd and an open descriptor of the folder, held by this object.
class SocketAddress {
public:
    SocketAddress(const std::string& folder, const char* name);
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;
    ~SocketAddress();

    bool ok() const { return ok_; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t length() const { return sizeof(address_); }

private:
    sockaddr_un address_{};
    int folder_fd_ = -1;
    bool ok_ = false;
};

}  // namespace tsl::ipc
