/*
 * Turns a record into a POLICY block and back. Store combines the CBase part with the bytes that
 * the derived MarshalImpl writes, and Load takes the two apart again and runs the same MarshalImpl
 * in the reading direction. Two small write-only streams serve Store, one measuring and one
 * filling. Both passes must yield the same number of bytes, so MarshalImpl may not depend on
 * anything that changes between them.
 */
#include "tessaline/records/versioned_record.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "tessaline/core/byte_order.h"
#include "tessaline/platform/fault_seam.h"

namespace {

// Store marshals twice: once to count the bytes, then straight into the record made to fit them,
// so each string's bytes are copied once and no buffer grows.

class CountingStream final : public PoliStream {
public:
    DWORD Read(void*, DWORD) override { return 0; }
    DWORD Write(const void*, DWORD n) override {
        // Refuses a write that would wrap the 32-bit count: at 0xFFFFFFF0, 15 more bytes still fit
        // and 16 do not.
        if (n == 0 || count_ > 0xFFFFFFFFu - n) {
            return 0;
        }
        count_ += n;
        return n;
    }
    DWORD Size() const override { return count_; }
    void Drain() override {}

private:
    DWORD count_ = 0;
};

// A writer into a block of fixed size, which refuses what does not fit.
class FixedStream final : public PoliStream {
public:
    FixedStream(BYTE* block, DWORD capacity) : block_(block), capacity_(capacity) {}
    DWORD Read(void*, DWORD) override { return 0; }
    DWORD Write(const void* src, DWORD n) override {
        // The subtraction cannot wrap, since written_ never exceeds capacity_. With capacity 10
        // and 8 bytes written, a write of 3 is refused whole, not cut to 2.
        if (n == 0 || src == nullptr || capacity_ - written_ < n) {
            return 0;
        }
        std::memcpy(block_ + written_, src, n);
        written_ += n;
        return n;
    }
    DWORD Size() const override { return written_; }
    void Drain() override {}

private:
    BYTE* block_;
    DWORD capacity_;
    DWORD written_ = 0;
};

}  // namespace

CVersionedRecord::~CVersionedRecord() = default;

int CVersionedRecord::Store(POLICY** out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    try {
        CountingStream counter;
        PoliType sizing(counter, false);
        MarshalImpl(sizing);
        if (sizing.ended() || sizing.failed()) {
            return 0;
        }
        const DWORD marshalled = counter.Size();
        const int base = CBase::Store(nullptr);
        if (base <= 0) {
            return 0;
        }
        // Summed in 64 bits so that the check below sees the true size; the result must fit the
        // int returned. A CBase part of 100 bytes and 20 marshalled bytes give 164.
        const std::uint64_t size = std::uint64_t{static_cast<DWORD>(base)} + marshalled + 44;
        if (size > INT_MAX) {
            return 0;
        }
        // Even this size query has run MarshalImpl once, and so has set m_dwStoredVersion.
        if (out == nullptr) {
            return static_cast<int>(size);
        }
        POLICY* base_record = nullptr;
        const int base_size = CBase::Store(&base_record);
        // The block is sized from the first call, so a second result of another size would not fit
        // the layout.
        if (base_size != base || base_record == nullptr) {
            PolicyFree(base_record);
            return 0;
        }
        // The layout of policy.h, as a fixed builder would make it: header, entry 1001 holding the
        // CBase record, entry 1002 holding the marshalled bytes, terminator.
        auto* block = static_cast<BYTE*>(tsl::platform::heap_malloc(size));
        if (block == nullptr) {
            PolicyFree(base_record);
            return 0;
        }
        tsl::store_le32(block, m_dwRecordType);
        tsl::store_le32(block + 4, 0);
        tsl::store_le32(block + 8, static_cast<DWORD>(size));
        tsl::store_le32(block + 12, 3);
        BYTE* at = block + POLICY_HEADER_SIZE;
        tsl::store_le32(at, kRecordBaseEntry);
        tsl::store_le32(at + 4, static_cast<DWORD>(base));
        std::memcpy(at + POLICY_ENTRY_HEADER_SIZE, base_record, static_cast<std::size_t>(base));
        // Its bytes are now in the block, so the later failure path has only the block to free.
        PolicyFree(base_record);
        at += POLICY_ENTRY_HEADER_SIZE + static_cast<DWORD>(base);
        tsl::store_le32(at, kRecordDataEntry);
        tsl::store_le32(at + 4, marshalled);
        at += POLICY_ENTRY_HEADER_SIZE;
        FixedStream fixed(at, marshalled);
        PoliType writer(fixed, false);
        MarshalImpl(writer);
        // A shorter second pass would leave unwritten bytes inside entry 1002, so any difference
        // in length discards the block.
        if (writer.ended() || writer.failed() || fixed.Size() != marshalled) {
            std::free(block);
            return 0;
        }
        at += marshalled;
        // The terminator takes 12 bytes; with the 16-byte header and two 8-byte entry headers that
        // makes the 44 added above.
        tsl::store_le32(at, 0);
        tsl::store_le32(at + 4, 4);
        tsl::store_le32(at + 8, 0);
        *out = reinterpret_cast<POLICY*>(block);
        return static_cast<int>(size);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int CVersionedRecord::Load(POLICY* record) {
    if (record == nullptr) {
        return 1;
    }
    POLICY_ENTRY* base = PolicyFindEntry(record, kRecordBaseEntry);
    if (base == nullptr) {
        return 1;
    }
    // When no nested record is found, the CBase part stays as it was and the fields are still
    // loaded.
    if (POLICY* base_record = tsl::policy::nested_record(base)) {
        CBase::Load(base_record);
    }
    POLICY_ENTRY* data = PolicyFindEntry(record, kRecordDataEntry);
    if (data == nullptr) {
        return 1;
    }
    try {
        PoliMemoryStream stream(PolicyEntryData(data), PolicyEntryLength(data));
        PoliType reader(stream, true);
        MarshalImpl(reader);
        // Only failed() counts here; Store also checks ended(), but a load that ended early
        // returns 0 with the fields read so far.
        return reader.failed() ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}
