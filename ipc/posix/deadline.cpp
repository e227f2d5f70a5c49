#include "ipc/posix/deadline.h"

#include <cerrno>
#include <climits>

#include "tessaline/ipc.h"

namespace tsl::ipc {

Deadline::Deadline(std::uint32_t timeout_ms, Clock::time_point start)
    : infinite_(timeout_ms == IPC_INFINITE), end_(start + std::chrono::milliseconds(timeout_ms)) {}

int Deadline::poll_ms() const {
    if (infinite_) {
        return -1;
    }
    const auto left = end_ - Clock::now();
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

Wait wait_for(pollfd* fds, nfds_t count, const Deadline& deadline) {
    for (;;) {
        const int wait_ms = deadline.poll_ms();
        const int n = ::poll(fds, count, wait_ms);
        if (n > 0) {
            return Wait::ready;
        }
        if (n == 0) {
            // poll may return a little early; only a deadline that really passed ends the wait.
            if (wait_ms == 0) {
                return Wait::timed_out;
            }
            continue;
        }
        if (errno != EINTR) {
            return Wait::failed;
        }
    }
}

Wait wait_for(int fd, short events, const Deadline& deadline) {
    pollfd p{fd, events, 0};
    return wait_for(&p, 1, deadline);
}

}  // namespace tsl::ipc
