// Tests of the scan-report settings: both members marshalled as nested records, a member of
// another tag stopping the read, and the members' own copy rules.
#include "tessaline/records/settings_report.h"

#include <gtest/gtest.h>

#include "records/scan_object_spans.h"
#include "support/cuts.h"
#include "support/encoder.h"

namespace {

using Private::CCODSReportSettings_v1;
using Private::CCODSScanObject_v1;
using Private::CCODSScanObjects_v1;
using Private::CUserSettingsODS_v1;
using R = CCODSReportSettings_v1;
using tsl::test::Encoder;

// Level 3 and a one-entry list move the record off its defaults. The name is there for the copy
// checks, as it does not travel in the bytes.
CUserSettingsODS_v1 settings(const char* name) {
    CUserSettingsODS_v1 s;
    s.m_strName = name;
    s.Level = 3;
    s.ExcludeList = {u"x"};
    return s;
}

// One entry has a path and the other an empty one, so the list also covers an element whose text
// has no characters.
CCODSScanObjects_v1 objects(const char* name) {
    CCODSScanObjects_v1 o;
    o.m_strName = name;
    o.Objects.emplace_back(1, u"C:\\");
    o.Objects.emplace_back(6, u"");
    return o;
}

// Each member is written as a complete record with its own tag and version. The list repeats this
// one level down: envelope 134, the count 2, then an envelope 133 in front of each object.
TEST(SettingsReportTest, MarshalsBothMembersAsNestedRecords) {
    R r(settings("s"), objects("o"));
    EXPECT_EQ(tsl::test::marshal(r), Encoder()
                                         .envelope(140, 1)
                                         .raw(tsl::test::marshal(r.ODSSettings))
                                         .envelope(134, 1)
                                         .word(2)
                                         .envelope(133, 1)
                                         .word(1)
                                         .wide(u"C:\\")
                                         .envelope(133, 1)
                                         .word(6)
                                         .wide(u"")
                                         .done());
    // The expected bytes above take the settings part from r itself, so they could not reveal a
    // constructor that lost the settings. A separately built record closes that gap.
    CUserSettingsODS_v1 given = settings("s");
    EXPECT_EQ(tsl::test::marshal(r.ODSSettings), tsl::test::marshal(given));

    R before;
    // Both lists start with an entry that r does not contain, so kept entries can be told from
    // loaded ones.
    before.ODSSettings.ExcludeList = {u"before"};
    before.ScanObjects.Objects.emplace_back(9, u"before");
    // Each skip of 8 covers the tag and version words of a nested record, which fill no field
    // named here. The remaining spans follow the settings' fields and then the object list in
    // marshalled order.
    tsl::test::expect_cuts_load<R>(
        r, before,
        {tsl::test::envelope<R>(), tsl::test::skip<R>(8),
         tsl::test::value<R>([](R & x) -> auto& { return x.ODSSettings.Mode; }),
         tsl::test::value<R>([](R & x) -> auto& { return x.ODSSettings.Level; }),
         tsl::test::value<R>([](R & x) -> auto& { return x.ODSSettings.Include1; }),
         tsl::test::value<R>([](R & x) -> auto& { return x.ODSSettings.Include2; }),
         tsl::test::value<R>([](R & x) -> auto& { return x.ODSSettings.Include3; }),
         tsl::test::value<R>([](R & x) -> auto& { return x.ODSSettings.Include4; }),
         tsl::test::value<R>([](R & x) -> auto& { return x.ODSSettings.Include5; }),
         tsl::test::value<R>([](R & x) -> auto& { return x.ODSSettings.Include6; }),
         tsl::test::value<R>([](R & x) -> auto& { return x.ODSSettings.UseExcludeList; }),
         tsl::test::wide_list(
             r, [](R & x) -> auto& { return x.ODSSettings.ExcludeList; }),
         tsl::test::value<R>([](R & x) -> auto& { return x.ODSSettings.AuxFlag1; }),
         tsl::test::value<R>([](R & x) -> auto& { return x.ODSSettings.AuxFlag2; }),
         tsl::test::skip<R>(8),
         tsl::test::record_list(
             r, [](R & x) -> auto& { return x.ScanObjects.Objects; },
             [](auto& e) { return tsl::test::scan_object_spans(e); })});
}

// A nested record with an unexpected tag ends the read at that point, and what comes after it is
// not applied.
TEST(SettingsReportTest, AMemberOfAnotherTagStopsTheRead) {
    R r;
    // This entry is the witness: the bytes end with a valid empty list, which would remove it if
    // reading went on past the bad member.
    r.ScanObjects.Objects.emplace_back(5, u"kept");
    CCODSScanObjects_v1 empty;
    const tsl::test::Bytes bytes = Encoder()
                                       .envelope(140, 1)
                                       .envelope(132, 1)  // not the scan settings' tag
                                       .word(1)
                                       .word(1)
                                       .raw(tsl::test::marshal(empty))
                                       .done();
    // The report's own envelope, tag 140, is correct; the failure comes from 132 standing where
    // the settings' tag 131 belongs.
    EXPECT_EQ(tsl::test::unmarshal(r, bytes), 5u);
    // The default 2 is still there although the bytes offer 1, so the mismatched member was not
    // read into the settings.
    EXPECT_EQ(r.ODSSettings.Mode, 2u);
    // Must be an ASSERT, because front() on an empty list is undefined behaviour.
    ASSERT_EQ(r.ScanObjects.Objects.size(), 1u);
    EXPECT_EQ(r.ScanObjects.Objects.front().ObjectPath, u"kept");
}

TEST(SettingsReportTest, MembersCarryNamesByTheirOwnCopyRules) {
    // Construction from two parts keeps both names, unlike copying a whole report, which loses the
    // list's name.
    R built(settings("settings"), objects("objects"));
    EXPECT_EQ(built.ODSSettings.m_strName, "settings");
    EXPECT_EQ(built.ScanObjects.m_strName, "objects");
    EXPECT_EQ(built.ODSSettings.Level, 3u);
    EXPECT_EQ(built.ScanObjects.Objects.size(), 2u);

    R copy(built);
    EXPECT_EQ(copy.ODSSettings.m_strName, "settings");
    EXPECT_EQ(copy.ScanObjects.m_strName, "");  // a copied list starts with a fresh CBase part
    // The bytes agree although the list's name was dropped, as names are not marshalled.
    EXPECT_EQ(tsl::test::marshal(copy), tsl::test::marshal(built));

    R target;
    target.m_strName = "report";
    target.ODSSettings.m_strName = "mine";
    R source = built;
    source.m_strName = "source report";
    // source was copy-constructed from built, so its list arrived without a name and needs a new
    // one before assignment can be tested.
    source.ScanObjects.m_strName = "objects";
    // Three rules meet in one assignment: the report takes the source's name, ODSSettings keeps
    // its own because its assignment leaves names alone, and ScanObjects takes the source's.
    target = source;
    EXPECT_EQ(target.m_strName, "source report");
    EXPECT_EQ(target.ODSSettings.m_strName, "mine");
    EXPECT_EQ(target.ScanObjects.m_strName, "objects");
    EXPECT_EQ(tsl::test::marshal(target), tsl::test::marshal(source));
}

}  // namespace
