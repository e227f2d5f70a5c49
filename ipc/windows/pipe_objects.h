// The objects behind the handles on named pipes, and the waits they share: a deadline, one
// overlapped transfer bounded by it, a connection and a listening server. Every wait also watches
// the object's own event that closing the handle sets, so a close ends calls on other threads.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ipc/handle_table.h"
#include "ipc/windows/pipe_names.h"

namespace tsl::ipc {

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    // IPC_INFINITE never passes.
    explicit Deadline(std::uint32_t timeout_ms);

    // The time left in whole milliseconds, rounded up: INFINITE without end, 0 once passed.
    DWORD left_ms() const;
    bool infinite() const { return infinite_; }

private:
    bool infinite_;
    Clock::time_point end_;
};

// A manual-reset event, closed with the object; get() is nullptr when it could not be made.
class Event {
public:
    Event() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() {
        if (handle_ != nullptr) {
            ::CloseHandle(handle_);
        }
    }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

enum class Wait { ready, stopped, timed_out, failed };

// Waits until `event` or `stop` is set or the deadline passes; `event` wins when both are set.
Wait wait_for(HANDLE event, HANDLE stop, const Deadline& deadline);

// Ends an overlapped operation that was started on `file` with `overlapped`: waits for it within
// the deadline (or until `stop`), cancels it when it is not done by then, and always waits for it
// to be over, so that its buffer and OVERLAPPED may go. `moved` receives the bytes it moved,
// also when it was cancelled. ready: it completed; otherwise why it did not.
Wait finish_overlapped(HANDLE file, OVERLAPPED& overlapped, HANDLE stop, const Deadline& deadline,
                       DWORD& moved, DWORD& error);

// One end of a connected pipe. The handle is closed with the last reference.
class PipeConnection final : public Object {
public:
    // Owns `pipe` from here on; false from ok() when the closing event could not be made.
    PipeConnection(HANDLE pipe, bool server_end)
        : Object(Kind::connection), pipe_(pipe), server_end_(server_end) {}
    ~PipeConnection() override;
    void shut() override;

    bool ok() const { return closing_.get() != nullptr; }
    HANDLE pipe() const { return pipe_; }
    HANDLE closing() const { return closing_.get(); }
    bool closed() const { return closed_.load(std::memory_order_acquire); }
    bool server_end() const { return server_end_; }
    // The process at the other end.
    bool peer_process(DWORD& process_id) const;

    // The connection's event for a transfer in one direction (0 receive, 1 send), or nullptr when
    // another transfer holds it; given back with release_event.
    HANDLE claim_event(int direction);
    void release_event(int direction);

private:
    HANDLE pipe_;
    bool server_end_;
    Event closing_;
    std::atomic<bool> closed_{false};
    Event events_[2];
    std::atomic<bool> claimed_[2] = {false, false};
};

// The event of one transfer: the connection's own for the direction when it is free (the usual
// case, which saves making one per call), else one made for this transfer.
class TransferEvent {
public:
    TransferEvent(PipeConnection& connection, int direction);
    TransferEvent(const TransferEvent&) = delete;
    TransferEvent& operator=(const TransferEvent&) = delete;
    ~TransferEvent();
    // nullptr when no event could be had.
    HANDLE get() const { return handle_; }

private:
    PipeConnection& connection_;
    int direction_;
    bool claimed_;
    HANDLE handle_;
};

// A listening pipe: the instance that waits for the next client, the stop event and what makes
// further instances. Accepts take turns on the accept mutex, which also guards `pending`.
class PipeServer final : public Object {
public:
    // Owns `first` (the name's first instance) from here on.
    PipeServer(std::string path, std::unique_ptr<PipeSecurity> security, HANDLE first)
        : Object(Kind::server),
          path_(std::move(path)),
          security_(std::move(security)),
          pending_(first) {}
    ~PipeServer() override;
    void shut() override;

    bool ok() const { return stop_.get() != nullptr; }
    bool stopped() const { return stopped_.load(std::memory_order_acquire); }
    HANDLE stop_event() const { return stop_.get(); }
    std::timed_mutex& accept_mutex() { return accept_mutex_; }

    // The instance waiting for a client (INVALID_HANDLE_VALUE: none), under the accept mutex.
    HANDLE& pending() { return pending_; }
    // Closes the waiting instance, under the accept mutex.
    void close_pending();
    // One more instance of the name; INVALID_HANDLE_VALUE when it cannot be made.
    HANDLE add_instance() const;

private:
    std::string path_;
    std::unique_ptr<PipeSecurity> security_;
    HANDLE pending_;
    Event stop_;
    std::timed_mutex accept_mutex_;
    std::atomic<bool> stopped_{false};
};

// Makes an instance of the pipe at `path`: the first one (which fails when the name exists) or a
// further one. Byte stream both ways, overlapped, local clients only.
HANDLE create_instance(const std::string& path, PipeSecurity& security, bool first);

}  // namespace tsl::ipc
