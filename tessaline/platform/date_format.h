// Local dates and times as text in the user's format: GetDateFormatA and GetTimeFormatA.
//
// The user's locale is the one the environment names for LC_TIME (LC_ALL, then LC_TIME, then
// LANG), as a user's session sets it; an unknown or missing locale is the "C" locale. The short
// date is that locale's date format (for "C": 01/31/24), the time its time format (for "C":
// 13:05:09). The text is the locale's bytes, unconverted: with the default ANSI code page
// (UTF-8) and a UTF-8 locale they agree.
//
// Supported: the user and system default locales, no picture (format null), DATE_SHORTDATE (or
// no flags) for dates, no flags for times. Results as on Windows: the characters written with the
// NUL; with a buffer size of 0 the size needed; 0 and a last error on failure
// (ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER, ERROR_INVALID_FLAGS). Safe from any thread.
#pragma once

#include "tessaline/platform/windows_types.h"

#ifndef _WIN32
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x800;
constexpr LCID LOCALE_USER_DEFAULT = 0x400;
constexpr DWORD DATE_SHORTDATE = 0x1;

// A null date or time is the current local time.
int GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCSTR format, LPSTR out,
                   int out_size);
int GetTimeFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR format, LPSTR out,
                   int out_size);
#endif  // _WIN32
