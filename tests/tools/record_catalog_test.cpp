// The record catalog against bytes written apart from the library: every kind is read from a
// marshalled byte string whose every field holds a value other than its default, taken to JSON
// and back into a fresh record, and must marshal to the very same bytes. A field missing from a
// kind's description, or read into the wrong member, changes the bytes.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/encoder.h"
#include "tessaline/records/versioned_record.h"
#include "tools/common/record_catalog.h"
#include "tools/common/record_fields.h"

namespace {

using tsl::test::Bytes;
using tsl::test::Encoder;
using tsl::tools::Json;

// Calls on the Encoder lay the bytes down in marshalled order, so moving one call moves a field.
// all() nests this record whole, which means a value changed here changes the CUserSettings_v1
// case as well.
Bytes rtp() {
    return Encoder()
        .envelope(129, 1)
        .word(3)
        .word(1)
        .bytes({1, 0, 1, 0, 1, 2})  // Exclude6 holds a byte that is not a boolean
        .word(77)
        .byte(1)
        .wide_list({u"C:\\A", u"\u00e9"})
        .byte(0)
        .narrow("xs");
}
Bytes updater() {
    return Encoder().envelope(130, 1).bytes({0, 0, 1}).word(5).byte(0).word(7).byte(1).narrow("up");
}
// Serves three cases: its own, the aggregate in all(), and CCODSReportSettings_v1, where
// scan_objects() follows it.
Bytes ods() {
    return Encoder()
        .envelope(131, 1)
        .word(5)
        .word(3)
        .bytes({0, 1, 0, 1, 0, 1, 1})
        .wide_list({u"D:\\"})
        .bytes({0, 1});
}
Bytes gui() {
    return Encoder()
        .envelope(132, 1)
        .bytes({1, 1, 0, 0, 0, 1})
        .word(11)
        .word(12)
        .byte(1)
        .narrow("hi");
}
Bytes scan_object(std::uint32_t type, const std::u16string& path) {
    return Encoder().envelope(133, 1).word(type).wide(path);
}
// The word after the envelope is the element count and has to agree with the raw() calls after it:
// 2, then two whole records, each with its own 133 envelope. The second has an empty path, so a
// string of no length is covered too.
Bytes scan_objects() {
    return Encoder()
        .envelope(134, 1)
        .word(2)
        .raw(scan_object(2, u"E:\\x"))
        .raw(scan_object(6, u""));
}
Bytes select_object() {
    return Encoder().envelope(135, 1).word(3).wide(u"F:\\").word(9);
}
Bytes select_objects() {
    return Encoder().envelope(136, 1).word(1).raw(select_object());
}
Bytes updater_gui() {
    return Encoder().envelope(137, 1).word(0);
}
Bytes quarantine() {
    return Encoder().envelope(138, 1).bytes({1, 0, 1}).word(55).word(44);
}
// Returns the open Encoder instead of Bytes so that schedule_v2() can append to it. Version 1 ends
// where this ends, and cases() takes schedule_fields(1) as it stands. Both versions share tag 139
// and differ in the envelope's version and in the tail.
Encoder schedule_fields(std::uint32_t version) {
    return Encoder()
        .envelope(139, version)
        .word(1)
        .word(4)
        .bytes({1, 0, 1, 0, 0, 0, 1})
        .word(1000000);
}
Bytes schedule_v2() {
    // LocalTime in marshalled order: year, month, day, day of week, hour, minute, second, ms.
    return schedule_fields(2).half(2020).half(2).half(3).half(1).half(4).half(5).half(6).half(7);
}
// Under the 128 envelope come eight complete records, each with an envelope of its own, in the
// aggregate's marshalled order. The schedule is nested in its version 2 form.
Bytes all() {
    return Encoder()
        .envelope(128, 1)
        .raw(rtp())
        .raw(updater())
        .raw(ods())
        .raw(gui())
        .raw(select_objects())
        .raw(updater_gui())
        .raw(schedule_v2())
        .raw(quarantine());
}

// Maps class names to bytes. The keys must equal RecordKind::class_name, since the round-trip test
// looks them up by it: a kind without an entry stops that test, and an entry without a kind makes
// the counts differ at its end. A new kind therefore needs a line here, and each version of a
// class is a kind of its own.
std::map<std::string, Bytes> cases() {
    return {
        {"CUserSettings_v1", all()},
        {"CUserSettingsRTP_v1", rtp()},
        {"CUserSettingsUpdater_v1", updater()},
        {"CUserSettingsODS_v1", ods()},
        {"CUserSettingsGUI_v1", gui()},
        {"CCODSScanObject_v1", scan_object(2, u"E:\\x")},
        {"CCODSScanObjects_v1", scan_objects()},
        {"CCSelectObjectDlg_Object_v1", select_object()},
        {"CCSelectObjectDlg_Objects_v1", select_objects()},
        {"CUserSettingsUpdaterGUI_v1", updater_gui()},
        {"CQuarantineSettings_v1", quarantine()},
        {"CScheduleSettings_v1", schedule_fields(1)},
        {"CScheduleSettings_v2", schedule_v2()},
        {"CCODSReportSettings_v1", Encoder().envelope(140, 1).raw(ods()).raw(scan_objects())},
        {"CCTaskStateInfo_v1",
         Encoder().envelope(141, 1).word(1).word(50).word(7).word(3).bytes({1, 2, 3})},
        {"CProductStatus_v1", Encoder().envelope(176, 1).word(9).bytes({1, 1})},
        {"CRTPGUIStatus_v1", Encoder().envelope(177, 1).word(1).word(2)},
        {"CFullScanStatus_v1", Encoder().envelope(178, 1).word(5).bytes({1, 1, 0, 1})},
        {"CUPDStatus_v1",
         Encoder().envelope(179, 1).word(1).bytes({1, 0}).word(2).word(3).word(4).word(5)},
        {"CProductVersion_v1", Encoder().envelope(180, 1).word(6).word(1).word(42)},
        {"CQuarantineCommand_v1", Encoder()
                                      .envelope(9063, 1)
                                      .word(4)
                                      .word(2)
                                      .narrow("a")
                                      .narrow("bc")
                                      .word(2)
                                      .word(3)
                                      .word(0xFFFFFFFFu)
                                      .byte(1)},
    };
}

TEST(RecordCatalog, EveryKindTravelsFromItsBytesThroughJsonToTheSameBytes) {
    const std::map<std::string, Bytes> all_cases = cases();
    std::set<std::string> kinds;
    for (const tsl::tools::RecordKind& kind : tsl::tools::record_kinds()) {
        kinds.insert(kind.class_name);
        const auto found = all_cases.find(kind.class_name);
        ASSERT_NE(found, all_cases.end()) << kind.class_name << " needs its bytes here";
        const Bytes& bytes = found->second;
        // Catches bytes filed under the wrong class before they are read. The tag is stored low
        // byte first: 9063 is 0x2367, stored as 0x67 0x23, and 0x67 | 0x23 << 8 gives 9063 again.
        // Two versions of one class share a tag, so this does not tell them apart.
        ASSERT_EQ(bytes[0] | bytes[1] << 8, static_cast<int>(kind.type & 0xFFFF));

        auto loaded = tsl::tools::make_record(kind);
        // The reference form of dynamic_cast throws std::bad_cast on a mismatch, so a kind whose
        // object is no CVersionedRecord fails here instead of going on with a null pointer.
        auto& read = dynamic_cast<CVersionedRecord&>(*loaded);
        ASSERT_EQ(tsl::test::unmarshal(read, bytes), 0u) << kind.class_name;
        const Json fields = tsl::tools::record_to_json(read);

        // A second object, still at its defaults, takes the JSON. Reusing the loaded one would
        // hide a field that the JSON leaves out, because its old value would still be there to
        // marshal.
        auto fresh = tsl::tools::make_record(kind);
        std::string error;
        // Forcing is needed because the bytes hold values that the meaning checks refuse: the
        // sixth flag of rtp() is 2, and an unforced boolean takes true or false. Going through
        // dump() and parse() also makes the values survive being written as text.
        ASSERT_TRUE(tsl::tools::record_from_json(*fresh, Json::parse(fields.dump()), error,
                                                 /*force=*/true))
            << kind.class_name << ": " << error;
        EXPECT_EQ(tsl::test::marshal(dynamic_cast<CVersionedRecord&>(*fresh)), bytes)
            << kind.class_name << "\n"
            << fields.dump();
    }
    EXPECT_EQ(kinds.size(), all_cases.size());  // no case for a kind the catalog lost
}

TEST(RecordCatalog, KindsComeFromTheClassesAndAreFoundByTheirClass) {
    // The key is type and version together, since the two schedule kinds share type 139.
    std::set<std::pair<DWORD, DWORD>> seen;
    for (const tsl::tools::RecordKind& kind : tsl::tools::record_kinds()) {
        EXPECT_TRUE(seen.insert({kind.type, kind.version}).second) << kind.class_name;
        auto record = tsl::tools::make_record(kind);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->m_dwRecordType, kind.type) << kind.class_name;
        // Compares addresses, not contents: the lookups must return pointers into the very list
        // that record_kinds() hands out, so a lookup that built or copied a RecordKind would fail.
        EXPECT_EQ(tsl::tools::kind_of(*record), &kind) << kind.class_name;
        EXPECT_EQ(tsl::tools::find_record_kind(kind.class_name), &kind);
        EXPECT_EQ(tsl::tools::find_record_kind(kind.type, kind.version), &kind);
    }
    EXPECT_EQ(tsl::tools::find_record_kind(139)->version, 2u);  // the schedule the tools keep
    EXPECT_EQ(tsl::tools::find_service_kind(141), nullptr);     // a status, never answered
    EXPECT_NE(tsl::tools::find_service_kind(180), nullptr);
}

TEST(RecordFields, ChecksValuesByTheirMeaningUnlessForced) {
    struct Case {
        const char* kind;
        const char* json;
        const char* error;  // empty: taken; otherwise what the error must say
        // Matters for refused cases alone; where error is empty, both passes expect the value to
        // be taken.
        bool taken_forced;
    };
    // Forcing lifts the checks on meaning, not those on storage or names. Month 13 fits its 16
    // bits and is taken when forced, while hour 65536 does not fit and is refused both ways;
    // likewise 2 fits a flag's byte and 256 does not. A misspelt field or an unreadable word is
    // refused even when forced.
    const Case cases[] = {
        {"rtp", R"({"Level":4294967295})", "Level: takes 1 to 3", true},
        {"rtp", R"({"Level":3})", "", true},
        {"schedule", R"({"Mode":99})", "1 = by Interval and Time", true},
        {"schedule", R"({"LocalTime":{"wMonth":13}})", "LocalTime.wMonth: takes 1 to 12", true},
        {"schedule", R"({"LocalTime":{"wHour":25}})", "LocalTime.wHour: takes 0 to 23", true},
        {"schedule", R"({"LocalTime":{"wHour":65536}})", "from 0 to 65535", false},
        // One rule for booleans, in JSON and from the command line alike.
        {"rtp", R"({"Exclude1":"yes","Exclude2":"on","Exclude3":1,"Exclude4":"FALSE"})", "", true},
        {"rtp", R"({"Exclude1":2})", "Exclude1: takes true or false", true},
        {"rtp", R"({"Exclude1":256})", "Exclude1: takes true or false", false},
        {"rtp", R"({"Exclude1":"maybe"})", "Exclude1: takes true or false", false},
        {"rtp", R"({"Levle":3})", "Levle: no such field (did you mean Level?)", false},
        {"all", R"({"RTPSettings":{"level":3}})",
         "RTPSettings.level: no such field (did you mean Level?)", false},
    };
    for (const Case& c : cases) {
        const tsl::tools::RecordKind* kind = tsl::tools::find_record_kind(c.kind);
        ASSERT_NE(kind, nullptr);
        for (const bool force : {false, true}) {
            // Each pass gets a fresh record, so what the unforced try left behind cannot affect
            // the forced one.
            auto record = tsl::tools::make_record(*kind);
            std::string error;
            const bool taken =
                tsl::tools::record_from_json(*record, Json::parse(c.json), error, force);
            const bool expected = force ? c.error[0] == 0 || c.taken_forced : c.error[0] == 0;
            EXPECT_EQ(taken, expected) << c.json << (force ? " forced" : "") << ": " << error;
            // The message is compared for unforced refusals alone; a forced refusal may be worded
            // in another way.
            if (!force && !taken) {
                EXPECT_NE(error.find(c.error), std::string::npos) << error;
            }
        }
    }
    // The path setter works on the JSON and not on a record, so its suggestion for a misspelt name
    // is checked separately.
    Json fields = tsl::tools::record_to_json(*tsl::tools::make_record(129));
    std::string error;
    EXPECT_FALSE(tsl::tools::set_field_path(fields, "Levl", "3", error));
    EXPECT_NE(error.find("did you mean Level?"), std::string::npos) << error;
}

TEST(RecordFields, DescribesEveryFieldWithTypeDefaultAndAllowedValues) {
    const auto docs = tsl::tools::describe_kind(*tsl::tools::find_record_kind("schedule"));
    std::map<std::string, tsl::tools::FieldDoc> by_path;
    for (const auto& d : docs) {
        by_path[d.path] = d;
    }
    // Must come before the lookups below: operator[] on a map adds an empty FieldDoc for an
    // unknown path, which would turn a missing field into a puzzling mismatch of its type.
    ASSERT_EQ(by_path.count("Mode"), 1u);
    EXPECT_EQ(by_path["Mode"].type, "u32");
    // Compares JSON text, so the number 2 passes and the string "2", dumped with its quotes, would
    // not.
    EXPECT_EQ(by_path["Mode"].default_value.dump(), "2");
    EXPECT_NE(by_path["Mode"].allowed.find("1 or 2"), std::string::npos);
    EXPECT_EQ(by_path["LocalTime.wMonth"].allowed, "1 to 12");
    EXPECT_EQ(by_path["Days"].type, "list of 7 flags");
    // A list shows the form of its element.
    const auto list = tsl::tools::describe_kind(*tsl::tools::find_record_kind("scan-objects"));
    // One entry for the list itself, then one for each of the element's two fields, whose paths
    // carry [] in place of an index.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].type, "list of CCODSScanObject_v1");
    EXPECT_EQ(list[1].path, "Objects[].ObjectType");
    EXPECT_EQ(list[2].path, "Objects[].ObjectPath");
    // Every field of every kind is described, the GUI's flags included.
    for (const tsl::tools::RecordKind& kind : tsl::tools::record_kinds()) {
        for (const auto& d : tsl::tools::describe_kind(kind)) {
            // Fails for an empty meaning at the top level alone. A nested field, with a depth
            // above 0 or a dot in its path as in LocalTime.wMonth, may go without one.
            EXPECT_FALSE(d.meaning.empty() && d.depth == 0 && d.path.find('.') == std::string::npos)
                << kind.class_name << " " << d.path;
        }
    }
}

}  // namespace
