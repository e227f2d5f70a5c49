// Tests of the task state record: its three words and data bytes, counts that load no data, and
// copies that take everything.
#include "tessaline/records/task_state.h"

#include <gtest/gtest.h>

#include "support/cuts.h"
#include "support/encoder.h"

namespace {

using Private::CCTaskStateInfo_v1;
using R = CCTaskStateInfo_v1;
using tsl::test::Bytes;
using tsl::test::Encoder;

TEST(TaskStateTest, MarshalsThreeWordsAndTheBytes) {
    R d;
    // A default record is not all zeros: AuxValue starts as 0xFFFFFFFF, and an empty Data still
    // writes its count of 0.
    EXPECT_EQ(tsl::test::marshal(d),
              Encoder().envelope(141, 1).word(0).word(0).word(0xFFFFFFFF).word(0).done());

    R f;
    f.State = 5;
    f.StateParam = 77;
    f.AuxValue = 1;
    // The data opens with a zero byte, yet all three bytes are written: the count of 3 goes before
    // them and no terminator ends them.
    f.Data = {0, 0xFF, 3};
    EXPECT_EQ(
        tsl::test::marshal(f),
        Encoder().envelope(141, 1).word(5).word(77).word(1).word(3).bytes({0, 0xFF, 3}).done());
    R before;
    before.Data = {9, 9};
    // The pieces stand in the order marshal writes them: envelope, State, StateParam, AuxValue,
    // then the counted bytes.
    tsl::test::expect_cuts_load<R>(
        f, before,
        {tsl::test::envelope<R>(), tsl::test::value<R>([](R & r) -> auto& { return r.State; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.StateParam; }),
         tsl::test::value<R>([](R & r) -> auto& { return r.AuxValue; }),
         tsl::test::byte_list(
             f, [](R & r) -> auto& { return r.Data; })});
}

TEST(TaskStateTest, ACountOfZeroOrWithTheTopBitLoadsNoData) {
    // The two large counts are the smallest and the largest with the top bit set; read as signed
    // 32-bit numbers both are negative.
    for (DWORD count : {0u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        R r;
        // A byte already in Data shows that the load clears the old contents and does not just
        // skip them.
        r.Data = {1};
        EXPECT_EQ(tsl::test::unmarshal(r, Encoder()
                                              .envelope(141, 1)
                                              .word(1)
                                              .word(2)
                                              .word(3)
                                              .word(count)
                                              .bytes({4, 5})
                                              .done()),
                  0u);
        EXPECT_TRUE(r.Data.empty());
        EXPECT_EQ(r.AuxValue, 3u);
    }
}

TEST(TaskStateTest, CopiesTakeEverything) {
    R source;
    source.m_strName = "task";
    source.m_dwStoredVersion = 1;
    source.State = 9;
    source.Data = {1, 2};
    R copy(source);
    R assigned;
    assigned = source;
    for (R* r : {&copy, &assigned}) {
        // The name and the stored version are not among the marshalled bytes, so they are checked
        // apart from the fields.
        EXPECT_EQ(r->m_strName, "task");
        EXPECT_EQ(r->m_dwStoredVersion, 1u);
        EXPECT_EQ(tsl::test::marshal(*r), tsl::test::marshal(source));
    }
}

}  // namespace
