#include "ipc/windows/pipe_objects.h"

#include <climits>

#include "tessaline/ipc.h"

namespace tsl::ipc {
namespace {

// Room the system keeps for each direction of an instance; larger transfers wait for the reader.
constexpr DWORD kPipeBuffer = 64 * 1024;

}  // namespace

Deadline::Deadline(std::uint32_t timeout_ms)
    : infinite_(timeout_ms == IPC_INFINITE),
      end_(Clock::now() + std::chrono::milliseconds(timeout_ms)) {}

DWORD Deadline::left_ms() const {
    if (infinite_) {
        return INFINITE;
    }
    const auto left = end_ - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // INFINITE itself would never pass.
    return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

Wait wait_for(HANDLE event, HANDLE stop, const Deadline& deadline) {
    const HANDLE handles[2] = {event, stop};
    for (;;) {
        const DWORD wait_ms = deadline.left_ms();
        const DWORD w = ::WaitForMultipleObjects(2, handles, FALSE, wait_ms);
        if (w == WAIT_OBJECT_0) {
            return Wait::ready;
        }
        if (w == WAIT_OBJECT_0 + 1) {
            return Wait::stopped;
        }
        if (w != WAIT_TIMEOUT) {
            return Wait::failed;
        }
        // A wait may end a little early; only a deadline that really passed ends it.
        if (wait_ms == 0) {
            return Wait::timed_out;
        }
    }
}

Wait finish_overlapped(HANDLE file, OVERLAPPED& overlapped, HANDLE stop, const Deadline& deadline,
                       DWORD& moved, DWORD& error) {
    // One that is already over (data that was there, room that was free) needs no wait.
    const Wait w = HasOverlappedIoCompleted(&overlapped)
                       ? Wait::ready
                       : wait_for(overlapped.hEvent, stop, deadline);
    if (w != Wait::ready) {
        ::CancelIoEx(file, &overlapped);
    }
    moved = 0;
    error = ERROR_SUCCESS;
    if (::GetOverlappedResult(file, &overlapped, &moved, TRUE) != 0) {
        return Wait::ready;  // done, perhaps just before the cancel came
    }
    error = ::GetLastError();
    if (error == ERROR_OPERATION_ABORTED && w != Wait::ready) {
        return w;
    }
    return Wait::failed;
}

PipeConnection::~PipeConnection() {
    ::CloseHandle(pipe_);
}

// The event stays set, so a call that starts its wait after this returns at once; the pipe
// handle itself stays valid until the last call holding the connection has left.
void PipeConnection::shut() {
    closed_.store(true, std::memory_order_release);
    if (closing_.get() != nullptr) {
        ::SetEvent(closing_.get());
    }
    ::CancelIoEx(pipe_, nullptr);
}

bool PipeConnection::peer_process(DWORD& process_id) const {
    ULONG id = 0;
    const BOOL ok = server_end_ ? ::GetNamedPipeClientProcessId(pipe_, &id)
                                : ::GetNamedPipeServerProcessId(pipe_, &id);
    process_id = id;
    return ok != 0;
}

HANDLE PipeConnection::claim_event(int direction) {
    HANDLE event = events_[direction].get();
    if (event == nullptr || claimed_[direction].exchange(true, std::memory_order_acquire)) {
        return nullptr;
    }
    return event;
}

void PipeConnection::release_event(int direction) {
    claimed_[direction].store(false, std::memory_order_release);
}

TransferEvent::TransferEvent(PipeConnection& connection, int direction)
    : connection_(connection),
      direction_(direction),
      claimed_(false),
      handle_(connection.claim_event(direction)) {
    if (handle_ != nullptr) {
        claimed_ = true;
    } else {
        handle_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
}

TransferEvent::~TransferEvent() {
    if (claimed_) {
        connection_.release_event(direction_);
    } else if (handle_ != nullptr) {
        ::CloseHandle(handle_);
    }
}

PipeServer::~PipeServer() {
    close_pending();
}

void PipeServer::shut() {
    stopped_.store(true, std::memory_order_release);
    if (stop_.get() != nullptr) {
        ::SetEvent(stop_.get());
    }
    // The waiting instance goes now when no accept holds it, so the name is free at once;
    // otherwise the accept closes it on its way out.
    std::unique_lock<std::timed_mutex> lock(accept_mutex_, std::try_to_lock);
    if (lock.owns_lock()) {
        close_pending();
    }
}

void PipeServer::close_pending() {
    if (pending_ != INVALID_HANDLE_VALUE) {
        ::CloseHandle(pending_);
        pending_ = INVALID_HANDLE_VALUE;
    }
}

HANDLE PipeServer::add_instance() const {
    return create_instance(path_, *security_, false);
}

HANDLE create_instance(const std::string& path, PipeSecurity& security, bool first) {
    const DWORD open_mode =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    const DWORD pipe_mode =
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
    const HANDLE pipe =
        ::CreateNamedPipeA(path.c_str(), open_mode, pipe_mode, PIPE_UNLIMITED_INSTANCES,
                           kPipeBuffer, kPipeBuffer, 0, security.attributes());
    // Some implementations (Wine among them) ignore the first-instance flag and add an instance
    // to a pipe that exists: the count of instances tells. Two servers that start at the same
    // time may then both fail, never both succeed.
    DWORD instances = 0;
    if (first && pipe != INVALID_HANDLE_VALUE &&
        (::GetNamedPipeHandleStateA(pipe, nullptr, &instances, nullptr, nullptr, nullptr, 0) == 0 ||
         instances != 1)) {
        ::CloseHandle(pipe);
        return INVALID_HANDLE_VALUE;
    }
    return pipe;
}

}  // namespace tsl::ipc
