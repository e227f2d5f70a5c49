// Tests of the versioned record base: the record Store makes, what Load takes from each entry,
// Assign through the stored record, and a subclass's GetVersion in the envelope.
#include "tessaline/records/versioned_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/encoder.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/records/settings_rtp.h"

namespace {

using Private::CUserSettingsRTP_v1;
using tsl::test::Bytes;

// Returns a copy, so the bytes stay valid after the record is freed. A missing entry and an entry
// of length 0 both give an empty result, so this helper cannot tell them apart.
Bytes entry_bytes(POLICY* record, DWORD id) {
    POLICY_ENTRY* entry = PolicyFindEntry(record, id);
    if (entry == nullptr) {
        return {};
    }
    const BYTE* data = PolicyEntryData(entry);
    return Bytes(data, data + PolicyEntryLength(entry));
}

// A record of the given type with the given entries, in order.
POLICY* make_record(DWORD type, const std::vector<std::pair<DWORD, Bytes>>& entries) {
    POLICY_BUILDER* b = PolicyCreate(type, 0, 0);
    for (const auto& [id, bytes] : entries) {
        // An empty vector may return a null data pointer. Passing the address of a real byte with
        // length 0 keeps the empty entry from depending on how a null pointer is handled.
        static const BYTE none = 0;
        PolicyAddEntry(b, id, bytes.empty() ? &none : bytes.data(),
                       static_cast<DWORD>(bytes.size()), 0);
    }
    return PolicyClose(b);
}

// Stores a plain CBase to get the bytes entry 1001 should hold. The type argument goes into the
// base's own m_dwType, while record_type becomes the type of the nested record.
Bytes base_record(const char* name, DWORD type, DWORD record_type) {
    CBase base(name, type);
    base.m_dwRecordType = record_type;
    POLICY* p = nullptr;
    base.Store(&p);
    Bytes out(reinterpret_cast<BYTE*>(p), reinterpret_cast<BYTE*>(p) + PolicyGetSize(p));
    PolicyFree(p);
    return out;
}

CUserSettingsRTP_v1 sample() {
    CUserSettingsRTP_v1 r;
    r.m_strName = "rtp";
    r.m_dwType = 5;
    r.Mode = 3;
    r.Level = 1;
    r.Exclude2 = 1;
    r.Exclude6 = 2;
    r.AuxFlag = 0;
    r.NumericOption = 0x12345678;
    r.UseExcludeList = 1;
    // The list mixes an ordinary path, an empty string and non-ASCII text, so lost empty elements
    // or damaged wide characters would show up in the comparison.
    r.ExcludeList = {u"C:\\a", u"", u"\u00E9t\u00E9"};
    r.ExtraString = "extra";
    return r;
}

TEST(VersionedRecordTest, StoreMakesTheCBasePartAndTheMarshalledBytes) {
    CUserSettingsRTP_v1 r = sample();
    // With a null output pointer Store only reports the size it would need. That number must match
    // the later real call.
    const int predicted = r.Store(nullptr);
    POLICY* p = nullptr;
    const int made = r.Store(&p);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(predicted, made);
    EXPECT_EQ(static_cast<DWORD>(made), PolicyGetSize(p));

    const Bytes base = base_record("rtp", 5, 129);
    const Bytes fields = tsl::test::marshal(r);
    // The 44 bytes are the 28 of a record without entries plus an 8-byte header for each of the
    // two entries: 28 + 2 * 8 = 44.
    EXPECT_EQ(static_cast<std::size_t>(made), base.size() + fields.size() + 44);
    EXPECT_EQ(PolicyGetType(p), 129u);
    EXPECT_EQ(PolicyGetParam(p), 0u);
    // The count includes the terminator, so two data entries give 3.
    EXPECT_EQ(PolicyGetCount(p), 3u);
    // Entry 1001 first, 1002 right after it, then the terminator.
    POLICY_ENTRY* first = PolicyFirstEntry(p);
    EXPECT_EQ(PolicyEntryId(first), 1001u);
    EXPECT_EQ(PolicyEntryId(PolicyNextEntry(p, first)), 1002u);
    EXPECT_EQ(entry_bytes(p, 1001), base);
    EXPECT_EQ(entry_bytes(p, 1002), fields);
    EXPECT_EQ(r.m_dwStoredVersion, 1u);

    CUserSettingsRTP_v1 back;
    EXPECT_EQ(back.Load(p), 0);
    EXPECT_TRUE(back == r);
    // These members are checked one by one so that the test does not depend on which of them
    // operator== compares.
    EXPECT_EQ(back.m_strName, "rtp");
    EXPECT_EQ(back.m_dwType, 5u);
    EXPECT_EQ(back.AuxFlag, 0);
    EXPECT_EQ(back.ExtraString, "extra");
    EXPECT_EQ(back.m_dwStoredVersion, 1u);
    PolicyFree(p);
}

TEST(VersionedRecordTest, LoadTakesWhatTheEntriesHold) {
    const Bytes base = base_record("named", 9, 129);
    Bytes overlong = base;  // a nested record whose size runs past its entry
    // Offset 8 holds the record's total size. One byte more than the entry contains is enough to
    // make the nested record unacceptable.
    tsl::store_le32(overlong.data() + 8, static_cast<DWORD>(base.size() + 1));
    CUserSettingsRTP_v1 fresh;
    fresh.Mode = 2;
    const Bytes fresh_bytes = tsl::test::marshal(fresh);
    struct Case {
        const char* name;
        std::vector<std::pair<DWORD, Bytes>> entries;
        int result;
        const char* record_name;
        DWORD mode;
        std::size_t list;
        const char* extra;
        DWORD stored_version;
    };
    // Load looks for 1001 first: without it, the object is untouched even though 1002 is present.
    // Without 1002 the result is also 1, but the name has already been replaced, so a failed Load
    // can leave a partly changed object. A bad nested record or a foreign tag still gives 0.
    const Case cases[] = {
        {"complete", {{1001, base}, {1002, fresh_bytes}}, 0, "named", 2, 0, "", 1},
        {"no entry 1001", {{1002, fresh_bytes}}, 1, "", 3, 1, "x", 0},
        {"no entry 1002", {{1001, base}}, 1, "named", 3, 1, "x", 0},
        // An empty byte string: words keep their values, strings and containers end empty.
        {"empty entry 1002", {{1001, base}, {1002, {}}}, 0, "named", 3, 0, "", 1},
        {"base part not a record", {{1001, overlong}, {1002, {}}}, 0, "", 3, 0, "", 1},
        {"another tag",
         {{1001, base}, {1002, tsl::test::Encoder().envelope(131, 1).word(1)}},
         0,
         "named",
         3,
         1,
         "x",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CUserSettingsRTP_v1 r;
        // These starting values differ from those in the stored fields (Mode 2, empty list, empty
        // string), so a field that was kept can be told from one that was read.
        r.Mode = 3;
        r.ExcludeList = {u"keep"};
        r.ExtraString = "x";
        POLICY* p = make_record(129, c.entries);
        EXPECT_EQ(r.Load(p), c.result);
        EXPECT_EQ(r.m_strName, c.record_name);
        EXPECT_EQ(r.Mode, c.mode);
        EXPECT_EQ(r.ExcludeList.size(), c.list);
        EXPECT_EQ(r.ExtraString, c.extra);
        EXPECT_EQ(r.m_dwStoredVersion, c.stored_version);
        PolicyFree(p);
    }
    CUserSettingsRTP_v1 r;
    EXPECT_EQ(r.Load(nullptr), 1);
}

TEST(VersionedRecordTest, AssignCopiesThroughTheStoredRecord) {
    CUserSettingsRTP_v1 source = sample();
    CUserSettingsRTP_v1 target;
    // Assign reports success as 1, whereas Load reports it as 0.
    EXPECT_EQ(target.Assign(&source), 1);
    EXPECT_TRUE(target == source);
    EXPECT_EQ(target.m_strName, "rtp");
    EXPECT_EQ(target.ExtraString, "extra");  // unlike operator=, the stored record carries it
}

// A subclass overrides GetVersion with its own signature: its envelope carries the new version,
// and loading a newer one is told apart from its own.
struct RtpVersion2 : CUserSettingsRTP_v1 {
    DWORD GetVersion() override { return 2; }
};

TEST(VersionedRecordTest, ASubclassGetVersionDecidesTheEnvelope) {
    RtpVersion2 newer;
    // The value must differ from the default Level, otherwise the check that the older class left
    // the field alone would prove nothing.
    newer.Level = 3;
    POLICY* p = nullptr;
    ASSERT_GT(newer.Store(&p), 0);
    const Bytes fields = entry_bytes(p, kRecordDataEntry);
    ASSERT_GE(fields.size(), 8u);
    // The version is the second little-endian word of the field entry, at bytes 4 to 7, which is
    // why at least 8 bytes are required first.
    EXPECT_EQ(tsl::load_le32(fields.data() + 4), 2u);
    CUserSettingsRTP_v1 older;
    // A newer version is not reported as a failure: the result is 0 although the fields were
    // skipped. A caller has to compare m_dwStoredVersion to notice.
    EXPECT_EQ(older.Load(p), 0);
    EXPECT_EQ(older.m_dwStoredVersion, 2u);               // the version read: newer than its own
    EXPECT_EQ(older.Level, CUserSettingsRTP_v1().Level);  // so the fields were not read
    RtpVersion2 same;
    EXPECT_EQ(same.Load(p), 0);
    EXPECT_EQ(same.Level, 3u);
    PolicyFree(p);
}

}  // namespace
