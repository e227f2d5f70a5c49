/*
 * Reads the host's real-time clock and hands it out in Windows form. The calendar calls share one
 * path: now() takes the time, the given converter breaks it into fields, and fill() copies them.
 * The FILETIME call skips the calendar and does plain arithmetic on the seconds. A null
 * destination is ignored.
 */
#include "tessaline/platform/local_time.h"

#include <ctime>

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ULL;

void fill(LPSYSTEMTIME out, const std::tm& tm, long nanoseconds) {
    out->wYear = static_cast<WORD>(tm.tm_year + 1900);
    out->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    out->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    out->wDay = static_cast<WORD>(tm.tm_mday);
    out->wHour = static_cast<WORD>(tm.tm_hour);
    out->wMinute = static_cast<WORD>(tm.tm_min);
    // A leap second, reported as 60, becomes 59 to stay within SYSTEMTIME's range.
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
    convert(&ts.tv_sec, &tm);
    fill(out, tm, ts.tv_nsec);
}

}  // namespace

void GetLocalTime(LPSYSTEMTIME time) {
    now(time, localtime_r);
}

void GetSystemTime(LPSYSTEMTIME time) {
    now(time, gmtime_r);
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
    if (time == nullptr) {
        return;
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Counts 100-ns steps: 2 s and 500 ns after 1970 add 20000005.
    const ULONGLONG value = kUnixEpochAsFileTime + static_cast<ULONGLONG>(ts.tv_sec) * 10000000ULL +
                            static_cast<ULONGLONG>(ts.tv_nsec) / 100ULL;
    time->dwLowDateTime = static_cast<DWORD>(value);
    time->dwHighDateTime = static_cast<DWORD>(value >> 32);
}
