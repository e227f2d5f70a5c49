// The server on Windows (server.h): a pipe of its own, which every local user may open (their
// rights are checked per request), one thread that waits on every connection through a
// completion port, an accepting thread and a few workers that run the requests. The IPC library
// lends each accepted connection's pipe (IpcPipeHandle), opened for overlapped I/O; the bytes of
// requests and replies move on it here, never through IpcReceive or IpcSend, and the handles
// still serve for the peer's credentials and for closing.
#include <windows.h>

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

namespace tsl::ccservice {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Completion keys: a transfer on a connection's pipe, news for the loop (a result, a stop), a
// client the accepting thread took.
constexpr ULONG_PTR kIoKey = 1;
constexpr ULONG_PTR kWakeKey = 2;
constexpr ULONG_PTR kAcceptKey = 3;
// A pipe instance costs no descriptor; the cap keeps the kernel's share and ours bounded.
constexpr std::size_t kDefaultCap = 4096;
constexpr std::size_t kFirstBlock = std::size_t{64} * 1024;
constexpr DWORD kFirstBackOff = 10;  // ms
constexpr DWORD kLongestBackOff = 1000;
constexpr int kLongestWait = 1000;  // ms between looks at the log's counts
constexpr int kFullWait = 100;      // ms before a server at its cap looks for room again
constexpr int kDrainWait = 5000;    // ms that the stop waits for cancelled transfers

// Accept failures that say the listening pipe itself is unusable; every other one (no handle,
// buffer or memory left, a client that vanished) passes with time.
bool fatal_accept_error(int error) {
    return error == EBADF || error == EINVAL || error == EFAULT;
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

    struct Connection;
    // The one transfer a connection has at a time; its completion finds the connection.
    struct Transfer : OVERLAPPED {
        Connection* owner = nullptr;
    };

    struct Connection {
        void* handle = nullptr;
        HANDLE pipe = nullptr;
        std::uint64_t serial = 0;  // accept order
        std::uint32_t uid = 0;
        Phase phase = Phase::request;
        bool answered = false;  // a request was answered: it may idle without a deadline
        Transfer transfer{};
        bool in_flight = false;  // the transfer is started and its completion not taken yet
        bool gone = false;       // closed; kept until its transfer's completion comes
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

        Connection() = default;
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;
        ~Connection() { std::free(body); }

        bool idle() const { return phase == Phase::request && head_got == 0; }
    };

    using Done = RequestRunner::Done;

    struct Arrival {
        void* handle = nullptr;
        std::uint32_t uid = 0;
    };

    // The port is made here, before any thread may call stop().
    explicit State(Server& server)
        : owner(server),
          throttle(server.log_),
          port(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)),
          budget(server.limits_.request_budget),
          runner(server.core_, [this] { wake(); }) {}
    ~State();

    bool start();
    bool loop();
    void finish();
    void wake() const;

    // The loop thread's own.
    void take_arrivals();
    void admit();
    bool make_room();
    void add_connection(const Arrival& arrival);
    void transferred(Transfer& t, DWORD moved, bool ok);
    void read_more(Connection& c);
    void head_came(Connection& c, std::size_t n);
    void body_came(Connection& c, std::size_t n);
    void start_body(Connection& c);
    void grant_budget();
    void run_request(Connection& c);
    void take_done();
    void answer(Connection& c, Done& done);
    void send_more(Connection& c);
    void reply_done(Connection& c);
    void expire(SteadyClock::time_point now);
    void close(Connection& c, const char* why);
    bool start_transfer(Connection& c, bool write, BYTE* data, std::size_t size);
    void set_deadline(Connection& c, SteadyClock::time_point at);
    void clear_deadline(Connection& c);
    void release_request(Connection& c);
    DWORD wait_ms(SteadyClock::time_point now) const;
    void drain();

    // The accepting thread's and the workers'.
    void accept_clients();

    Server& owner;
    LogThrottle throttle;
    HANDLE port = nullptr;
    bool fatal = false;
    std::size_t cap = 0;
    std::uint64_t next_serial = 1;
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections;
    std::unordered_map<Connection*, std::unique_ptr<Connection>> draining;
    std::set<std::pair<SteadyClock::time_point, std::uint64_t>> deadlines;
    RequestBudget budget;
    std::optional<Arrival> arrival;  // taken, waiting for room
    SteadyClock::time_point room_again{};

    // The accepting thread takes one client at a time, and the next only once the loop let it
    // in: at the cap the others wait for a free instance of the pipe.
    std::mutex accept_mutex;
    std::condition_variable accept_changed;
    bool may_accept = true;
    bool accept_fatal = false;
    std::deque<Arrival> arrivals;
    std::thread acceptor;

    RequestRunner runner;
};

Server::Server(ServiceCore& core, ServiceLog& log, ServerLimits limits)
    : core_(core), log_(log), limits_(limits), state_(std::make_unique<State>(*this)) {}

Server::~Server() {
    stop();
}

Server::State::~State() {
    if (port != nullptr) {
        ::CloseHandle(port);
    }
}

// No service manager passes a pipe in on Windows: the server always makes its own.
bool Server::listen(int passed_socket) {
    server_ = passed_socket >= 0 ? nullptr : IpcListenForAllUsers(service::kServiceServerName);
    return server_ != nullptr;
}

void Server::stop() {
    if (stopping_.exchange(true)) {
        return;
    }
    if (server_ != nullptr) {
        IpcStop(server_);  // ends the accepting thread's wait
    }
    {
        const std::lock_guard<std::mutex> lock(state_->accept_mutex);
        state_->accept_changed.notify_all();
    }
    state_->wake();
}

void Server::State::wake() const {
    if (port != nullptr) {
        ::PostQueuedCompletionStatus(port, 0, kWakeKey, nullptr);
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
    if (port == nullptr || owner.server_ == nullptr) {
        owner.log_.error("the server cannot wait for clients: no completion port");
        fatal = true;
        return false;
    }
    cap = owner.limits_.max_connections == 0 ? kDefaultCap : owner.limits_.max_connections;
    const bool workers = runner.start(owner.limits_.workers, owner.limits_.disk_workers);
    try {
        acceptor = std::thread([this] { accept_clients(); });
    } catch (const std::exception&) {
        // finish() stops the workers there are
    }
    if (!workers || !acceptor.joinable()) {
        owner.log_.error("no thread could be started to serve clients");
        fatal = true;
        return false;
    }
    owner.log_.info("listening as " + std::string(service::kServiceServerName) + " (up to " +
                    std::to_string(cap) + " connections)");
    return true;
}

bool Server::State::loop() {
    constexpr ULONG kEntries = 64;
    OVERLAPPED_ENTRY entries[kEntries];
    while (!owner.stopping_) {
        const SteadyClock::time_point now = SteadyClock::now();
        throttle.flush(now);
        expire(now);
        if (arrival && now >= room_again) {
            admit();
        }
        ULONG n = 0;
        if (::GetQueuedCompletionStatusEx(port, entries, kEntries, &n, wait_ms(now), FALSE) == 0) {
            const DWORD error = ::GetLastError();
            if (error == WAIT_TIMEOUT) {
                continue;
            }
            owner.log_.error("the server cannot wait for clients any more (error " +
                             std::to_string(error) + ")");
            fatal = true;
            return false;
        }
        for (ULONG i = 0; i < n; ++i) {
            const OVERLAPPED_ENTRY& e = entries[i];
            if (e.lpCompletionKey == kIoKey && e.lpOverlapped != nullptr) {
                // NTSTATUS 0 is success; anything else (a cancel, a broken pipe) ends it.
                transferred(*static_cast<Transfer*>(e.lpOverlapped), e.dwNumberOfBytesTransferred,
                            e.lpOverlapped->Internal == 0);
            } else if (e.lpCompletionKey == kAcceptKey) {
                take_arrivals();
            } else {
                take_done();
            }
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
    owner.stop();
    if (acceptor.joinable()) {
        acceptor.join();
    }
    runner.stop();
    if (arrival) {
        IpcClose(arrival->handle);
        arrival.reset();
    }
    for (const Arrival& a : arrivals) {
        IpcClose(a.handle);
    }
    arrivals.clear();
    std::vector<Connection*> open;
    for (auto& [serial, c] : connections) {
        open.push_back(c.get());
    }
    for (Connection* c : open) {
        c->phase = Phase::request;  // its worker, if it had one, is done with it
        c->quit_after_reply = false;
        close(*c, nullptr);
    }
    drain();
    throttle.flush(SteadyClock::time_point::max());
}

// The closed connections' transfers were cancelled; their buffers may go once they are over.
void Server::State::drain() {
    const SteadyClock::time_point until =
        SteadyClock::now() + std::chrono::milliseconds(kDrainWait);
    while (!draining.empty() && SteadyClock::now() < until) {
        OVERLAPPED_ENTRY entries[64];
        ULONG n = 0;
        if (::GetQueuedCompletionStatusEx(port, entries, 64, &n, 100, FALSE) == 0) {
            continue;
        }
        for (ULONG i = 0; i < n; ++i) {
            if (entries[i].lpCompletionKey == kIoKey && entries[i].lpOverlapped != nullptr) {
                Connection* c = static_cast<Transfer*>(entries[i].lpOverlapped)->owner;
                draining.erase(c);
            }
        }
    }
    for (auto& [c, kept] : draining) {
        (void)kept.release();  // a transfer that never ended may still write into it
    }
    draining.clear();
}

DWORD Server::State::wait_ms(SteadyClock::time_point now) const {
    SteadyClock::time_point until = now + std::chrono::milliseconds(kLongestWait);
    if (!deadlines.empty()) {
        until = std::min(until, deadlines.begin()->first);
    }
    if (arrival) {
        until = std::min(until, room_again);
    }
    if (until <= now) {
        return 0;
    }
    // Rounded up: a wake a little early would only find nothing due and wait again.
    return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
}

// The accepting thread: one client at a time, with its user told, handed to the loop.
void Server::State::accept_clients() {
    DWORD back_off = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(accept_mutex);
            accept_changed.wait(lock, [this] { return owner.stopping_ || may_accept; });
            if (owner.stopping_) {
                return;
            }
            may_accept = false;
        }
        errno = 0;
        void* handle = IpcAccept(owner.server_, IPC_INFINITE);
        const int error = errno;
        if (handle == IpcRefusedHandle() || handle == nullptr) {
            if (owner.stopping_) {
                return;
            }
            std::unique_lock<std::mutex> lock(accept_mutex);
            if (handle == nullptr && fatal_accept_error(error)) {
                accept_fatal = true;
                lock.unlock();
                ::PostQueuedCompletionStatus(port, 0, kAcceptKey, nullptr);
                return;
            }
            may_accept = true;
            if (handle == nullptr) {
                throttle.warning(std::string("accepting a client failed (") +
                                 (error != 0 ? std::strerror(error) : "no resources") +
                                 "); trying again");
                back_off = back_off == 0 ? kFirstBackOff : std::min(back_off * 2, kLongestBackOff);
                accept_changed.wait_for(lock, std::chrono::milliseconds(back_off),
                                        [this] { return owner.stopping_.load(); });
            }
            continue;
        }
        back_off = 0;
        Arrival a;
        a.handle = handle;
        if (IpcPeerCredentials(handle, nullptr, &a.uid) != 1 || IpcPipeHandle(handle) == nullptr) {
            IpcClose(handle);
            throttle.warning("a client whose user cannot be told (it may have gone) was refused");
            const std::lock_guard<std::mutex> lock(accept_mutex);
            may_accept = true;
            continue;
        }
        try {
            const std::lock_guard<std::mutex> lock(accept_mutex);
            arrivals.push_back(a);
        } catch (const std::bad_alloc&) {
            IpcClose(handle);
            throttle.warning("a client was closed: out of memory");
            const std::lock_guard<std::mutex> lock(accept_mutex);
            may_accept = true;
            continue;
        }
        ::PostQueuedCompletionStatus(port, 0, kAcceptKey, nullptr);
    }
}

void Server::State::take_arrivals() {
    {
        const std::lock_guard<std::mutex> lock(accept_mutex);
        if (accept_fatal) {
            owner.log_.error("the server cannot accept clients any more");
            fatal = true;
            return;
        }
        if (!arrivals.empty() && !arrival) {
            arrival = arrivals.front();
            arrivals.pop_front();
        }
    }
    room_again = SteadyClock::now();
    admit();
}

// The client taken comes in when there is room, or room can be made; then the next may come.
void Server::State::admit() {
    if (!arrival || owner.stopping_) {
        return;
    }
    if (connections.size() >= cap && !make_room()) {
        // Looked at again once a connection closes, or soon: one may be idle by then.
        room_again = SteadyClock::now() + std::chrono::milliseconds(kFullWait);
        return;
    }
    const Arrival a = *arrival;
    arrival.reset();
    add_connection(a);
    const std::lock_guard<std::mutex> lock(accept_mutex);
    may_accept = true;
    accept_changed.notify_all();
}

// Closes the newest idle connection of the user that holds the most connections and has an idle
// one. A connection whose request has begun to come (its read is over but not yet taken) is not
// idle. False when no connection is idle.
bool Server::State::make_room() {
    std::unordered_map<std::uint32_t, std::size_t> held;
    std::vector<Connection*> idle;
    try {
        for (const auto& [serial, c] : connections) {
            ++held[c->uid];
            if (c->idle() && c->in_flight && !HasOverlappedIoCompleted(&c->transfer)) {
                idle.push_back(c.get());
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (idle.empty()) {
        return false;
    }
    const auto chosen = std::min_element(idle.begin(), idle.end(),
                                         [&held](const Connection* a, const Connection* b) {
                                             const std::size_t held_a = held[a->uid];
                                             const std::size_t held_b = held[b->uid];
                                             if (held_a != held_b) {
                                                 return held_a > held_b;
                                             }
                                             if (a->uid != b->uid) {
                                                 return a->uid < b->uid;
                                             }
                                             // One that was answered had its turn; one never
                                             // answered has its first request on the way (a client
                                             // connects to ask).
                                             if (a->answered != b->answered) {
                                                 return a->answered;
                                             }
                                             return a->serial > b->serial;
                                         });
    close(**chosen, "an idle connection was closed to make room for another client");
    return true;
}

void Server::State::add_connection(const Arrival& a) {
    std::unique_ptr<Connection> made;
    try {
        made = std::make_unique<Connection>();
    } catch (const std::bad_alloc&) {
        IpcClose(a.handle);
        throttle.warning("a client was closed: out of memory");
        return;
    }
    made->handle = a.handle;
    made->pipe = static_cast<HANDLE>(IpcPipeHandle(a.handle));
    made->serial = next_serial++;
    made->uid = a.uid;
    made->transfer.owner = made.get();
    if (::CreateIoCompletionPort(made->pipe, port, kIoKey, 0) == nullptr) {
        IpcClose(a.handle);
        throttle.warning("a client was closed: it could not be waited on");
        return;
    }
    Connection& c = *made;
    try {
        connections.emplace(c.serial, std::move(made));
        set_deadline(c, SteadyClock::now() + std::chrono::milliseconds(owner.limits_.idle_limit));
    } catch (const std::bad_alloc&) {
        if (made != nullptr) {
            IpcClose(a.handle);
            throttle.warning("a client was closed: out of memory");
            return;
        }
        close(c, "a client was closed: out of memory");
        return;
    }
    read_more(c);
}

bool Server::State::start_transfer(Connection& c, bool write, BYTE* data, std::size_t size) {
    static_cast<OVERLAPPED&>(c.transfer) = OVERLAPPED{};
    const auto want = static_cast<DWORD>(size);
    const BOOL started = write ? ::WriteFile(c.pipe, data, want, nullptr, &c.transfer)
                               : ::ReadFile(c.pipe, data, want, nullptr, &c.transfer);
    // Done at once or pending, its completion comes through the port either way.
    if (started == 0 && ::GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    c.in_flight = true;
    return true;
}

// One read per completion: a connection that keeps sending waits its turn like the others.
void Server::State::read_more(Connection& c) {
    bool started = false;
    if (c.phase == Phase::request) {
        started = start_transfer(c, false, c.head + c.head_got, sizeof(c.head) - c.head_got);
    } else {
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
        started = start_transfer(c, false, c.body + c.got, c.capacity - c.got);
    }
    if (!started) {
        const bool begun = c.phase != Phase::request || c.head_got != 0;
        close(c, begun ? "a client went away in the middle of a request" : nullptr);
    }
}

void Server::State::transferred(Transfer& t, DWORD moved, bool ok) {
    Connection& c = *t.owner;
    c.in_flight = false;
    if (c.gone) {
        draining.erase(&c);
        return;
    }
    if (c.phase == Phase::reply) {
        if (!ok || moved == 0) {
            close(c, "a client went away before its reply");
            return;
        }
        c.sent += moved;
        send_more(c);
        return;
    }
    if (!ok || moved == 0) {
        const bool begun = c.phase != Phase::request || c.head_got != 0;
        close(c, begun ? "a client went away in the middle of a request" : nullptr);
        return;
    }
    if (c.phase == Phase::request) {
        head_came(c, moved);
    } else {
        body_came(c, moved);
    }
}

void Server::State::head_came(Connection& c, std::size_t n) {
    if (c.head_got == 0 && c.answered) {
        set_deadline(c, SteadyClock::now() + std::chrono::milliseconds(owner.limits_.idle_limit));
    }
    c.head_got += n;
    if (c.head_got < sizeof(c.head)) {
        read_more(c);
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
    c.phase = Phase::budget;  // nothing is read meanwhile; its deadline still runs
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
    read_more(c);
}

void Server::State::grant_budget() {
    for (const std::uint64_t serial : budget.grant()) {
        start_body(*connections.at(serial));
    }
}

void Server::State::body_came(Connection& c, std::size_t n) {
    c.got += n;
    if (c.got < c.size) {
        read_more(c);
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
    send_more(c);
}

// A pipe has no gathered write: the size word goes, then the record.
void Server::State::send_more(Connection& c) {
    const std::size_t record_size = PolicyGetSize(c.reply.get());
    bool started = false;
    if (c.sent < sizeof(c.reply_size)) {
        started = start_transfer(c, true, c.reply_size + c.sent, sizeof(c.reply_size) - c.sent);
    } else if (c.sent < sizeof(c.reply_size) + record_size) {
        const std::size_t from = c.sent - sizeof(c.reply_size);
        started = start_transfer(c, true, reinterpret_cast<BYTE*>(c.reply.get()) + from,
                                 record_size - from);
    } else {
        c.reply.reset();
        reply_done(c);
        return;
    }
    if (!started) {
        close(c, "a client went away before its reply");
    }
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
    read_more(c);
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
    clear_deadline(c);
    if (c.phase == Phase::budget) {
        budget.forget(c.serial);
    }
    const std::size_t reserved = c.reserved;
    IpcClose(c.handle);  // cancels the transfer in flight
    c.handle = nullptr;
    auto found = connections.find(c.serial);
    if (c.in_flight) {
        // Its buffers stay until the cancelled transfer's completion comes.
        c.gone = true;
        try {
            draining.emplace(&c, std::move(found->second));
        } catch (const std::bad_alloc&) {
            (void)found->second.release();  // left to the process's end rather than freed early
        }
    }
    connections.erase(found);         // `c` is not to be used from here on
    room_again = SteadyClock::now();  // a place is free
    if (reserved != 0) {
        budget.release(reserved);
        grant_budget();
    }
    if (quit) {
        owner.stop();
    }
}

}  // namespace tsl::ccservice
