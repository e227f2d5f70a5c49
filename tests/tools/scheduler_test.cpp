// The scheduled full scans: when the next run is (modes, days, the first day, a change of
// daylight saving time in a fixed zone), a schedule that fires on a driven clock, runs missed
// while the service was stopped made up for once, and a schedule change taking effect at once.
#include "ccservice/schedule/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "ccservice/settings/settings_store.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace tsl::ccservice;
using namespace tsl::ccservice::schedule;

// Central European time: summer time from the last Sunday of March, 02:00 -> 03:00, to the last
// Sunday of October, 03:00 -> 02:00. In 2027: 28 March and 31 October.
constexpr char kZone[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// The moment the local wall clock reads that time (by the zone's rules then).
std::int64_t local(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

// Seconds since 1970 of a UTC time.
std::int64_t utc(int y, int m, int d, int h = 0, int mi = 0) {
    const int yy = m <= 2 ? y - 1 : y;
    const int era = yy / 400;
    const int yoe = yy - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t days = std::int64_t{era} * 146097 + doe - 719468;
    return days * 86400 + std::int64_t{h} * 3600 + std::int64_t{mi} * 60;
}

// A schedule record: `mode`, `interval`, the day flags, the first day (local midnight) and the
// time of day as LocalTime.
Private::CScheduleSettings_v2 record(DWORD mode, DWORD interval, const char* days,
                                     std::int64_t first_day, int hour, int minute) {
    Private::CScheduleSettings_v2 r;
    r.Mode = mode;
    r.Interval = interval;
    for (int i = 0; i < 7; ++i) {
        r.Days[i] = static_cast<BYTE>(days[i] == '1' ? 1 : 0);
    }
    r.Time = static_cast<LONG>(first_day);
    r.LocalTime = SYSTEMTIME{};
    r.LocalTime.wYear = 2027;
    r.LocalTime.wMonth = 1;
    r.LocalTime.wDay = 1;
    r.LocalTime.wHour = static_cast<WORD>(hour);
    r.LocalTime.wMinute = static_cast<WORD>(minute);
    return r;
}

TEST(ScheduleNextRun, ModesDaysAndTheFirstDay) {
    const tsl::test::ScopedTimeZone zone(kZone);
    const std::int64_t monday = local(2027, 1, 4);  // Monday 4 January 2027
    const struct {
        const char* name;
        Private::CScheduleSettings_v2 schedule;
        std::int64_t after;
        std::int64_t next;
    } cases[] = {
        {"every 3 days, before the first day", record(1, 3, "0000000", monday, 10, 0),
         local(2027, 1, 1), local(2027, 1, 4, 10)},
        {"every 3 days, at a run", record(1, 3, "0000000", monday, 10, 0), local(2027, 1, 4, 10),
         local(2027, 1, 7, 10)},
        {"every 3 days, between runs", record(1, 3, "0000000", monday, 10, 0),
         local(2027, 1, 5, 23), local(2027, 1, 7, 10)},
        {"every 3 days, weeks on", record(1, 3, "0000000", monday, 10, 0), local(2027, 2, 1, 11),
         local(2027, 2, 3, 10)},
        {"daily, later the same day", record(1, 1, "0000000", monday, 22, 30),
         local(2027, 1, 9, 22, 29), local(2027, 1, 9, 22, 30)},
        {"Monday and Friday, from Monday", record(2, 0, "0100010", monday, 8, 15),
         local(2027, 1, 4, 9), local(2027, 1, 8, 8, 15)},
        {"Monday and Friday, from Friday's run", record(2, 0, "0100010", monday, 8, 15),
         local(2027, 1, 8, 8, 15), local(2027, 1, 11, 8, 15)},
        {"Sunday is index 0", record(2, 0, "1000000", monday, 12, 0), local(2027, 1, 4),
         local(2027, 1, 10, 12)},
        {"every day, not before the first day", record(2, 0, "1111111", local(2027, 2, 1), 6, 0),
         local(2027, 1, 4), local(2027, 2, 1, 6)},
        {"no day flagged", record(2, 0, "0000000", monday, 8, 0), local(2027, 1, 4), 0},
        {"interval 0", record(1, 0, "1111111", monday, 8, 0), local(2027, 1, 4), 0},
        {"mode 0", record(0, 1, "1111111", monday, 8, 0), local(2027, 1, 4), 0},
        {"mode 3", record(3, 1, "1111111", monday, 8, 0), local(2027, 1, 4), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(next_run(rule_of(c.schedule), c.after), c.next) << c.name;
    }

    // Without LocalTime the time of day is Time's own.
    Private::CScheduleSettings_v2 plain = record(1, 1, "0000000", local(2027, 1, 4, 7, 45), 0, 0);
    plain.LocalTime = SYSTEMTIME{};
    EXPECT_EQ(next_run(rule_of(plain), local(2027, 1, 5)), local(2027, 1, 5, 7, 45));
}

TEST(ScheduleNextRun, WallClockTimeHoldsAcrossDaylightSavingChanges) {
    const tsl::test::ScopedTimeZone zone(kZone);
    const Rule daily = rule_of(record(1, 1, "0000000", local(2027, 1, 4), 2, 0));
    // Spring: 02:00 CET is 01:00 UTC before the change, 02:00 CEST is 00:00 UTC after it.
    EXPECT_EQ(next_run(daily, utc(2027, 3, 26, 12)), utc(2027, 3, 27, 1));
    // 28 March has no 02:00: the run that day comes once, at the change (03:00 CEST).
    const std::int64_t gap_day = next_run(daily, utc(2027, 3, 27, 12));
    EXPECT_GT(gap_day, utc(2027, 3, 27, 23));
    EXPECT_LE(gap_day, utc(2027, 3, 28, 1));
    EXPECT_EQ(next_run(daily, gap_day), utc(2027, 3, 29, 0));
    // Autumn: 31 October has 02:00 twice; it runs once, and 1 November at 02:00 CET.
    const std::int64_t twice_day = next_run(daily, utc(2027, 10, 30, 12));
    EXPECT_TRUE(twice_day == utc(2027, 10, 31, 0) || twice_day == utc(2027, 10, 31, 1))
        << twice_day;
    EXPECT_EQ(next_run(daily, twice_day), utc(2027, 11, 1, 1));
    // A Wednesday schedule keeps its hour on both sides of the spring change.
    const Rule weekly = rule_of(record(2, 0, "0001000", local(2027, 1, 4), 2, 0));
    EXPECT_EQ(next_run(weekly, utc(2027, 3, 20)), utc(2027, 3, 24, 1));
    EXPECT_EQ(next_run(weekly, utc(2027, 3, 25)), utc(2027, 3, 31, 0));
}

class DrivenClock final : public Clock {
public:
    explicit DrivenClock(std::int64_t start) : now_(start) {}
    std::int64_t now() const override { return now_; }
    void set(std::int64_t t) { now_ = t; }

private:
    std::atomic<std::int64_t> now_;
};

class SchedulerTest : public ::testing::Test {
protected:
    SchedulerTest()
        : zone_(kZone),
          folder_(tsl::test::make_temp_folder("tsl-schedule")),
          clock_(local(2027, 1, 4, 12)),
          schedule_(record(1, 1, "0000000", local(2027, 1, 4), 2, 0)) {}
    ~SchedulerTest() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    std::unique_ptr<Scheduler> scheduler() {
        auto s = std::make_unique<Scheduler>(
            folder_ + "/schedule", clock_,
            [this]() -> std::optional<Private::CScheduleSettings_v2> { return schedule_; },
            [this] { ++fired_; }, log_);
        s->load();
        return s;
    }

    static bool wait_for(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    tsl::test::ScopedTimeZone zone_;
    std::string folder_;
    DrivenClock clock_;
    Private::CScheduleSettings_v2 schedule_;
    std::atomic<int> fired_{0};
    NullLog log_;
};

TEST_F(SchedulerTest, FiresOnTheDrivenClock) {
    auto s = scheduler();
    s->start();
    // A schedule seen for the first time starts nothing for the times before it.
    EXPECT_EQ(fired_, 0);
    EXPECT_EQ(s->next(), local(2027, 1, 5, 2));

    clock_.set(local(2027, 1, 5, 1, 59, 59));
    s->wake();
    clock_.set(local(2027, 1, 5, 2, 0, 1));
    s->wake();
    ASSERT_TRUE(wait_for([&] { return fired_ == 1; }));
    ASSERT_TRUE(wait_for([&] { return s->next() == local(2027, 1, 6, 2); }));
    EXPECT_EQ(s->last_run(), local(2027, 1, 5, 2, 0, 1));

    clock_.set(local(2027, 1, 5, 14));
    s->wake();
    clock_.set(local(2027, 1, 6, 2, 0, 30));
    s->wake();
    ASSERT_TRUE(wait_for([&] { return fired_ == 2; }));
    s.reset();
    EXPECT_EQ(fired_, 2);
}

TEST_F(SchedulerTest, RunsMissedWhileStoppedRunOnceAtStart) {
    scheduler()->check();  // the schedule is seen on 4 January at noon
    EXPECT_EQ(fired_, 0);

    // Stopped for three days: three runs missed, one made up at the next start.
    clock_.set(local(2027, 1, 7, 18));
    auto s = scheduler();
    EXPECT_TRUE(s->check());
    EXPECT_FALSE(s->check());
    EXPECT_EQ(fired_, 1);
    EXPECT_EQ(s->next(), local(2027, 1, 8, 2));
    s.reset();

    // Started again the same day: nothing more; the next day's run then comes as usual.
    s = scheduler();
    EXPECT_EQ(s->last_run(), local(2027, 1, 7, 18));
    EXPECT_FALSE(s->check());
    clock_.set(local(2027, 1, 8, 2));
    EXPECT_TRUE(s->check());
    EXPECT_EQ(fired_, 2);
}

TEST_F(SchedulerTest, AChangedScheduleAppliesAtOnceFromTheChange) {
    const std::string settings = folder_ + "/settings";
    fs::create_directories(settings);
    SettingsStore store(settings, log_);
    store.load();
    Scheduler s(
        folder_ + "/schedule", clock_, schedule_from_store(store), [this] { ++fired_; }, log_);
    store.set_change_notice([&s](const std::vector<DWORD>&) { s.wake(); });
    s.load();
    s.start();
    EXPECT_EQ(s.next(), 0);  // no schedule received: none

    // Received at noon for 09:00 daily: today's 09:00 has passed before the change and does not
    // run; tomorrow's does.
    Private::CScheduleSettings_v2 morning = record(1, 1, "0000000", local(2027, 1, 4), 9, 0);
    POLICY* stored = nullptr;
    ASSERT_NE(morning.Store(&stored), 0);
    ASSERT_EQ(store.put(stored), PutResult::stored);
    PolicyFree(stored);
    ASSERT_TRUE(wait_for([&] { return s.next() == local(2027, 1, 5, 9); }));
    EXPECT_EQ(fired_, 0);

    // Mode 2 on Saturdays only.
    Private::CScheduleSettings_v2 saturday = record(2, 0, "0000001", local(2027, 1, 4), 9, 0);
    ASSERT_NE(saturday.Store(&stored), 0);
    ASSERT_EQ(store.put(stored), PutResult::stored);
    PolicyFree(stored);
    ASSERT_TRUE(wait_for([&] { return s.next() == local(2027, 1, 9, 9); }));
    EXPECT_EQ(fired_, 0);
}

}  // namespace
