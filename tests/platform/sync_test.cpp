// Critical sections: mutual exclusion under contention on every path of the lock (taken at once,
// by the spinning waiter, by sleepers woken in turn, after holds long enough that the spinner
// gives up), re-entrance, and trying without waiting.
#include "tessaline/platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

class Section {
public:
    Section() { InitializeCriticalSection(&cs); }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;
    ~Section() { DeleteCriticalSection(&cs); }
    CRITICAL_SECTION cs;
};

TEST(CriticalSection, OneOwnerAtATimeUnderContention) {
    Section s;
    constexpr int kThreads = 8;
    constexpr int kRounds = 400;
    long counter = 0;  // plain: the section alone protects it
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                EnterCriticalSection(&s.cs);
                if (i % 5 == 0) {
                    EnterCriticalSection(&s.cs);  // again, by its owner
                }
                if (inside.fetch_add(1) != 0) {
                    ++overlaps;
                }
                ++counter;
                // Holds from none to longer than a waiter spins, so waiters also go to sleep.
                if (i % 97 == t) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                } else if (i % 7 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(20));
                }
                inside.fetch_sub(1);
                if (i % 5 == 0) {
                    LeaveCriticalSection(&s.cs);
                }
                LeaveCriticalSection(&s.cs);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
    EXPECT_EQ(overlaps.load(), 0);
}

TEST(CriticalSection, TryEnterAndReentrance) {
    Section s;
    const auto try_elsewhere = [&] {
        return std::async(std::launch::async,
                          [&] {
                              const BOOL got = TryEnterCriticalSection(&s.cs);
                              if (got) {
                                  LeaveCriticalSection(&s.cs);
                              }
                              return got;
                          })
            .get();
    };
    EnterCriticalSection(&s.cs);
    EXPECT_EQ(TryEnterCriticalSection(&s.cs), TRUE);  // its owner may enter again
    LeaveCriticalSection(&s.cs);
    EXPECT_EQ(try_elsewhere(), FALSE);  // still entered once
    LeaveCriticalSection(&s.cs);
    EXPECT_EQ(try_elsewhere(), TRUE);
    LeaveCriticalSection(&s.cs);  // not entered by this thread: harmless
    EXPECT_EQ(try_elsewhere(), TRUE);
    // A waiter that sleeps is woken when the owner leaves.
    EnterCriticalSection(&s.cs);
    auto waiter = std::async(std::launch::async, [&] {
        EnterCriticalSection(&s.cs);
        LeaveCriticalSection(&s.cs);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // past the spin
    LeaveCriticalSection(&s.cs);
    EXPECT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
