// The inspector on object files the library writes, and on damaged files and records built by
// hand: what it shows, and where and why it says the bytes break.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "support/encoder.h"
#include "support/record_bytes.h"
#include "support/temp_root.h"
#include "tessaline/records/settings_rtp.h"
#include "tessaline/records/user_settings.h"
#include "tools/common/examiner.h"

namespace {

using tsl::test::RecordBytes;
using tsl::tools::InputForm;
using tsl::tools::Json;

// Binary mode and a raw buffer iterator keep each byte as stored, whitespace included. A file that
// can't be opened gives an empty vector, not an error.
std::vector<std::uint8_t> read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Joins the problems one to a line, so a test can search them all at once or print them on
// failure. No problems gives an empty string, but the document must still have a "problems" list,
// as the pointer from find() is used unchecked.
std::string problems(const Json& doc) {
    std::string all;
    for (const Json& p : doc.find("problems")->items()) {
        all += p.as_string() + "\n";
    }
    return all;
}

// A versioned record's bytes: its CBase part in 1001, the marshalled fields in 1002.
std::vector<std::uint8_t> versioned(std::uint32_t type, const tsl::test::Bytes& fields) {
    // The base part is a complete record of the same type, finished first and then nested whole.
    // Its own ids 1001 and 1002 are a level below the outer two and don't clash with them.
    RecordBytes base(type);
    base.text(1001, "").dword(1002, 0);
    RecordBytes r(type);
    r.record(1001, base.finish()).entry(1002, fields);
    return r.finish();
}

TEST(Inspector, ShowsAnObjectFileTheLibraryWroteFieldByField) {
    tsl::test::TempRoot root;
    Private::CUserSettingsRTP_v1 rtp;
    rtp.Level = 3;
    const std::string file = root.path() + "/rtp.dat";
    // An ASSERT, because the lines below dereference what find() returns and need a file that was
    // really written.
    ASSERT_EQ(rtp.StoreToFile(file.c_str()), 0);
    const Json doc = tsl::tools::inspect_bytes(read(file));
    EXPECT_EQ(doc.find("form")->as_string(), "object file");
    EXPECT_TRUE(doc.find("whole")->as_bool()) << problems(doc);
    EXPECT_TRUE(doc.find("header")->find("checksum_holds")->as_bool());
    const Json& record = *doc.find("record");
    EXPECT_EQ(record.find("kind")->as_string(), "CUserSettingsRTP_v1");
    const Json& fields = *record.find("fields");
    EXPECT_TRUE(fields.find("holds")->as_bool());
    EXPECT_EQ(fields.find("values")->find("Level")->as_integer(), 3);
    // The text is made from the same document, so the Level of 3 must show up both as a JSON
    // integer and as "Level = 3".
    const std::string text = tsl::tools::inspection_text(doc);
    EXPECT_NE(text.find("checksum 0x"), std::string::npos);
    EXPECT_NE(text.find("(holds)"), std::string::npos);
    EXPECT_NE(text.find("Level = 3"), std::string::npos) << text;
    EXPECT_NE(text.find("everything holds"), std::string::npos);
}

TEST(Inspector, SaysWhereAndWhyDamagedInputBreaks) {
    tsl::test::TempRoot root;
    Private::CUserSettingsRTP_v1 rtp;
    const std::string file = root.path() + "/rtp.dat";
    ASSERT_EQ(rtp.StoreToFile(file.c_str()), 0);
    const std::vector<std::uint8_t> whole = read(file);
    std::vector<std::uint8_t> checksum = whole;
    checksum[0] ^= 1;
    std::vector<std::uint8_t> stream = whole;
    stream[30] ^= 0xFF;
    std::vector<std::uint8_t> cut = whole;
    cut.resize(cut.size() - 3);

    const tsl::test::Bytes rtp_fields = tsl::test::marshal(rtp);
    tsl::test::Bytes longer = rtp_fields;
    longer.push_back(0xAB);
    tsl::test::Bytes shorter = rtp_fields;
    shorter.resize(shorter.size() - 6);
    std::vector<std::uint8_t> overrun = RecordBytes(129).dword(1001, 1).finish();
    RecordBytes::put(overrun, 20, 1000);  // the entry's length
    std::vector<std::uint8_t> miscounted = RecordBytes(7).dword(5, 1).finish();
    RecordBytes::put(miscounted, 12, 9);
    std::vector<std::uint8_t> unknown = RecordBytes(0x4242).entry(3, {1, 2, 3}).finish();
    std::vector<std::uint8_t> deep = RecordBytes(1).finish();
    for (int i = 0; i < 40; ++i) {
        deep = RecordBytes(1).record(1, deep).finish();
    }
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        InputForm form;
        const char* says;
    };
    const Case cases[] = {
        {"checksum", checksum, InputForm::guess, "at byte 0: the checksum says"},
        {"stream", stream, InputForm::object_file, "at byte 20: the compressed stream is damaged"},
        {"cut", cut, InputForm::object_file, "at byte 20: the compressed stream is damaged"},
        {"twenty", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 20),
         InputForm::object_file, "needs more than 20 bytes, there are 20"},
        {"trailing field bytes", versioned(129, longer), InputForm::record,
         "1 byte follows the last field"},
        {"short fields", versioned(129, shorter), InputForm::record,
         "the fields' bytes end before the last field"},
        {"wrong envelope", versioned(129, tsl::test::Encoder().envelope(131, 1).word(1)),
         InputForm::record, "names tag 0x00000083, the record is of type 0x00000081"},
        {"entry overrun", overrun, InputForm::record, "at byte 16: entry 1 (id 1001) says 1000"},
        {"count", miscounted, InputForm::record, "the count field says 9 entries, 2 are there"},
        {"deep", deep, InputForm::record, "nested deeper than 32"},
    };
    for (const Case& c : cases) {
        const Json doc = tsl::tools::inspect_bytes(c.bytes, c.form);
        EXPECT_FALSE(doc.find("whole")->as_bool()) << c.name;
        EXPECT_NE(problems(doc).find(c.says), std::string::npos) << c.name << ":\n"
                                                                 << problems(doc);
        tsl::tools::inspection_text(doc);
    }
    // An entry of no known form is shown in hex, and a whole record with it holds.
    const Json doc = tsl::tools::inspect_bytes(unknown);
    EXPECT_TRUE(doc.find("whole")->as_bool()) << problems(doc);
    EXPECT_EQ(doc.find("record")->find("entries")->items()[0].find("hex")->as_string(), "01 02 03");
}

// Fields the bytes never reached keep their defaults in the record read; they are named as not
// read rather than shown as values, and a reading that stopped says so without claiming more.
TEST(Inspector, NamesTheFieldsItNeverReadAndSaysWhyReadingStopped) {
    Private::CUserSettings_v1 all;
    all.RTPSettings.Level = 3;
    const tsl::test::Bytes whole = tsl::test::marshal(all);
    ASSERT_GT(whole.size(), 150u);
    tsl::test::Bytes newer = whole;
    newer[4] = 2;  // the aggregate's envelope version, a little-endian word
    tsl::test::Bytes cut = whole;
    cut.resize(150);  // ends in the middle of the schedule, the seventh member

    const Json stopped = tsl::tools::inspect_bytes(versioned(128, newer), InputForm::record);
    const std::string newer_text = tsl::tools::inspection_text(stopped);
    EXPECT_NE(newer_text.find("tag 0x00000080, version 2, not read\n"), std::string::npos)
        << newer_text;
    EXPECT_NE(newer_text.find("version 2 of CUserSettings_v1 is newer than version 1"),
              std::string::npos);
    EXPECT_NE(newer_text.find("stopped at a newer version (marshalling error 6); the 203 bytes "
                              "from here are not read"),
              std::string::npos)
        << newer_text;
    for (const char* contradiction : {"read as", "follow the last field", "RTPSettings.Level"}) {
        EXPECT_EQ(newer_text.find(contradiction), std::string::npos) << contradiction;
    }

    const Json partly = tsl::tools::inspect_bytes(versioned(128, cut), InputForm::record);
    const std::string cut_text = tsl::tools::inspection_text(partly);
    EXPECT_NE(cut_text.find("    RTPSettings.Level = 3\n"), std::string::npos) << cut_text;
    EXPECT_NE(cut_text.find("    QuarantineSettings.Value1: not read\n"), std::string::npos);
    EXPECT_EQ(cut_text.find("QuarantineSettings.Value1 ="), std::string::npos);
    const Json& unread = *partly.find("record")->find("fields")->find("unread");
    std::set<std::string> paths;
    for (const Json& p : unread.items()) {
        paths.insert(p.as_string());
    }
    EXPECT_EQ(paths.count("QuarantineSettings.Value1"), 1u);
    EXPECT_EQ(paths.count("RTPSettings.Level"), 0u);
    EXPECT_EQ(paths.count("UpdaterGUISettings.GUIOption"), 0u);  // read, the sixth member

    // Types and tags in one form, in the header as in the record.
    Private::CUserSettingsRTP_v1 rtp;
    tsl::test::TempRoot root;
    const std::string file = root.path() + "/rtp.dat";
    ASSERT_EQ(rtp.StoreToFile(file.c_str()), 0);
    const std::string text = tsl::tools::inspection_text(tsl::tools::inspect_bytes(read(file)));
    EXPECT_NE(text.find("header: type 0x00000081,"), std::string::npos) << text;
    EXPECT_NE(text.find("record type 0x00000081 (CUserSettingsRTP_v1)"), std::string::npos);
    EXPECT_NE(text.find("tag 0x00000081, version 1, read as"), std::string::npos);
    EXPECT_NE(text.find(", 1 byte: text \"\""), std::string::npos);
}

}  // namespace
