/*
 * Turns an object's name and type into a POLICY record and back, with two helpers that read
 * entries within their stated length. Assign chains the two directions: the source's Store builds
 * a temporary record, this object's Load reads it, and the record is freed. Load and ParseFullName
 * report success as 0, Store and Assign as nonzero.
 */
#include "tessaline/core/base.h"

#include <cstring>
#include <new>

#include "tessaline/platform/byte_order.h"

namespace tsl {

std::string entry_text(const POLICY_ENTRY* entry) {
    const auto* data = reinterpret_cast<const char*>(PolicyEntryData(entry));
    const DWORD length = PolicyEntryLength(entry);
    // Without a NUL the whole entry is the text: the 4 bytes "abc" and NUL give 3 characters,
    // "abcd" gives 4.
    const void* nul = std::memchr(data, 0, length);
    return std::string(data, nul == nullptr
                                 ? length
                                 : static_cast<std::size_t>(static_cast<const char*>(nul) - data));
}

bool entry_dword(const POLICY_ENTRY* entry, DWORD& value) {
    // A short entry leaves value untouched, so Load then keeps the old m_dwType.
    if (PolicyEntryLength(entry) < 4) {
        return false;
    }
    value = load_le32(PolicyEntryData(entry));
    return true;
}

}  // namespace tsl

CBase::CBase() : m_dwReserved(0), m_dwRecordType(kBaseRecordType), m_dwType(0), m_pOwner(nullptr) {}

CBase::CBase(const char* name, DWORD type)
    : m_dwReserved(0),
      m_dwRecordType(kBaseRecordType),
      m_dwType(type),
      m_pOwner(nullptr),
      m_strName(name != nullptr ? name : "") {}

CBase::CBase(const CBase& other) = default;

CBase& CBase::operator=(const CBase& other) {
    if (this != &other) {
        // The name goes first because only its copy can throw; the other fields are then still
        // unchanged.
        m_strName = other.m_strName;
        m_dwReserved = other.m_dwReserved;
        m_dwRecordType = other.m_dwRecordType;
        m_dwType = other.m_dwType;
        m_pOwner = other.m_pOwner;
    }
    return *this;
}

CBase::~CBase() = default;

int CBase::Init() {
    return 1;
}

int CBase::Store(POLICY** out) {
    const std::size_t name_entry = m_strName.size() + 1 + POLICY_ENTRY_HEADER_SIZE;
    // Computed in size_t, before anything narrows to DWORD. The name "abc" gives 52 in total.
    if (name_entry + 40 > 0xFFFFFFFFu) {
        return 0;
    }
    if (out == nullptr) {
        return static_cast<int>(name_entry + 40);
    }
    *out = nullptr;
    POLICY_BUILDER* builder = PolicyCreate(m_dwRecordType, 0, static_cast<DWORD>(name_entry + 12));
    if (builder == nullptr) {
        return 0;
    }
    PolicyAddString(builder, kBaseNameEntry, m_strName.c_str(), 0);
    PolicyAddDword(builder, kBaseTypeEntry, m_dwType);
    POLICY* record = PolicyClose(builder);
    if (record == nullptr) {
        return 0;
    }
    *out = record;
    return static_cast<int>(PolicyGetSize(record));
}

int CBase::Load(POLICY* record) {
    if (record == nullptr) {
        return 1;
    }
    try {
        if (const POLICY_ENTRY* name = PolicyFindEntry(record, kBaseNameEntry)) {
            m_strName = tsl::entry_text(name);
        }
    } catch (const std::bad_alloc&) {
        return 1;
    }
    // Reached only once the name is in place, so running out of memory above leaves m_dwType as it
    // was.
    if (const POLICY_ENTRY* type = PolicyFindEntry(record, kBaseTypeEntry)) {
        tsl::entry_dword(type, m_dwType);
    }
    return 0;
}

int CBase::Assign(CBase* other) {
    if (other == nullptr) {
        return 0;
    }
    POLICY* record = nullptr;
    if (other->Store(&record) == 0 || record == nullptr) {
        return 0;
    }
    // Load must keep no pointer into the record, which is freed whether it succeeds or not.
    const int loaded = Load(record);
    PolicyFree(record);
    return loaded == 0 ? 1 : 0;
}

int CBase::ParseFullName(const char* text) {
    try {
        m_strName = text != nullptr ? text : "";
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return 0;
}
