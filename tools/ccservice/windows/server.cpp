// The server on Windows: a pipe of its own, which every local user may open (their rights are
// checked per request), and a thread per client from a fixed pool (server.h).
#include "tools/ccservice/server.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <thread>

#include "tessaline/ipc.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/service/ipc_transport.h"
#include "tessaline/service/service_protocol.h"
#include "tools/ccservice/log_throttle.h"

namespace tsl::ccservice {
namespace {

// NOLINTNEXTLINE(performance-no-int-to-ptr): handles are numbers
void* const kTimedOut = reinterpret_cast<void*>(static_cast<std::uintptr_t>(IPC_TIMEOUT));
constexpr DWORD kAcceptWait = 500;  // ms between looks at finished clients
constexpr DWORD kFirstBackOff = 10;
constexpr DWORD kLongestBackOff = 1000;
constexpr std::size_t kDefaultThreads = 64;

// Accept failures that say the listening pipe itself is unusable; every other one (no handle,
// buffer or memory left, a client that vanished) passes with time.
bool fatal_accept_error(int error) {
    return error == EBADF || error == EINVAL || error == EFAULT;
}

using SteadyClock = std::chrono::steady_clock;

// What is left of `limit` ms since `start`; at least 1 while any is left, else 0.
DWORD left_of(DWORD limit, SteadyClock::time_point start) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
    return spent >= limit ? 0 : limit - static_cast<DWORD>(spent);
}

constexpr DWORD kFirstBlock = 64 * 1024;  // a request's block grows from this as bytes come

std::string late(DWORD limit) {
    return "a client that did not send its request whole in " + std::to_string(limit) +
           " ms was closed";
}

// Receives exactly `size` bytes by `limit` ms after `start`; the IPC library's result.
DWORD receive_by(void* connection, BYTE* into, DWORD size, DWORD limit,
                 SteadyClock::time_point start) {
    const DWORD left = left_of(limit, start);
    return left == 0 ? IPC_TIMEOUT : IpcReceive(connection, into, size, left);
}

// The record of a request whose size word announced `size` (checked already), by the request's
// deadline. The block grows as the bytes come, so a client that announces much and sends
// little costs little. None, with the reason, when it does not come whole or is malformed.
POLICY* receive_record(void* connection, DWORD size, DWORD limit, SteadyClock::time_point start,
                       std::string& problem) {
    DWORD capacity = std::min(size, kFirstBlock);
    auto* block = static_cast<BYTE*>(std::malloc(capacity));
    DWORD received = 0;
    while (block != nullptr && received < size) {
        if (received == capacity) {
            capacity = size - capacity < capacity ? size : capacity * 2;
            auto* grown = static_cast<BYTE*>(std::realloc(block, capacity));
            if (grown == nullptr) {
                std::free(block);
                block = nullptr;
                break;
            }
            block = grown;
        }
        const DWORD want = capacity - received;
        const DWORD got = receive_by(connection, block + received, want, limit, start);
        if (got != want) {
            std::free(block);
            problem =
                got == IPC_TIMEOUT ? late(limit) : "a client went away in the middle of a request";
            return nullptr;
        }
        received = capacity;
    }
    if (block == nullptr) {
        problem = "out of memory for a request";
        return nullptr;
    }
    auto* record = reinterpret_cast<POLICY*>(block);
    if (PolicyGetSize(record) != size) {
        problem =
            "a malformed request was refused: a record whose size field is not the size "
            "announced";
    } else if (!tsl::policy::well_formed(record, size)) {
        problem =
            "a malformed request was refused: a record whose entries do not end in a "
            "terminator inside it";
    } else {
        return record;
    }
    std::free(block);
    return nullptr;
}

}  // namespace

struct Server::State {
    explicit State(Server& server) : owner(server), throttle(server.log_) {}

    void pause(DWORD ms);
    void work(void*& serving);
    void serve(void* connection);
    bool serve_one(void* connection, const Caller& caller, bool first);

    Server& owner;
    LogThrottle throttle;
    std::mutex mutex;
    std::condition_variable changed;  // a connection to serve, a thread free, or stop()
    std::list<void*> waiting;         // accepted, not yet taken by a thread
    std::list<void*> serving;         // each thread's connection (none while it waits)
    std::size_t free = 0;             // threads waiting for a connection
    std::list<std::thread> threads;
};

Server::Server(ServiceCore& core, ServiceLog& log, ServerLimits limits)
    : core_(core), log_(log), limits_(limits), state_(std::make_unique<State>(*this)) {}

Server::~Server() {
    stop();
    for (std::thread& t : state_->threads) {
        t.join();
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
        IpcStop(server_);
    }
    const std::lock_guard<std::mutex> lock(state_->mutex);
    for (void* connection : state_->serving) {
        IpcClose(connection);  // ends a wait for the client's next request
    }
    state_->changed.notify_all();
}

void Server::State::pause(DWORD ms) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, std::chrono::milliseconds(ms),
                     [this] { return owner.stopping_.load(); });
}

bool Server::run() {
    State& s = *state_;
    const std::size_t count =
        limits_.max_connections == 0 ? kDefaultThreads : limits_.max_connections;
    for (std::size_t i = 0; i < count; ++i) {
        try {
            const std::lock_guard<std::mutex> lock(s.mutex);
            void*& serving = s.serving.emplace_back(nullptr);
            s.threads.emplace_back([&s, &serving] { s.work(serving); });
        } catch (const std::exception&) {
            break;  // serve with the threads there are
        }
    }
    if (s.threads.empty()) {
        log_.error("no thread could be started to serve clients");
        stop();
        return false;
    }
    log_.info("listening as " + std::string(service::kServiceServerName));
    bool fatal = false;
    DWORD back_off = 0;
    while (!stopping_) {
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            s.changed.wait(lock, [this, &s] { return stopping_ || s.free > s.waiting.size(); });
        }
        if (stopping_) {
            break;
        }
        s.throttle.flush();
        errno = 0;
        void* connection = IpcAccept(server_, kAcceptWait);
        const int error = errno;
        if (connection == kTimedOut) {
            continue;
        }
        if (connection == nullptr) {
            if (stopping_) {
                break;
            }
            if (fatal_accept_error(error)) {
                log_.error(std::string("the server cannot accept clients any more: ") +
                           std::strerror(error));
                fatal = true;
                break;
            }
            s.throttle.warning(std::string("accepting a client failed (") +
                               (error != 0 ? std::strerror(error) : "no resources") +
                               "); trying again");
            back_off = back_off == 0 ? kFirstBackOff : std::min(back_off * 2, kLongestBackOff);
            s.pause(back_off);
            continue;
        }
        back_off = 0;
        try {
            const std::lock_guard<std::mutex> lock(s.mutex);
            s.waiting.push_back(connection);
            s.changed.notify_all();
        } catch (const std::bad_alloc&) {
            IpcClose(connection);
            s.throttle.warning("a client was closed: out of memory");
        }
    }
    stop();
    {
        const std::lock_guard<std::mutex> lock(s.mutex);
        for (void* connection : s.waiting) {
            IpcClose(connection);
        }
        s.waiting.clear();
    }
    for (std::thread& t : s.threads) {
        t.join();
    }
    s.threads.clear();
    s.throttle.flush(LogThrottle::Clock::time_point::max());
    log_.info(fatal ? "stopped on a fatal error" : "stopped");
    return !fatal;
}

// One thread's life: a connection from the accepted ones, served to its end, then the next.
void Server::State::work(void*& serving_now) {
    for (;;) {
        void* connection = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++free;
            changed.notify_all();
            changed.wait(lock, [this] { return owner.stopping_ || !waiting.empty(); });
            --free;
            if (owner.stopping_) {
                return;
            }
            connection = waiting.front();
            waiting.pop_front();
            serving_now = connection;
        }
        serve(connection);
        const std::lock_guard<std::mutex> lock(mutex);
        IpcClose(connection);
        serving_now = nullptr;
    }
}

// The caller is told once per connection, on its own thread: looking a user's groups up may
// take a while and must not hold up the accepting loop.
void Server::State::serve(void* connection) {
    Caller caller;
    if (!caller_of(connection, caller)) {
        throttle.warning("a client whose user cannot be told (it may have gone) was refused");
        return;
    }
    bool first = true;
    while (!owner.stopping_ && serve_one(connection, caller, first)) {
        first = false;
    }
}

// A first request must come whole within the idle limit of the connect. A later one may be
// waited for without end, and then must come whole within the idle limit of its first byte.
bool Server::State::serve_one(void* connection, const Caller& caller, bool first) {
    const DWORD limit = owner.limits_.idle_limit;
    auto start = SteadyClock::now();
    BYTE head[8];  // the command word and the size word
    const DWORD got = IpcReceive(connection, head, 1, first ? limit : IPC_INFINITE);
    if (got != 1) {
        if (first && got == IPC_TIMEOUT) {
            throttle.warning("a client that sent no request in " + std::to_string(limit) +
                             " ms was closed");
        }
        return false;  // the client went away (or the service is stopping)
    }
    if (!first) {
        start = SteadyClock::now();
    }
    const DWORD rest = receive_by(connection, head + 1, 7, limit, start);
    if (rest != 7) {
        throttle.warning(rest == IPC_TIMEOUT ? late(limit)
                                             : "a client went away in the middle of a request");
        return false;
    }
    const DWORD code = load_le32(head);
    const DWORD size = load_le32(head + 4);
    if (size < POLICY_MIN_SIZE || size > kMaxRequestSize) {
        throttle.warning(
            "a request announcing fewer than 28 bytes or more than 16 MiB was refused");
        return false;
    }
    std::string problem;
    const PolicyPtr record(receive_record(connection, size, limit, start, problem));
    if (record == nullptr) {
        throttle.warning(problem);
        return false;
    }
    if (!check_request(code, reinterpret_cast<const BYTE*>(record.get()),
                       PolicyGetSize(record.get()), problem)) {
        throttle.warning("a malformed request was refused: " + problem);
        return false;
    }
    const Outcome outcome = owner.core_.handle(code, record.get(), caller);
    if (outcome.close) {
        throttle.warning("a malformed request was refused: its entries do not check out");
        return false;
    }
    bool ok = true;
    if (outcome.reply != nullptr) {
        ok = service::send_frame(connection, outcome.reply.get(), limit);
        if (!ok) {
            throttle.warning("a client went away before its reply");
        }
    }
    if (outcome.quit) {
        owner.stop();
        return false;
    }
    return ok;
}

}  // namespace tsl::ccservice
