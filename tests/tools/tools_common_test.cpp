// What both tools share (tools/common): the JSON form, the record fields and their catalog, and
// the quarantine index as the tools read it.
#include <gtest/gtest.h>

#include <cstring>

#include "support/record_bytes.h"
#include "support/temp_root.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/records/scan_objects.h"
#include "tessaline/records/schedule.h"
#include "tessaline/records/settings_rtp.h"
#include "tessaline/records/user_settings.h"
#include "tools/common/json.h"
#include "tools/common/quarantine_index.h"
#include "tools/common/record_catalog.h"
#include "tools/common/record_fields.h"

namespace {

using tsl::test::RecordBytes;
using tsl::tools::Json;

TEST(Json, ParsesAndPrintsBack) {
    const char* cases[][2] = {
        {R"({"a":1,"b":[true,false,null],"c":"x"})", R"({"a":1,"b":[true,false,null],"c":"x"})"},
        {" [ -9223372036854775808 , 0 ] ", "[-9223372036854775808,0]"},
        {R"("\u00e9\ud83d\ude00\n\"")", "\"\xC3\xA9\xF0\x9F\x98\x80\\n\\\"\""},
        {"{}", "{}"},
    };
    for (const auto& c : cases) {
        std::string error;
        const Json j = Json::parse(c[0], &error);
        EXPECT_EQ(error, "") << c[0];
        EXPECT_EQ(j.dump(), c[1]) << c[0];
        EXPECT_EQ(Json::parse(j.dump(2)).dump(), c[1]);  // the pretty form reads back the same
    }
}

TEST(Json, RefusesWhatIsNotAWholeDocument) {
    // One opening bracket more than the parser nests. The string has to outlive the table below,
    // which keeps only a pointer to its characters.
    const std::string deep(Json::kMaxDepth + 1, '[');
    // Numbers are 64-bit integers only, so a fraction, an exponent, a leading zero and
    // 9223372036854775808, one above the highest value, are refused. So are a repeated key, half
    // of a surrogate pair, a raw control character and a second document after the first.
    const char* cases[] = {
        "",        "{",          R"({"a":1,"a":2})", "1.5",      "1e3", "01",
        "[1,]",    R"({"a" 1})", "\"\\ud800\"",      "\"\x01\"", "tru", "9223372036854775808",
        "[1] [2]", deep.c_str(),
    };
    for (const char* text : cases) {
        std::string error;
        // A null value alone does not tell a failure, because the valid text `null` gives the
        // same; only the error text separates the two.
        EXPECT_TRUE(Json::parse(text, &error).is(Json::Kind::null)) << text;
        EXPECT_NE(error, "") << text;
    }
}

TEST(RecordFields, EveryKindTravelsThroughJsonUnchanged) {
    for (const tsl::tools::RecordKind& kind : tsl::tools::record_kinds()) {
        auto record = tsl::tools::make_record(kind.type);
        ASSERT_NE(record, nullptr) << kind.class_name;
        const Json fields = tsl::tools::record_to_json(*record);
        ASSERT_TRUE(fields.is(Json::Kind::object)) << kind.class_name;
        auto copy = tsl::tools::make_record(kind.type);
        std::string error;
        // The fields go through text and into a second, fresh record, so a value that is lost on
        // printing, parsing or reading shows up as a difference in the last comparison.
        ASSERT_TRUE(tsl::tools::record_from_json(*copy, Json::parse(fields.dump()), error))
            << kind.class_name << ": " << error;
        EXPECT_EQ(tsl::tools::record_to_json(*copy).dump(), fields.dump()) << kind.class_name;
    }
}

// The inspector's "not read" and describe's "a reset keeps it" rest on a record whose every field
// differs from the default: a field the changer missed would pass for read, or for reset.
TEST(RecordFields, AlteringChangesEveryFieldOfEveryKind) {
    for (const tsl::tools::RecordKind& kind : tsl::tools::record_kinds()) {
        auto defaults = tsl::tools::make_record(kind.type);
        auto altered = tsl::tools::make_record(kind.type);
        ASSERT_NE(altered, nullptr) << kind.class_name;
        tsl::tools::alter_every_field(*altered);
        const Json before = tsl::tools::record_to_json(*defaults);
        // One line for each plain value, and one for an empty list. This count is what the number
        // of changed paths is measured against.
        const std::vector<std::string> lines = tsl::tools::flatten_fields(before);
        const std::vector<std::string> changed =
            tsl::tools::differing_paths(before, tsl::tools::record_to_json(*altered));
        EXPECT_EQ(changed.size(), lines.size()) << kind.class_name;
        // A record compared with itself must give no paths; otherwise the count above could match
        // just because every path is always listed.
        EXPECT_TRUE(tsl::tools::differing_paths(before, before).empty()) << kind.class_name;
    }
}

TEST(RecordFields, SetsFieldsByPathAndRefusesWhatDoesNotFit) {
    Private::CUserSettings_v1 all;
    Json fields = tsl::tools::record_to_json(all);
    std::string error;
    // This changes only the JSON. The record itself takes the values later, all at once, in
    // record_from_json.
    ASSERT_TRUE(tsl::tools::set_field_path(fields, "RTPSettings.Level", "3", error)) << error;
    ASSERT_TRUE(tsl::tools::set_field_path(fields, "RTPSettings.ExcludeList",
                                           R"(["C:\\Temp","\u00e9"])", error));
    // The text looks like a number, but the field holds narrow text, so the record must end up
    // with the string "42".
    ASSERT_TRUE(tsl::tools::set_field_path(fields, "GUISettings.Text", "42", error));
    ASSERT_TRUE(tsl::tools::set_field_path(fields, "SelectObjects.Objects",
                                           R"([{"ObjectType":2,"ObjectPath":"D:\\"}])", error));
    ASSERT_TRUE(tsl::tools::record_from_json(all, fields, error)) << error;
    EXPECT_EQ(all.RTPSettings.Level, 3u);
    EXPECT_EQ(all.RTPSettings.ExcludeList, (std::vector<std::u16string>{u"C:\\Temp", u"\u00e9"}));
    EXPECT_EQ(all.GUISettings.Text, "42");
    ASSERT_EQ(all.SelectObjects.Objects.size(), 1u);
    EXPECT_EQ(all.SelectObjects.Objects.front().ObjectPath, u"D:\\");
    // Made anew from the record, because the element set above has only two members and the next
    // path names a third, ObjectParam.
    fields = tsl::tools::record_to_json(all);  // the new element shows all its fields
    ASSERT_TRUE(
        tsl::tools::set_field_path(fields, "SelectObjects.Objects[0].ObjectParam", "7", error));
    ASSERT_TRUE(tsl::tools::record_from_json(all, fields, error)) << error;
    EXPECT_EQ(all.SelectObjects.Objects.front().ObjectParam, 7u);

    // An unknown name at the top and one further down, an index one past the only element, an
    // empty step, an index on a plain value, and an empty path.
    const char* bad_paths[] = {"Nope",
                               "RTPSettings.Nope",
                               "SelectObjects.Objects[1].ObjectType",
                               "RTPSettings..Level",
                               "RTPSettings.Level[0]",
                               ""};
    for (const char* path : bad_paths) {
        Json copy = fields;
        EXPECT_FALSE(tsl::tools::set_field_path(copy, path, "1", error)) << path;
    }
    struct Case {
        const char* json;
        const char* names;  // what the error must name
    };
    // The level is an unsigned 32-bit value, so -1 and 4294967296, which is 2 to the power of 32,
    // are both out of range. An error inside a nested record or a list names the whole path with
    // its index, and the last row expects the word "object" because the document is a list.
    const Case bad_values[] = {
        {R"({"RTPSettings":{"Level":-1}})", "RTPSettings.Level"},
        {R"({"RTPSettings":{"Level":4294967296}})", "RTPSettings.Level"},
        {R"({"RTPSettings":{"Exclude1":"maybe"}})", "RTPSettings.Exclude1"},
        {R"({"RTPSettings":{"ExcludeList":[1]}})", "RTPSettings.ExcludeList"},
        {R"({"ScheduleSettings":{"Days":[true]}})", "ScheduleSettings.Days"},
        {R"({"ScheduleSettings":{"LocalTime":{"wYears":1}}})", "ScheduleSettings.LocalTime"},
        {R"({"SelectObjects":{"Objects":[{"Kind":1}]}})", "SelectObjects.Objects[0].Kind"},
        {R"({"Unknown":1})", "Unknown"},
        {R"([1])", "object"},
    };
    for (const Case& c : bad_values) {
        // A fresh record for each row, so that nothing an earlier row may have set plays a part.
        Private::CUserSettings_v1 target;
        EXPECT_FALSE(tsl::tools::record_from_json(target, Json::parse(c.json), error)) << c.json;
        EXPECT_NE(error.find(c.names), std::string::npos) << error;
    }
}

TEST(RecordFields, FlattensNestedFieldsAndLists) {
    Private::CCODSScanObjects_v1 list;
    list.Objects.emplace_back(6, u"");
    const auto lines = tsl::tools::flatten_fields(tsl::tools::record_to_json(list));
    EXPECT_EQ(lines, (std::vector<std::string>{"Objects[0].ObjectType = 6",
                                               "Objects[0].ObjectPath = \"\""}));
    Private::CUserSettingsRTP_v1 rtp;
    const auto rtp_lines = tsl::tools::flatten_fields(tsl::tools::record_to_json(rtp));
    // The fixed positions also pin the order of the fields: a field put in front of these would
    // shift them and fail the test.
    EXPECT_EQ(rtp_lines[0], "Mode = 1");
    EXPECT_EQ(rtp_lines[2], "Exclude1 = false");
    EXPECT_EQ(rtp_lines[10], "ExcludeList = []");
}

TEST(RecordCatalog, FindsKindsByAliasClassOrNumber) {
    // Letter case does not count, neither in the alias nor in the class name below. A number may
    // be decimal or hexadecimal: 0x8B is 8 * 16 + 11 = 139.
    EXPECT_EQ(tsl::tools::find_record_kind("RTP")->type, 129u);
    EXPECT_EQ(tsl::tools::find_record_kind("cuserSettingsODS_v1")->type, 131u);
    EXPECT_EQ(tsl::tools::find_record_kind("0x8B")->type, 139u);
    EXPECT_EQ(tsl::tools::find_record_kind("180")->type, 180u);
    // Refused are the empty name, a sign, a number beyond 32 bits, an alias with a letter too
    // many, and a plain number that no kind has.
    for (const char* name : {"", "-129", "99999999999", "rtpx", "142"}) {
        EXPECT_EQ(tsl::tools::find_record_kind(name), nullptr) << name;
    }
}

// A record stored as given, to write object files the library's classes would not make.
class RawRecord : public CBase {
public:
    // Needs at least four bytes, since the type is read from the first four, lowest byte first. It
    // is read from the member and not from the parameter, which has been moved from by then.
    explicit RawRecord(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {
        m_dwRecordType = tsl::load_le32(bytes_.data());
    }
    // A null `out` asks for the size alone. Otherwise the caller gets a copy in a malloc block of
    // its own, so the record's bytes stay as they were and can be stored again.
    int Store(POLICY** out) override {
        if (out != nullptr) {
            *out = static_cast<POLICY*>(std::malloc(bytes_.size()));
            std::memcpy(*out, bytes_.data(), bytes_.size());
        }
        return static_cast<int>(bytes_.size());
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// Entry 3 carries the path that the test varies. The other entries have the same form in every
// item, so an item made here differs only in its id and path.
std::vector<std::uint8_t> item(std::uint32_t id, const std::string& host_path) {
    RecordBytes r(tsl::tools::kQuarantineItemType);
    r.dword(1, id).text(2, "C:\\x").text(3, host_path);
    r.entry(4, std::vector<std::uint8_t>(8, 0)).entry(5, std::vector<std::uint8_t>(8, 0));
    return r.dword(6, 0644).dword(7, 0).finish();
}

// A host path written in POSIX form, in the form of the system the test runs on ("/data/a" is
// "C:\data\a" on Windows).
std::string host(const std::string& posix) {
#ifdef _WIN32
    std::string path = posix;
    for (char& c : path) {
        c = c == '/' ? '\\' : c;
    }
    // Only a path that begins at the root gets a drive. A relative one stays relative on Windows
    // too, which the test below needs for its `relative/b` item.
    return path[0] == '\\' ? "C:" + path : path;
#else
    return posix;
#endif
}

TEST(QuarantineIndex, DropsItemsThatDoNotCheckOut) {
    tsl::test::TempRoot root;
    RecordBytes index(tsl::tools::kQuarantineIndexType);
    // The index says 3 here, yet the id to give out next must come out as 10, because the item
    // with id 9 is kept.
    index.dword(1001, 3);
    // Only this item and the one with id 9 may remain. The others have id 0, an id already taken
    // (the first one wins), a relative path, a path with `..`, and a path that ends in a
    // separator.
    index.record(1002, item(1, host("/data/a")));
    index.record(1002, item(0, host("/data/zero")));
    index.record(1002, item(1, host("/data/again")));
    index.record(1002, item(2, host("relative/b")));
    index.record(1002, item(3, host("/data/../etc/passwd")));
    index.record(1002, item(4, host("/data/")));
    index.record(1002, item(9, host("/data/nine")));
    std::vector<std::uint8_t> cut = item(5, host("/data/cut"));
    // Four bytes short, so the item breaks off before its end.
    cut.resize(cut.size() - 4);
    index.record(1002, cut);
    index.record(1002, RecordBytes(0x1234).finish());
    const std::string file = root.path() + "/index";
    RawRecord raw(index.finish());
    ASSERT_EQ(raw.StoreToFile(file.c_str()), 0);

    tsl::tools::QuarantineIndex read;
    std::size_t dropped = 0;
    ASSERT_TRUE(tsl::tools::load_quarantine_index(file, read, &dropped));
    ASSERT_EQ(read.items.size(), 2u);
    EXPECT_EQ(read.items[0].host_path, host("/data/a"));
    EXPECT_EQ(read.items[1].id, 9u);
    EXPECT_EQ(read.next_id, 10u);  // never an id in use
    // Nine items went in and two were kept. The item that is cut short and the one of a foreign
    // type count as dropped too, and neither makes the load fail.
    EXPECT_EQ(dropped, 7u);
}

}  // namespace
