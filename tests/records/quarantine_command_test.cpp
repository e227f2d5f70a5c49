// Tests of the quarantine command record: paths and ids as marshalled, loading back at every cut,
// and the defaults kept by a failed envelope or an empty count.
#include "tessaline/records/quarantine_command.h"

#include <gtest/gtest.h>

#include "support/cuts.h"
#include "support/encoder.h"
#include "support/record_bytes.h"

namespace {

using Private::CQuarantineCommand_v1;
using tsl::test::Bytes;
using tsl::test::Encoder;

CQuarantineCommand_v1 sample() {
    CQuarantineCommand_v1 r;
    r.Command = 4;
    // The empty path and the raw bytes 0x95 0x5C are deliberate edge cases: 0x5C is also the code
    // of a backslash, and the 11 bytes of this path must come out unchanged.
    r.Paths = {"abc", "", "C:\\q\\\x95\x5C.txt"};
    r.ItemIds = {7, -1, 0x7FFFFFFF};
    r.Option = 1;
    return r;
}

TEST(QuarantineCommandTest, MarshalsPathsWithoutTerminatorsAndIdsAsWords) {
    CQuarantineCommand_v1 fresh;
    EXPECT_EQ(fresh.m_dwRecordType, 9063u);
    EXPECT_EQ(fresh.GetVersion(), 1u);
    EXPECT_EQ(tsl::test::marshal(fresh),
              Bytes(Encoder().envelope(9063, 1).word(0).word(0).word(0).byte(0)));

    CQuarantineCommand_v1 r = sample();
    // Each list is a count followed by its elements, and each path carries its own length, so the
    // empty path still takes four bytes. The id -1 goes out as the word 0xFFFFFFFF.
    EXPECT_EQ(tsl::test::marshal(r), Bytes(Encoder()
                                               .envelope(9063, 1)
                                               .word(4)
                                               .word(3)
                                               .narrow("abc")
                                               .narrow("")
                                               .narrow("C:\\q\\\x95\x5C.txt")
                                               .word(3)
                                               .word(7)
                                               .word(0xFFFFFFFF)
                                               .word(0x7FFFFFFF)
                                               .byte(1)));

    // The stored record: a 49-byte CBase part and the marshalled bytes.
    POLICY* stored = nullptr;
    // A default command marshals to 8 + 3 * 4 + 1 = 21 bytes. With the 49 of the CBase part that
    // makes 70; the other 44 belong to the enclosing record.
    ASSERT_EQ(fresh.Store(&stored), 114);
    EXPECT_EQ(tsl::test::bytes_of(stored),
              tsl::test::RecordBytes(9063)
                  .record(1001, tsl::test::RecordBytes(9063).text(1001, "").dword(1002, 0).finish())
                  .entry(1002, tsl::test::marshal(fresh))
                  .finish());
    PolicyFree(stored);
}

TEST(QuarantineCommandTest, LoadsBackAtEveryCut) {
    using Q = CQuarantineCommand_v1;
    Q full = sample();
    // Differs from the full command in each field, so a value that was read can be told from one
    // left alone.
    Q before;
    before.Command = 9;
    before.Paths = {"old"};
    before.ItemIds = {1, 2};
    before.Option = 5;
    std::vector<std::size_t> path_sizes;
    for (const std::string& p : full.Paths) {
        // Length word plus characters, giving 7, 4 and 15 bytes for the three paths.
        path_sizes.push_back(4 + p.size());
    }
    tsl::test::expect_cuts_load<Q>(
        full, before,
        {tsl::test::envelope<Q>(), tsl::test::value<Q>([](Q & q) -> auto& { return q.Command; }),
         tsl::test::container<Q>(
             [](Q & q) -> auto& { return q.Paths; }, path_sizes,
             [](auto& into, const auto& p) { into.push_back(p); }),
         tsl::test::container<Q>(
             [](Q & q) -> auto& { return q.ItemIds; },
             std::vector<std::size_t>(full.ItemIds.size(), 4),
             [](auto& into, const auto& id) { into.push_back(id); }),
         tsl::test::value<Q>([](Q & q) -> auto& { return q.Option; })});

    // Through Store and Load, as the service receives it.
    POLICY* stored = nullptr;
    ASSERT_GT(full.Store(&stored), 0);
    Q loaded;
    EXPECT_EQ(loaded.Load(stored), 0);
    PolicyFree(stored);
    EXPECT_EQ(tsl::test::marshal(loaded), tsl::test::marshal(full));
}

TEST(QuarantineCommandTest, AFailedEnvelopeOrAnEmptyCountLeavesTheDefaults) {
    struct Case {
        const char* name;
        Bytes input;
        DWORD error;
    };
    // The first two inputs carry well-formed, non-default fields after the bad envelope, so
    // reading on would show in the checks below. Counts with the top bit set are negative as
    // signed words: they yield empty lists and no error.
    const Case cases[] = {
        {"another tag", Encoder().envelope(9064, 1).word(4).word(1).narrow("x").word(0).byte(1), 5},
        {"a newer version", Encoder().envelope(9063, 2).word(4).word(0).word(0).byte(1), 6},
        {"negative counts",
         Encoder().envelope(9063, 1).word(0).word(0x80000000).word(0xFFFFFFFF).byte(0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQuarantineCommand_v1 r;
        EXPECT_EQ(tsl::test::unmarshal(r, c.input), c.error);
        EXPECT_EQ(r.Command, 0u);
        EXPECT_TRUE(r.Paths.empty());
        EXPECT_TRUE(r.ItemIds.empty());
        EXPECT_EQ(r.Option, 0);
    }
}

}  // namespace
