// One time-out turned into a deadline on the monotonic clock, and the wait for a descriptor to
// become ready before it. Interrupted waits are resumed with the time that is left.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>

namespace tsl::ipc {

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    // IPC_INFINITE never passes.
    explicit Deadline(std::uint32_t timeout_ms, Clock::time_point start = Clock::now());

    // The time left in whole milliseconds, rounded up, for poll: -1 without end, 0 once passed.
    int poll_ms() const;
    bool infinite() const { return infinite_; }

private:
    bool infinite_;
    Clock::time_point end_;
};

enum class Wait { ready, timed_out, failed };

// Waits until one of the descriptors has one of its events (or an error or hang-up) or the deadline
// passes.
Wait wait_for(pollfd* fds, nfds_t count, const Deadline& deadline);
Wait wait_for(int fd, short events, const Deadline& deadline);

}  // namespace tsl::ipc
