/*
 * Fills a version record from the registry when it is default constructed, and marshals its three
 * numbers.
 */
#include "tessaline/records/product_version.h"

#include "tessaline/env/registry_location.h"

namespace Private {

// The fallback numbers must be in place before the queries, since a failed query leaves its field
// alone. Building a record just to load it reads the registry too.
CProductVersion_v1::CProductVersion_v1() : VersionMajor(5), VersionMinor(0), VersionBuild(0) {
    CRegistryLocation location(HKEY_LOCAL_MACHINE,
                               "Software\\QuorvaneLab\\InstalledProducts\\Tessaline");
    location.QueryDWORD("VersionMajor", &VersionMajor);
    location.QueryDWORD("VersionMinor", &VersionMinor);
    location.QueryDWORD("VersionBuild", &VersionBuild);
}

CProductVersion_v1::CProductVersion_v1(const CProductVersion_v1& other) = default;

CProductVersion_v1::~CProductVersion_v1() = default;

CProductVersion_v1& CProductVersion_v1::operator=(const CProductVersion_v1& other) = default;

// The call order is the stored format: an 8-byte envelope and three words, 20 bytes in all.
PoliType& CProductVersion_v1::MarshalImpl(PoliType& stream) {
    return CTaggedRecord::MarshalImpl(stream)
        .word(VersionMajor)
        .word(VersionMinor)
        .word(VersionBuild);
}

}  // namespace Private
