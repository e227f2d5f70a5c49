/*
 * Breaks a Unix time into local date and clock fields through localtime_r; when that fails, the
 * outputs stay untouched.
 */
#include <ctime>

#include "ccservice/schedule/scheduler.h"

namespace tsl::ccservice::schedule {

bool local_fields(std::int64_t time, int& year, int& month, int& day, int& hour, int& minute,
                  int& second) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr) {
        return false;
    }
    // tm counts years from 1900 and months from 0.
    year = tm.tm_year + 1900;
    month = tm.tm_mon + 1;
    day = tm.tm_mday;
    hour = tm.tm_hour;
    minute = tm.tm_min;
    second = tm.tm_sec;
    return true;
}

}  // namespace tsl::ccservice::schedule
