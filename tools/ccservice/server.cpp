#include "tools/ccservice/server.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include "tessaline/ipc.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/service/ipc_transport.h"
#include "tessaline/service/service_protocol.h"

namespace tsl::ccservice {
namespace {

// NOLINTNEXTLINE(performance-no-int-to-ptr): handles are numbers
void* const kTimedOut = reinterpret_cast<void*>(static_cast<std::uintptr_t>(IPC_TIMEOUT));
constexpr DWORD kAcceptWait = 500;  // ms between looks at finished clients
constexpr DWORD kFirstBackOff = 10;
constexpr DWORD kLongestBackOff = 1000;

// Accept failures that say the listening socket itself is unusable; every other one (no
// descriptor, buffer or memory left, a client that vanished) passes with time.
bool fatal_accept_error(int error) {
    return error == EBADF || error == EINVAL || error == ENOTSOCK || error == EOPNOTSUPP ||
           error == EFAULT;
}

using SteadyClock = std::chrono::steady_clock;

// What is left of `limit` ms since `start`; at least 1 while any is left, else 0.
DWORD left_of(DWORD limit, SteadyClock::time_point start) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
    // With a limit of 5000 and 1200 ms spent this gives 3800. The test comes first because the
    // unsigned subtraction would wrap once the limit is passed.
    return spent >= limit ? 0 : limit - static_cast<DWORD>(spent);
}

const char* frame_problem(service::FrameError why) {
    switch (why) {
        case service::FrameError::size_refused:
            return "a request announcing fewer than 28 bytes or more than 16 MiB was refused";
        case service::FrameError::size_mismatch:
            return "a malformed request was refused: a record whose size field is not the size "
                   "announced";
        case service::FrameError::malformed:
            return "a malformed request was refused: a record whose entries do not end in a "
                   "terminator inside it";
        case service::FrameError::out_of_memory:
            return "out of memory for a request";
        case service::FrameError::receive_failed:
        case service::FrameError::none:
            break;
    }
    return "a client went away in the middle of a request";
}

}  // namespace

Server::Server(ServiceCore& core, ServiceLog& log, ServerLimits limits)
    : core_(core), log_(log), limits_(limits) {}

Server::~Server() {
    stop();
    // A finished run() has joined and cleared the threads, so this loop finds some only when run()
    // was left early.
    for (std::thread& t : threads_) {
        t.join();
    }
}

void Server::stop() {
    // The first caller does the work; later calls return at once. The caller must not hold mutex_,
    // which is taken below.
    if (stopping_.exchange(true)) {
        return;
    }
    if (server_ != nullptr) {
        IpcStop(server_);
    }
    // stopping_ is set before this lock is taken, so a thread that tested it under the lock as
    // false is already waiting when the notification comes, and cannot miss it.
    const std::lock_guard<std::mutex> lock(mutex_);
    for (void* connection : serving_) {
        IpcClose(connection);  // ends a wait for the client's next request
    }
    changed_.notify_all();
}

void Server::pause(DWORD ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

bool Server::run() {
    for (std::size_t i = 0; i < limits_.max_connections; ++i) {
        try {
            const std::lock_guard<std::mutex> lock(mutex_);
            void*& serving = serving_.emplace_back(nullptr);
            threads_.emplace_back([this, &serving] { work(serving); });
        } catch (const std::exception&) {
            break;  // serve with the threads there are
        }
    }
    if (threads_.empty()) {
        log_.error("no thread could be started to serve clients");
        stop();
        return false;
    }
    log_.info("listening as " + std::string(service::kServiceServerName));
    bool fatal = false;
    DWORD back_off = 0;
    while (!stopping_) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || free_ > waiting_.size(); });
        }
        if (stopping_) {
            break;
        }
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
            if (back_off == 0) {
                log_.warning(std::string("accepting a client failed (") +
                             (error != 0 ? std::strerror(error) : "no resources") +
                             "); trying again");
            }
            back_off = back_off == 0 ? kFirstBackOff : std::min(back_off * 2, kLongestBackOff);
            pause(back_off);
            continue;
        }
        back_off = 0;
        try {
            const std::lock_guard<std::mutex> lock(mutex_);
            waiting_.push_back(connection);
            changed_.notify_all();
        } catch (const std::bad_alloc&) {
            IpcClose(connection);
            log_.warning("a client was closed: out of memory");
        }
    }
    stop();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (void* connection : waiting_) {
            IpcClose(connection);
        }
        waiting_.clear();
    }
    for (std::thread& t : threads_) {
        t.join();
    }
    threads_.clear();
    log_.info(fatal ? "stopped on a fatal error" : "stopped");
    return !fatal;
}

// One thread's life: a connection from the accepted ones, served to its end, then the next.
void Server::work(void*& serving) {
    for (;;) {
        void* connection = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ++free_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            --free_;
            if (stopping_) {
                return;
            }
            connection = waiting_.front();
            waiting_.pop_front();
            // Taken from the queue and entered in the slot under one lock: stop() either finds the
            // connection here, or this worker sees stopping_ first and leaves it queued for run()
            // to close.
            serving = connection;
        }
        serve(connection);
        const std::lock_guard<std::mutex> lock(mutex_);
        // Closed and cleared under one lock, so stop() cannot pick up a pointer this worker has
        // already closed.
        IpcClose(connection);
        serving = nullptr;
    }
}

// The caller is told once per connection, on its own thread: looking a user's groups up may
// take a while and must not hold up the accepting loop.
void Server::serve(void* connection) {
    Caller caller;
    if (!caller_of(connection, caller)) {
        log_.warning("a client whose user cannot be told (it may have gone) was refused");
        return;
    }
    bool first = true;
    while (!stopping_ && serve_one(connection, caller, first)) {
        first = false;
    }
}

bool Server::serve_one(void* connection, const Caller& caller, bool first) {
    const auto start = SteadyClock::now();
    BYTE word[4];
    const DWORD got =
        IpcReceive(connection, word, 4, first ? limits_.first_request_limit : IPC_INFINITE);
    if (got != 4) {
        if (first && got == IPC_TIMEOUT) {
            log_.warning("a client that sent no request in " +
                         std::to_string(limits_.first_request_limit) + " ms was closed");
        }
        return false;  // the client went away (or the service is stopping)
    }
    const DWORD code = load_le32(word);
    const DWORD frame_wait =
        first ? left_of(limits_.first_request_limit, start) : service::kFrameTimeout;
    service::FrameError why = service::FrameError::none;
    const PolicyPtr record(frame_wait == 0 ? nullptr
                                           : service::receive_frame(connection, kMaxRequestSize,
                                                                    frame_wait, nullptr, &why));
    if (record == nullptr) {
        log_.warning(frame_problem(why));
        return false;
    }
    std::string problem;
    if (!check_request(code, reinterpret_cast<const BYTE*>(record.get()),
                       PolicyGetSize(record.get()), problem)) {
        log_.warning("a malformed request was refused: " + problem);
        return false;
    }
    const Outcome outcome = core_.handle(code, record.get(), caller);
    if (outcome.close) {
        log_.warning("a malformed request was refused: its entries do not check out");
        return false;
    }
    bool ok = true;
    if (outcome.reply != nullptr) {
        ok = service::send_frame(connection, outcome.reply.get(), service::kFrameTimeout);
        if (!ok) {
            log_.warning("a client went away before its reply");
        }
    }
    if (outcome.quit) {
        stop();
        return false;
    }
    return ok;
}

}  // namespace tsl::ccservice
