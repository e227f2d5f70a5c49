// Tests of the quarantine settings: its five fields marshalled and copied.
#include "tessaline/records/settings_quarantine.h"

#include <gtest/gtest.h>

#include "support/cuts.h"
#include "support/encoder.h"

namespace {

using Private::CQuarantineSettings_v1;
using R = CQuarantineSettings_v1;
using tsl::test::Encoder;

// The layout is three flag bytes followed by two words, with defaults 0, 0, 0, 100 and 90.
TEST(SettingsQuarantineTest, MarshalsAndCopiesItsFiveFields) {
    R d;
    EXPECT_EQ(tsl::test::marshal(d),
              Encoder().envelope(138, 1).bytes({0, 0, 0}).word(100).word(90).done());

    R f;
    f.m_strName = "q";
    f.m_dwStoredVersion = 1;
    f.Flag1 = 1;
    f.Flag3 = 2;
    // The largest 32-bit value shows that Value1 travels as a full word.
    f.Value1 = 0xFFFFFFFF;
    f.Value2 = 7;
    tsl::test::expect_cuts_load<R>(
        f, R(),
        {tsl::test::envelope<R>(), tsl::test::value<R>([](R & r) -> auto& { return r.Flag1; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Flag2; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Flag3; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Value1; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.Value2; })});

    R copy(f);
    R assigned;
    assigned = f;
    // Copy construction and assignment share one set of expectations: here assignment takes the
    // name and stored version too. Neither is in the bytes, so the marshal comparison alone would
    // miss them.
    for (R* r : {&copy, &assigned}) {
        EXPECT_EQ(r->m_strName, "q");
        EXPECT_EQ(r->m_dwStoredVersion, 1u);
        EXPECT_EQ(tsl::test::marshal(*r), tsl::test::marshal(f));
    }
}

}  // namespace
