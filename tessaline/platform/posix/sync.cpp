// The critical section is built for a lock that threads hold across a whole exchange with another
// process (tens of microseconds and more) and take again at once: the service connection's. A
// plain sleeping mutex wakes a sleeper at every release, and on this kind of hold the wake-up costs
// as much as a third of the exchange. Here:
//
// - Taking a free section is one atomic exchange; a thread that releases it and wants it again may
//   take it back before a waiter does.
// - The first waiter spins, yielding the processor, for up to kSpin; a release then costs the
//   releaser nothing. The other waiters sleep on a queue in order of arrival, each on a futex of
//   its own.
// - When the spinner takes the section, the spinning role passes to the longest sleeper if it has
//   not moved for kRotation, so every waiter gets its turn; otherwise the next thread that has to
//   wait takes the role.
// - A spinner that waited kSpin in vain sleeps as well, and a release with sleepers and no spinner
//   wakes the longest sleeper to spin.
//
// Re-entrance is kept on top: the owning thread and its count.
#include "tessaline/platform/sync.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSpin = std::chrono::microseconds(500);
constexpr auto kRotation = std::chrono::milliseconds(1);

struct Waiter {
    Waiter* next = nullptr;
    std::atomic<std::uint32_t> signalled{0};
};

class Section {
public:
    bool try_take() {
        std::uint32_t free_word = 0;
        return word_.compare_exchange_strong(free_word, 1, std::memory_order_seq_cst,
                                             std::memory_order_relaxed);
    }

    void take() {
        if (try_take()) {
            return;
        }
        waiting_.fetch_add(1, std::memory_order_seq_cst);
        bool spinning = false;
        {
            std::lock_guard<std::mutex> lock(queue_mutex_);
            if (!spinner_.load(std::memory_order_relaxed)) {
                spinner_.store(true, std::memory_order_seq_cst);
                spinning = true;
            }
        }
        Waiter me;
        for (;;) {
            if (spinning && spin_for_it()) {
                waiting_.fetch_sub(1, std::memory_order_seq_cst);
                return;
            }
            Waiter* wake = nullptr;
            {
                std::lock_guard<std::mutex> lock(queue_mutex_);
                if (spinning) {
                    spinner_.store(false, std::memory_order_seq_cst);
                    spinning = false;
                }
                me.next = nullptr;
                me.signalled.store(0, std::memory_order_relaxed);
                (tail_ != nullptr ? tail_->next : head_) = &me;
                tail_ = &me;
                // Released since we looked, with nobody spinning: someone has to go for it.
                if (word_.load(std::memory_order_seq_cst) == 0) {
                    wake = promote_locked();
                }
            }
            if (wake == &me) {
                spinning = true;
                continue;
            }
            if (wake != nullptr) {
                signal(wake);
            }
            while (me.signalled.load(std::memory_order_acquire) == 0) {
                ::syscall(SYS_futex, &me.signalled, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
            }
            spinning = true;  // the role was handed to us
        }
    }

    void release() {
        word_.store(0, std::memory_order_seq_cst);
        if (waiting_.load(std::memory_order_seq_cst) == 0 ||
            spinner_.load(std::memory_order_seq_cst)) {
            return;
        }
        Waiter* wake = nullptr;
        {
            std::lock_guard<std::mutex> lock(queue_mutex_);
            wake = promote_locked();
        }
        if (wake != nullptr) {
            signal(wake);
        }
    }

private:
    // True once taken; false when kSpin passed.
    bool spin_for_it() {
        const Clock::time_point until = Clock::now() + kSpin;
        do {
            if (word_.load(std::memory_order_relaxed) == 0 && try_take()) {
                Waiter* wake = nullptr;
                {
                    std::lock_guard<std::mutex> lock(queue_mutex_);
                    spinner_.store(false, std::memory_order_seq_cst);
                    const Clock::time_point now = Clock::now();
                    if (head_ != nullptr && now - last_rotation_ >= kRotation) {
                        wake = promote_locked();
                        last_rotation_ = now;
                    }
                }
                if (wake != nullptr) {
                    signal(wake);
                }
                return true;
            }
            ::sched_yield();
        } while (Clock::now() < until);
        return false;
    }

    // The longest sleeper, now the spinner, when nobody spins; under queue_mutex_.
    Waiter* promote_locked() {
        if (spinner_.load(std::memory_order_relaxed) || head_ == nullptr) {
            return nullptr;
        }
        Waiter* w = head_;
        head_ = w->next;
        if (head_ == nullptr) {
            tail_ = nullptr;
        }
        spinner_.store(true, std::memory_order_seq_cst);
        return w;
    }

    // The waiter may leave as soon as it sees the flag; the wake names its address only, which the
    // kernel does not read, so a waiter that has gone already is harmless.
    static void signal(Waiter* w) {
        std::atomic<std::uint32_t>* flag = &w->signalled;
        flag->store(1, std::memory_order_release);
        ::syscall(SYS_futex, flag, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }

    std::atomic<std::uint32_t> word_{0};     // 1 while held
    std::atomic<std::uint32_t> waiting_{0};  // threads between a failed take and success
    std::atomic<bool> spinner_{false};       // a waiter spins, or has been woken to
    std::mutex queue_mutex_;
    Waiter* head_ = nullptr;  // the sleepers, in order of arrival
    Waiter* tail_ = nullptr;
    Clock::time_point last_rotation_{};
};

// One byte per thread whose address names the thread.
thread_local const char t_thread_tag = 0;

struct Critical {
    Section section;
    std::atomic<const void*> owner{nullptr};
    DWORD recursion = 0;  // touched by the owner only
};

static_assert(sizeof(Critical) <= sizeof(CRITICAL_SECTION::opaque));
static_assert(alignof(Critical) <= alignof(CRITICAL_SECTION));

Critical* critical_of(LPCRITICAL_SECTION section) {
    return std::launder(reinterpret_cast<Critical*>(section->opaque));
}

bool owned_here(const Critical* c) {
    return c->owner.load(std::memory_order_relaxed) == &t_thread_tag;
}

void become_owner(Critical* c) {
    c->owner.store(&t_thread_tag, std::memory_order_relaxed);
    c->recursion = 1;
}

}  // namespace

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    new (section->opaque) Critical;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
    Critical* c = critical_of(section);
    if (owned_here(c)) {
        ++c->recursion;
        return;
    }
    c->section.take();
    become_owner(c);
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    Critical* c = critical_of(section);
    if (!owned_here(c)) {
        return;  // not entered by this thread: nothing to leave
    }
    if (--c->recursion == 0) {
        c->owner.store(nullptr, std::memory_order_relaxed);
        c->section.release();
    }
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    Critical* c = critical_of(section);
    if (owned_here(c)) {
        ++c->recursion;
        return TRUE;
    }
    if (!c->section.try_take()) {
        return FALSE;
    }
    become_owner(c);
    return TRUE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    critical_of(section)->~Critical();
}
