// The objects behind the handles on Unix stream sockets: a connection and a listening server.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "ipc/handle_table.h"
#include "tessaline/ipc.h"

namespace tsl::ipc {

// A connected stream socket; the descriptor is closed with the last reference. The socket blocks:
// sends never wait in the kernel (they poll), receives wait there under the receive time-out,
// which is set only when it changes. A receive reads whatever has arrived, up to a small buffer,
// and keeps what it was not asked for yet for the next receive: a frame written in one piece is
// then read with one system call however many receives take it apart.
class Connection final : public Object {
public:
    // Receivers hold the mutex for their whole call; the rest belongs to them meanwhile.
    struct Incoming {
        std::mutex mutex;
        std::uint32_t armed_ms = IPC_INFINITE;  // the socket's receive time-out; none at first
        std::size_t begin = 0;                  // bytes [begin, end) arrived and are not taken
        std::size_t end = 0;
        char bytes[4096];

        // Moves up to `size` kept bytes to `out`; the count moved.
        std::size_t take(char* out, std::size_t size);
    };

    explicit Connection(int fd) : Object(Kind::connection), fd_(fd) {}
    ~Connection() override;
    void shut() override;
    int fd() const { return fd_; }
    Incoming& incoming() { return incoming_; }
    // Sets the socket's receive time-out (IPC_INFINITE: none), under the incoming mutex. False
    // when the socket refused it.
    bool arm_receive(std::uint32_t ms);

private:
    int fd_;
    Incoming incoming_;
};

// A listening socket, the event that wakes its accepts, and the socket file it made (removed when
// the server shuts, if it is still that file). An empty path: the file is not the server's own.
class Server final : public Object {
public:
    Server(int fd, int wake_fd, std::string path, dev_t device, ino_t inode)
        : Object(Kind::server),
          fd_(fd),
          wake_fd_(wake_fd),
          path_(std::move(path)),
          device_(device),
          inode_(inode) {}
    ~Server() override;
    void shut() override;
    int fd() const { return fd_; }
    int wake_fd() const { return wake_fd_; }
    bool stopped() const { return stopped_.load(std::memory_order_acquire); }

private:
    int fd_;
    int wake_fd_;
    std::string path_;
    dev_t device_;
    ino_t inode_;
    std::atomic<bool> stopped_{false};
};

}  // namespace tsl::ipc
