// The schedule records: when a scheduled task runs, by a repeat count (Mode 1: Interval and Time)
// or on chosen days of the week (Mode 2: Days and Time). Both versions share tag 139.
//
//   CScheduleSettings_v1 (version 1)  Mode word, Interval word, Days[0..6] bytes, Time word
//   CScheduleSettings_v2 (version 2)  the same, then LocalTime as eight half-words: year, month,
//                                     day, day of week, hour, minute, second, milliseconds
// each after its envelope. Time (seconds since 1970 UTC) travels after the day flags.
//
// A version-2 record read from version-1 bytes reads the four fields, sets error 7 (when no error
// is set yet) and computes LocalTime from Time; a version-1 record given version-2 bytes stops
// with error 6.
//
// Time defaults to 16:00 UTC of the current UTC day, LocalTime to Time as local calendar time in
// the process's time zone, by the zone's rules at that instant. Copies take everything; copy
// assignment goes through CBase::Assign (the stored record), version 2 then copies LocalTime.
// One thread at a time.
#pragma once

#include "tessaline/records/versioned_record.h"

namespace Private {

// When a scheduled task runs, version 1 (tag 139).
struct TSL_EXPORT CScheduleSettings_v1 : public CTaggedRecord<tsl::records::tags::schedule_v1> {
    // Defaults; copies and assignments follow the rules of the file comment.
    CScheduleSettings_v1();
    CScheduleSettings_v1(const CScheduleSettings_v1& other);
    ~CScheduleSettings_v1() override;
    CScheduleSettings_v1& operator=(const CScheduleSettings_v1& other);

    // Mode 1 compares Interval and Time, Mode 2 the day flags and Time; in any other mode two
    // records are never equal, not even a record and itself.
    bool operator==(const CScheduleSettings_v1& other) const;
    bool operator!=(const CScheduleSettings_v1& other) const;

    // The envelope, then the fields in the order of the file comment.
    PoliType& MarshalImpl(PoliType& stream) override;

    // The record's fields (their marshalled order is in the file comment).
    DWORD Mode;
    DWORD Interval;
    LONG Time;
    BYTE Days[7];
};

// When a scheduled task runs, version 2 with the local time (tag 139).
struct TSL_EXPORT CScheduleSettings_v2 : public CTaggedRecord<tsl::records::tags::schedule_v2> {
    // Defaults; copies and assignments follow the rules of the file comment.
    CScheduleSettings_v2();
    CScheduleSettings_v2(const CScheduleSettings_v2& other);
    ~CScheduleSettings_v2() override;
    CScheduleSettings_v2& operator=(const CScheduleSettings_v2& other);

    // As for version 1, and all eight LocalTime fields must be equal.
    bool operator==(const CScheduleSettings_v2& other) const;
    bool operator!=(const CScheduleSettings_v2& other) const;

    // The envelope, then the fields in the order of the file comment.
    PoliType& MarshalImpl(PoliType& stream) override;

    // The record's fields (their marshalled order is in the file comment).
    DWORD Mode;
    DWORD Interval;
    LONG Time;
    BYTE Days[7];
    SYSTEMTIME LocalTime;
};

}  // namespace Private

namespace tsl::records {

// The default schedule time at the given moment (seconds since 1970 UTC): 16:00 UTC of that UTC
// day, as a 32-bit value.
LONG schedule_default_time(LONGLONG now);

// A schedule time as local calendar fields, by the time zone's rules at that instant; all zero
// when it cannot be converted.
SYSTEMTIME schedule_local_time(LONG time);

}  // namespace tsl::records
