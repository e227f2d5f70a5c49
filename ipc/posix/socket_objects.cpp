#include "ipc/posix/socket_objects.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tsl::ipc {

Connection::~Connection() {
    ::close(fd_);
}

// Shutting the socket down wakes every wait on it; the descriptor itself stays valid (and is not
// reused by the process) until the last call holding the connection has left.
void Connection::shut() {
    ::shutdown(fd_, SHUT_RDWR);
}

bool Connection::arm_receive(std::uint32_t ms) {
    if (incoming_.armed_ms == ms) {
        return true;
    }
    timeval tv{};
    if (ms != IPC_INFINITE) {
        tv.tv_sec = static_cast<time_t>(ms / 1000);
        tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    }
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
        return false;
    }
    incoming_.armed_ms = ms;
    return true;
}

std::size_t Connection::Incoming::take(char* out, std::size_t size) {
    const std::size_t n = std::min(size, end - begin);
    std::memcpy(out, bytes + begin, n);
    begin += n;
    return n;
}

Server::~Server() {
    ::close(fd_);
    ::close(wake_fd_);
}

void Server::shut() {
    stopped_.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wake_fd_, &one, sizeof(one));
    // Remove the socket file only when it is still ours: a later server may have replaced it.
    struct stat st {};
    if (!path_.empty() && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ &&
        st.st_ino == inode_) {
        ::unlink(path_.c_str());
    }
}

}  // namespace tsl::ipc
