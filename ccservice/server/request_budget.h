// The memory the server lets requests being read take, all in all. A request's announced size is
// reserved when its size word comes, before any of its body is read; a request that does not fit
// waits, first come first served within its class. Large requests (above kLargeRequest) may hold
// at most half of the budget between them, so that clients announcing the largest requests and
// sending them slowly never keep the small everyday requests waiting; a small request does not
// wait behind a large one either.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace tsl::ccservice {

class RequestBudget {
public:
    static constexpr std::size_t kLargeRequest = 1u << 20;

    explicit RequestBudget(std::size_t total) : total_(total) {}

    // False for a request that could never fit: it is refused, not queued.
    bool may_fit(std::size_t size) const { return size <= limit_of(size); }

    // Reserves the size for `who` when it may go now; else `who` waits (may throw bad_alloc).
    bool reserve_or_wait(std::uint64_t who, std::size_t size) {
        std::deque<Waiting>& queue = queue_of(size);
        if (queue.empty() && fits(size)) {
            take(size);
            return true;
        }
        queue.push_back({who, size});
        return false;
    }

    void release(std::size_t size) {
        used_ -= size;
        if (size > kLargeRequest) {
            large_used_ -= size;
        }
    }

    // A waiting request whose client went.
    void forget(std::uint64_t who) {
        for (std::deque<Waiting>* queue : {&small_, &large_}) {
            queue->erase(std::remove_if(queue->begin(), queue->end(),
                                        [who](const Waiting& w) { return w.who == who; }),
                         queue->end());
        }
    }

    // The waiting requests that may go now, in order; their sizes are reserved.
    std::vector<std::uint64_t> grant() {
        std::vector<std::uint64_t> granted;
        for (std::deque<Waiting>* queue : {&small_, &large_}) {
            while (!queue->empty() && fits(queue->front().size)) {
                take(queue->front().size);
                granted.push_back(queue->front().who);
                queue->pop_front();
            }
        }
        return granted;
    }

    std::size_t used() const { return used_; }

private:
    struct Waiting {
        std::uint64_t who;
        std::size_t size;
    };

    std::size_t limit_of(std::size_t size) const {
        return size > kLargeRequest ? total_ / 2 : total_;
    }
    bool fits(std::size_t size) const {
        return used_ + size <= total_ &&
               (size <= kLargeRequest || large_used_ + size <= total_ / 2);
    }
    void take(std::size_t size) {
        used_ += size;
        if (size > kLargeRequest) {
            large_used_ += size;
        }
    }
    std::deque<Waiting>& queue_of(std::size_t size) {
        return size > kLargeRequest ? large_ : small_;
    }

    const std::size_t total_;
    std::size_t used_ = 0;
    std::size_t large_used_ = 0;
    std::deque<Waiting> small_;
    std::deque<Waiting> large_;
};

}  // namespace tsl::ccservice
