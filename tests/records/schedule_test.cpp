// Tests of the schedule records: field order and local time, loading at every cut, version 2
// upgrading version 1 bytes, defaults, equality by mode and assignment through the record.
#include "tessaline/records/schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "support/cuts.h"
#include "support/encoder.h"
#include "support/scoped_env.h"

namespace {

using Private::CScheduleSettings_v1;
using Private::CScheduleSettings_v2;
using tsl::test::Bytes;
using tsl::test::Encoder;

// Central European time, daylight saving from the last Sunday of March to the last of October.
class ScheduleTest : public ::testing::Test {
private:
    // POSIX counts offsets westward, so CET-1 means one hour ahead of UTC. As a fixture member the
    // zone is constructed before each test body and destroyed after it.
    tsl::test::ScopedTimeZone zone_{"CET-1CEST,M3.5.0,M10.5.0/3"};
};

// The two times lie on either side of the daylight saving change, yet both fall on a Monday the
// 15th, so the upgrade test can expect the same day and weekday for both.
constexpr LONG kWinterNoon = 1705320000;  // 2024-01-15 12:00 UTC, a Monday
constexpr LONG kSummerNoon = 1721044800;  // 2024-07-15 12:00 UTC, a Monday

// Touches just the fields both versions have; the LocalTime of a version-2 record stays as
// constructed. The bytes of Interval all differ, so their order shows, and the negative Time of -5
// has to appear as 0xFFFFFFFB.
template <typename S>
S filled() {
    S s;
    s.Mode = 1;
    s.Interval = 0x01020304;
    s.Time = -5;
    for (int i = 0; i < 7; ++i) {
        s.Days[i] = static_cast<BYTE>(10 + i);
    }
    return s;
}

TEST_F(ScheduleTest, MarshalsTimeAfterTheDaysAndLocalTimeDayFirst) {
    CScheduleSettings_v1 v1 = filled<CScheduleSettings_v1>();
    const Bytes common =
        Encoder().word(1).word(0x01020304).bytes({10, 11, 12, 13, 14, 15, 16}).word(0xFFFFFFFB);
    EXPECT_EQ(tsl::test::marshal(v1), Encoder().envelope(139, 1).raw(common).done());

    CScheduleSettings_v2 v2 = filled<CScheduleSettings_v2>();
    // SYSTEMTIME declares the weekday before the day, so this is Monday (1) the 15th. The
    // marshalled form swaps the two: 15 comes before 1 below.
    v2.LocalTime = SYSTEMTIME{2024, 7, 1, 15, 14, 30, 59, 999};
    const Bytes bytes = tsl::test::marshal(v2);
    // The envelope takes 8 bytes. The shared fields take 4 + 4 + 7 + 4 = 19 and the eight 16-bit
    // parts of the local time 16, together 35.
    EXPECT_EQ(bytes.size(), 8u + 35u);
    EXPECT_EQ(bytes, Encoder()
                         .envelope(139, 2)
                         .raw(common)
                         .half(2024)
                         .half(7)
                         .half(15)
                         .half(1)
                         .half(14)
                         .half(30)
                         .half(59)
                         .half(999)
                         .done());
}

TEST_F(ScheduleTest, LoadsEveryCutOfItsBytes) {
    using S = CScheduleSettings_v2;
    S full = filled<S>();
    // Eight different numbers rather than a real date, so two exchanged members would be noticed.
    full.LocalTime = SYSTEMTIME{1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<tsl::test::Span<S>> spans = {
        tsl::test::envelope<S>(), tsl::test::value<S>([](S & s) -> auto& { return s.Mode; }),
        tsl::test::value<S>([](S & s) -> auto& { return s.Interval; })};
    // Spans have to follow the marshalled order, not the declaration order of SYSTEMTIME: the days
    // one by one, then Time, then LocalTime with wDay ahead of wDayOfWeek.
    spans.push_back(tsl::test::value<S>([](S & s) -> auto& { return s.Days[0]; }));
    spans.push_back(tsl::test::value<S>([](S & s) -> auto& { return s.Days[1]; }));
    spans.push_back(tsl::test::value<S>([](S & s) -> auto& { return s.Days[2]; }));
    spans.push_back(tsl::test::value<S>([](S & s) -> auto& { return s.Days[3]; }));
    spans.push_back(tsl::test::value<S>([](S & s) -> auto& { return s.Days[4]; }));
    spans.push_back(tsl::test::value<S>([](S & s) -> auto& { return s.Days[5]; }));
    spans.push_back(tsl::test::value<S>([](S & s) -> auto& { return s.Days[6]; }));
    spans.push_back(tsl::test::value<S>([](S & s) -> auto& { return s.Time; }));
    spans.push_back(tsl::test::value<S>([](S & s) -> auto& { return s.LocalTime.wYear; }));
    spans.push_back(tsl::test::value<S>([](S & s) -> auto& { return s.LocalTime.wMonth; }));
    spans.push_back(tsl::test::value<S>([](S & s) -> auto& { return s.LocalTime.wDay; }));
    spans.push_back(tsl::test::value<S>([](S & s) -> auto& { return s.LocalTime.wDayOfWeek; }));
    spans.push_back(tsl::test::value<S>([](S & s) -> auto& { return s.LocalTime.wHour; }));
    spans.push_back(tsl::test::value<S>([](S & s) -> auto& { return s.LocalTime.wMinute; }));
    spans.push_back(tsl::test::value<S>([](S & s) -> auto& { return s.LocalTime.wSecond; }));
    spans.push_back(tsl::test::value<S>([](S & s) -> auto& { return s.LocalTime.wMilliseconds; }));
    tsl::test::expect_cuts_load<S>(full, S(), spans);
}

TEST_F(ScheduleTest, VersionTwoUpgradesVersionOneBytesInLocalTime) {
#ifdef _WIN32
    // Skipping returns from the test body, so the version-1 reader check at its end does not run
    // on Windows either.
    GTEST_SKIP() << "the system's time zone on Windows is not the process's TZ";
#endif
    for (LONG time : {kWinterNoon, kSummerNoon}) {
        SCOPED_TRACE(time);
        CScheduleSettings_v1 old;
        old.m_strName = "schedule";
        old.Mode = 1;
        old.Interval = 6;
        old.Time = time;
        old.Days[0] = 1;
        POLICY* stored = nullptr;
        ASSERT_GT(old.Store(&stored), 0);

        CScheduleSettings_v2 upgraded;
        // The constructor already fills in a local time. Clearing it ensures that the values
        // checked below come from the upgrade.
        upgraded.LocalTime = SYSTEMTIME{};
        EXPECT_EQ(upgraded.Load(stored), 0);
        PolicyFree(stored);
        EXPECT_EQ(upgraded.m_strName, "schedule");
        EXPECT_EQ(upgraded.m_dwStoredVersion, 1u);
        EXPECT_EQ(upgraded.Mode, 1u);
        EXPECT_EQ(upgraded.Interval, 6u);
        EXPECT_EQ(upgraded.Time, time);
        EXPECT_EQ(upgraded.Days[0], 1);
        // Set by default in the old record, which changed day 0 alone.
        EXPECT_EQ(upgraded.Days[4], 1);
        // Noon UTC is 13:00 in winter and 14:00 in summer, whatever the date today.
        EXPECT_EQ(upgraded.LocalTime.wYear, 2024);
        EXPECT_EQ(upgraded.LocalTime.wDay, 15);
        EXPECT_EQ(upgraded.LocalTime.wDayOfWeek, 1);
        EXPECT_EQ(upgraded.LocalTime.wHour, time == kWinterNoon ? 13 : 14);
        EXPECT_EQ(upgraded.LocalTime.wMinute, 0);

        CScheduleSettings_v2 again;
        // Reading the bare bytes reports the older version as an error code, while Load above
        // returns 0 for the same upgrade. The fields are filled in both ways.
        EXPECT_EQ(tsl::test::unmarshal(again, tsl::test::marshal(old)), POLI_ERROR_OLDER_VERSION);
        EXPECT_TRUE(again == upgraded);
    }

    // A version-1 reader stops at version-2 bytes.
    CScheduleSettings_v2 newer = filled<CScheduleSettings_v2>();
    CScheduleSettings_v1 reader;
    // The default is remembered because the version-2 bytes hold a different interval, 0x01020304.
    // The reader must stop before the fields, yet it has already noted the stored version 2.
    const DWORD interval = reader.Interval;
    EXPECT_EQ(tsl::test::unmarshal(reader, tsl::test::marshal(newer)), POLI_ERROR_NEWER_VERSION);
    EXPECT_EQ(reader.Interval, interval);
    EXPECT_EQ(reader.m_dwStoredVersion, 2u);
}

TEST_F(ScheduleTest, DefaultsAreFourPmUtcOfTheDayAndDayFour) {
    // The time is cut down to the start of its UTC day and 57600 seconds are added: 97200 gives
    // 86400 + 57600 = 144000. Rounding goes down for negative times too, so -1 belongs to the day
    // starting at -86400 and gives -28800; rounding towards zero would give 57600.
    EXPECT_EQ(tsl::records::schedule_default_time(97200), 144000);  // 1970-01-02 03:00 UTC
    EXPECT_EQ(tsl::records::schedule_default_time(86400), 144000);
    EXPECT_EQ(tsl::records::schedule_default_time(-1), -28800);

    // The constructor reads the clock itself. Should midnight UTC pass between the two samples,
    // they give different defaults, and either one is accepted.
    const LONGLONG before = std::time(nullptr);
    CScheduleSettings_v2 s;
    const LONGLONG after = std::time(nullptr);
    EXPECT_EQ(s.m_dwRecordType, 139u);
    EXPECT_EQ(s.m_dwStoredVersion, 0u);
    EXPECT_EQ(s.Mode, 2u);
    EXPECT_EQ(s.Interval, 1u);
    const LONG earliest = tsl::records::schedule_default_time(before);
    const LONG latest = tsl::records::schedule_default_time(after);
    EXPECT_TRUE(s.Time == earliest || s.Time == latest);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(s.Days[i], i == 4 ? 1 : 0);
    }
    const SYSTEMTIME local = tsl::records::schedule_local_time(s.Time);
    EXPECT_EQ(s.LocalTime.wYear, local.wYear);
    EXPECT_EQ(s.LocalTime.wDay, local.wDay);
    EXPECT_EQ(s.LocalTime.wHour, local.wHour);
}

TEST_F(ScheduleTest, EqualityFollowsTheMode) {
    struct Case {
        const char* name;
        DWORD mode;
        std::function<void(CScheduleSettings_v2&)> change;
        bool equal;
    };
    // Mode 1 compares Interval and Time and ignores Days. Mode 2 compares Days, Time and LocalTime
    // and ignores Interval. In modes 0 and 3 even unchanged copies are unequal, and the name does
    // not count.
    const Case cases[] = {
        {"mode 1, days differ", 1, [](auto& s) { s.Days[0] = 1; }, true},
        {"mode 1, interval differs", 1, [](auto& s) { s.Interval = 2; }, false},
        {"mode 1, time differs", 1, [](auto& s) { s.Time += 1; }, false},
        {"mode 2, interval differs", 2, [](auto& s) { s.Interval = 2; }, true},
        {"mode 2, days differ", 2, [](auto& s) { s.Days[6] = 1; }, false},
        {"mode 2, time differs", 2, [](auto& s) { s.Time += 1; }, false},
        {"mode 2, local time differs", 2, [](auto& s) { s.LocalTime.wMilliseconds = 1; }, false},
        {"mode 2, name differs", 2, [](auto& s) { s.m_strName = "x"; }, true},
        {"mode 0", 0, [](auto&) {}, false},
        {"mode 3", 3, [](auto&) {}, false},
        {"modes differ", 1, [](auto& s) { s.Mode = 2; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScheduleSettings_v2 a;
        a.Mode = c.mode;
        // A fixed time in place of the clock-based default; b is then a copy of a, so the change
        // applied to it is the sole difference.
        a.Time = kWinterNoon;
        CScheduleSettings_v2 b(a);
        c.change(b);
        EXPECT_EQ(a == b, c.equal);
        EXPECT_EQ(a != b, !c.equal);
    }
    // Version 1 follows the same rule.
    CScheduleSettings_v1 one;
    one.Mode = 1;
    CScheduleSettings_v1 other(one);
    other.Days[0] = 1;
    EXPECT_TRUE(one == other);
    other.Interval = 2;
    EXPECT_FALSE(one == other);
    // Days[0] and Interval both differ by now. In mode 2 the day makes the records unequal; once
    // it is reset they are equal again, although the intervals are still 1 and 2.
    one.Mode = other.Mode = 2;
    EXPECT_FALSE(one == other);
    other.Days[0] = 0;
    EXPECT_TRUE(one == other);
    CScheduleSettings_v1 odd;
    odd.Mode = 5;
    // Outside modes 1 and 2 a record does not even equal itself, so == cannot serve there to find
    // a record again.
    EXPECT_FALSE(odd == odd);
    EXPECT_TRUE(odd != odd);
}

TEST_F(ScheduleTest, AssignmentGoesThroughTheStoredRecord) {
    CBase owner;
    CScheduleSettings_v2 source = filled<CScheduleSettings_v2>();
    source.m_strName = "source";
    source.m_dwType = 8;
    // A Saturday in 2000, far from what Time = -5 would convert to, so the local time must be
    // carried over and not worked out anew.
    source.LocalTime = SYSTEMTIME{2000, 1, 6, 1, 0, 0, 0, 0};

    CScheduleSettings_v2 copy(source);
    EXPECT_EQ(copy.m_strName, "source");
    // Copy construction leaves the stored version at 0, whereas the assignment below sets it to
    // the version it read.
    EXPECT_EQ(copy.m_dwStoredVersion, 0u);
    EXPECT_TRUE(copy == source);

    CScheduleSettings_v2 target;
    target.SetOwner(&owner);
    target = source;
    EXPECT_TRUE(target == source);
    EXPECT_EQ(target.m_strName, "source");
    EXPECT_EQ(target.m_dwType, 8u);
    EXPECT_EQ(target.m_dwStoredVersion, 2u);  // read from the stored record
    EXPECT_EQ(target.GetOwner(), &owner);     // the stored record carries no owner
    EXPECT_EQ(source.m_dwStoredVersion, 0u);

    CScheduleSettings_v1 source1 = filled<CScheduleSettings_v1>();
    source1.m_strName = "one";
    CScheduleSettings_v1 target1;
    target1 = source1;
    EXPECT_TRUE(target1 == source1);
    EXPECT_EQ(target1.m_strName, "one");
    EXPECT_EQ(target1.m_dwStoredVersion, 1u);
}

}  // namespace
