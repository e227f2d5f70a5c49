// CQuarantineSettings_v1: the user's quarantine options (tag 138, version 1).
//
// Marshalled after the envelope, in declaration order: Flag1, Flag2, Flag3 bytes, Value1 word,
// Value2 word.
//
// Copies and assignments take everything: the CBase part, the stored version and the five fields.
// One thread at a time.
#pragma once

#include "tessaline/records/versioned_record.h"

namespace Private {

// The user's settings of the quarantine (tag 138).
struct TSL_EXPORT CQuarantineSettings_v1
    : public CTaggedRecord<tsl::records::tags::settings_quarantine> {
    // Defaults; copies and assignments follow the rules of the file comment.
    CQuarantineSettings_v1();
    CQuarantineSettings_v1(const CQuarantineSettings_v1& other);
    ~CQuarantineSettings_v1() override;
    CQuarantineSettings_v1& operator=(const CQuarantineSettings_v1& other);

    // The envelope, then the fields in the order of the file comment.
    PoliType& MarshalImpl(PoliType& stream) override;

    // The record's fields (their marshalled order is in the file comment).
    BYTE Flag1;
    BYTE Flag2;
    BYTE Flag3;
    DWORD Value1;
    DWORD Value2;
};

}  // namespace Private
