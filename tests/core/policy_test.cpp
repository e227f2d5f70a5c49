// Tests of the POLICY record: builders' layout and failures, reading in place, the bounded and
// unbounded walks, well-formedness, editing closed records and writing them to a file.
#include "tessaline/core/policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "support/record_bytes.h"
#include "support/temp_root.h"

namespace {

using tsl::test::bytes_of;
using tsl::test::RecordBytes;

// A record in a heap block of exactly its bytes, so that AddressSanitizer sees any read past it.
struct HeapRecord {
    explicit HeapRecord(const std::vector<std::uint8_t>& bytes)
        : record(static_cast<POLICY*>(std::malloc(bytes.size()))) {
        std::memcpy(record, bytes.data(), bytes.size());
    }
    // A copy would hold the same block, and the second destructor would free it again.
    HeapRecord(const HeapRecord&) = delete;
    HeapRecord& operator=(const HeapRecord&) = delete;
    // The block comes from malloc and goes back through PolicyFree, so this works while PolicyFree
    // releases malloc memory.
    ~HeapRecord() { PolicyFree(record); }
    POLICY* record;
};

// Makes a record in one expression; the caller owns the result. The callback is a plain function
// pointer, so the lambdas passed in cannot capture anything. An initial of 0 gives a growable
// builder, another value a fixed one with that many bytes for entries.
POLICY* build(DWORD type, DWORD initial, void (*add)(POLICY_BUILDER*)) {
    POLICY_BUILDER* b = PolicyCreate(type, 0, initial);
    add(b);
    return PolicyClose(b);
}

TEST(Policy, EmptyGrowableRecordIsHeaderAndTerminator) {
    POLICY_BUILDER* b = PolicyCreate(0x1234, 0x55, 0);
    // Starts at a value PolicyClose must overwrite, so that the 0 checked below is known to have
    // been written.
    DWORD body = 99;
    POLICY* r = PolicyClose(b, &body);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(bytes_of(r), RecordBytes(0x1234, 0x55).finish());
    EXPECT_EQ(body, 0u);
    POLICY_ENTRY* terminator = PolicyFindEntry(r, 0);
    ASSERT_NE(terminator, nullptr);
    EXPECT_EQ(PolicyNextEntry(terminator), nullptr);
    PolicyFree(r);
}

TEST(Policy, BuildersLayEntriesOutPackedWithCountIncludingTerminator) {
    const auto expected = RecordBytes(7).entry(5, {0xAB}).text(6, "").dword(7, 0x01020304).finish();
    // The fixed size counts entries and leaves out the header and terminator: 8 + 1 for the single
    // byte, 8 + 1 for the empty string's NUL, 8 + 4 for the DWORD, 30 in all. The record is then
    // 16 + 30 + 12 = 58 bytes, and the body length reported by PolicyClose is 58 - 28 = 30.
    for (DWORD initial : {0u, 9u + 9u + 12u}) {  // growable, then fixed and exactly sized
        POLICY_BUILDER* b = PolicyCreate(7, 0, initial);
        const BYTE one = 0xAB;
        PolicyAddEntry(b, 5, &one, 1, 0);
        PolicyAddString(b, 6, "", 0);
        PolicyAddDword(b, 7, 0x01020304);
        DWORD body = 0;
        POLICY* r = PolicyClose(b, &body);
        ASSERT_NE(r, nullptr) << initial;
        EXPECT_EQ(bytes_of(r), expected) << initial;
        EXPECT_EQ(PolicyGetCount(r), 4u);
        EXPECT_EQ(body, PolicyGetSize(r) - 28);
        // The entry after the 1-byte entry sits at an odd offset.
        POLICY_ENTRY* text = PolicyFindEntry(r, 6);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(reinterpret_cast<BYTE*>(text) - reinterpret_cast<BYTE*>(r), 16 + 9);
        EXPECT_EQ(PolicyEntryLength(text), 1u);
        EXPECT_EQ(PolicyEntryData(text)[0], 0);
        PolicyFree(r);
    }
}

TEST(Policy, NullDataAndNullBuilderAreIgnored) {
    POLICY_BUILDER* b = PolicyCreate(1, 0, 0);
    // Null data is skipped even with length 0; it does not become an empty entry. The count of 1
    // below is the terminator alone.
    PolicyAddEntry(b, 5, nullptr, 0, 0);
    PolicyAddString(b, 5, nullptr, 0);
    PolicyAddEntry(nullptr, 5, "x", 1, 0);
    POLICY* r = PolicyClose(b);
    EXPECT_EQ(PolicyGetCount(r), 1u);
    PolicyFree(r);
    EXPECT_EQ(PolicyClose(nullptr), nullptr);
}

TEST(Policy, FixedBuilderRefusesAnAddPastItsBlockAndFails) {
    POLICY_BUILDER* b = PolicyCreate(1, 0, 12);
    // The entry takes 8 + 4 = 12 bytes, the whole room asked for. The refused add after it marks
    // the builder as failed, so PolicyClose returns null and not a record that silently lacks an
    // entry.
    PolicyAddDword(b, 1, 1);  // exactly fits
    PolicyAddDword(b, 2, 2);  // would overrun the block
    EXPECT_EQ(PolicyClose(b), nullptr);

    // PolicyWrap is given the size of the whole buffer, unlike PolicyCreate: 16 for the header, 12
    // for the entry and 12 for the terminator make 40. With 39 the entry no longer fits. The
    // record starts at the buffer's first byte and belongs to the vector, so it is not passed to
    // PolicyFree.
    std::vector<std::uint8_t> buffer(40);
    POLICY_BUILDER* w = PolicyWrap(1, 0, buffer.data(), static_cast<DWORD>(buffer.size()));
    PolicyAddDword(w, 1, 1);
    POLICY* r = PolicyClose(w);
    ASSERT_EQ(r, reinterpret_cast<POLICY*>(buffer.data()));
    EXPECT_EQ(PolicyGetSize(r), 40u);
    POLICY_BUILDER* full = PolicyWrap(1, 0, buffer.data(), 39);
    PolicyAddDword(full, 1, 1);
    EXPECT_EQ(PolicyClose(full), nullptr);  // the caller's buffer is not freed
}

TEST(Policy, RepeatedIdsFormAList) {
    POLICY* r = build(1, 0, [](POLICY_BUILDER* b) {
        // Another id stands between the two equal ones, so the search for the next 1002 has to
        // step over an entry that does not match. The values differ to tell which of the two was
        // found.
        PolicyAddDword(b, 1002, 1);
        PolicyAddDword(b, 9, 0);
        PolicyAddDword(b, 1002, 2);
    });
    POLICY_ENTRY* first = PolicyFindEntry(r, 1002);
    ASSERT_NE(first, nullptr);
    POLICY_ENTRY* second = PolicyNextEntryWithId(first, 1002);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(PolicyEntryData(second)[0], 2);
    EXPECT_EQ(PolicyNextEntryWithId(second, 1002), nullptr);
    EXPECT_EQ(PolicyNextEntryWithId(r, second, 1002), nullptr);
    PolicyFree(r);
}

TEST(Policy, ReadersRefuseShortRecordsAndStopAtEntriesPastTheSize) {
    // Size field 27: refused even though entries follow.
    auto small = RecordBytes(1).dword(5, 1).finish();
    // Offset 8 is the size field, after type and param. A size of 27 is one below header plus
    // terminator, the smallest a record can have.
    RecordBytes::put(small, 8, 27);
    HeapRecord short_size(small);
    EXPECT_EQ(PolicyFindEntry(short_size.record, 5), nullptr);
    EXPECT_EQ(PolicyRemoveEntries(short_size.record, 5, 1), 0);

    // An entry whose length runs past the record: the walk ends before it.
    auto bytes = RecordBytes(1).dword(5, 1).dword(6, 2).finish();
    // Entry 5 fills bytes 16 to 27, so entry 6 starts at 28 and its length field is at 32. Entry 5
    // is still found, but the terminator behind the damage is out of reach, hence the null for id
    // 0.
    RecordBytes::put(bytes, 16 + 12 + 4, 1000);  // entry 6 claims 1000 bytes
    HeapRecord damaged(bytes);
    EXPECT_NE(PolicyFindEntry(damaged.record, 5), nullptr);
    EXPECT_EQ(PolicyFindEntry(damaged.record, 6), nullptr);
    EXPECT_EQ(PolicyFindEntry(damaged.record, 0), nullptr);
    EXPECT_EQ(PolicyNextEntry(damaged.record, PolicyFindEntry(damaged.record, 5)), nullptr);

    // A size field larger than the block is not what the readers check against the heap, but a
    // record cut short inside an entry header is stopped at: size says 30, header at 28 needs 8.
    auto cut = RecordBytes(1).dword(5, 1).finish();
    // The full record has 40 bytes. Cutting it to 30 leaves entry 5 whole and 2 bytes of the
    // terminator's header, so a walk that read the header before checking the remaining size would
    // leave the block.
    cut.resize(30);
    RecordBytes::put(cut, 8, 30);
    HeapRecord truncated(cut);
    EXPECT_EQ(PolicyFindEntry(truncated.record, 0), nullptr);
    POLICY_ENTRY* entry = PolicyFindEntry(truncated.record, 5);
    EXPECT_EQ(PolicyNextEntry(truncated.record, entry), nullptr);
}

TEST(Policy, FieldsReadInPlaceThroughTheNamedMembers) {
    POLICY* r = build(0x81, 0, [](POLICY_BUILDER* b) {
        const BYTE one = 0xAB;
        PolicyAddEntry(b, 5, &one, 1, 0);
        PolicyAddDword(b, 1002, 0x01020304);  // at an odd offset
    });
    // Read by value, as packed members must be: a reference to one may be misaligned.
    const DWORD type = r->type;
    const DWORD param = r->param;
    const DWORD size = r->size;
    const DWORD count = r->count;
    EXPECT_EQ(type, 0x81u);
    EXPECT_EQ(param, 0u);
    EXPECT_EQ(size, PolicyGetSize(r));
    EXPECT_EQ(count, 3u);
    POLICY_ENTRY* e = PolicyFindEntry(r, 1002);
    ASSERT_NE(e, nullptr);
    const DWORD id = e->id;
    const DWORD length = e->length;
    EXPECT_EQ(id, 1002u);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(e->data, PolicyEntryData(e));
    PolicyFree(r);
}

// The one-argument walks keep no state: what other records the thread opened, loaded or freed
// before has no say in where a walk ends.
TEST(Policy, OneArgumentWalksSeeEveryEntryWhateverTheThreadDidBefore) {
    // A record the thread never opened.
    const auto bytes = RecordBytes(1).dword(5, 1).dword(6, 2).finish();
    HeapRecord loose(bytes);
    // Computes the first entry's address by hand, since asking the library for it would already
    // open the record on this thread.
    auto* first = reinterpret_cast<POLICY_ENTRY*>(reinterpret_cast<BYTE*>(loose.record) + 16);
    ASSERT_NE(PolicyNextEntry(first), nullptr);
    EXPECT_EQ(PolicyEntryId(PolicyNextEntry(first)), 6u);

    // A record opened before 17 others were.
    POLICY* opened = build(1, 0, [](POLICY_BUILDER* b) {
        PolicyAddDword(b, 5, 1);
        PolicyAddDword(b, 6, 2);
    });
    POLICY_ENTRY* entry = PolicyFirstEntry(opened);
    std::vector<POLICY*> others;
    // The search in each new record makes it the thread's latest one, while the entry of the
    // earlier record is kept for the walk afterwards.
    for (int i = 0; i < 17; ++i) {
        others.push_back(build(2, 0, [](POLICY_BUILDER* b) { PolicyAddDword(b, 7, 7); }));
        EXPECT_NE(PolicyFindEntry(others.back(), 7), nullptr);
    }
    ASSERT_NE(PolicyNextEntry(entry), nullptr);
    EXPECT_EQ(PolicyEntryId(PolicyNextEntry(entry)), 6u);
    for (POLICY* o : others) {
        PolicyFree(o);
    }
    PolicyFree(opened);

    // A record built where a freed one with a nested record stood (the heap hands the same block
    // out again): its walk is its own.
    const auto nested = RecordBytes(9).text(1, std::string(40, 'n')).finish();
    const auto outer = RecordBytes(8).record(1001, nested).finish();
    auto* old = static_cast<POLICY*>(std::malloc(outer.size()));
    std::memcpy(old, outer.data(), outer.size());
    // Searches the nested record through the outer entry's data, so both have been walked on this
    // thread when the block is freed.
    PolicyFindEntry(reinterpret_cast<POLICY*>(PolicyEntryData(PolicyFindEntry(old, 1001))), 1);
    PolicyFree(old);
    // The outer record has 16 + 8 + 77 + 12 = 113 bytes, so room is 81 and the new record asks for
    // nearly the same block size. Each entry gets 81 / 8 - 8 = 2 data bytes, and eight entries of
    // 10 bytes fill 80 of the 81.
    const DWORD room = static_cast<DWORD>(outer.size()) - 32;
    POLICY_BUILDER* b = PolicyCreate(3, 0, room);
    const std::vector<BYTE> data(room / 8 - 8, 0x11);
    for (DWORD id = 1; id <= 8; ++id) {
        PolicyAddEntry(b, id, data.data(), static_cast<DWORD>(data.size()), 0);
    }
    POLICY* fresh = PolicyClose(b);
    ASSERT_NE(fresh, nullptr);
    DWORD seen = 0;
    // Ends at the terminator's id 0, so a walk that stopped early or ran into old bytes would give
    // a count other than 8.
    for (POLICY_ENTRY* e = PolicyFirstEntry(fresh); PolicyEntryId(e) != 0; e = PolicyNextEntry(e)) {
        ++seen;
    }
    EXPECT_EQ(seen, 8u);
    PolicyFree(fresh);
}

TEST(Policy, WellFormedRecordsChainToATerminatorInsideTheirSize) {
    const auto good = RecordBytes(1).dword(5, 1).text(6, "ab").finish();
    const auto with = [&good](std::size_t at, std::uint32_t value) {
        auto b = good;
        RecordBytes::put(b, at, value);
        return b;
    };
    // The DWORD entry ends at 28 and the text entry, 8 + 3 bytes with its NUL, ends at 39, where
    // the terminator starts. The record is 51 bytes long. A terminator length of 5 fails by one
    // byte, as 39 + 8 + 5 = 52.
    const std::size_t text_at = 16 + 12;
    const std::size_t end_at = text_at + 11;
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::size_t available;
        bool well_formed;
    } cases[] = {
        {"built", good, good.size(), true},
        {"smallest", RecordBytes(1).finish(), 28, true},
        {"more bytes than the size field", good, good.size() + 10, true},
        {"size field below 28", with(8, 27), good.size(), false},
        {"size field beyond the bytes", good, good.size() - 1, false},
        {"fewer than 28 bytes", RecordBytes(1).finish(), 27, false},
        {"entry running past the size", with(text_at + 4, 100), good.size(), false},
        {"no terminator: the last entry ends the record", with(end_at, 7), good.size(), false},
        {"terminator longer than the record", with(end_at + 4, 5), good.size(), false},
    };
    for (const Case& c : cases) {
        auto bytes = c.bytes;
        // Grows the block when a case offers more bytes than the record has, so that the available
        // count stays true.
        bytes.resize(std::max(bytes.size(), c.available));
        HeapRecord r(bytes);
        EXPECT_EQ(tsl::policy::well_formed(r.record, c.available), c.well_formed) << c.what;
    }
    EXPECT_FALSE(tsl::policy::well_formed(nullptr, 100));

    // Nested records are handed out only when well formed.
    auto broken = RecordBytes(2).dword(1, 1).finish();
    RecordBytes::put(broken, 16 + 12, 7);  // the terminator's id: the walk would run on
    for (const auto& [nested, taken] :
         {std::pair{RecordBytes(2).dword(1, 1).finish(), true}, std::pair{broken, false}}) {
        // The outer record is well formed both times; only the nested one decides whether it is
        // handed out.
        HeapRecord outer(RecordBytes(1).record(1001, nested).finish());
        EXPECT_EQ(tsl::policy::nested_record(PolicyFindEntry(outer.record, 1001)) != nullptr,
                  taken);
    }
}

TEST(Policy, AppendRecordCopiesEntriesWithoutTerminator) {
    POLICY* inner = build(2, 0, [](POLICY_BUILDER* b) {
        PolicyAddDword(b, 1, 1);
        PolicyAddString(b, 2, "ab", 0);
    });
    POLICY_BUILDER* b = PolicyCreate(1, 0, 0);
    PolicyAddDword(b, 9, 9);
    // The last argument 1 gives inner away, so it is not freed here. Its type 2 is dropped and the
    // receiving record keeps its own header.
    PolicyAppendRecord(b, inner, 1);
    POLICY* r = PolicyClose(b);
    EXPECT_EQ(bytes_of(r), RecordBytes(1).dword(9, 9).dword(1, 1).text(2, "ab").finish());
    PolicyFree(r);
}

TEST(Policy, InsertMergeAndRemove) {
    POLICY* r = build(1, 0, [](POLICY_BUILDER* b) { PolicyAddDword(b, 1, 1); });
    POLICY_ENTRY* e = PolicyMakeEntry(2, "xyz", 3, 0);
    // The record is passed by address because growing it can move the block; r has to be read
    // again afterwards. With 1 as last argument the entry goes over to the call.
    ASSERT_EQ(PolicyInsertEntry(&r, e, 1), 1);
    EXPECT_EQ(bytes_of(r), RecordBytes(1).dword(1, 1).entry(2, {'x', 'y', 'z'}).finish());

    POLICY* other = build(5, 0, [](POLICY_BUILDER* b) {
        PolicyAddDword(b, 3, 3);
        PolicyAddDword(b, 3, 4);
    });
    r = PolicyMerge(&r, other, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(
        bytes_of(r),
        RecordBytes(1).dword(1, 1).entry(2, {'x', 'y', 'z'}).dword(3, 3).dword(3, 4).finish());

    // With 0 as last argument the first match goes and the later one stays. With 1, as further
    // down, all matches go. The result is 1 even when three were removed, so it tells success and
    // is no count.
    EXPECT_EQ(PolicyRemoveEntries(r, 3, 0), 1);
    EXPECT_EQ(bytes_of(r),
              RecordBytes(1).dword(1, 1).entry(2, {'x', 'y', 'z'}).dword(3, 4).finish());
    PolicyFree(r);

    POLICY* same = build(1, 0, [](POLICY_BUILDER* b) {
        PolicyAddDword(b, 4, 1);
        PolicyAddString(b, 4, "a", 0);
        PolicyAddDword(b, 4, 3);
    });
    EXPECT_EQ(PolicyRemoveEntries(same, 4, 1), 1);
    EXPECT_EQ(bytes_of(same), RecordBytes(1).finish());
    EXPECT_EQ(PolicyRemoveEntries(same, 4, 1), 0);  // no entries at all
    PolicyFree(same);
}

TEST(Policy, EditorsLeaveMalformedRecordsAlone) {
    auto bytes = RecordBytes(1).dword(5, 1).finish();
    RecordBytes::put(bytes, 16 + 4, 500);  // the only entry runs past the end: no terminator
    // A bare malloc block and not a HeapRecord, because the editors take the pointer's address and
    // may replace the block.
    auto* r = static_cast<POLICY*>(std::malloc(bytes.size()));
    std::memcpy(r, bytes.data(), bytes.size());
    // The entry has no other holder, so under the flag 1 it is the call's to release even when it
    // refuses the record.
    EXPECT_EQ(PolicyInsertEntry(&r, PolicyMakeEntry(2, "a", 1, 0), 1), 0);
    POLICY* other = build(2, 0, [](POLICY_BUILDER* b) { PolicyAddDword(b, 3, 3); });
    EXPECT_EQ(PolicyMerge(&r, other, 1), r);
    EXPECT_EQ(bytes_of(r), bytes);
    PolicyFree(r);

    // A terminator of length 0 at the very end: there are not 12 bytes to move or overwrite.
    auto stub = RecordBytes(1).dword(5, 1).finish();
    // Leaves 36 bytes: entry 5 up to 28, then a terminator of 8 bytes, its id at 28 and its
    // length, set to 0, at 32. The walk can end there, but the usual 12-byte terminator does not
    // fit.
    stub.resize(stub.size() - 4);
    RecordBytes::put(stub, 8, static_cast<std::uint32_t>(stub.size()));
    RecordBytes::put(stub, stub.size() - 4, 0);
    auto* s = static_cast<POLICY*>(std::malloc(stub.size()));
    std::memcpy(s, stub.data(), stub.size());
    EXPECT_EQ(PolicyInsertEntry(&s, PolicyMakeEntry(2, "a", 1, 0), 1), 0);
    POLICY* more = build(2, 0, [](POLICY_BUILDER* b) { PolicyAddDword(b, 3, 3); });
    s = PolicyMerge(&s, more, 1);
    EXPECT_EQ(bytes_of(s), stub);
    PolicyFree(s);
}

TEST(Policy, WriteFileHoldsTheRecordByteForByte) {
    tsl::test::TempRoot root;
    POLICY* r = build(3, 0, [](POLICY_BUILDER* b) { PolicyAddString(b, 1, "hello", 0); });
    const auto expected = bytes_of(r);
    const std::string path = root.path() + "/record.bin";
    // The last argument 1 frees the record, which is why its bytes were copied beforehand.
    EXPECT_NE(PolicyWriteFile(path.c_str(), r, 1), 0);
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> on_disk((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
    EXPECT_EQ(on_disk, expected);

    POLICY* again = build(3, 0, [](POLICY_BUILDER*) {});
    EXPECT_EQ(PolicyWriteFile("", again, 1), 0);  // frees the record all the same (ASan: no leak)
    // With flag 0 there is no record to take over, and a null record for a missing folder gives
    // the same 0 as a failed write.
    EXPECT_EQ(PolicyWriteFile((root.path() + "/missing/x.bin").c_str(), nullptr, 0), 0);
}

}  // namespace
