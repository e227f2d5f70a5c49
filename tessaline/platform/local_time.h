// The clock, in Windows form: the current local and UTC time as SYSTEMTIME, and the current time
// as a FILETIME. Local time follows the process's time zone (TZ).
#pragma once

#include "tessaline/platform/windows_types.h"

void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTime(LPSYSTEMTIME time);
void GetSystemTimeAsFileTime(LPFILETIME time);
