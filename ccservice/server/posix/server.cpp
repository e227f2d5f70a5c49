// The server on POSIX systems (server.h): where it listens (the socket a service manager passed
// in, or its own, which every local user may connect to), and one thread that waits on every
// connection through epoll, with a few workers that run the requests. The IPC library lends the
// listening and accepted sockets' descriptors (IpcSocketDescriptor); the bytes of requests and
// replies move on them here, never through IpcReceive, and the handles still serve for the
// peer's credentials and for closing.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ccservice/server/log_throttle.h"
#include "ccservice/server/request_budget.h"
#include "ccservice/server/request_runner.h"
#include "ccservice/server/server.h"
#include "tessaline/ipc.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/service/service_protocol.h"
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

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::uint64_t kListenerKey = 0;  // epoll keys: these two, then connection serials
constexpr std::uint64_t kWakeKey = 1;
constexpr std::size_t kAcceptsPerTurn = 64;  // then the clients already there get their turn
constexpr std::size_t kFirstBlock = std::size_t{64} * 1024;
constexpr int kFirstBackOff = 10;  // ms
constexpr int kLongestBackOff = 1000;
constexpr int kLongestWait = 1000;  // ms between looks at the log's counts
constexpr int kFullWait = 100;      // ms before a server at its cap looks for room again

// Accept failures that say the listening socket itself is unusable; every other one (no
// descriptor, buffer or memory left, a client that vanished) passes with time.
bool fatal_accept_error(int error) {
    return error == EBADF || error == EINVAL || error == ENOTSOCK || error == EOPNOTSUPP ||
           error == EFAULT;
}

bool out_of_room(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// The connections the descriptor limit leaves room for: a quarter of the limit, at most 64, is
// kept for the service's own files (log, settings, quarantine) and the IPC library's.
std::size_t descriptor_cap() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return 1u << 20;
    }
    const auto total = static_cast<std::size_t>(limit.rlim_cur);
    return total - std::min<std::size_t>(64, total / 4);
}

}  // namespace

struct Server::State {
    enum class Phase {
        request,  // reading a request (or idle before one: nothing of it came yet)
        budget,   // its size word came; waiting for room in the request budget
        body,     // reading its record
        running,  // handed to a worker
        reply,    // sending the reply
    };

    struct Connection {
        void* handle = nullptr;
        int fd = -1;
        std::uint64_t serial = 0;  // accept order, and the connection's epoll key
        std::uint32_t uid = 0;
        Phase phase = Phase::request;
        bool answered = false;      // a request was answered: it may idle without a deadline
        std::uint32_t watched = 0;  // the epoll events asked for; 0: not in the set
        SteadyClock::time_point deadline{};
        bool timed = false;
        BYTE head[8]{};  // the command word and the size word
        std::size_t head_got = 0;
        DWORD code = 0;
        DWORD size = 0;
        BYTE* body = nullptr;  // malloc'd, grows as bytes come
        std::size_t capacity = 0;
        std::size_t got = 0;
        std::size_t reserved = 0;  // bytes of the budget held
        PolicyPtr reply;
        BYTE reply_size[4]{};
        std::size_t sent = 0;
        bool quit_after_reply = false;
        std::optional<Caller> caller;  // told by the worker that runs its first request

        bool idle() const { return phase == Phase::request && head_got == 0; }
    };

    using Done = RequestRunner::Done;

    // The wake event is made here, before any thread may call stop().
    explicit State(Server& server)
        : owner(server),
          throttle(server.log_),
          wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          budget(server.limits_.request_budget),
          runner(server.core_, [this] {
              const std::uint64_t one = 1;
              [[maybe_unused]] const ssize_t ignored = ::write(wake, &one, sizeof(one));
          }) {}
    ~State();

    bool start();
    bool loop();
    void finish();

    // The loop thread's own.
    void accept_clients();
    bool make_room();
    void add_connection(void* handle);
    void readable(Connection& c);
    void writable(Connection& c);
    void read_head(Connection& c);
    void read_body(Connection& c);
    void start_body(Connection& c);
    void grant_budget();
    void run_request(Connection& c);
    void take_done();
    void answer(Connection& c, Done& done);
    void reply_done(Connection& c);
    void expire(SteadyClock::time_point now);
    void close(Connection& c, const char* why);
    void watch(Connection& c, std::uint32_t events);
    void set_deadline(Connection& c, SteadyClock::time_point at);
    void clear_deadline(Connection& c);
    void release_request(Connection& c);
    int wait_ms(SteadyClock::time_point now) const;
    void pause_listener(int ms);

    Server& owner;
    LogThrottle throttle;
    int wake = -1;
    int epoll = -1;
    int listener = -1;
    bool listening = false;  // the listener is in the epoll set
    SteadyClock::time_point listen_again{};
    int back_off = 0;
    bool fatal = false;
    std::size_t cap = 0;
    std::uint64_t next_serial = 2;
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections;
    std::set<std::pair<SteadyClock::time_point, std::uint64_t>> deadlines;
    RequestBudget budget;

    RequestRunner runner;
};

Server::Server(ServiceCore& core, ServiceLog& log, ServerLimits limits)
    : core_(core), log_(log), limits_(limits), state_(std::make_unique<State>(*this)) {}

Server::~Server() {
    stop();
    if (server_ != nullptr) {
        IpcStop(server_);  // listen() without run()
    }
}

Server::State::~State() {
    for (auto& [serial, c] : connections) {
        std::free(c->body);
        IpcClose(c->handle);
    }
    if (epoll >= 0) {
        ::close(epoll);
    }
    if (wake >= 0) {
        ::close(wake);
    }
}

void Server::stop() {
    if (stopping_.exchange(true)) {
        return;
    }
    if (state_->wake >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(state_->wake, &one, sizeof(one));
    }
}

bool Server::run() {
    State& s = *state_;
    bool clean = s.start() && s.loop();
    s.finish();
    clean = clean && !s.fatal;
    log_.info(clean ? "stopped" : "stopped on a fatal error");
    return clean;
}

bool Server::State::start() {
    epoll = ::epoll_create1(EPOLL_CLOEXEC);
    listener = IpcSocketDescriptor(owner.server_);
    epoll_event listen_event{};
    listen_event.events = EPOLLIN;
    listen_event.data.u64 = kListenerKey;
    epoll_event wake_event{};
    wake_event.events = EPOLLIN;
    wake_event.data.u64 = kWakeKey;
    if (epoll < 0 || wake < 0 || listener < 0 ||
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &listen_event) != 0 ||
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &wake_event) != 0) {
        owner.log_.error(std::string("the server cannot wait for clients: ") +
                         std::strerror(errno));
        fatal = true;
        return false;
    }
    listening = true;
    const std::size_t limit = descriptor_cap();
    cap =
        owner.limits_.max_connections == 0 ? limit : std::min(owner.limits_.max_connections, limit);
    if (!runner.start(owner.limits_.workers, owner.limits_.disk_workers)) {
        owner.log_.error("no thread could be started to run requests");
        fatal = true;
        return false;
    }
    owner.log_.info("listening as " + std::string(service::kServiceServerName) + " (up to " +
                    std::to_string(cap) + " connections)");
    return true;
}

bool Server::State::loop() {
    constexpr int kEvents = 256;
    epoll_event events[kEvents];
    while (!owner.stopping_) {
        const SteadyClock::time_point now = SteadyClock::now();
        throttle.flush(now);
        expire(now);
        if (!listening && !owner.stopping_ && now >= listen_again) {
            epoll_event e{};
            e.events = EPOLLIN;
            e.data.u64 = kListenerKey;
            listening = ::epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &e) == 0;
        }
        const int n = ::epoll_wait(epoll, events, kEvents, wait_ms(now));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            owner.log_.error(std::string("the server cannot wait for clients any more: ") +
                             std::strerror(errno));
            fatal = true;
            return false;
        }
        bool accept_now = false;
        for (int i = 0; i < n; ++i) {
            const std::uint64_t key = events[i].data.u64;
            if (key == kListenerKey) {
                accept_now = true;
                continue;
            }
            if (key == kWakeKey) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t ignored = ::read(wake, &count, sizeof(count));
                take_done();
                continue;
            }
            const auto found = connections.find(key);
            if (found == connections.end()) {
                continue;  // closed earlier in this turn
            }
            Connection& c = *found->second;
            if (c.phase == Phase::reply) {
                writable(c);  // also when the client hung up: the send tells
            } else {
                readable(c);
            }
        }
        if (accept_now && !owner.stopping_) {
            accept_clients();
        }
        if (fatal) {
            return false;
        }
    }
    return true;
}

// Stops listening and closes every connection once the requests being run have finished; the
// requests only queued are dropped unrun.
void Server::State::finish() {
    if (owner.server_ != nullptr) {
        if (listening) {
            ::epoll_ctl(epoll, EPOLL_CTL_DEL, listener, nullptr);
            listening = false;
        }
        IpcStop(owner.server_);
        owner.server_ = nullptr;
    }
    runner.stop();
    for (auto& [serial, c] : connections) {
        std::free(c->body);
        c->body = nullptr;
        IpcClose(c->handle);
    }
    connections.clear();
    throttle.flush(SteadyClock::time_point::max());
}

int Server::State::wait_ms(SteadyClock::time_point now) const {
    SteadyClock::time_point until = now + std::chrono::milliseconds(kLongestWait);
    if (!deadlines.empty()) {
        until = std::min(until, deadlines.begin()->first);
    }
    if (!listening) {
        until = std::min(until, listen_again);
    }
    if (until <= now) {
        return 0;
    }
    // Rounded up: a wake a little early would only find nothing due and wait again.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
}

void Server::State::pause_listener(int ms) {
    if (listening) {
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, listener, nullptr);
        listening = false;
    }
    listen_again = SteadyClock::now() + std::chrono::milliseconds(ms);
}

void Server::State::accept_clients() {
    for (std::size_t i = 0; i < kAcceptsPerTurn && listening; ++i) {
        // Room is made only for a client known to wait: the first of a turn, which made the
        // listener readable. The next turn tells whether more wait.
        if (connections.size() >= cap && (i > 0 || !make_room())) {
            if (i == 0) {
                // Looked at again once a connection closes, or soon: one may be idle by then.
                pause_listener(kFullWait);
            }
            return;
        }
        errno = 0;
        void* handle = IpcAccept(owner.server_, 0);
        const int error = errno;
        if (handle == IpcRefusedHandle()) {
            back_off = 0;
            return;  // nobody waits
        }
        if (handle == nullptr) {
            if (fatal_accept_error(error)) {
                owner.log_.error(std::string("the server cannot accept clients any more: ") +
                                 std::strerror(error));
                fatal = true;
                return;
            }
            if (out_of_room(error) && make_room()) {
                continue;
            }
            throttle.warning(std::string("accepting a client failed (") +
                             (error != 0 ? std::strerror(error) : "no resources") +
                             "); trying again");
            back_off = back_off == 0 ? kFirstBackOff : std::min(back_off * 2, kLongestBackOff);
            pause_listener(back_off);
            return;
        }
        back_off = 0;
        add_connection(handle);
    }
}

// Closes the newest idle connection of the user that holds the most connections and has an idle
// one, one already answered before one that never was. A connection whose request has come but
// is not read yet is not idle. False when no
// connection is idle.
bool Server::State::make_room() {
    std::unordered_map<std::uint32_t, std::size_t> held;
    std::vector<Connection*> idle;
    try {
        for (const auto& [serial, c] : connections) {
            ++held[c->uid];
            if (c->idle()) {
                idle.push_back(c.get());
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::sort(idle.begin(), idle.end(), [&held](const Connection* a, const Connection* b) {
        const std::size_t held_a = held[a->uid];
        const std::size_t held_b = held[b->uid];
        if (held_a != held_b) {
            return held_a > held_b;
        }
        if (a->uid != b->uid) {
            return a->uid < b->uid;
        }
        // One that was answered had its turn; one never answered has its first request on
        // the way (a client connects to ask).
        if (a->answered != b->answered) {
            return a->answered;
        }
        return a->serial > b->serial;
    });
    for (Connection* c : idle) {
        int waiting = 0;
        if (::ioctl(c->fd, FIONREAD, &waiting) == 0 && waiting > 0) {
            continue;
        }
        close(*c, "an idle connection was closed to make room for another client");
        return true;
    }
    return false;
}

void Server::State::add_connection(void* handle) {
    std::uint32_t pid = 0;
    std::uint32_t uid = 0;
    const int fd = IpcSocketDescriptor(handle);
    if (fd < 0 || IpcPeerCredentials(handle, &pid, &uid) != 1) {
        IpcClose(handle);
        throttle.warning("a client whose user cannot be told (it may have gone) was refused");
        return;
    }
    std::unique_ptr<Connection> made;
    try {
        made = std::make_unique<Connection>();
        made->handle = handle;
        made->fd = fd;
        made->serial = next_serial++;
        made->uid = uid;
        Connection& c = *made;
        connections.emplace(c.serial, std::move(made));
        set_deadline(c, SteadyClock::now() + std::chrono::milliseconds(owner.limits_.idle_limit));
        watch(c, EPOLLIN | EPOLLRDHUP);
        if (c.watched == 0) {
            close(c, "a client was closed: it could not be waited on");
        }
    } catch (const std::bad_alloc&) {
        if (made != nullptr) {
            made.reset();
        }
        IpcClose(handle);
        throttle.warning("a client was closed: out of memory");
    }
}

void Server::State::watch(Connection& c, std::uint32_t events) {
    if (events == c.watched) {
        return;
    }
    epoll_event e{};
    e.events = events;
    e.data.u64 = c.serial;
    int result = 0;
    if (events == 0) {
        result = ::epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
    } else {
        result = ::epoll_ctl(epoll, c.watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.fd, &e);
    }
    if (result == 0 || events == 0) {
        c.watched = events;
    }
}

void Server::State::set_deadline(Connection& c, SteadyClock::time_point at) {
    clear_deadline(c);
    deadlines.emplace(at, c.serial);
    c.deadline = at;
    c.timed = true;
}

void Server::State::clear_deadline(Connection& c) {
    if (c.timed) {
        deadlines.erase({c.deadline, c.serial});
        c.timed = false;
    }
}

void Server::State::expire(SteadyClock::time_point now) {
    while (!deadlines.empty() && deadlines.begin()->first <= now) {
        const std::uint64_t serial = deadlines.begin()->second;
        Connection& c = *connections.at(serial);
        const std::string limit = std::to_string(owner.limits_.idle_limit);
        if (c.phase == Phase::reply) {
            close(c, "a client that did not take its reply in time was closed");
        } else if (c.idle() && !c.answered) {
            throttle.warning("a client that sent no request in " + limit + " ms was closed");
            close(c, nullptr);
        } else {
            throttle.warning("a client that did not send its request whole in " + limit +
                             " ms was closed");
            close(c, nullptr);
        }
    }
}

// The request's memory goes back to the budget, which may let a waiting request go on.
void Server::State::release_request(Connection& c) {
    std::free(c.body);
    c.body = nullptr;
    c.capacity = 0;
    c.got = 0;
    if (c.reserved != 0) {
        budget.release(c.reserved);
        c.reserved = 0;
        grant_budget();
    }
}

void Server::State::close(Connection& c, const char* why) {
    if (why != nullptr) {
        throttle.warning(why);
    }
    if (c.phase == Phase::running) {
        return;  // its worker still uses the handle; closed when its result comes
    }
    const bool quit = c.quit_after_reply;
    watch(c, 0);
    clear_deadline(c);
    if (c.phase == Phase::budget) {
        budget.forget(c.serial);
    }
    std::free(c.body);
    c.body = nullptr;
    const std::size_t reserved = c.reserved;
    IpcClose(c.handle);
    connections.erase(c.serial);  // `c` is gone from here on
    if (!listening) {
        listen_again = SteadyClock::now();  // a descriptor and a place are free
    }
    if (reserved != 0) {
        budget.release(reserved);
        grant_budget();
    }
    if (quit) {
        owner.stop();
    }
}

void Server::State::readable(Connection& c) {
    if (c.phase == Phase::request) {
        read_head(c);
    } else if (c.phase == Phase::body) {
        read_body(c);
    }
}

// One receive per turn: a connection that keeps sending waits its turn like the others.
void Server::State::read_head(Connection& c) {
    const ssize_t n = ::recv(c.fd, c.head + c.head_got, sizeof(c.head) - c.head_got, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
    }
    if (n <= 0) {
        close(c, c.head_got == 0 ? nullptr : "a client went away in the middle of a request");
        return;
    }
    if (c.head_got == 0 && c.answered) {
        set_deadline(c, SteadyClock::now() + std::chrono::milliseconds(owner.limits_.idle_limit));
    }
    c.head_got += static_cast<std::size_t>(n);
    if (c.head_got < sizeof(c.head)) {
        return;
    }
    c.code = load_le32(c.head);
    c.size = load_le32(c.head + 4);
    if (c.size < POLICY_MIN_SIZE || c.size > kMaxRequestSize) {
        close(c, "a request announcing fewer than 28 bytes or more than 16 MiB was refused");
        return;
    }
    if (!budget.may_fit(c.size)) {
        close(c, "a request larger than the request budget allows was refused");
        return;
    }
    bool now = false;
    try {
        now = budget.reserve_or_wait(c.serial, c.size);
    } catch (const std::bad_alloc&) {
        close(c, "a client was closed: out of memory");
        return;
    }
    if (now) {
        start_body(c);
        return;
    }
    c.phase = Phase::budget;  // its deadline still runs
    watch(c, 0);
}

// The request's size is reserved from the budget: its body may be read.
void Server::State::start_body(Connection& c) {
    c.reserved = c.size;
    c.capacity = std::min<std::size_t>(c.size, kFirstBlock);
    c.body = static_cast<BYTE*>(std::malloc(c.capacity));
    c.got = 0;
    c.phase = Phase::body;
    if (c.body == nullptr) {
        close(c, "out of memory for a request");
        return;
    }
    watch(c, EPOLLIN | EPOLLRDHUP);
}

void Server::State::grant_budget() {
    for (const std::uint64_t serial : budget.grant()) {
        start_body(*connections.at(serial));
    }
}

void Server::State::read_body(Connection& c) {
    if (c.got == c.capacity) {
        const std::size_t grown = std::min<std::size_t>(c.size, c.capacity * 2);
        auto* bigger = static_cast<BYTE*>(std::realloc(c.body, grown));
        if (bigger == nullptr) {
            close(c, "out of memory for a request");
            return;
        }
        c.body = bigger;
        c.capacity = grown;
    }
    const ssize_t n = ::recv(c.fd, c.body + c.got, c.capacity - c.got, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
    }
    if (n <= 0) {
        close(c, "a client went away in the middle of a request");
        return;
    }
    c.got += static_cast<std::size_t>(n);
    if (c.got < c.size) {
        return;
    }
    const auto* record = reinterpret_cast<const POLICY*>(c.body);
    if (PolicyGetSize(record) != c.size) {
        close(c,
              "a malformed request was refused: a record whose size field is not the size "
              "announced");
        return;
    }
    if (!tsl::policy::well_formed(record, c.size)) {
        close(c,
              "a malformed request was refused: a record whose entries do not end in a "
              "terminator inside it");
        return;
    }
    std::string problem;
    if (!check_request(c.code, c.body, c.size, problem)) {
        close(c, ("a malformed request was refused: " + problem).c_str());
        return;
    }
    run_request(c);
}

void Server::State::run_request(Connection& c) {
    watch(c, 0);
    clear_deadline(c);
    try {
        runner.submit({c.serial, c.handle, &c.caller, c.code, reinterpret_cast<POLICY*>(c.body)});
        c.phase = Phase::running;
    } catch (const std::bad_alloc&) {
        close(c, "a client was closed: out of memory");
    }
}

void Server::State::take_done() {
    for (Done& result : runner.take()) {
        const auto found = connections.find(result.serial);
        if (found != connections.end()) {
            answer(*found->second, result);
        }
    }
}

void Server::State::answer(Connection& c, Done& result) {
    c.phase = Phase::reply;
    release_request(c);
    if (result.unknown_caller) {
        close(c, "a client whose user cannot be told (it may have gone) was refused");
        return;
    }
    Outcome& outcome = result.outcome;
    c.quit_after_reply = outcome.quit;
    if (outcome.close) {
        close(c, "a malformed request was refused: its entries do not check out");
        return;
    }
    if (outcome.reply == nullptr) {
        reply_done(c);
        return;
    }
    c.reply = std::move(outcome.reply);
    store_le32(c.reply_size, PolicyGetSize(c.reply.get()));
    c.sent = 0;
    set_deadline(c, SteadyClock::now() + std::chrono::milliseconds(owner.limits_.idle_limit));
    writable(c);  // most replies go at once
}

void Server::State::writable(Connection& c) {
    const std::size_t record_size = PolicyGetSize(c.reply.get());
    const std::size_t total = sizeof(c.reply_size) + record_size;
    while (c.sent < total) {
        iovec pieces[2];
        int count = 0;
        if (c.sent < sizeof(c.reply_size)) {
            pieces[count++] = {c.reply_size + c.sent, sizeof(c.reply_size) - c.sent};
        }
        const std::size_t from = c.sent < sizeof(c.reply_size) ? 0 : c.sent - sizeof(c.reply_size);
        pieces[count++] = {reinterpret_cast<BYTE*>(c.reply.get()) + from, record_size - from};
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = static_cast<std::size_t>(count);
        const ssize_t n = ::sendmsg(c.fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            watch(c, EPOLLOUT);
            return;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            close(c, "a client went away before its reply");
            return;
        }
        c.sent += static_cast<std::size_t>(n);
    }
    c.reply.reset();
    reply_done(c);
}

// The request is over: the connection waits for its next one, without a deadline.
void Server::State::reply_done(Connection& c) {
    if (c.quit_after_reply) {
        owner.stop();
    }
    clear_deadline(c);
    c.phase = Phase::request;
    c.answered = true;
    c.head_got = 0;
    watch(c, EPOLLIN | EPOLLRDHUP);
    if (c.watched == 0) {
        close(c, "a client was closed: it could not be waited on");
    }
}

}  // namespace tsl::ccservice
