#include "tessaline/platform/date_format.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <utility>

#include "tessaline/platform/code_page.h"
#include "tessaline/platform/last_error.h"
#include "tessaline/platform/local_time.h"

namespace {

// The user's LC_TIME locale, released when it goes out of scope.
class UserTimeLocale {
public:
    UserTimeLocale() {
        locale_ = ::newlocale(LC_TIME_MASK, "", nullptr);
        if (locale_ == nullptr) {
            locale_ = ::newlocale(LC_TIME_MASK, "C", nullptr);
        }
    }
    ~UserTimeLocale() {
        if (locale_ != nullptr) {
            ::freelocale(locale_);
        }
    }
    UserTimeLocale(const UserTimeLocale&) = delete;
    UserTimeLocale& operator=(const UserTimeLocale&) = delete;
    locale_t get() const { return locale_; }

private:
    locale_t locale_ = nullptr;
};

bool valid_date(const SYSTEMTIME& t) {
    return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= 31;
}

bool valid_time(const SYSTEMTIME& t) {
    return t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

std::tm to_tm(const SYSTEMTIME& t) {
    std::tm tm{};
    tm.tm_year = t.wYear - 1900;
    tm.tm_mon = t.wMonth - 1;
    tm.tm_mday = t.wDay;
    tm.tm_wday = t.wDayOfWeek % 7;
    tm.tm_hour = t.wHour;
    tm.tm_min = t.wMinute;
    tm.tm_sec = t.wSecond;
    tm.tm_isdst = -1;
    return tm;
}

// The locale's text for the time in its picture for `item` (D_FMT or T_FMT); empty when it
// makes none.
std::string locale_text(locale_t locale, nl_item item, const std::tm& tm, bool is_date) {
    const char* pattern = ::nl_langinfo_l(item, locale);
    if (pattern == nullptr || *pattern == 0) {
        pattern = is_date ? "%m/%d/%y" : "%H:%M:%S";
    }
    char text[256];
    const std::size_t length = ::strftime_l(text, sizeof(text), pattern, &tm, locale);
    return std::string(text, length);
}

bool ascii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The text in the ANSI code page: ASCII as it is (the same bytes in every page), anything else
// converted from the character set of the locale's time data. When that cannot be done, or the
// page cannot hold the text, the "C" locale's form, which every page holds.
bool ansi_text(locale_t user, nl_item item, const std::tm& tm, bool is_date, std::string& out) {
    std::string text = locale_text(user, item, tm, is_date);
    if (text.empty()) {
        return false;
    }
    if (ascii(text)) {
        out = std::move(text);
        return true;
    }
    const char* charset = ::nl_langinfo_l(_NL_TIME_CODESET, user);
    if (charset != nullptr && *charset != 0 &&
        tsl::platform::from_host_charset(charset, text.data(), text.size(), CP_ACP, out)) {
        return true;
    }
    const locale_t plain = ::newlocale(LC_TIME_MASK, "C", nullptr);
    if (plain == nullptr) {
        return false;
    }
    out = locale_text(plain, item, tm, is_date);
    ::freelocale(plain);
    return !out.empty();
}

// Formats with the locale's picture for `item` (D_FMT or T_FMT) and hands out the result as
// GetDateFormatA / GetTimeFormatA do.
int format(LCID locale, const SYSTEMTIME* when, LPCSTR picture, nl_item item, LPSTR out,
           int out_size, bool is_date) {
    if ((locale != LOCALE_USER_DEFAULT && locale != LOCALE_SYSTEM_DEFAULT) || picture != nullptr ||
        out_size < 0 || (out_size > 0 && out == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    SYSTEMTIME now{};
    if (when == nullptr) {
        GetLocalTime(&now);
        when = &now;
    }
    if (is_date ? !valid_date(*when) : !valid_time(*when)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UserTimeLocale user;
    if (user.get() == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    std::string text;
    try {
        if (!ansi_text(user.get(), item, to_tm(*when), is_date, text) || text.size() > 255) {
            SetLastError(ERROR_INVALID_PARAMETER);  // no text, or none that fits a Windows field
            return 0;
        }
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    const int needed = static_cast<int>(text.size()) + 1;
    if (out_size == 0) {
        return needed;
    }
    if (out_size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return needed;
}

}  // namespace

int GetDateFormatA(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCSTR picture, LPSTR out,
                   int out_size) {
    if ((flags & ~DATE_SHORTDATE) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    return format(locale, date, picture, D_FMT, out, out_size, true);
}

int GetTimeFormatA(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCSTR picture, LPSTR out,
                   int out_size) {
    if (flags != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    return format(locale, time, picture, T_FMT, out, out_size, false);
}
