/*
 * Decides when the recurring full scan is due and fires it. A settings record becomes a Rule,
 * next_run finds the rule's first moment after a given one, and check compares that moment with
 * the clock, saves the state and calls the callback. A thread repeats check about once a minute,
 * or sooner when woken. load belongs before start, whose first check compares the loaded digest
 * and may overwrite the saved state.
 */
#include "ccservice/schedule/scheduler.h"

#include <charconv>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "ccservice/settings/settings_store.h"
#include "ccservice/update/durable_file.h"

namespace tsl::ccservice::schedule {

namespace {

constexpr char kStateName[] = "full_scan";
constexpr std::int64_t kLookAtLeast = 60;  // seconds between looks, at most

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    // Years are counted from March, so a leap day falls at the end of its year. 2024-03-01 gives
    // era 5, yoe 24, doy 0 and doe 8766, hence 730485 + 8766 - 719468 = 19783.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days gathered so far, so that dividing by 365 does not run into the next
    // year near a year's end.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

int weekday(std::int64_t days) {  // 1970-01-01 was a Thursday; 0 Sunday
    // The remainder is negative for days before 1969-12-28: day -5 gives -1, which becomes 6, a
    // Saturday.
    const std::int64_t w = (days + 4) % 7;
    return static_cast<int>(w < 0 ? w + 7 : w);
}

// The local date of `time` as days since 1970; false when it cannot be converted.
bool local_day(std::int64_t time, std::int64_t& day) {
    int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!local_fields(time, y, m, d, h, mi, s)) {
        return false;
    }
    day = days_from_civil(y, m, d);
    return true;
}

// The moment the wall clock reads the rule's time of day on local date `day`; -1 when none.
std::int64_t at_day(const Rule& rule, std::int64_t day) {
    int y = 0, m = 0, d = 0;
    civil_from_days(day, y, m, d);
    std::int64_t moment = -1;
    return local_moment(y, m, d, rule.hour, rule.minute, rule.second, moment) ? moment : -1;
}

template <typename Number>
void read_number(std::string_view text, Number& out) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number in range; "12x" or an empty value leaves the earlier value
    // in place.
    if (error == std::errc() && end == text.data() + text.size()) {
        out = value;
    }
}

}  // namespace

std::int64_t SystemClock::now() const {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// Equal digests mean the same schedule to check. The interval and the weekdays count only in the
// mode that uses them.
std::string Rule::digest() const {
    std::string out = std::to_string(static_cast<int>(mode));
    if (mode == Mode::none) {
        return out;
    }
    out += "/" + std::to_string(mode == Mode::every_days ? interval : 0) + "/";
    for (const bool d : days) {
        out.push_back(mode == Mode::weekdays && d ? '1' : '0');
    }
    out += "/" + std::to_string(hour) + ":" + std::to_string(minute) + ":" +
           std::to_string(second) + "/" + std::to_string(first_day);
    return out;
}

Rule rule_of(const Private::CScheduleSettings_v2& record) {
    Rule rule;
    const SYSTEMTIME& local = record.LocalTime;
    int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!local_fields(record.Time, y, m, d, h, mi, s)) {
        return rule;  // no first day: no schedule
    }
    rule.first_day = days_from_civil(y, m, d);
    // All six fields at zero mean the time of day comes from Time. One set field is enough to take
    // the whole clock from LocalTime, so a date alone means 00:00:00.
    const bool local_given = local.wYear != 0 || local.wMonth != 0 || local.wDay != 0 ||
                             local.wHour != 0 || local.wMinute != 0 || local.wSecond != 0;
    if (local_given) {
        if (local.wHour > 23 || local.wMinute > 59 || local.wSecond > 59) {
            return rule;
        }
        h = local.wHour;
        mi = local.wMinute;
        s = local.wSecond;
    }
    rule.hour = h;
    rule.minute = mi;
    rule.second = s;
    // next_run divides by the interval, so zero must not reach this mode.
    if (record.Mode == 1 && record.Interval > 0) {
        rule.mode = Rule::Mode::every_days;
        rule.interval = record.Interval;
    } else if (record.Mode == 2) {
        bool any = false;
        for (std::size_t i = 0; i < rule.days.size(); ++i) {
            rule.days[i] = record.Days[i] != 0;
            any = any || rule.days[i];
        }
        if (any) {
            rule.mode = Rule::Mode::weekdays;
        }
    }
    return rule;
}

// Returns the first scheduled moment strictly later than `after`, or 0 when there is none or a
// date cannot be converted.
std::int64_t next_run(const Rule& rule, std::int64_t after) {
    if (rule.mode == Rule::Mode::none) {
        return 0;
    }
    std::int64_t today = 0;
    if (!local_day(after, today)) {
        return 0;
    }
    // A day before `after`'s own: a zone's offset may put that day's time after `after`.
    std::int64_t day = std::max(rule.first_day, today - 1);
    if (rule.mode == Rule::Mode::every_days) {
        const std::int64_t interval = rule.interval;
        // Rounds up to a whole number of intervals from the first day. With first day 100,
        // interval 7 and day 109, steps is (9 + 6) / 7 = 2 and the day becomes 114.
        const std::int64_t steps = (day - rule.first_day + interval - 1) / interval;
        day = rule.first_day + steps * interval;
        // Several candidates are tried because the first may already have passed, or may have no
        // such local time.
        for (int i = 0; i < 4; ++i, day += interval) {
            const std::int64_t t = at_day(rule, day);
            if (t > after) {
                return t;
            }
        }
        return 0;
    }
    // Nine days reach from yesterday to a week from today. A Monday 02:00 rule asked on Monday at
    // 03:00 finds its next moment at the last step.
    for (int i = 0; i < 9; ++i, ++day) {
        if (!rule.days[static_cast<std::size_t>(weekday(day))]) {
            continue;
        }
        const std::int64_t t = at_day(rule, day);
        if (t > after) {
            return t;
        }
    }
    return 0;
}

// The returned function keeps a reference, so the store must outlive it. A missing or unloadable
// record gives nullopt, which check treats as no schedule.
std::function<std::optional<Private::CScheduleSettings_v2>()> schedule_from_store(
    SettingsStore& store) {
    return [&store]() -> std::optional<Private::CScheduleSettings_v2> {
        Private::CScheduleSettings_v2 record;
        const DWORD type = record.m_dwRecordType;
        if (!store.has(type)) {
            return std::nullopt;
        }
        POLICY* stored = store.get(type);
        if (stored == nullptr) {
            return std::nullopt;
        }
        const bool loaded = record.Load(stored) == 0;
        PolicyFree(stored);
        if (!loaded) {
            return std::nullopt;
        }
        return record;
    };
}

Scheduler::Scheduler(std::string folder, const Clock& clock, ReadSchedule read,
                     std::function<void()> fire, ServiceLog& log)
    : folder_(std::move(folder)),
      clock_(clock),
      read_(std::move(read)),
      fire_(std::move(fire)),
      log_(log) {}

Scheduler::~Scheduler() {
    // Joining here ends the loop before the members it uses are destroyed. The stop request also
    // interrupts its wait.
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void Scheduler::load() {
    std::error_code error;
    // True only for a newly created folder, so an existing one keeps its permissions.
    if (std::filesystem::create_directory(folder_, error)) {
        std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, error);
    }
    std::string text;
    std::string why;
    if (!read_small_file(folder_ + "/" + kStateName, 4096, text, why)) {
        if (!why.empty()) {
            log_.warning("schedule: the time of the last scheduled scan is not read: " + why);
        }
        return;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    each_key_value(text, [this](std::string_view key, std::string_view value) {
        if (key == "last_run") {
            read_number(value, last_run_);
        } else if (key == "since") {
            read_number(value, since_);
        } else if (key == "schedule") {
            // A digest longer than 200 characters would come back cut and look like a new schedule
            // after a restart.
            digest_ = std::string(value.substr(0, 200));
        }
    });
}

// The caller holds mutex_. A failed write is only logged, and the values in memory stay in force.
void Scheduler::save() {
    const std::string text = "last_run " + std::to_string(last_run_) + "\nsince " +
                             std::to_string(since_) + "\nschedule " + digest_ + "\n";
    const std::string why = write_file_durably(folder_ + "/" + kStateName, text);
    if (!why.empty()) {
        log_.error("schedule: " + why);
    }
}

bool Scheduler::check() {
    // Held through fire_ as well, so the callback must not call check on this thread. mutex_ is
    // free by then, so next and last_run may be called.
    const std::lock_guard<std::mutex> one(check_mutex_);
    const std::optional<Private::CScheduleSettings_v2> record = read_ ? read_() : std::nullopt;
    const Rule rule = record ? rule_of(*record) : Rule();
    const std::string digest = rule.digest();
    const std::int64_t now = clock_.now();
    bool due = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (digest != digest_) {
            if (!digest_.empty()) {
                log_.info("schedule: the scheduled full scan follows a new schedule");
            }
            digest_ = digest;
            // A new schedule counts from now, so its earlier moments do not fire at once.
            since_ = now;
            save();
        }
        // Missed moments collapse into one run. With a daily 02:00 rule last run on Monday and the
        // service back on Friday at 10:00, one scan fires and the next is due on Saturday at
        // 02:00.
        const std::int64_t due_at = next_run(rule, std::max(last_run_, since_));
        due = due_at != 0 && due_at <= now;
        if (due) {
            // Saved before firing, so a restart during the scan does not fire it again.
            last_run_ = now;
            save();
        }
        next_ = next_run(rule, std::max(last_run_, since_));
    }
    if (due) {
        log_.info("schedule: the scheduled full scan is due");
        if (fire_) {
            fire_();
        }
    }
    return due;
}

void Scheduler::start() {
    // Runs on the caller's thread, so fire_ may be called before start returns, and next_ is set
    // before the loop reads it.
    check();
    thread_ = std::jthread([this](const std::stop_token& stop) { loop(stop); });
}

void Scheduler::wake() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The flag keeps a wake that arrives while the loop is busy in check from being lost.
        wake_ = true;
    }
    woken_.notify_all();
}

void Scheduler::loop(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        std::int64_t wait = kLookAtLeast;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (next_ != 0) {
                // A run due in 10 seconds waits 10, one in two hours waits 60, so a changed clock
                // or schedule is noticed within about a minute. The lower bound of 1 prevents a
                // busy loop.
                wait = std::clamp<std::int64_t>(next_ - clock_.now(), 1, kLookAtLeast);
            }
            woken_.wait_for(lock, stop, std::chrono::seconds(wait), [this] { return wake_; });
            wake_ = false;
        }
        // The wait also ends on a stop request, after which no scan may fire.
        if (!stop.stop_requested()) {
            check();
        }
    }
}

// As of the latest check; 0 when no run lies ahead.
std::int64_t Scheduler::next() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return next_;
}

// The moment check found the scan due, which may be later than the scheduled one.
std::int64_t Scheduler::last_run() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return last_run_;
}

}  // namespace tsl::ccservice::schedule
