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

struct TSL_EXPORT CQuarantineSettings_v1
    : public CTaggedRecord<tsl::records::tags::settings_quarantine> {
    CQuarantineSettings_v1();
    CQuarantineSettings_v1(const CQuarantineSettings_v1& other);
    ~CQuarantineSettings_v1() override;
    CQuarantineSettings_v1& operator=(const CQuarantineSettings_v1& other);

    PoliType& MarshalImpl(PoliType& stream) override;

    BYTE Flag1;
    BYTE Flag2;
    BYTE Flag3;
    DWORD Value1;
    DWORD Value2;
};

}  // namespace Private
