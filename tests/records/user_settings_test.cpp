// Tests of the aggregate user settings: an independent encoding, every member round-tripped, a
// wrong member stopping the rest, bytes cut after a member, and the copy rules.
#include "tessaline/records/user_settings.h"

#include <gtest/gtest.h>

#include "support/encoder.h"
#include "support/temp_root.h"

namespace {

using Private::CCSelectObjectDlg_Object_v1;
using Private::CScheduleSettings_v1;
using Private::CUserSettings_v1;
using R = CUserSettings_v1;
using tsl::test::Bytes;
using tsl::test::Encoder;

class UserSettingsTest : public ::testing::Test {
protected:
    // Every member away from its defaults.
    static R filled() {
        R r;
        r.RTPSettings.Mode = 3;
        r.RTPSettings.UseExcludeList = 1;
        r.RTPSettings.ExcludeList = {u"C:\\Temp\\", u"\u65E5"};
        r.UpdaterSettings.Mode2 = 4;
        r.UpdaterSettings.ExtraString = "updater";
        r.UpdaterGUISettings.GUIOption = 7;
        r.ODSSettings.Level = 9;
        r.GUISettings.Value1 = 11;
        // The constructor takes both numbers before the text, but the encoding puts the text
        // between them: (1, 2, "C:\") is written as 1, "C:\", 2.
        r.SelectObjects.Objects = {CCSelectObjectDlg_Object_v1(1, 2, u"C:\\"),
                                   CCSelectObjectDlg_Object_v1(3, 4, u"D:\\x")};
        r.ScheduleSettings.Mode = 2;
        r.ScheduleSettings.Interval = 5;
        r.QuarantineSettings.Value1 = 13;
        return r;
    }

    // The members' own bytes, in the order the aggregate writes them (or another).
    static Bytes members(R& r, bool swap_fifth_and_sixth = false) {
        Encoder e;
        // Each marshal call brings the member's own envelope. The outer envelope (128, 1) is not
        // added here, so callers must put it in front themselves.
        e.raw(tsl::test::marshal(r.RTPSettings))
            .raw(tsl::test::marshal(r.UpdaterSettings))
            .raw(tsl::test::marshal(r.ODSSettings))
            .raw(tsl::test::marshal(r.GUISettings));
        // Swapping puts the envelope of UpdaterGUISettings, 137, where the aggregate expects 136
        // of SelectObjects. The first four members stay in place and remain readable.
        if (swap_fifth_and_sixth) {
            e.raw(tsl::test::marshal(r.UpdaterGUISettings))
                .raw(tsl::test::marshal(r.SelectObjects));
        } else {
            e.raw(tsl::test::marshal(r.SelectObjects))
                .raw(tsl::test::marshal(r.UpdaterGUISettings));
        }
        return e.raw(tsl::test::marshal(r.ScheduleSettings))
            .raw(tsl::test::marshal(r.QuarantineSettings))
            .done();
    }

    // Compares the first count members by their marshalled bytes, in the order the aggregate
    // writes them. A count of 4 therefore checks everything ahead of SelectObjects, and 8 checks
    // all the members.
    static void expect_same_members(R& a, R& b, int count) {
        const auto bytes = [](R& r) {
            // This order must match the one in members(), or a count below 8 would pick the wrong
            // members.
            return std::vector<Bytes>{
                tsl::test::marshal(r.RTPSettings),      tsl::test::marshal(r.UpdaterSettings),
                tsl::test::marshal(r.ODSSettings),      tsl::test::marshal(r.GUISettings),
                tsl::test::marshal(r.SelectObjects),    tsl::test::marshal(r.UpdaterGUISettings),
                tsl::test::marshal(r.ScheduleSettings), tsl::test::marshal(r.QuarantineSettings)};
        };
        const std::vector<Bytes> x = bytes(a);
        const std::vector<Bytes> y = bytes(b);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(x[static_cast<std::size_t>(i)], y[static_cast<std::size_t>(i)])
                << "member " << i + 1;
        }
    }

    // gtest builds a new fixture for each test, so this is constructed before the test body starts
    // and destroyed after its records are gone.
    tsl::test::TempRoot root_;
};

TEST_F(UserSettingsTest, MatchesAnIndependentEncoding) {
    R r = filled();
    EXPECT_EQ(r.m_dwRecordType, 128u);
    // The stored version is 0 on a fresh record and becomes 1 once a version 1 envelope has been
    // loaded.
    EXPECT_EQ(r.m_dwStoredVersion, 0u);
    r.RTPSettings.Level = 2;
    r.RTPSettings.Exclude1 = 1;
    r.RTPSettings.NumericOption = 0x11223344;
    r.RTPSettings.AuxFlag = 0;
    r.RTPSettings.ExtraString = "rtp";
    r.UpdaterSettings.Option3 = 1;
    r.ODSSettings.Include2 = 0;
    r.ODSSettings.ExcludeList = {u"E:\\"};
    r.GUISettings.TextEnabled = 1;
    r.GUISettings.Text = "gui";
    r.ScheduleSettings.Time = 0x5F5E1000;
    // Only the last day is set, so days written in reverse or shifted by one would change the
    // seven expected bytes.
    for (std::size_t day = 0; day < 7; ++day) {
        r.ScheduleSettings.Days[day] = day == 6 ? 1 : 0;
    }
    // SYSTEMTIME lists year, month, day of week, day, so 4 is Thursday and 29 the day of the
    // month. All eight values differ, so any two that trade places show up in the encoding.
    r.ScheduleSettings.LocalTime = SYSTEMTIME{2024, 2, 4, 29, 17, 30, 5, 250};
    r.QuarantineSettings.Flag2 = 1;
    Encoder e;
    e.envelope(128, 1);
    // Mode 3 and Level 2 come first, then six exclusion flags of which only Exclude1 is set, the
    // numeric option, and UseExcludeList as the last byte.
    e.envelope(129, 1).word(3).word(2).bytes({1, 0, 0, 0, 0, 0}).word(0x11223344).byte(1);
    // AuxFlag follows the list, far from the other flags, and is 0 here while UseExcludeList ahead
    // of the list is 1.
    e.wide_list({u"C:\\Temp\\", u"\u65E5"}).byte(0).narrow("rtp");
    e.envelope(130, 1).bytes({1, 1, 1}).word(1).byte(1).word(4).byte(0).narrow("updater");
    // Mode was left at its default, so its value is taken from the record; the rest are literals.
    // The 0 among the six flags is Include2.
    e.envelope(131, 1).word(r.ODSSettings.Mode).word(9).bytes({1, 0, 1, 1, 1, 1}).byte(0);
    e.wide_list({u"E:\\"}).bytes({1, 0});
    e.envelope(132, 1).bytes({0, 0, 1, 1, 1, 0}).word(11).word(30).byte(1).narrow("gui");
    // The list has an envelope of its own holding just the count; each object then follows with a
    // separate envelope, 135.
    e.envelope(136, 1).word(2);
    e.envelope(135, 1).word(1).wide(u"C:\\").word(2);
    e.envelope(135, 1).word(3).wide(u"D:\\x").word(4);
    e.envelope(137, 1).word(7);
    // The schedule is the one member written as version 2, which is why a version 1 schedule
    // counts as older further down.
    e.envelope(139, 2).word(2).word(5).bytes({0, 0, 0, 0, 0, 0, 1}).word(0x5F5E1000);
    // day before day of week
    for (const std::uint32_t half : {2024u, 2u, 29u, 4u, 17u, 30u, 5u, 250u}) {
        e.half(half);
    }
    e.envelope(138, 1).bytes({0, 1, 0}).word(13).word(90);
    EXPECT_EQ(tsl::test::marshal(r), e.done());
}

TEST_F(UserSettingsTest, StoredAndLoadedReproducesEveryMember) {
    R source = filled();
    POLICY* stored = nullptr;
    ASSERT_GT(source.Store(&stored), 0);
    R loaded;
    EXPECT_EQ(loaded.Load(stored), 0);
    // The record is freed before the comparisons, so loaded has to hold its own copies of the
    // strings and lists.
    PolicyFree(stored);
    expect_same_members(loaded, source, 8);
    EXPECT_EQ(loaded.m_dwStoredVersion, 1u);
    EXPECT_EQ(loaded.RTPSettings.ExcludeList, source.RTPSettings.ExcludeList);
    EXPECT_EQ(loaded.SelectObjects.Objects.size(), 2u);
}

TEST_F(UserSettingsTest, AWrongMemberStopsTheRest) {
    R source = filled();
    // These values differ from both the defaults and the source, so a member that was read, reset
    // or left alone can be told apart.
    R before;
    before.SelectObjects.Objects = {CCSelectObjectDlg_Object_v1(9, 9, u"before")};
    before.ScheduleSettings.Interval = 77;
    before.QuarantineSettings.Value1 = 99;

    // The fifth and sixth members swapped: the fifth envelope names the wrong record.
    R swapped = before;
    EXPECT_EQ(tsl::test::unmarshal(swapped, Encoder().envelope(128, 1).raw(members(source, true))),
              POLI_ERROR_WRONG_TAG);
    expect_same_members(swapped, source, 4);
    R expected = before;
    // A wrong tag is found before the list is touched, so the old object survives. When the bytes
    // merely run out, the list ends up empty instead.
    EXPECT_EQ(tsl::test::marshal(swapped.SelectObjects),
              tsl::test::marshal(expected.SelectObjects));
    // Nothing set GUIOption in before, so 1 is its default; the source's 7 was in the bytes but
    // was not taken.
    EXPECT_EQ(swapped.UpdaterGUISettings.GUIOption, 1u);
    EXPECT_EQ(swapped.ScheduleSettings.Interval, 77u);
    EXPECT_EQ(swapped.QuarantineSettings.Value1, 99u);

    // A schedule written as version 1: read and converted, then error 7 stops the quarantine.
    CScheduleSettings_v1 old;
    old.Mode = 1;
    old.Interval = 12;
    Encoder older;
    older.envelope(128, 1)
        .raw(tsl::test::marshal(source.RTPSettings))
        .raw(tsl::test::marshal(source.UpdaterSettings))
        .raw(tsl::test::marshal(source.ODSSettings))
        .raw(tsl::test::marshal(source.GUISettings))
        .raw(tsl::test::marshal(source.SelectObjects))
        .raw(tsl::test::marshal(source.UpdaterGUISettings))
        .raw(tsl::test::marshal(old))
        .raw(tsl::test::marshal(source.QuarantineSettings));
    R converted = before;
    // The error comes back although the schedule's values were taken, so a caller seeing it has a
    // record that is updated up to and including the seventh member.
    EXPECT_EQ(tsl::test::unmarshal(converted, older), POLI_ERROR_OLDER_VERSION);
    // Only six are compared: the seventh was written from old, not from the source, and is checked
    // by value below.
    expect_same_members(converted, source, 6);
    EXPECT_EQ(converted.ScheduleSettings.Mode, 1u);
    EXPECT_EQ(converted.ScheduleSettings.Interval, 12u);
    EXPECT_EQ(converted.QuarantineSettings.Value1, 99u);
}

TEST_F(UserSettingsTest, BytesEndingAfterTheFourthMember) {
    R source = filled();
    const Bytes all = Encoder().envelope(128, 1).raw(members(source)).done();
    // Start after the outer envelope, two 32-bit words for the record type and the version, and
    // add the four members' sizes to find the cut.
    std::size_t four = 8;
    for (const Bytes& b :
         {tsl::test::marshal(source.RTPSettings), tsl::test::marshal(source.UpdaterSettings),
          tsl::test::marshal(source.ODSSettings), tsl::test::marshal(source.GUISettings)}) {
        four += b.size();
    }
    R loaded;
    loaded.SelectObjects.Objects = {CCSelectObjectDlg_Object_v1(9, 9, u"before")};
    loaded.UpdaterGUISettings.GUIOption = 55;
    loaded.QuarantineSettings.Value1 = 99;
    // Running out of bytes between members is not an error: the result is 0, and later members
    // keep their plain values.
    EXPECT_EQ(tsl::test::unmarshal(loaded, tsl::test::prefix(all, four)), 0u);
    expect_same_members(loaded, source, 4);
    EXPECT_TRUE(loaded.SelectObjects.Objects.empty());  // cleared before its missing count
    EXPECT_EQ(loaded.UpdaterGUISettings.GUIOption, 55u);
    EXPECT_EQ(loaded.QuarantineSettings.Value1, 99u);
}

TEST_F(UserSettingsTest, CopiesTakeTheBasePartAndEveryMember) {
    R source = filled();
    source.m_strName = "all";
    source.m_dwType = 3;
    source.m_dwStoredVersion = 1;
    R copy(source);
    R assigned;
    assigned = source;
    // Copy construction and assignment are separate paths, so both results go through the same
    // checks.
    for (R* r : {&copy, &assigned}) {
        EXPECT_EQ(r->m_strName, "all");
        EXPECT_EQ(r->m_dwType, 3u);
        EXPECT_EQ(r->m_dwStoredVersion, 1u);
        expect_same_members(*r, source, 8);
        EXPECT_EQ(r->UpdaterSettings.UpdateSources, source.UpdaterSettings.UpdateSources);
    }
}

}  // namespace
