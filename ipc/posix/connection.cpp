// The client side of the IPC library: connecting with the trust check, closing, and the exact-size
// transfers (ipc.h). Every transfer is a loop under one deadline, so partial transfers and
// interruptions cost no extra time. Sends never block in the kernel: they poll for room, which lets
// each piece of a gathered send keep its own deadline. Receives wait in the kernel: one system call
// for a reply that is on its way.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "ipc/handle_calls.h"
#include "ipc/handle_table.h"
#include "ipc/posix/deadline.h"
#include "ipc/posix/server_names.h"
#include "ipc/posix/socket_objects.h"
#include "tessaline/ipc.h"

namespace tsl::ipc {
namespace {

void* const kUnreachable = nullptr;

std::shared_ptr<Connection> find_connection(void* handle) {
    return std::static_pointer_cast<Connection>(find_handle(handle, Object::Kind::connection));
}

// A socket descriptor closed on every early return.
class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    ~FdGuard() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

bool set_send_timeout(int fd, int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) == 0;
}

enum class Outcome { connected, unreachable, refused };

// connect() on a blocking socket waits for room in the server's backlog up to its send time-out
// (then fails with EAGAIN); a time-out of 0 makes the socket non-blocking for one attempt instead.
Outcome connect_within(int fd, const SocketAddress& address, std::uint32_t timeout) {
    const Deadline deadline(timeout);
    for (;;) {
        if (timeout != 0 && !deadline.infinite()) {
            const int left = deadline.poll_ms();
            if (left == 0 || !set_send_timeout(fd, left)) {
                return Outcome::refused;
            }
        }
        if (::connect(fd, address.get(), address.length()) == 0 || errno == EISCONN) {
            return Outcome::connected;
        }
        switch (errno) {
            case EINTR:
                continue;
            case ENOENT:
            case ECONNREFUSED:
            case ENOTDIR:
                return Outcome::unreachable;
            default:
                return Outcome::refused;  // EAGAIN: the time-out passed with the backlog full
        }
    }
}

}  // namespace
}  // namespace tsl::ipc

using namespace tsl::ipc;

extern "C" {

void* IpcConnect(const char* server_name, std::uint32_t timeout) {
    if (!valid_server_name(server_name)) {
        return kUnreachable;
    }
    const std::string folder = server_folder();
    const Trust folder_trust = check_folder(folder);
    if (folder_trust != Trust::trusted) {
        return folder_trust == Trust::missing ? kUnreachable : IpcRefusedHandle();
    }
    const Trust socket_trust = check_socket(folder + "/" + server_name);
    if (socket_trust != Trust::trusted) {
        return socket_trust == Trust::missing ? kUnreachable : IpcRefusedHandle();
    }
    const SocketAddress address(folder, server_name);
    if (!address.ok()) {
        return IpcRefusedHandle();
    }
    FdGuard fd(
        ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (timeout == 0 ? SOCK_NONBLOCK : 0), 0));
    if (fd.get() < 0) {
        return IpcRefusedHandle();
    }
    switch (connect_within(fd.get(), address, timeout)) {
        case Outcome::connected:
            break;
        case Outcome::unreachable:
            return kUnreachable;
        case Outcome::refused:
            return IpcRefusedHandle();
    }
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        length != sizeof(peer) || !trusted_user(peer.uid)) {
        return IpcRefusedHandle();
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return IpcRefusedHandle();
    }
    std::shared_ptr<Connection> connection;
    try {
        connection = std::make_shared<Connection>(fd.get());
    } catch (const std::bad_alloc&) {
        return IpcRefusedHandle();
    }
    fd.release();
    void* handle = add_handle(connection);
    return handle != nullptr ? handle : IpcRefusedHandle();
}

std::uint32_t IpcSendPieces(void* connection, const IpcPiece* pieces, std::uint32_t count,
                            std::uint32_t* results) {
    if (!valid_pieces(pieces, count)) {
        return IPC_ERROR;
    }
    const std::shared_ptr<Connection> c = find_connection(connection);
    if (c == nullptr) {
        return IPC_ERROR;
    }
    const auto set = [results](std::uint32_t i, std::uint32_t value) {
        if (results != nullptr) {
            results[i] = value;
        }
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        set(i, 0);
    }

    std::uint32_t current = 0;  // the piece being sent
    std::size_t offset = 0;     // bytes of it already sent
    Deadline deadline(count != 0 ? pieces[0].timeout : 0);
    // Marks every piece that is now whole (empty ones included) and starts the next one's clock.
    const auto settle = [&] {
        while (current < count && offset == pieces[current].size) {
            set(current, pieces[current].size);
            ++current;
            offset = 0;
            if (current < count) {
                deadline = Deadline(pieces[current].timeout);
            }
        }
    };
    settle();
    while (current < count) {
        constexpr std::uint32_t kMaxVectors = 64;
        iovec vectors[kMaxVectors];
        std::uint32_t used = 0;
        for (std::uint32_t i = current; i < count && used < kMaxVectors; ++i) {
            const std::size_t skip = i == current ? offset : 0;
            if (pieces[i].size == skip) {
                continue;
            }
            vectors[used].iov_base =
                const_cast<char*>(static_cast<const char*>(pieces[i].data)) + skip;
            vectors[used].iov_len = pieces[i].size - skip;
            ++used;
        }
        msghdr message{};
        message.msg_iov = vectors;
        message.msg_iovlen = used;
        const ssize_t sent = ::sendmsg(c->fd(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            auto left = static_cast<std::size_t>(sent);
            while (left > 0) {
                const std::size_t take = std::min(left, pieces[current].size - offset);
                offset += take;
                left -= take;
                settle();
            }
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Wait w = wait_for(c->fd(), POLLOUT, deadline);
            if (w == Wait::ready) {
                continue;
            }
            set(current, w == Wait::timed_out ? IPC_TIMEOUT : IPC_ERROR);
            return current;
        }
        set(current, IPC_ERROR);  // EPIPE, ECONNRESET, a socket shut by IpcClose, ...
        return current;
    }
    return current;
}

std::uint32_t IpcReceive(void* connection, void* buffer, std::uint32_t size,
                         std::uint32_t timeout) {
    if ((buffer == nullptr && size != 0) || size > IPC_MAX_TRANSFER) {
        return IPC_ERROR;
    }
    const std::shared_ptr<Connection> c = find_connection(connection);
    if (c == nullptr) {
        return IPC_ERROR;
    }
    Connection::Incoming& in = c->incoming();
    const std::lock_guard<std::mutex> lock(in.mutex);
    auto* p = static_cast<char*>(buffer);
    std::size_t done = in.take(p, size);
    // The kernel waits under the socket's receive time-out: the whole time-out first, which stays
    // set for the next call that asks the same, then what is left of it after an interruption or
    // a partial transfer. What is short of a buffer goes through the buffer; larger remainders go
    // straight to the caller's, all at once (MSG_WAITALL).
    const Deadline deadline(timeout);
    std::uint32_t wait_ms = timeout;
    while (done < size) {
        if (timeout != 0 && !c->arm_receive(wait_ms)) {
            return IPC_ERROR;
        }
        const std::size_t want = size - done;
        const bool direct = want >= sizeof(in.bytes);
        const int flags = timeout == 0 ? MSG_DONTWAIT : (direct ? MSG_WAITALL : 0);
        const ssize_t n = direct ? ::recv(c->fd(), p + done, want, flags)
                                 : ::recv(c->fd(), in.bytes, sizeof(in.bytes), flags);
        const int err = errno;
        if (n == 0) {
            return IPC_ERROR;  // the peer closed (or the handle was closed) before all bytes came
        }
        if (n > 0 && direct) {
            done += static_cast<std::size_t>(n);
        } else if (n > 0) {
            in.begin = 0;
            in.end = static_cast<std::size_t>(n);
            done += in.take(p + done, want);
        } else if (err != EINTR && err != EAGAIN && err != EWOULDBLOCK) {
            return IPC_ERROR;
        } else if (timeout == 0 && err != EINTR) {
            return IPC_TIMEOUT;
        }
        if (done < size && !deadline.infinite()) {
            const int left = deadline.poll_ms();
            if (left == 0) {
                return IPC_TIMEOUT;
            }
            wait_ms = static_cast<std::uint32_t>(left);
        }
    }
    return size;
}

std::uint32_t IpcPeerCredentials(void* connection, std::uint32_t* process_id,
                                 std::uint32_t* user_id) {
    const std::shared_ptr<Connection> c = find_connection(connection);
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (c == nullptr || ::getsockopt(c->fd(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        return 0;
    }
    if (process_id != nullptr) {
        *process_id = static_cast<std::uint32_t>(peer.pid);
    }
    if (user_id != nullptr) {
        *user_id = peer.uid;
    }
    return 1;
}

std::uint32_t IpcPeerGroups(void* connection, std::uint32_t* groups, std::uint32_t capacity) {
    const std::shared_ptr<Connection> c = find_connection(connection);
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (c == nullptr || ::getsockopt(c->fd(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        return IPC_ERROR;
    }
    std::vector<gid_t> supplementary;
    try {
        supplementary.resize(32);
    } catch (const std::bad_alloc&) {
        return IPC_ERROR;
    }
    for (;;) {
        length = static_cast<socklen_t>(supplementary.size() * sizeof(gid_t));
        if (::getsockopt(c->fd(), SOL_SOCKET, SO_PEERGROUPS, supplementary.data(), &length) == 0) {
            break;
        }
        // ERANGE tells the size needed; anything else (ENOPROTOOPT before Linux 4.13) that the
        // kernel cannot tell.
        if (errno != ERANGE || length / sizeof(gid_t) <= supplementary.size()) {
            return IPC_ERROR;
        }
        try {
            supplementary.resize(length / sizeof(gid_t));
        } catch (const std::bad_alloc&) {
            return IPC_ERROR;
        }
    }
    supplementary.resize(length / sizeof(gid_t));  // smaller: no allocation
    std::uint32_t count = 0;
    const auto put = [&](gid_t gid) {
        if (count < capacity && groups != nullptr) {
            groups[count] = gid;
        }
        ++count;
    };
    put(peer.gid);
    for (const gid_t gid : supplementary) {
        put(gid);
    }
    return count;
}

std::uint32_t IpcPeerTrusted(void* connection) {
    std::uint32_t user = 0;
    return IpcPeerCredentials(connection, nullptr, &user) == 1 && trusted_user(user) ? 1 : 0;
}

}  // extern "C"
