// The two bases of every record of namespace Private: CVersionedRecord, a CBase whose own fields
// travel as one marshalled byte string, and CTaggedRecord, which binds a record's tag and version
// (record_tags.h) and marshals the envelope.
//
// The POLICY that Store makes (layout of policy.h), type = the record's tag, param 0:
//   entry 1001  the CBase part, stored whole as CBase::Store makes it (K bytes: name and m_dwType)
//   entry 1002  the marshalled byte string (M bytes): the envelope, then the record's fields
//   terminator
// Its size is K + M + 44. Store with no output returns that size and makes nothing; with an
// output it hands the record to the caller, who releases it with PolicyFree. Store returns 0 when
// the record cannot be made.
//
// Load takes the CBase part from entry 1001 (when its bytes hold a record within the entry's
// length) and the fields from entry 1002, and returns 0 whatever the marshalling error; 1 for no
// record, a missing entry 1001 or 1002, or a failed allocation. A record's layout is the CBase
// part, the stored version, then its fields. One thread at a time.
#pragma once

#include "tessaline/core/base.h"
#include "tessaline/records/poli_type.h"
#include "tessaline/records/record_tags.h"

constexpr DWORD kRecordBaseEntry = 1001;
constexpr DWORD kRecordDataEntry = 1002;

class TSL_EXPORT CVersionedRecord : public CBase {
public:
    int Store(POLICY** out) override;
    int Load(POLICY* record) override;
    virtual PoliType& MarshalImpl(PoliType& stream) = 0;

    // The version of the last envelope marshalled: the record's own after a store, the one read
    // after a load. Every constructor sets it to 0.
    DWORD m_dwStoredVersion;

protected:
    CVersionedRecord() : m_dwStoredVersion(0) {}
    CVersionedRecord(const CVersionedRecord&) = default;
    CVersionedRecord& operator=(const CVersionedRecord&) = default;
    ~CVersionedRecord() override;
};

template <tsl::records::RecordTag Id>
class TSL_EXPORT CTaggedRecord : public CVersionedRecord {
public:
    static constexpr DWORD kTag = Id.tag;
    static constexpr DWORD kVersion = Id.version;

    // The envelope alone; every record's MarshalImpl calls it first.
    PoliType& MarshalImpl(PoliType& stream) override {
        return stream.envelope(kTag, GetVersion(), m_dwStoredVersion);
    }
    virtual DWORD GetVersion() { return kVersion; }

protected:
    CTaggedRecord() { m_dwRecordType = kTag; }
    CTaggedRecord(const CTaggedRecord&) = default;
    CTaggedRecord& operator=(const CTaggedRecord&) = default;
    ~CTaggedRecord() override = default;
};

namespace tsl::records {

// CBase::Assign from a source that must stay untouched (storing sets a record's stored version):
// the target is assigned, through the stored record, from a copy of the source. For records whose
// copy constructor copies the CBase part, so that the name travels as it would from the source.
template <typename Record>
void assign_from(CBase& target, const Record& source) {
    Record copy(source);
    target.Assign(&copy);
}

}  // namespace tsl::records
