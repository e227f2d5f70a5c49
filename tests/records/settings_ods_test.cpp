// Tests of the on-demand scan settings: field order, loading at every cut, exclusions and
// defaults, SetRecomended, and the copy and assignment rules.
#include "tessaline/records/settings_ods.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/cuts.h"
#include "support/encoder.h"

namespace {

using Private::CUserSettingsODS_v1;
using R = CUserSettingsODS_v1;
using tsl::test::Bytes;
using tsl::test::Encoder;

// Builds a record in which each field differs from its default (for example Mode 5 instead of 2,
// AuxFlag1 7 instead of 1), so a field that is skipped or swapped changes the bytes.
R filled() {
    R r;
    r.Mode = 5;
    r.Level = 3;
    // Zero is the value that counts as an exclusion; the other Include fields hold their own
    // number, which marks their place in the byte run.
    r.Include1 = 0;
    r.Include2 = 2;
    r.Include3 = 3;
    r.Include4 = 4;
    r.Include5 = 5;
    r.Include6 = 6;
    r.UseExcludeList = 1;
    r.ExcludeList = {u"*.tmp", u"C:\\pagefile.sys"};
    r.AuxFlag1 = 7;
    r.AuxFlag2 = 8;
    return r;
}

TEST(SettingsOdsTest, MarshalsItsFieldsInDeclarationOrder) {
    R d;
    // Words are little-endian: 0x83 is tag 131, then version 1, Mode 2 and Level 2. Six Include
    // bytes of 1 follow, then UseExcludeList 0, a zero word for the empty list, AuxFlag1 1 and
    // AuxFlag2 0, 29 bytes in total.
    EXPECT_EQ(tsl::test::marshal(d), Bytes({0x83, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0,
                                            0,    1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0}));
    R f = filled();
    // The two Aux flags travel after the variable-length list, so their offset depends on what the
    // list holds.
    EXPECT_EQ(tsl::test::marshal(f), Encoder()
                                         .envelope(131, 1)
                                         .word(5)
                                         .word(3)
                                         .bytes({0, 2, 3, 4, 5, 6, 1})
                                         .wide_list(f.ExcludeList)
                                         .bytes({7, 8})
                                         .done());
}

TEST(SettingsOdsTest, LoadsEveryCutOfItsBytes) {
    R full = filled();
    R before;
    // A non-empty starting list, different from the one in full, shows whether a load replaced the
    // entries, emptied them or left them.
    before.ExcludeList = {u"before"};
    tsl::test::expect_cuts_load<R>(
        full, before,
        {tsl::test::envelope<R>(), tsl::test::value<R>([](R & r) -> auto& { return r.Mode; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Level; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Include1; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Include2; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Include3; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Include4; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Include5; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Include6; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.UseExcludeList; }),
         tsl::test::wide_list(
             full, [](R & r) -> auto& { return r.ExcludeList; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.AuxFlag1; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.AuxFlag2; })});
}

// IsExclude asks whether an Include field is 0 or a non-empty list is in force. IsDefault is
// stricter about Include fields: with Include3 at 2 nothing is excluded, yet the record is no
// longer default.
TEST(SettingsOdsTest, ExclusionsAndDefaults) {
    struct Case {
        const char* name;
        std::function<void(R&)> change;
        bool exclude;
        bool is_default;
    };
    const Case cases[] = {
        {"default", [](R&) {}, false, true},
        {"Include1 cleared", [](R& r) { r.Include1 = 0; }, true, false},
        {"Include6 cleared", [](R& r) { r.Include6 = 0; }, true, false},
        {"Include3 is 2", [](R& r) { r.Include3 = 2; }, false, false},
        {"list in force but empty", [](R& r) { r.UseExcludeList = 1; }, false, true},
        {"list not in force", [](R& r) { r.ExcludeList = {u"a"}; }, false, true},
        {"list in force",
         [](R& r) {
             r.UseExcludeList = 1;
             // Both halves are needed. The rows above show that the switch without entries, or
             // entries without the switch, neither exclude anything nor make the record
             // non-default.
             r.ExcludeList = {u"a"};
         },
         true, false},
        {"Mode 5", [](R& r) { r.Mode = 5; }, false, false},
        {"Level 1", [](R& r) { r.Level = 1; }, false, false},
        {"carried flags", [](R& r) { r.AuxFlag1 = 0, r.AuxFlag2 = 1; }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R r;
        c.change(r);
        EXPECT_EQ(r.IsExclude(), c.exclude);
        EXPECT_EQ(r.IsDefault(), c.is_default);
    }
}

// SetRecomended puts back the fields that IsDefault looks at and AuxFlag1, but leaves AuxFlag2 and
// the name as they were.
TEST(SettingsOdsTest, SetRecomendedLeavesTheSecondCarriedFlag) {
    R r = filled();
    r.m_strName = "name";
    r.SetRecomended();
    EXPECT_TRUE(r.IsDefault());
    // IsDefault ignores both Aux flags, as the "carried flags" row shows, so they are checked on
    // their own: 7 went back to 1, while 8 stayed.
    EXPECT_EQ(r.AuxFlag1, 1);
    EXPECT_EQ(r.AuxFlag2, 8);
    EXPECT_EQ(r.m_strName, "name");
    R fresh;
    fresh.AuxFlag2 = 8;
    // Comparing bytes proves more than IsDefault does: the two old entries must really be gone
    // from ExcludeList, since a list that was merely switched off would still be written.
    EXPECT_EQ(tsl::test::marshal(r), tsl::test::marshal(fresh));
}

// The copy constructor takes name and stored version along; assignment copies the marshalled
// fields and leaves the target's own name and version.
TEST(SettingsOdsTest, CopyTakesEverythingAssignmentOnlyTheFields) {
    R source = filled();
    source.m_strName = "source";
    source.m_dwStoredVersion = 1;
    R copy(source);
    EXPECT_EQ(copy.m_strName, "source");
    EXPECT_EQ(copy.m_dwStoredVersion, 1u);
    EXPECT_EQ(tsl::test::marshal(copy), tsl::test::marshal(source));

    R target;
    target.m_strName = "target";
    target = source;
    EXPECT_EQ(target.m_strName, "target");
    EXPECT_EQ(target.m_dwStoredVersion, 0u);
    // The names and stored versions differ at this point and the bytes still match, so neither of
    // them is part of the marshalled form.
    EXPECT_EQ(tsl::test::marshal(target), tsl::test::marshal(source));
    R& self = target;
    // Self-assignment must keep both list entries; an assignment that emptied its own list before
    // copying would lose them.
    target = self;
    EXPECT_EQ(tsl::test::marshal(target), tsl::test::marshal(source));
}

}  // namespace
