/*
 * Fills, compares and marshals the two schedule versions. The templates work on the members both
 * structs name alike, so a change in one of them affects both versions, and in marshal_schedule
 * their byte layout too. Time is the base value: version 2 derives LocalTime from it on
 * construction and when loading version-1 bytes. Nothing here recomputes LocalTime after a direct
 * change to Time, so a caller that changes one must set the other.
 */
#include "tessaline/records/schedule.h"

#include <algorithm>
#include <iterator>

#include "tessaline/platform/local_time.h"

namespace tsl::records {

namespace {

constexpr LONGLONG kSecondsPerDay = 86400;
constexpr LONGLONG kDefaultHour = 57600;  // 16:00
// FILETIME counts from 1601; the gap to 1970 is 134774 days of 86400 seconds.
constexpr LONGLONG kSecondsFrom1601To1970 = 11644473600;
constexpr LONGLONG kTicksPerSecond = 10000000;

LONGLONG now_seconds() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    const auto ticks = static_cast<LONGLONG>((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) |
                                             now.dwLowDateTime);
    return ticks / kTicksPerSecond - kSecondsFrom1601To1970;
}

}  // namespace

LONG schedule_default_time(LONGLONG now) {
    LONGLONG day = now / kSecondsPerDay;
    // Division rounds toward zero, so a moment before 1970 needs one day less. For now = -1 the
    // quotient is 0 and the remainder -1; day becomes -1 and the result -28800, which is 16:00 on
    // the last day of 1969. For now = 100000, day is 1 and the result 144000.
    if (now % kSecondsPerDay < 0) {
        --day;
    }
    return static_cast<LONG>(static_cast<DWORD>(day * kSecondsPerDay + kDefaultHour));
}

SYSTEMTIME schedule_local_time(LONG time) {
    // The sum is formed in 64 bits, as the offset alone exceeds 32. It stays positive even for the
    // lowest LONG, so the unsigned cast changes nothing.
    const auto ticks =
        static_cast<ULONGLONG>((LONGLONG{time} + kSecondsFrom1601To1970) * kTicksPerSecond);
    const FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    FILETIME local{};
    SYSTEMTIME fields{};
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &fields)) {
        // A new zeroed value is returned instead of fields, so a partly filled result cannot get
        // out.
        return SYSTEMTIME{};
    }
    return fields;
}

}  // namespace tsl::records

namespace Private {

namespace {

// The version-1 part shared by both versions.

template <typename Schedule>
void set_defaults(Schedule& s) {
    s.Mode = 2;
    s.Interval = 1;
    s.Time = tsl::records::schedule_default_time(tsl::records::now_seconds());
    std::fill(std::begin(s.Days), std::end(s.Days), BYTE{0});
    // After the fill, this is the one day flag set, which gives Mode 2 a day to run on.
    s.Days[4] = 1;
}

template <typename Schedule>
bool same_schedule(const Schedule& a, const Schedule& b) {
    if (a.Mode != b.Mode) {
        return false;
    }
    // Only the fields the mode uses count: two Mode 2 records with Interval 1 and 5 are equal if
    // their days and Time match.
    switch (a.Mode) {
        case 1:
            return a.Interval == b.Interval && a.Time == b.Time;
        case 2:
            return std::equal(std::begin(a.Days), std::end(a.Days), std::begin(b.Days)) &&
                   a.Time == b.Time;
        default:
            return false;
    }
}

template <typename Schedule>
PoliType& marshal_schedule(PoliType& stream, Schedule& s) {
    stream.word(s.Mode).word(s.Interval);
    // Taken by reference, so that loading writes into the array.
    for (BYTE& day : s.Days) {
        stream.byte(day);
    }
    return stream.word(s.Time);
}

bool same_time(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek &&
           a.wDay == b.wDay && a.wHour == b.wHour && a.wMinute == b.wMinute &&
           a.wSecond == b.wSecond && a.wMilliseconds == b.wMilliseconds;
}

}  // namespace

CScheduleSettings_v1::CScheduleSettings_v1() : Mode(0), Interval(0), Time(0), Days{} {
    set_defaults(*this);
}

CScheduleSettings_v1::CScheduleSettings_v1(const CScheduleSettings_v1& other) = default;

CScheduleSettings_v1::~CScheduleSettings_v1() = default;

CScheduleSettings_v1& CScheduleSettings_v1::operator=(const CScheduleSettings_v1& other) {
    if (this == &other) {
        return *this;
    }
    tsl::records::assign_from(*this, other);
    return *this;
}

bool CScheduleSettings_v1::operator==(const CScheduleSettings_v1& other) const {
    return same_schedule(*this, other);
}

bool CScheduleSettings_v1::operator!=(const CScheduleSettings_v1& other) const {
    return !(*this == other);
}

PoliType& CScheduleSettings_v1::MarshalImpl(PoliType& stream) {
    return marshal_schedule(CTaggedRecord::MarshalImpl(stream), *this);
}

CScheduleSettings_v2::CScheduleSettings_v2() : Mode(0), Interval(0), Time(0), Days{}, LocalTime{} {
    set_defaults(*this);
    // Must follow set_defaults, since Time is still 0 before it.
    LocalTime = tsl::records::schedule_local_time(Time);
}

CScheduleSettings_v2::CScheduleSettings_v2(const CScheduleSettings_v2& other) = default;

CScheduleSettings_v2::~CScheduleSettings_v2() = default;

CScheduleSettings_v2& CScheduleSettings_v2::operator=(const CScheduleSettings_v2& other) {
    if (this == &other) {
        return *this;
    }
    tsl::records::assign_from(*this, other);
    LocalTime = other.LocalTime;
    return *this;
}

bool CScheduleSettings_v2::operator==(const CScheduleSettings_v2& other) const {
    // Records with the same Time but a LocalTime computed in different time zones are unequal.
    return same_schedule(*this, other) && same_time(LocalTime, other.LocalTime);
}

bool CScheduleSettings_v2::operator!=(const CScheduleSettings_v2& other) const {
    return !(*this == other);
}

PoliType& CScheduleSettings_v2::MarshalImpl(PoliType& stream) {
    marshal_schedule(CTaggedRecord::MarshalImpl(stream), *this);
    // Saving writes LocalTime whatever the stored version is. The test comes after the envelope
    // call because loading depends on the version of the bytes being read.
    if (!stream.loading() || m_dwStoredVersion >= 2) {
        return stream.half_word(LocalTime.wYear)
            .half_word(LocalTime.wMonth)
            .half_word(LocalTime.wDay)
            .half_word(LocalTime.wDayOfWeek)
            .half_word(LocalTime.wHour)
            .half_word(LocalTime.wMinute)
            .half_word(LocalTime.wSecond)
            .half_word(LocalTime.wMilliseconds);
    }
    // Version-1 bytes: complete the record from what they held, and say it was upgraded.
    if (stream.error() == 0) {
        // An earlier error is kept, and LocalTime is still recomputed below from whatever Time
        // holds.
        stream.set_error(POLI_ERROR_OLDER_VERSION);
    }
    LocalTime = tsl::records::schedule_local_time(Time);
    return stream;
}

}  // namespace Private
