// Tests of the real-time protection settings: field order, loading at every cut, comparisons and
// predicates, SetRecomended, and the copy and assignment rules.
#include "tessaline/records/settings_rtp.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/cuts.h"
#include "support/encoder.h"

namespace {

using Private::CUserSettingsRTP_v1;
using R = CUserSettingsRTP_v1;
using tsl::test::Bytes;
using tsl::test::Encoder;

// Gives each field a value other than its default. AuxFlag gets 5, between Exclude4 and Exclude5,
// so its bytes reveal that it does not travel at that place.
R filled() {
    R r;
    r.Mode = 7;
    r.Level = 3;
    r.Exclude1 = 1;
    r.Exclude2 = 2;
    r.Exclude3 = 3;
    r.Exclude4 = 4;
    r.AuxFlag = 5;
    r.Exclude5 = 6;
    r.Exclude6 = 0xFF;
    r.NumericOption = 0xDEADBEEF;
    r.UseExcludeList = 1;
    // Covers a trailing backslash, an empty entry that still counts as one of three, and
    // characters outside ASCII.
    r.ExcludeList = {u"C:\\Temp\\", u"", u"\u65E5\u672C"};
    r.ExtraString = "text";
    return r;
}

TEST(SettingsRtpTest, MarshalsItsFieldsInTheirOwnOrder) {
    R d;
    // 0x81 is tag 129, followed by version 1, Mode 1, Level 2 and six zero Exclude bytes. 0x3C is
    // the NumericOption default of 60; after it come UseExcludeList 0, an empty list, AuxFlag 1
    // and an empty text.
    EXPECT_EQ(tsl::test::marshal(d),
              Bytes({0x81, 0, 0, 0, 1,    0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0,
                     0,    0, 0, 0, 0x3C, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
    R f = filled();
    // The six Exclude values stand side by side as 1, 2, 3, 4, 6, 0xFF. AuxFlag's 5 comes only
    // after the list, just before ExtraString.
    EXPECT_EQ(tsl::test::marshal(f), Encoder()
                                         .envelope(129, 1)
                                         .word(7)
                                         .word(3)
                                         .bytes({1, 2, 3, 4, 6, 0xFF})
                                         .word(0xDEADBEEF)
                                         .byte(1)
                                         .wide_list(f.ExcludeList)
                                         .byte(5)
                                         .narrow("text")
                                         .done());
    R back;
    tsl::test::unmarshal(back, tsl::test::marshal(f));
    EXPECT_TRUE(back == f);
    // operator== looks at neither AuxFlag nor ExtraString, so the round trip of both is checked
    // separately.
    EXPECT_EQ(back.AuxFlag, 5);
    EXPECT_EQ(back.ExtraString, "text");
}

TEST(SettingsRtpTest, LoadsEveryCutOfItsBytes) {
    R full = filled();
    R before;
    // The old list and text differ from those in full and from empty, so a partial load shows
    // which of them it reached.
    before.ExcludeList = {u"before"};
    before.ExtraString = "before";
    tsl::test::expect_cuts_load<R>(
        full, before,
        {tsl::test::envelope<R>(), tsl::test::value<R>([](R & r) -> auto& { return r.Mode; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Level; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Exclude1; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Exclude2; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Exclude3; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Exclude4; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Exclude5; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Exclude6; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.NumericOption; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.UseExcludeList; }),
         tsl::test::wide_list(
             full, [](R & r) -> auto& { return r.ExcludeList; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.AuxFlag; }),
         tsl::test::text(
             full, [](R & r) -> auto& { return r.ExtraString; })});
}

// The four questions cover different sets of fields. AuxFlag and ExtraString matter to none of
// them; Exclude1 and Exclude4 affect equality but not IsOASSettingsChange; NumericOption at 61 is
// a change, yet IsDefault still holds.
TEST(SettingsRtpTest, ComparisonsAndPredicatesLookAtTheirOwnFields) {
    struct Case {
        const char* name;
        std::function<void(R&)> change;
        bool equal;
        // Expected IsOASSettingsChange against a default record. The list and its switch count
        // separately here, even while together they exclude nothing.
        bool oas_change;
        bool exclude;
        // Looks at effect and not at raw values: an empty list in force still counts as default,
        // while a different Level or Mode does not.
        bool is_default;
    };
    const Case cases[] = {
        {"default", [](R&) {}, true, false, false, true},
        {"list in force but empty", [](R& r) { r.UseExcludeList = 1; }, false, true, false, true},
        {"list not in force", [](R& r) { r.ExcludeList = {u"a"}; }, false, true, false, true},
        {"list in force",
         [](R& r) {
             r.UseExcludeList = 1;
             // Only the switch and an entry together exclude something; either one alone leaves
             // IsExclude false.
             r.ExcludeList = {u"a"};
         },
         false, true, true, false},
        {"Exclude1", [](R& r) { r.Exclude1 = 1; }, false, false, true, false},
        {"Exclude4", [](R& r) { r.Exclude4 = 1; }, false, false, true, false},
        {"Exclude5", [](R& r) { r.Exclude5 = 1; }, false, true, true, false},
        {"Exclude6", [](R& r) { r.Exclude6 = 1; }, false, true, true, false},
        {"AuxFlag", [](R& r) { r.AuxFlag = 0; }, true, false, false, true},
        {"ExtraString", [](R& r) { r.ExtraString = "x"; }, true, false, false, true},
        {"NumericOption", [](R& r) { r.NumericOption = 61; }, false, true, false, true},
        {"Level 1", [](R& r) { r.Level = 1; }, false, true, false, false},
        {"Level 3", [](R& r) { r.Level = 3; }, false, true, false, false},
        {"Mode", [](R& r) { r.Mode = 2; }, false, true, false, false},
    };
    const R reference;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R r;
        c.change(r);
        EXPECT_EQ(r == reference, c.equal);
        EXPECT_EQ(r != reference, !c.equal);
        EXPECT_EQ(r.IsOASSettingsChange(reference), c.oas_change);
        // The answer must not depend on which record is asked.
        EXPECT_EQ(reference.IsOASSettingsChange(r), c.oas_change);
        EXPECT_EQ(r.IsExclude(), c.exclude);
        EXPECT_EQ(r.IsDefault(), c.is_default);
    }
    // Lists of one length compare element by element.
    R a;
    R b;
    a.ExcludeList = {u"x", u"y"};
    // UseExcludeList is 0 on both sides, so the entries are compared even while the list is not in
    // force. The lengths match and the first entry is the same, so only "y" against "z" can
    // decide.
    b.ExcludeList = {u"x", u"z"};
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a.IsOASSettingsChange(b));
}

// SetRecomended restores the compared fields and AuxFlag, but leaves ExtraString, the name and the
// stored version.
TEST(SettingsRtpTest, SetRecomendedKeepsTheCarriedText) {
    R r = filled();
    r.m_strName = "name";
    r.m_dwStoredVersion = 9;
    r.SetRecomended();
    EXPECT_TRUE(r.IsDefault());
    // Stronger than IsDefault, which ignores NumericOption: equality also requires 0xDEADBEEF to
    // have gone back to 60 and the three list entries to be gone.
    EXPECT_TRUE(r == R());
    // Neither check above looks at AuxFlag, so its return from 5 to 1 has to be asserted directly.
    EXPECT_EQ(r.AuxFlag, 1);
    EXPECT_EQ(r.ExtraString, "text");
    EXPECT_EQ(r.m_strName, "name");
    EXPECT_EQ(r.m_dwStoredVersion, 9u);
}

// A copy takes over the whole record. Assignment takes the compared fields and AuxFlag, while the
// target keeps its name, type, stored version and ExtraString.
TEST(SettingsRtpTest, CopyTakesEverythingAssignmentLeavesNameVersionAndText) {
    R source = filled();
    source.m_strName = "source";
    source.m_dwType = 4;
    source.m_dwStoredVersion = 1;

    R copy(source);
    EXPECT_TRUE(copy == source);
    EXPECT_EQ(copy.m_strName, "source");
    EXPECT_EQ(copy.m_dwType, 4u);
    EXPECT_EQ(copy.m_dwStoredVersion, 1u);
    EXPECT_EQ(copy.ExtraString, "text");
    EXPECT_EQ(copy.AuxFlag, 5);

    R target;
    target.m_strName = "target";
    target.ExtraString = "mine";
    target = source;
    // This equality says nothing about AuxFlag or ExtraString; the lines below show that the first
    // was copied and the second was not.
    EXPECT_TRUE(target == source);
    EXPECT_EQ(target.AuxFlag, 5);
    EXPECT_EQ(target.m_strName, "target");
    EXPECT_EQ(target.m_dwType, 0u);
    EXPECT_EQ(target.m_dwStoredVersion, 0u);
    EXPECT_EQ(target.ExtraString, "mine");

    R& self = target;
    // Assigning a record to itself must not lose the list, which equality with source checks entry
    // by entry.
    target = self;
    EXPECT_TRUE(target == source);
    EXPECT_EQ(target.ExtraString, "mine");
}

}  // namespace
