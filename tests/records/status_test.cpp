// Tests of the status records: each one's marshalled order, another tag changing nothing,
// equality, the settings status derived from settings, and assignment through the record.
#include "tessaline/records/status.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/cuts.h"
#include "support/encoder.h"

namespace {

using Private::CFullScanStatus_v1;
using Private::CProductStatus_v1;
using Private::CRTPGUIStatus_v1;
using Private::CUPDStatus_v1;
using Private::CUserSettingsODS_v1;
using Private::CUserSettingsRTP_v1;
using tsl::test::Encoder;

// The distinct values give away the order: in the full-scan record SettingsStatus stands between
// Flag1 and Flag3, and a State nobody set is 0xFFFFFFFF.
TEST(StatusTest, EachStatusMarshalsItsOwnOrder) {
    CRTPGUIStatus_v1 rtp;
    EXPECT_EQ(tsl::test::marshal(rtp), Encoder().envelope(177, 1).word(3).word(3).done());
    CFullScanStatus_v1 scan;
    scan.Flag1 = 1;
    scan.SettingsStatus = 2;
    scan.Flag3 = 3;
    scan.Flag4 = 4;
    EXPECT_EQ(tsl::test::marshal(scan),
              Encoder().envelope(178, 1).word(0xFFFFFFFF).bytes({1, 2, 3, 4}).done());
    CUPDStatus_v1 upd;
    // 0x22 set against Value1's 0x11 and Value3's 0x33 makes its position visible: it comes after
    // both.
    upd.SecondState = 0x22;
    upd.Flag1 = 1;
    upd.Flag2 = 2;
    upd.Value1 = 0x11;
    upd.Value3 = 0x33;
    // SecondState travels last.
    EXPECT_EQ(tsl::test::marshal(upd), Encoder()
                                           .envelope(179, 1)
                                           .word(4)
                                           .bytes({1, 2})
                                           .word(0x11)
                                           .word(0xFFFFFFFF)
                                           .word(0x33)
                                           .word(0x22)
                                           .done());
    CProductStatus_v1 product;
    product.FullScanStatus = scan;
    // The product record writes only State, SettingsStatus and Flag4 of its full-scan member. Of
    // the flag bytes 1, 2, 3, 4 set above, just 2 and 4 appear.
    EXPECT_EQ(tsl::test::marshal(product),
              Encoder().envelope(176, 1).word(0xFFFFFFFF).bytes({2, 4}).done());

    using U = CUPDStatus_v1;
    // Spans are in marshalled order, which puts SecondState at the end.
    tsl::test::expect_cuts_load<U>(
        upd, U(),
        {tsl::test::envelope<U>(), tsl::test::value<U>([](U & u) -> auto& { return u.State; }),
         tsl::test::value<U>([](U & u) -> auto& { return u.Flag1; }),
         tsl::test::value<U>([](U & u) -> auto& { return u.Flag2; }),
         tsl::test::value<U>([](U & u) -> auto& { return u.Value1; }),
         tsl::test::value<U>([](U & u) -> auto& { return u.Value2; }),
         tsl::test::value<U>([](U & u) -> auto& { return u.Value3; }),
         tsl::test::value<U>([](U & u) -> auto& { return u.SecondState; })});
    using S = CFullScanStatus_v1;
    tsl::test::expect_cuts_load<S>(
        scan, S(),
        {tsl::test::envelope<S>(), tsl::test::value<S>([](S & s) -> auto& { return s.State; }),
         tsl::test::value<S>([](S & s) -> auto& { return s.Flag1; }),
         tsl::test::value<S>([](S & s) -> auto& { return s.SettingsStatus; }),
         tsl::test::value<S>([](S & s) -> auto& { return s.Flag3; }),
         tsl::test::value<S>([](S & s) -> auto& { return s.Flag4; })});
}

// Tag 178 is offered where 179 is expected. The load must report the mismatch and leave the target
// as it was.
TEST(StatusTest, AnotherStatusTagChangesNothing) {
    CFullScanStatus_v1 scan;
    scan.State = 1;
    CUPDStatus_v1 upd;
    upd.Value3 = 5;
    const CUPDStatus_v1 before(upd);
    EXPECT_EQ(tsl::test::unmarshal(upd, tsl::test::marshal(scan)), POLI_ERROR_WRONG_TAG);
    EXPECT_TRUE(upd == before);
    // operator== does not look at Value3, so the comparison above would not notice if it had
    // changed.
    EXPECT_EQ(upd.Value3, 5u);
}

// Of the three member statuses only the full scan travels, and of that only State, SettingsStatus
// and Flag4.
TEST(StatusTest, ProductStatusCarriesOnlyThreeFullScanValues) {
    CProductStatus_v1 source;
    source.RTPStatus.State = 1;
    source.UPDStatus.State = 2;
    source.FullScanStatus.State = 7;
    source.FullScanStatus.Flag1 = 1;
    source.FullScanStatus.SettingsStatus = 1;
    source.FullScanStatus.Flag3 = 1;
    source.FullScanStatus.Flag4 = 1;
    POLICY* stored = nullptr;
    ASSERT_GT(source.Store(&stored), 0);
    CProductStatus_v1 loaded;
    EXPECT_EQ(loaded.Load(stored), 0);
    PolicyFree(stored);
    // The source had 1 here and 2 in the update status; the loaded record shows the defaults 3 and
    // 4 because neither value was stored.
    EXPECT_EQ(loaded.RTPStatus.State, 3u);
    EXPECT_EQ(loaded.UPDStatus.State, 4u);
    EXPECT_EQ(loaded.FullScanStatus.State, 7u);
    EXPECT_EQ(loaded.FullScanStatus.SettingsStatus, 1);
    EXPECT_EQ(loaded.FullScanStatus.Flag4, 1);
    // Flag1 and Flag3 were 1 in the source, so 0 proves that they were left out of the record.
    EXPECT_EQ(loaded.FullScanStatus.Flag1, 0);
    EXPECT_EQ(loaded.FullScanStatus.Flag3, 0);
}

// For the update status, State, SecondState, both flags, Value1 and Value2 decide equality.
// Value3, the name and the stored version do not.
TEST(StatusTest, EqualityComparesTheOwnFields) {
    struct Case {
        const char* name;
        std::function<void(CUPDStatus_v1&)> change;
        bool equal;
    };
    const Case cases[] = {
        {"Value3", [](auto& u) { u.Value3 = 1; }, true},
        {"name and version", [](auto& u) { u.m_strName = "x", u.m_dwStoredVersion = 1; }, true},
        {"State", [](auto& u) { u.State = 1; }, false},
        {"SecondState", [](auto& u) { u.SecondState = 1; }, false},
        {"Flag1", [](auto& u) { u.Flag1 = 1; }, false},
        {"Flag2", [](auto& u) { u.Flag2 = 1; }, false},
        {"Value1", [](auto& u) { u.Value1 = 1; }, false},
        {"Value2", [](auto& u) { u.Value2 = 1; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CUPDStatus_v1 a;
        CUPDStatus_v1 b;
        c.change(b);
        EXPECT_EQ(a == b, c.equal);
        EXPECT_EQ(a != b, !c.equal);
    }
    CFullScanStatus_v1 s1;
    CFullScanStatus_v1 s2;
    s2.Flag3 = 1;
    EXPECT_TRUE(s1 != s2);
    // Flag3 goes back first, so that the differing name is the only thing left that could make the
    // two unequal.
    s2.Flag3 = 0;
    s2.m_strName = "x";
    EXPECT_TRUE(s1 == s2);
    CRTPGUIStatus_v1 r1;
    CRTPGUIStatus_v1 r2;
    r2.SettingsStatus = 1;
    EXPECT_TRUE(r1 != r2);
}

TEST(StatusTest, SettingsStatusFollowsTheSettings) {
    struct RtpCase {
        DWORD level;
        bool exclude;
        DWORD status;
    };
    // Without an exclusion, level 1 gives 2, level 2 gives 1 and level 3 gives 3; levels 0 and 4
    // leave the old status. An exclusion gives 3 whatever the level, even at 4.
    const RtpCase rtp_cases[] = {
        {1, false, 2}, {2, false, 1}, {3, false, 3}, {4, false, 7},
        {0, false, 7}, {1, true, 3},  {2, true, 3},  {4, true, 3},
    };
    for (const RtpCase& c : rtp_cases) {
        SCOPED_TRACE(c.level);
        CUserSettingsRTP_v1 settings;
        settings.Level = c.level;
        settings.Exclude3 = c.exclude ? 1 : 0;
        CRTPGUIStatus_v1 status;
        status.State = 9;
        // 7 is a marker that no level produces, so finding it afterwards means that the status was
        // not written.
        status.SettingsStatus = 7;
        status.SetSettingsStatus(settings);
        EXPECT_EQ(status.SettingsStatus, c.status);
        // SetSettingsStatus works on SettingsStatus alone; the 9 in State must survive.
        EXPECT_EQ(status.State, 9u);
    }

    struct OdsCase {
        DWORD level;
        DWORD mode;
        bool exclude;
        BYTE status;
    };
    // The result is 1 only for level 1 or 2 with Mode 2 and no exclusion. Mode 5, level 3 or an
    // exclusion gives 0, and an exclusion does so even at level 4. Otherwise an unknown level,
    // including 0xFFFFFFFF, leaves the marker 7.
    const OdsCase ods_cases[] = {
        {1, 2, false, 1}, {2, 2, false, 1}, {2, 5, false, 0}, {1, 5, false, 0},
        {3, 2, false, 0}, {4, 2, false, 7}, {0, 2, false, 7}, {0xFFFFFFFF, 2, false, 7},
        {2, 2, true, 0},  {4, 2, true, 0},
    };
    for (const OdsCase& c : ods_cases) {
        SCOPED_TRACE(testing::Message() << c.level << " " << c.mode << " " << c.exclude);
        CUserSettingsODS_v1 settings;
        // Has to come before the assignments below, as it resets Level and Mode.
        settings.SetRecomended();
        settings.Level = c.level;
        settings.Mode = c.mode;
        // The sense is reversed against the real-time settings: here a cleared Include field is
        // the exclusion, there a set Exclude field.
        settings.Include2 = c.exclude ? 0 : 1;
        CFullScanStatus_v1 status;
        status.SettingsStatus = 7;
        status.SetSettingsStatus(settings);
        EXPECT_EQ(status.SettingsStatus, c.status);
    }
}

TEST(StatusTest, AssignmentsGoThroughTheStoredRecord) {
    // Declared first and so destroyed last, which keeps the owner pointers valid while the records
    // below exist.
    CBase owner;
    CUPDStatus_v1 source;
    source.m_strName = "upd";
    source.State = 1;
    source.Value3 = 3;
    CUPDStatus_v1 copy(source);
    EXPECT_EQ(copy.m_strName, "upd");
    EXPECT_EQ(copy.Value3, 3u);
    // Copy construction does not pass through a stored record, so the stored version stays at the
    // source's 0.
    EXPECT_EQ(copy.m_dwStoredVersion, 0u);

    CUPDStatus_v1 target;
    target.SetOwner(&owner);
    // Assignment stores the source and loads it into the target. The stored version becomes 1
    // although the source has 0, and the target keeps the owner it had.
    target = source;
    EXPECT_TRUE(target == source);
    EXPECT_EQ(target.Value3, 3u);
    EXPECT_EQ(target.m_strName, "upd");
    EXPECT_EQ(target.m_dwStoredVersion, 1u);
    EXPECT_EQ(target.GetOwner(), &owner);

    CProductStatus_v1 product;
    product.m_strName = "product";
    product.SetOwner(&owner);
    product.RTPStatus.m_strName = "rtp";
    product.RTPStatus.State = 1;
    product.FullScanStatus.Flag1 = 1;
    product.UPDStatus.Value3 = 8;
    CProductStatus_v1 product_copy(product);
    EXPECT_EQ(product_copy.RTPStatus.m_strName, "rtp");
    // The copy constructor hands on the owner as well.
    EXPECT_EQ(product_copy.GetOwner(), &owner);

    CProductStatus_v1 product_target;
    product_target = product;
    EXPECT_EQ(product_target.m_strName, "product");
    EXPECT_EQ(product_target.GetOwner(), &owner);  // its own CBase part is copied member by member
    EXPECT_EQ(product_target.RTPStatus.m_strName, "rtp");
    EXPECT_EQ(product_target.RTPStatus.State, 1u);
    // The members are assigned by their own rule, through a stored record, which leaves version 1
    // in them.
    EXPECT_EQ(product_target.RTPStatus.m_dwStoredVersion, 1u);
    // Flag1 and the update status' Value3 are not part of the product's marshalled bytes. Their
    // arrival shows that the product is assigned member by member and not through its own record.
    EXPECT_EQ(product_target.FullScanStatus.Flag1, 1);
    EXPECT_EQ(product_target.UPDStatus.Value3, 8u);
}

}  // namespace
