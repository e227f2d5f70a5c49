// CProductVersion_v1: the installed product's version (tag 180, version 1).
//
// Marshalled after the envelope: VersionMajor, VersionMinor, VersionBuild words.
//
// The default constructor starts from 5, 0, 0 and reads the 32-bit values "VersionMajor",
// "VersionMinor" and "VersionBuild" of the machine's key
// "Software\\QuorvaneLab\\InstalledProducts\\Tessaline", each into its field as the registry's
// 4-byte query gives it (whatever the value's type); a missing key or value leaves that field as
// it was, silently.
// Copies and assignments copy every member and read no registry. One thread at a time.
#pragma once

#include "tessaline/records/versioned_record.h"

namespace Private {

struct TSL_EXPORT CProductVersion_v1 : public CTaggedRecord<tsl::records::tags::product_version> {
    CProductVersion_v1();
    CProductVersion_v1(const CProductVersion_v1& other);
    ~CProductVersion_v1() override;
    CProductVersion_v1& operator=(const CProductVersion_v1& other);

    PoliType& MarshalImpl(PoliType& stream) override;

    DWORD VersionMajor;
    DWORD VersionMinor;
    DWORD VersionBuild;
};

}  // namespace Private
