#include "tessaline/records/versioned_record.h"

#include <climits>
#include <new>

CVersionedRecord::~CVersionedRecord() = default;

int CVersionedRecord::Store(POLICY** out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    try {
        PoliMemoryStream stream;
        PoliType writer(stream, false);
        MarshalImpl(writer);
        if (writer.ended() || writer.failed()) {
            return 0;
        }
        const DWORD marshalled = stream.Size();
        const int base = CBase::Store(nullptr);
        if (base <= 0) {
            return 0;
        }
        const std::uint64_t size = std::uint64_t{static_cast<DWORD>(base)} + marshalled + 44;
        if (size > INT_MAX) {
            return 0;
        }
        if (out == nullptr) {
            return static_cast<int>(size);
        }
        POLICY_BUILDER* builder =
            PolicyCreate(m_dwRecordType, 0, static_cast<DWORD>(size - POLICY_MIN_SIZE));
        if (builder == nullptr) {
            return 0;
        }
        POLICY* base_record = nullptr;
        const int base_size = CBase::Store(&base_record);
        if (base_size <= 0 || base_record == nullptr) {
            PolicyFree(PolicyClose(builder));
            return 0;
        }
        PolicyAddEntry(builder, kRecordBaseEntry, base_record, static_cast<DWORD>(base_size), 1);
        static const BYTE kNothing = 0;
        PolicyAddEntry(builder, kRecordDataEntry, marshalled != 0 ? stream.Data() : &kNothing,
                       marshalled, 0);
        POLICY* record = PolicyClose(builder);
        if (record == nullptr) {
            return 0;
        }
        *out = record;
        return static_cast<int>(PolicyGetSize(record));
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
        return reader.failed() ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}
