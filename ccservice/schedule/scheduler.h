// The scheduled full scans: the schedule record (CScheduleSettings_v2, type 139, as the settings
// store keeps it: sent alone or inside the aggregate, which is one record in the store) says when,
// and the scheduler calls its `fire` at those times (the service wires it to starting the task
// CCT_FullScan, which does not start a second scan while one runs).
//
// What the record means here:
//  - LocalTime's hour, minute and second are the time of day on the machine's wall clock, in its
//    time zone: 02:00 stays 02:00 across a change of daylight saving time. (A time the change
//    skips runs at the moment the clock reads that time by the zone's rules, an hour later; a
//    time that comes twice runs once.) A LocalTime of all zeros takes its time of day from Time.
//  - Time's date on the local calendar is the first day: no run before that day.
//  - Mode 1: every Interval days (calendar days: the same wall-clock time each run), counted from
//    the first day. Interval 0: no schedule.
//  - Mode 2: on the days whose Days flag is set (index 0 Sunday ... 6 Saturday, as the calendar's
//    day of week), from the first day on. No day set: no schedule.
//  - Any other mode, or no schedule record received yet: no scheduled scan. (The record's
//    defaults name a day and time nobody chose; they start nothing.)
//
// Runs missed: the time of the last run is kept in <state>/schedule/full_scan, written durably
// when it fires. At start, and whenever it looks, the scheduler fires once when at least one run
// came due since the later of the last run and the moment the schedule in force was first seen:
// a run (or many) missed while the service was stopped is made up for once, at start (as anacron
// does). A changed schedule counts from the moment of the change, so that changing it never
// fires at once for times that passed before.
//
// The scheduler's clock (Clock) is the service's: tests drive one of their own. start() runs a
// thread that looks when the next run is due, at least once a minute (a clock set forward, a
// machine waking from sleep), and whenever wake() is called (the settings store's change notice
// calls it, so that a schedule change applies at once).
//
// Members may be called from any thread.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ccservice/system/service_log.h"
#include "tessaline/records/schedule.h"

namespace tsl::ccservice {
class SettingsStore;
}

namespace tsl::ccservice::schedule {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t now() const = 0;  // seconds since 1970 UTC
};

class SystemClock final : public Clock {
public:
    std::int64_t now() const override;
};

// A schedule record as the scheduler reads it (see above).
struct Rule {
    enum class Mode { none, every_days, weekdays };
    Mode mode = Mode::none;
    std::uint32_t interval = 0;  // days, Mode::every_days
    std::array<bool, 7> days{};  // Mode::weekdays; 0 Sunday
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::int64_t first_day = 0;  // the first day, as days since 1970-01-01 on the local calendar

    // Tells one schedule from another (persisted, to know a change across a restart).
    std::string digest() const;
};

// Reads the record in the process's time zone.
Rule rule_of(const Private::CScheduleSettings_v2& record);

// The first run of `rule` strictly after `after` (seconds since 1970 UTC); 0 when there is none.
std::int64_t next_run(const Rule& rule, std::int64_t after);

// The schedule record as the settings store has it; none until one was received.
std::function<std::optional<Private::CScheduleSettings_v2>()> schedule_from_store(
    SettingsStore& store);

class Scheduler {
public:
    using ReadSchedule = std::function<std::optional<Private::CScheduleSettings_v2>()>;

    // `folder`: <state>/schedule (made 0700 when missing). Nothing is read until load().
    Scheduler(std::string folder, const Clock& clock, ReadSchedule read, std::function<void()> fire,
              ServiceLog& log);
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;
    ~Scheduler();  // stops the thread

    // Reads what earlier runs kept.
    void load();
    // Looks once (firing when a run is due), then goes on looking on a thread of its own.
    void start();
    // Looks again now: the schedule may have changed.
    void wake();

    // One look: reads the schedule, fires when a run is due. True when it fired.
    bool check();

    std::int64_t next() const;      // the next run; 0 none
    std::int64_t last_run() const;  // 0 never

private:
    void save();  // under mutex_
    void loop(const std::stop_token& stop);

    const std::string folder_;
    const Clock& clock_;
    const ReadSchedule read_;
    const std::function<void()> fire_;
    ServiceLog& log_;

    mutable std::mutex mutex_;
    std::condition_variable_any woken_;
    bool wake_ = false;
    std::int64_t last_run_ = 0;
    std::int64_t since_ = 0;  // when the schedule in force was first seen
    std::string digest_;      // which schedule that was
    std::int64_t next_ = 0;
    std::mutex check_mutex_;  // one look at a time
    std::jthread thread_;
};

// The local calendar: each system's own conversion (posix/local_calendar.cpp,
// windows/local_calendar.cpp). False when the time cannot be converted.
// The moment the wall clock reads the given local date and time, by the zone's rules on that day
// (daylight saving included).
bool local_moment(int year, int month, int day, int hour, int minute, int second,
                  std::int64_t& out);
bool local_fields(std::int64_t time, int& year, int& month, int& day, int& hour, int& minute,
                  int& second);

}  // namespace tsl::ccservice::schedule
