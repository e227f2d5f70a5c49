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

constexpr DWORD kRecordBaseEntry = 1001;  // the entry of the CBase part
constexpr DWORD kRecordDataEntry = 1002;  // the entry of the marshalled byte string

// A CBase whose own fields travel as one marshalled byte string (see the file comment of
// versioned_record.h).
class TSL_EXPORT CVersionedRecord : public CBase {
public:
    int Store(POLICY** out) override;
    int Load(POLICY* record) override;
    // Writes or reads (by the stream's direction) the envelope and then every field, in the
    // record's order; returns the stream.
    virtual PoliType& MarshalImpl(PoliType& stream) = 0;

    // The version of the last envelope marshalled: the record's own after a store, the one read
    // after a load. Every constructor sets it to 0.
    DWORD m_dwStoredVersion;

protected:
    // Stored version 0; copies take the CBase part and the stored version.
    CVersionedRecord() : m_dwStoredVersion(0) {}
    CVersionedRecord(const CVersionedRecord&) = default;
    CVersionedRecord& operator=(const CVersionedRecord&) = default;
    ~CVersionedRecord() override;
};

// The base of every record of namespace Private: binds the record's tag and version
// (record_tags.h) and marshals the envelope.
template <tsl::records::RecordTag Id>
class TSL_EXPORT CTaggedRecord : public CVersionedRecord {
public:
    static constexpr DWORD kTag = Id.tag;          // the record's tag and m_dwRecordType
    static constexpr DWORD kVersion = Id.version;  // the record's version

    // The envelope alone; every record's MarshalImpl calls it first.
    PoliType& MarshalImpl(PoliType& stream) override {
        return stream.envelope(kTag, GetVersion(), m_dwStoredVersion);
    }
    // The version the envelope is written with.
    virtual DWORD GetVersion() { return kVersion; }

protected:
    // Sets m_dwRecordType to the tag; copies as CVersionedRecord's.
    CTaggedRecord() { m_dwRecordType = kTag; }
    CTaggedRecord(const CTaggedRecord&) = default;
    CTaggedRecord& operator=(const CTaggedRecord&) = default;
    ~CTaggedRecord() override = default;
};

namespace tsl::records {

// The tag that opens the marshalled byte string of a stored record (the first word of its entry
// 1002), read without loading anything; false when the entry is missing or shorter than a word.
bool stored_tag(POLICY* record, DWORD& tag);

// CBase::Assign from a source that must stay untouched (storing sets a record's stored version):
// the target is assigned, through the stored record, from a copy of the source. For records whose
// copy constructor copies the CBase part, so that the name travels as it would from the source.
template <typename Record>
void assign_from(CBase& target, const Record& source) {
    Record copy(source);
    target.Assign(&copy);
}

}  // namespace tsl::records
