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

// The installed product's version (tag 180).
struct TSL_EXPORT CProductVersion_v1 : public CTaggedRecord<tsl::records::tags::product_version> {
    // Defaults; copies and assignments follow the rules of the file comment.
    CProductVersion_v1();
    CProductVersion_v1(const CProductVersion_v1& other);
    ~CProductVersion_v1() override;
    CProductVersion_v1& operator=(const CProductVersion_v1& other);

    // The envelope, then the fields in the order of the file comment.
    PoliType& MarshalImpl(PoliType& stream) override;

    // The record's fields (their marshalled order is in the file comment).
    DWORD VersionMajor;
    DWORD VersionMinor;
    DWORD VersionBuild;
};

}  // namespace Private
