/*
 * Converts between seconds since 1970 UTC and the wall clock's date and time through the C
 * runtime, in the process's time zone. Both functions keep no state and leave their outputs
 * untouched when they return false.
 */
#include <ctime>

#include "ccservice/schedule/scheduler.h"

namespace tsl::ccservice::schedule {

bool local_fields(std::int64_t time, int& year, int& month, int& day, int& hour, int& minute,
                  int& second) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm tm{};
    // The Windows order of arguments: the result first, then the time.
    if (localtime_s(&tm, &t) != 0) {
        return false;
    }
    year = tm.tm_year + 1900;
    month = tm.tm_mon + 1;
    day = tm.tm_mday;
    hour = tm.tm_hour;
    minute = tm.tm_min;
    second = tm.tm_sec;
    return true;
}

bool local_moment(int year, int month, int day, int hour, int minute, int second,
                  std::int64_t& out) {
    // Years count from 1900 and months from 0 here: March 2024 goes in as 124 and 2. mktime
    // carries a day past the month's end into the next month.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;  // by the zone's rules on that day
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) {
        return false;
    }
    out = static_cast<std::int64_t>(t);
    return true;
}

}  // namespace tsl::ccservice::schedule
