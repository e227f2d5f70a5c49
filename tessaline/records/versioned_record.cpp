/*
 * Turns a record into a POLICY of two entries, the CBase part and the marshalled fields, and reads
 * it back. Store runs MarshalImpl first into a counting stream, then into a block of exactly that
 * size inside the new record, so both passes must produce the same number of bytes. Load applies
 * the CBase part before the fields, through the same MarshalImpl with a reading stream.
 */
#include "tessaline/records/versioned_record.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Store marshals twice: once to count the bytes, then straight into the record made to fit them,
// so each string's bytes are copied once and no buffer grows.

class CountingStream final : public PoliStream {
public:
    DWORD Read(void*, DWORD) override { return 0; }
    DWORD Write(const void*, DWORD n) override {
        // Refuses a total past 32 bits and leaves the count as it was: with n = 16, count_ may be
        // at most 0xFFFFFFEF.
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
        // written_ never exceeds capacity_, so the subtraction cannot wrap: with capacity 10 and 8
        // written, 3 more bytes are refused because 2 < 3.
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

// A builder that is closed, and its record released, unless close() hands the record out.
class Builder {
public:
    explicit Builder(POLICY_BUILDER* builder) : builder_(builder) {}
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    ~Builder() { PolicyFree(close()); }
    POLICY_BUILDER* get() const { return builder_; }
    // The exchange leaves builder_ null, so the destructor cannot close the same builder again or
    // free a record already handed out.
    POLICY* close() { return PolicyClose(std::exchange(builder_, nullptr)); }

private:
    POLICY_BUILDER* builder_;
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
        // Runs for a size query too, so even Store(nullptr) changes m_dwStoredVersion.
        MarshalImpl(sizing);
        if (sizing.ended() || sizing.failed()) {
            return 0;
        }
        const DWORD marshalled = counter.Size();
        const int base = CBase::Store(nullptr);
        if (base <= 0) {
            return 0;
        }
        // Added in 64 bits so the sum cannot wrap before the INT_MAX test, which the int result
        // needs. A base of 100 and 50 marshalled bytes give 194.
        const std::uint64_t size = std::uint64_t{static_cast<DWORD>(base)} + marshalled + 44;
        if (size > INT_MAX) {
            return 0;
        }
        if (out == nullptr) {
            return static_cast<int>(size);
        }
        POLICY* base_record = nullptr;
        const int base_size = CBase::Store(&base_record);
        if (base_size != base || base_record == nullptr) {
            PolicyFree(base_record);
            return 0;
        }
        // A fixed builder the two entries fit exactly: the CBase record, then the marshalled
        // bytes, written in place.
        Builder builder(
            PolicyCreate(m_dwRecordType, 0, static_cast<DWORD>(size) - POLICY_MIN_SIZE));
        if (builder.get() == nullptr) {
            PolicyFree(base_record);
            return 0;
        }
        // No path from here on frees base_record, unlike the two exits above.
        PolicyAddEntry(builder.get(), kRecordBaseEntry, base_record, static_cast<DWORD>(base), 1);
        BYTE* fields = tsl::policy::reserve_entry(builder.get(), kRecordDataEntry, marshalled);
        bool written = false;
        if (fields != nullptr) {
            FixedStream fixed(fields, marshalled);
            PoliType writer(fixed, false);
            MarshalImpl(writer);
            // A second pass that wrote fewer bytes than were counted would leave part of the entry
            // unfilled, so the sizes must match.
            written = !writer.ended() && !writer.failed() && fixed.Size() == marshalled;
        }
        // Closed before the checks, so a failed write still yields a record to free.
        POLICY* record = builder.close();
        if (!written || record == nullptr || PolicyGetSize(record) != size) {
            PolicyFree(record);
            return 0;
        }
        *out = record;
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
    // Without a usable nested record the CBase part keeps its values and loading goes on.
    if (POLICY* base_record = tsl::policy::nested_record(base)) {
        CBase::Load(base_record);
    }
    POLICY_ENTRY* data = PolicyFindEntry(record, kRecordDataEntry);
    // The CBase part may already be replaced here, so a result of 1 does not mean the object is
    // unchanged.
    if (data == nullptr) {
        return 1;
    }
    try {
        PoliMemoryStream stream(PolicyEntryData(data), PolicyEntryLength(data));
        PoliType reader(stream, true);
        MarshalImpl(reader);
        // Unlike Store, this does not ask ended(), so a reader that ended without failing still
        // gives 0.
        return reader.failed() ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

namespace tsl::records {

bool stored_tag(POLICY* record, DWORD& tag) {
    POLICY_ENTRY* data = record != nullptr ? PolicyFindEntry(record, kRecordDataEntry) : nullptr;
    return data != nullptr && tsl::entry_dword(data, tag);
}

}  // namespace tsl::records
