/*
 * Gives the Windows time calls on top of the POSIX clock and calendar functions. File times are
 * joined into one 64-bit count of 100-ns ticks since 1601, turned into seconds since 1970 for
 * localtime_r or gmtime_r, and the resulting fields are written out as a SYSTEMTIME. Calls that
 * need local time first reread the time zone under a shared lock.
 */
#include "tessaline/platform/local_time.h"

#include <ctime>
#include <mutex>

#include "tessaline/platform/last_error.h"

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ULL;
constexpr LONGLONG kTicksPerSecond = 10000000;
constexpr ULONGLONG kLargestFileTime = 0x7FFFFFFFFFFFFFFFULL;

ULONGLONG ticks_of(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

void set_ticks(FILETIME& time, ULONGLONG ticks) {
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

// Whole seconds since 1970 (rounded down) of a file time no larger than kLargestFileTime.
time_t unix_seconds(ULONGLONG ticks) {
    const auto since_1970 =
        static_cast<LONGLONG>(ticks) - static_cast<LONGLONG>(kUnixEpochAsFileTime);
    LONGLONG seconds = since_1970 / kTicksPerSecond;
    // Division truncates towards zero, so times before 1970 with a fraction need one second less:
    // one tick before 1970 gives 0, corrected to -1.
    if (since_1970 % kTicksPerSecond < 0) {
        --seconds;
    }
    return static_cast<time_t>(seconds);
}

void fill(LPSYSTEMTIME out, const std::tm& tm, long nanoseconds) {
    out->wYear = static_cast<WORD>(tm.tm_year + 1900);
    out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    out->wDay = static_cast<WORD>(tm.tm_mday);
    out->wHour = static_cast<WORD>(tm.tm_hour);
    out->wMinute = static_cast<WORD>(tm.tm_min);
    // A leap second arrives as 60 and is reported as 59.
    out->wSecond = static_cast<WORD>(tm.tm_sec > 59 ? 59 : tm.tm_sec);
    out->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

template <typename Convert>
void now(LPSYSTEMTIME out, Convert convert) {
    if (out == nullptr) {
        return;
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    // Convert is called the way localtime_r is, with the seconds first and the result second.
    convert(&ts.tv_sec, &tm);
    fill(out, tm, ts.tv_nsec);
}

// Reads TZ again, so a zone changed since the last call is followed (local_time.h: the lock).
void follow_time_zone() {
    const std::lock_guard<std::mutex> lock(tsl::platform::time_zone_lock());
    // POSIX does not require localtime_r to read TZ itself, hence the explicit call.
    tzset();
}

}  // namespace

std::mutex& tsl::platform::time_zone_lock() {
    static std::mutex lock;
    return lock;
}

void GetLocalTime(LPSYSTEMTIME time) {
    follow_time_zone();
    now(time, localtime_r);
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
    if (time == nullptr) {
        return;
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // One second after the start of 1970 gives 116444736010000000.
    const ULONGLONG value = kUnixEpochAsFileTime + static_cast<ULONGLONG>(ts.tv_sec) * 10000000ULL +
                            static_cast<ULONGLONG>(ts.tv_nsec) / 100ULL;
    time->dwLowDateTime = static_cast<DWORD>(value);
    time->dwHighDateTime = static_cast<DWORD>(value >> 32);
}

BOOL FileTimeToLocalFileTime(const FILETIME* file_time, LPFILETIME local_file_time) {
    if (file_time == nullptr || local_file_time == nullptr) {
        return tsl::platform::fail(ERROR_INVALID_PARAMETER);
    }
    const ULONGLONG ticks = ticks_of(*file_time);
    // Above this limit the casts to LONGLONG below would turn negative.
    if (ticks > kLargestFileTime) {
        return tsl::platform::fail(ERROR_INVALID_PARAMETER);
    }
    follow_time_zone();
    const time_t seconds = unix_seconds(ticks);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return tsl::platform::fail(ERROR_INVALID_PARAMETER);
    }
    // The offset is the one in force at the file time, not now, so daylight saving follows the
    // date. One hour east of UTC gives 36000000000 ticks.
    const LONGLONG offset = static_cast<LONGLONG>(local.tm_gmtoff) * kTicksPerSecond;
    // Compared by subtraction, because adding first could overflow the signed type.
    if (offset > 0 &&
        static_cast<LONGLONG>(ticks) > static_cast<LONGLONG>(kLargestFileTime) - offset) {
        return tsl::platform::fail(ERROR_INVALID_PARAMETER);
    }
    const LONGLONG shifted = static_cast<LONGLONG>(ticks) + offset;
    // A zone west of UTC can move a time early in 1601 below zero, which a file time cannot hold.
    if (shifted < 0) {
        return tsl::platform::fail(ERROR_INVALID_PARAMETER);
    }
    set_ticks(*local_file_time, static_cast<ULONGLONG>(shifted));
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time) {
    if (file_time == nullptr || system_time == nullptr) {
        return tsl::platform::fail(ERROR_INVALID_PARAMETER);
    }
    const ULONGLONG ticks = ticks_of(*file_time);
    if (ticks > kLargestFileTime) {
        return tsl::platform::fail(ERROR_INVALID_PARAMETER);
    }
    const time_t seconds = unix_seconds(ticks);
    std::tm fields{};
    if (gmtime_r(&seconds, &fields) == nullptr) {
        return tsl::platform::fail(ERROR_INVALID_PARAMETER);
    }
    // 1970 lies a whole number of seconds after 1601, so this remainder is the fraction that
    // unix_seconds rounded away, also before 1970. A rest of 1234567 ticks becomes 123456700 ns,
    // or 123 ms.
    const auto rest = static_cast<long>(ticks % static_cast<ULONGLONG>(kTicksPerSecond));
    fill(system_time, fields, rest * 100);
    return TRUE;
}
