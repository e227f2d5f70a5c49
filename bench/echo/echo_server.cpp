// tessaline_echo_server: the floor the load benchmark measures the service against. It listens
// as IPCSERVER_CCSERVICE under TESSALINE_ROOT, over the same kind of Unix socket as the service,
// and answers every whole request (command word, then a record frame) that has a reply with a
// fixed reply of the shape the service gives (a default real-time protection record for a
// settings query, a default task state, a zero value), made once at start. It checks nothing,
// keeps nothing and never waits on a disk: what it costs a client is the transport alone.
//
// Usage: tessaline_echo_server [THREADS] (default: the processors it may run on). Each thread
// has an epoll set of its own; the first also accepts, and hands the connections to the threads
// in turn, so that they spread evenly and each is served by one thread. SIGTERM ends it.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tessaline/core/policy.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/records/settings_rtp.h"
#include "tessaline/records/task_state.h"
#include "tessaline/service/service_protocol.h"

namespace {

namespace command = tsl::service::command;
namespace entry = tsl::service::entry;

using Bytes = std::vector<unsigned char>;

constexpr DWORD kLargestRequest = 16u << 20;

// The frame of a reply record: its size word, then the record.
Bytes frame_of(POLICY* record) {
    const DWORD size = PolicyGetSize(record);
    Bytes out(4 + size);
    tsl::store_le32(out.data(), size);
    std::memcpy(out.data() + 4, record, size);
    PolicyFree(record);
    return out;
}

Bytes reply_with(DWORD code, DWORD id, const void* data, DWORD length) {
    POLICY_BUILDER* b = PolicyCreate(code, 0, 0);
    if (data != nullptr) {
        PolicyAddEntry(b, id, data, length, 0);
    }
    return frame_of(PolicyClose(b));
}

Bytes reply_with_record(DWORD code, DWORD id, CBase& record) {
    POLICY* stored = nullptr;
    record.Store(&stored);
    Bytes out = reply_with(code, id, stored, PolicyGetSize(stored));
    PolicyFree(stored);
    return out;
}

// The reply to each command that has one.
std::map<DWORD, Bytes> make_replies() {
    std::map<DWORD, Bytes> replies;
    Private::CUserSettingsRTP_v1 rtp;
    Private::CCTaskStateInfo_v1 state;
    BYTE zero[4] = {};
    for (const DWORD code : command::kAll) {
        if (!tsl::service::command_has_reply(code)) {
            continue;
        }
        if (code == command::kGetUserSettings) {
            replies[code] = reply_with_record(code, entry::kSettings, rtp);
        } else if (code == command::kGetTaskState) {
            replies[code] = reply_with_record(code, entry::kTaskState, state);
        } else if (code == command::kGetAvsLoadPercent || code == command::kGetTaskReportId) {
            replies[code] = reply_with(code, entry::kValue, zero, sizeof zero);
        } else {
            replies[code] = reply_with(code, 0, nullptr, 0);
        }
    }
    return replies;
}

struct Connection {
    int fd;
    Bytes in;
    Bytes out;
    std::size_t sent = 0;
    bool watching_out = false;
};

class Loop {
public:
    explicit Loop(const std::map<DWORD, Bytes>& replies)
        : replies_(replies), epoll_(::epoll_create1(EPOLL_CLOEXEC)) {
        if (epoll_ < 0) {
            std::perror("echo server: epoll");
            std::exit(1);
        }
    }

    // This loop accepts from `listener` and deals the connections out to `loops` in turn.
    void accept_for(int listener, std::vector<Loop*> loops) {
        listener_ = listener;
        loops_ = std::move(loops);
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.ptr = nullptr;  // the listener
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &e) != 0) {
            std::perror("echo server: epoll");
            std::exit(1);
        }
    }

    // Serves `fd` from now on (from any thread: an epoll set may be changed while it is waited on).
    void take(int fd) {
        auto* c = new Connection{fd, {}, {}};
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.ptr = c;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) != 0) {
            ::close(fd);
            delete c;
        }
    }

    [[noreturn]] void run() {
        epoll_event events[256];
        for (;;) {
            const int n = ::epoll_wait(epoll_, events, 256, -1);
            for (int i = 0; i < n; ++i) {
                auto* c = static_cast<Connection*>(events[i].data.ptr);
                if (c == nullptr) {
                    accept_all();
                } else if (!serve(*c, events[i].events)) {
                    ::close(c->fd);  // leaves the epoll set with its last descriptor
                    delete c;
                }
            }
        }
    }

private:
    void accept_all() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                return;  // EAGAIN: none is left; other errors pass (the client is gone)
            }
            loops_[next_++ % loops_.size()]->take(fd);
        }
    }

    // False when the connection is to be closed: the peer left or broke the framing.
    bool serve(Connection& c, std::uint32_t events) {
        if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0 && !receive(c)) {
            return false;
        }
        return flush(c);
    }

    bool receive(Connection& c) {
        unsigned char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(c.fd, buffer, sizeof buffer);
            if (n == 0) {
                return false;
            }
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            c.in.insert(c.in.end(), buffer, buffer + n);
            if (static_cast<std::size_t>(n) < sizeof buffer) {
                break;
            }
        }
        std::size_t used = 0;
        while (c.in.size() - used >= 8) {
            const DWORD code = tsl::load_le32(c.in.data() + used);
            const DWORD size = tsl::load_le32(c.in.data() + used + 4);
            if (size < POLICY_MIN_SIZE || size > kLargestRequest) {
                return false;
            }
            if (c.in.size() - used < 8 + static_cast<std::size_t>(size)) {
                break;
            }
            used += 8 + static_cast<std::size_t>(size);
            if (const auto reply = replies_.find(code); reply != replies_.end()) {
                c.out.insert(c.out.end(), reply->second.begin(), reply->second.end());
            }
        }
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(used));
        return true;
    }

    bool flush(Connection& c) {
        while (c.sent < c.out.size()) {
            const ssize_t n =
                ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (errno != EAGAIN) {
                    return false;
                }
                return watch_out(c, true);
            }
            c.sent += static_cast<std::size_t>(n);
        }
        c.out.clear();
        c.sent = 0;
        return watch_out(c, false);
    }

    bool watch_out(Connection& c, bool on) {
        if (c.watching_out == on) {
            return true;
        }
        epoll_event e{};
        e.events = EPOLLIN | (on ? EPOLLOUT : 0u);
        e.data.ptr = &c;
        c.watching_out = on;
        return ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &e) == 0;
    }

    const std::map<DWORD, Bytes>& replies_;
    const int epoll_;
    int listener_ = -1;
    std::vector<Loop*> loops_;
    std::size_t next_ = 0;
};

int listen_as_service() {
    const char* root = std::getenv("TESSALINE_ROOT");
    if (root == nullptr || *root == 0) {
        std::fprintf(stderr, "echo server: TESSALINE_ROOT names no root\n");
        return -1;
    }
    const std::string folder = std::string(root) + "/ipc";
    ::mkdir(folder.c_str(), 0755);
    const std::string path = folder + "/" + tsl::service::kServiceServerName;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "echo server: the socket's path is too long: %s\n", path.c_str());
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        std::perror("echo server: listen");
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    int threads = 0;
    if (argc > 1) {
        threads = std::atoi(argv[1]);
    } else {
        cpu_set_t cpus;
        threads = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    }
    threads = threads < 1 ? 1 : threads;
    ::signal(SIGPIPE, SIG_IGN);
    const std::map<DWORD, Bytes> replies = make_replies();
    const int listener = listen_as_service();
    if (listener < 0) {
        return 1;
    }
    // The loops live as long as the process: it ends by a signal.
    std::vector<Loop*> loops;
    loops.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) {
        loops.push_back(new Loop(replies));
    }
    loops[0]->accept_for(listener, loops);
    for (int i = 1; i < threads; ++i) {
        std::thread([loop = loops[static_cast<std::size_t>(i)]] { loop->run(); }).detach();
    }
    loops[0]->run();
}
