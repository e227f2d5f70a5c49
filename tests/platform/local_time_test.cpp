// Tests of local time: the offset of each instant, and calendar fields of file times with their
// limits.
#include "tessaline/platform/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "support/scoped_env.h"
#include "tessaline/platform/last_error.h"

namespace {

// Central European time, with its daylight-saving rules written out so that no zone database is
// needed: +1 in winter, +2 from the last Sunday of March 01:00 UTC to the last Sunday of October
// 01:00 UTC.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

class LocalTimeTest : public ::testing::Test {
private:
    tsl::test::ScopedTimeZone zone_{kCentralEurope};
};

// Moves the epoch from 1970 to 1601 by adding 11644473600 seconds, then scales to 100-ns ticks.
// The sum is formed while still signed, so times before 1970 work: -31536000 becomes 11612937600,
// which is positive before the cast.
FILETIME file_time(long long unix_seconds, long long extra_ticks = 0) {
    const unsigned long long ticks =
        static_cast<unsigned long long>(unix_seconds + 11644473600LL) * 10000000ULL +
        static_cast<unsigned long long>(extra_ticks);
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

TEST_F(LocalTimeTest, LocalTimeUsesTheOffsetOfThatInstant) {
    struct Case {
        const char* name;
        long long utc;
        WORD year, month, day_of_week, day, hour, minute, second;
    };
    // In spring 01:59:59 is followed by 03:00:00, and in autumn 02:59:59 by 02:00:00, so an hour
    // of local time is repeated. Only the UTC instant decides which offset applies. Weekdays count
    // from Sunday as 0.
    const Case cases[] = {
        {"winter", 1705320000, 2024, 1, 1, 15, 13, 0, 0},  // 2024-01-15 12:00 UTC
        {"summer", 1721044800, 2024, 7, 1, 15, 14, 0, 0},  // 2024-07-15 12:00 UTC
        {"before spring change", 1711846799, 2024, 3, 0, 31, 1, 59, 59},
        {"at spring change", 1711846800, 2024, 3, 0, 31, 3, 0, 0},
        {"before autumn change", 1729990799, 2024, 10, 0, 27, 2, 59, 59},
        {"at autumn change", 1729990800, 2024, 10, 0, 27, 2, 0, 0},
        {"before 1970", -86400LL * 365, 1969, 1, 3, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 1234567 ticks are 123.4567 ms; the shift must keep them, and the field drops the
        // fraction, giving 123.
        const FILETIME utc = file_time(c.utc, 1234567);
        FILETIME local{};
        ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
        SYSTEMTIME t{};
        // This step applies no zone of its own, so the fields show the shifted time as it is.
        ASSERT_TRUE(FileTimeToSystemTime(&local, &t));
        EXPECT_EQ(t.wYear, c.year);
        EXPECT_EQ(t.wMonth, c.month);
        EXPECT_EQ(t.wDayOfWeek, c.day_of_week);
        EXPECT_EQ(t.wDay, c.day);
        EXPECT_EQ(t.wHour, c.hour);
        EXPECT_EQ(t.wMinute, c.minute);
        EXPECT_EQ(t.wSecond, c.second);
        EXPECT_EQ(t.wMilliseconds, 123);
    }
}

TEST_F(LocalTimeTest, CalendarFieldsOfFileTimesAndTheirLimits) {
    SYSTEMTIME t{};
    const FILETIME origin{0, 0};
    ASSERT_TRUE(FileTimeToSystemTime(&origin, &t));
    EXPECT_EQ(t.wYear, 1601);
    EXPECT_EQ(t.wMonth, 1);
    EXPECT_EQ(t.wDay, 1);
    EXPECT_EQ(t.wDayOfWeek, 1);  // a Monday
    EXPECT_EQ(t.wHour, 0);

    // With the top bit set the count is 2^63, one more than a signed 64-bit value can hold, and
    // both conversions refuse it.
    const FILETIME too_large{0, 0x80000000u};
    SetLastError(0);
    EXPECT_FALSE(FileTimeToSystemTime(&too_large, &t));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    FILETIME local{};
    EXPECT_FALSE(FileTimeToLocalFileTime(&too_large, &local));
    const FILETIME largest{0xFFFFFFFFu, 0x7FFFFFFFu};
    EXPECT_FALSE(FileTimeToLocalFileTime(&largest, &local));  // +1 hour runs past the end
    EXPECT_FALSE(FileTimeToLocalFileTime(nullptr, &local));
}

}  // namespace
