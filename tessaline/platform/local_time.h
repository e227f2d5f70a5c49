// The clock, in Windows form: the current local and UTC time as SYSTEMTIME, and the current time
// as a FILETIME; and the conversions of file times to local time and to calendar fields. Local
// time follows the process's time zone (TZ).
#pragma once

#ifndef _WIN32
#include <mutex>
#endif

#include "tessaline/platform/windows_types.h"

#ifndef _WIN32
void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTimeAsFileTime(LPFILETIME time);

// The local file time of a UTC file time, by the offset the time zone has at that very instant
// (daylight saving included), as localtime_r gives it; not the offset in force today, which would
// put a time on the other side of a daylight-saving change an hour off. Fails
// (ERROR_INVALID_PARAMETER) when either time is outside 0 .. 0x7FFFFFFFFFFFFFFF.
BOOL FileTimeToLocalFileTime(const FILETIME* file_time, LPFILETIME local_file_time);

// The calendar fields of a file time, taken as it is (no zone). Fails (ERROR_INVALID_PARAMETER)
// for times of 0x8000000000000000 and above.
BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time);

namespace tsl::platform {
// The C library keeps the time zone in globals that tzset, mktime and localtime replace; its own
// lock is invisible to the thread checker. Every conversion between local and UTC time in the
// process holds this lock (the functions above take it themselves).
std::mutex& time_zone_lock();
}  // namespace tsl::platform
#endif  // _WIN32
