#include "tessaline/core/policy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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
    HeapRecord(const HeapRecord&) = delete;
    HeapRecord& operator=(const HeapRecord&) = delete;
    ~HeapRecord() { PolicyFree(record); }
    POLICY* record;
};

POLICY* build(DWORD type, DWORD initial, void (*add)(POLICY_BUILDER*)) {
    POLICY_BUILDER* b = PolicyCreate(type, 0, initial);
    add(b);
    return PolicyClose(b);
}

TEST(Policy, EmptyGrowableRecordIsHeaderAndTerminator) {
    POLICY_BUILDER* b = PolicyCreate(0x1234, 0x55, 0);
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
    PolicyAddDword(b, 1, 1);  // exactly fits
    PolicyAddDword(b, 2, 2);  // would overrun the block
    EXPECT_EQ(PolicyClose(b), nullptr);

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
    RecordBytes::put(small, 8, 27);
    HeapRecord short_size(small);
    EXPECT_EQ(PolicyFindEntry(short_size.record, 5), nullptr);
    EXPECT_EQ(PolicyRemoveEntries(short_size.record, 5, 1), 0);

    // An entry whose length runs past the record: the walk ends before it.
    auto bytes = RecordBytes(1).dword(5, 1).dword(6, 2).finish();
    RecordBytes::put(bytes, 16 + 12 + 4, 1000);  // entry 6 claims 1000 bytes
    HeapRecord damaged(bytes);
    EXPECT_NE(PolicyFindEntry(damaged.record, 5), nullptr);
    EXPECT_EQ(PolicyFindEntry(damaged.record, 6), nullptr);
    EXPECT_EQ(PolicyFindEntry(damaged.record, 0), nullptr);
    EXPECT_EQ(PolicyNextEntry(PolicyFindEntry(damaged.record, 5)), nullptr);

    // A size field larger than the block is not what the readers check against the heap, but a
    // record cut short inside an entry header is stopped at: size says 30, header at 28 needs 8.
    auto cut = RecordBytes(1).dword(5, 1).finish();
    cut.resize(30);
    RecordBytes::put(cut, 8, 30);
    HeapRecord truncated(cut);
    EXPECT_EQ(PolicyFindEntry(truncated.record, 0), nullptr);
    POLICY_ENTRY* entry = PolicyFindEntry(truncated.record, 5);
    EXPECT_EQ(PolicyNextEntry(entry), nullptr);
}

TEST(Policy, OneArgumentWalkRefusesEntriesOfUnopenedRecords) {
    auto bytes = RecordBytes(1).dword(5, 1).dword(6, 2).finish();
    HeapRecord r(bytes);
    auto* loose = reinterpret_cast<POLICY_ENTRY*>(reinterpret_cast<BYTE*>(r.record) + 16);
    EXPECT_EQ(PolicyNextEntry(loose), nullptr);
    ASSERT_NE(PolicyFirstEntry(r.record), nullptr);
    EXPECT_NE(PolicyNextEntry(loose), nullptr);
}

TEST(Policy, AppendRecordCopiesEntriesWithoutTerminator) {
    POLICY* inner = build(2, 0, [](POLICY_BUILDER* b) {
        PolicyAddDword(b, 1, 1);
        PolicyAddString(b, 2, "ab", 0);
    });
    POLICY_BUILDER* b = PolicyCreate(1, 0, 0);
    PolicyAddDword(b, 9, 9);
    PolicyAppendRecord(b, inner, 1);
    POLICY* r = PolicyClose(b);
    EXPECT_EQ(bytes_of(r), RecordBytes(1).dword(9, 9).dword(1, 1).text(2, "ab").finish());
    PolicyFree(r);
}

TEST(Policy, InsertMergeAndRemove) {
    POLICY* r = build(1, 0, [](POLICY_BUILDER* b) { PolicyAddDword(b, 1, 1); });
    POLICY_ENTRY* e = PolicyMakeEntry(2, "xyz", 3, 0);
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
    auto* r = static_cast<POLICY*>(std::malloc(bytes.size()));
    std::memcpy(r, bytes.data(), bytes.size());
    EXPECT_EQ(PolicyInsertEntry(&r, PolicyMakeEntry(2, "a", 1, 0), 1), 0);
    POLICY* other = build(2, 0, [](POLICY_BUILDER* b) { PolicyAddDword(b, 3, 3); });
    EXPECT_EQ(PolicyMerge(&r, other, 1), r);
    EXPECT_EQ(bytes_of(r), bytes);
    PolicyFree(r);

    // A terminator of length 0 at the very end: there are not 12 bytes to move or overwrite.
    auto stub = RecordBytes(1).dword(5, 1).finish();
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
    EXPECT_NE(PolicyWriteFile(path.c_str(), r, 1), 0);
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> on_disk((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
    EXPECT_EQ(on_disk, expected);

    POLICY* again = build(3, 0, [](POLICY_BUILDER*) {});
    EXPECT_EQ(PolicyWriteFile("", again, 1), 0);  // frees the record all the same (ASan: no leak)
    EXPECT_EQ(PolicyWriteFile((root.path() + "/missing/x.bin").c_str(), nullptr, 0), 0);
}

}  // namespace
