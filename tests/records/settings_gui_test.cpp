// Tests of the GUI settings: field order, the text that counts only while enabled, and copies.
#include "tessaline/records/settings_gui.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/cuts.h"
#include "support/encoder.h"

namespace {

using Private::CUserSettingsGUI_v1;
using R = CUserSettingsGUI_v1;
using tsl::test::Encoder;

// The default record fixes the base layout: tag 132 and version 1, six flag bytes, Value1 and
// Value2 at 30 each, TextEnabled 0, and an empty Text written as a single zero word. Changing a
// default or moving a field breaks this expectation.
TEST(SettingsGuiTest, MarshalsItsFieldsInDeclarationOrder) {
    R d;
    EXPECT_EQ(tsl::test::marshal(d), Encoder()
                                         .envelope(132, 1)
                                         .bytes({0, 0, 1, 1, 1, 0})
                                         .word(30)
                                         .word(30)
                                         .byte(0)
                                         .word(0)
                                         .done());
    R f;
    // 9 and 8 sit in the first and sixth flag bytes, so a reversed or shifted run of flags would
    // show up in the expected bytes.
    f.Flag1 = 9;
    f.Flag6 = 8;
    f.Value1 = 0x01020304;
    f.Value2 = 0;
    // TextEnabled is still 0 here. Marshalling writes Text regardless of it, and the load below
    // gets the text back, so the switch affects comparison and not storage.
    f.Text = "kept while disabled";
    EXPECT_EQ(tsl::test::marshal(f), Encoder()
                                         .envelope(132, 1)
                                         .bytes({9, 0, 1, 1, 1, 8})
                                         .word(0x01020304)
                                         .word(0)
                                         .byte(0)
                                         .narrow("kept while disabled")
                                         .done());
    R back;
    tsl::test::unmarshal(back, tsl::test::marshal(f));
    EXPECT_EQ(back.Text, "kept while disabled");

    // The default is 0, so setting 1 makes a loaded TextEnabled distinguishable from one that was
    // left alone.
    f.TextEnabled = 1;
    R before;
    // This differs both from the text in f and from an empty string, so an untouched Text can be
    // told from a loaded or a cleared one.
    before.Text = "before";
    // The spans must be listed in marshalled order: the envelope, Flag1 to Flag6, both values, the
    // switch, then the text.
    tsl::test::expect_cuts_load<R>(
        f, before,
        {tsl::test::envelope<R>(), tsl::test::value<R>([](R & r) -> auto& { return r.Flag1; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Flag2; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Flag3; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Flag4; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Flag5; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Flag6; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Value1; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Value2; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.TextEnabled; }),
         tsl::test::text(
             f, [](R & r) -> auto& { return r.Text; })});
}

TEST(SettingsGuiTest, TextCountsOnlyWhileEnabled) {
    struct Case {
        const char* name;
        // Takes both records because the enabled rows must set TextEnabled on the two sides alike.
        std::function<void(R&, R&)> change;
        bool equal;
    };
    const Case cases[] = {
        {"defaults", [](R&, R&) {}, true},
        {"text differs, disabled", [](R& a, R&) { a.Text = "a"; }, true},
        {"text differs, enabled",
         [](R& a, R& b) {
             a.Text = "a";
             // Both sides are switched on; otherwise the difference in TextEnabled would already
             // make the records unequal and the text would prove nothing.
             a.TextEnabled = b.TextEnabled = 1;
         },
         false},
        {"text differs in case",
         [](R& a, R& b) {
             a.Text = "a";
             b.Text = "A";
             // With the text in force, "a" and "A" must count as different: the comparison is
             // case-sensitive.
             a.TextEnabled = b.TextEnabled = 1;
         },
         false},
        {"same text, enabled",
         [](R& a, R& b) {
             a.Text = b.Text = "a";
             a.TextEnabled = b.TextEnabled = 1;
         },
         true},
        {"enabled in one only", [](R& a, R&) { a.TextEnabled = 1; }, false},
        {"Flag5", [](R& a, R&) { a.Flag5 = 0; }, false},
        {"Value2", [](R& a, R&) { a.Value2 = 31; }, false},
        {"name and version",
         [](R& a, R&) {
             a.m_strName = "other";
             // Name and stored version belong to the base part and take no part in equality.
             a.m_dwStoredVersion = 1;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R a;
        R b;
        c.change(a, b);
        EXPECT_EQ(a == b, c.equal);
        // operator!= is checked as the exact negation of operator== in each row.
        EXPECT_EQ(a != b, !c.equal);
    }
}

TEST(SettingsGuiTest, CopiesTakeEverything) {
    R source;
    source.m_strName = "gui";
    source.m_dwType = 3;
    source.m_dwStoredVersion = 1;
    source.Flag2 = 1;
    source.Text = "t";
    R copy(source);
    R assigned;
    assigned = source;
    for (const R* r : {&copy, &assigned}) {
        EXPECT_EQ(r->m_strName, "gui");
        EXPECT_EQ(r->m_dwType, 3u);
        EXPECT_EQ(r->m_dwStoredVersion, 1u);
        // TextEnabled is 0, so the == below ignores Text, just as it ignores name and version.
        // Each of these needs its own check here.
        EXPECT_EQ(r->Text, "t");
        EXPECT_TRUE(*r == source);
    }
}

}  // namespace
