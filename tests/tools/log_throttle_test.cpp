#include "ccservice/server/log_throttle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ccservice/server/request_budget.h"

namespace {

using tsl::ccservice::LogThrottle;
using tsl::ccservice::RequestBudget;

struct Lines final : tsl::ccservice::ServiceLog {
    void write(DWORD, const std::string& text) override { said.push_back(text); }
    std::vector<std::string> said;
};

TEST(LogThrottle, SaysAKindOncePerIntervalWithTheCountOfTheRest) {
    Lines lines;
    LogThrottle throttle(lines, std::chrono::seconds(10));
    const LogThrottle::Clock::time_point t0{};
    for (int i = 0; i < 1000; ++i) {
        throttle.warning("a client went away", t0 + std::chrono::milliseconds(i));
    }
    throttle.warning("another kind", t0);
    throttle.flush(t0 + std::chrono::seconds(5));  // the interval is not over: nothing more
    EXPECT_EQ(lines.said, (std::vector<std::string>{"a client went away", "another kind"}));

    throttle.flush(t0 + std::chrono::seconds(10));
    ASSERT_EQ(lines.said.size(), 3u);
    EXPECT_EQ(lines.said[2], "a client went away (999 more times in 10 s)");

    // After the count the next one is said at once again; one that came alone has no count line.
    throttle.warning("a client went away", t0 + std::chrono::seconds(11));
    EXPECT_EQ(lines.said.back(), "a client went away");
    throttle.flush(t0 + std::chrono::seconds(30));
    EXPECT_EQ(lines.said.size(), 4u);
}

TEST(RequestBudget, LargeRequestsTakeHalfAndSmallOnesNeverWaitBehindThem) {
    constexpr std::size_t kMiB = 1u << 20;
    RequestBudget budget(64 * kMiB);
    EXPECT_FALSE(budget.may_fit(33 * kMiB));  // a large one beyond half never fits
    EXPECT_TRUE(budget.may_fit(32 * kMiB));

    EXPECT_TRUE(budget.reserve_or_wait(1, 16 * kMiB));
    EXPECT_TRUE(budget.reserve_or_wait(2, 16 * kMiB));
    EXPECT_FALSE(budget.reserve_or_wait(3, 16 * kMiB));  // half the budget is large already
    EXPECT_FALSE(budget.reserve_or_wait(4, 2 * kMiB));   // behind 3, in its order
    EXPECT_TRUE(budget.reserve_or_wait(5, 100));         // small: the other half is free
    EXPECT_EQ(budget.used(), 32 * kMiB + 100);

    budget.forget(3);  // its client went
    budget.release(16 * kMiB);
    EXPECT_EQ(budget.grant(), (std::vector<std::uint64_t>{4}));
    budget.release(16 * kMiB);
    budget.release(2 * kMiB);
    budget.release(100);
    EXPECT_EQ(budget.used(), 0u);
    EXPECT_TRUE(budget.grant().empty());
}

TEST(RequestBudget, SmallRequestsWaitInTheOrderTheyCame) {
    RequestBudget budget(1000);
    EXPECT_TRUE(budget.reserve_or_wait(1, 900));
    EXPECT_FALSE(budget.reserve_or_wait(2, 200));
    EXPECT_FALSE(budget.reserve_or_wait(3, 50));  // would fit, but 2 came first
    budget.release(900);
    EXPECT_EQ(budget.grant(), (std::vector<std::uint64_t>{2, 3}));
}

}  // namespace
