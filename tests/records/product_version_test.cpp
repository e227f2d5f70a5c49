// Tests of the product version record: what it reads from the registry (values of other types
// included), and marshalling and copies that leave the registry alone.
#include "tessaline/records/product_version.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "support/encoder.h"
#include "support/temp_root.h"
#include "tessaline/env/registry_location.h"

namespace {

using Private::CProductVersion_v1;
using tsl::test::TempRoot;

constexpr const char* kKey = "Software\\QuorvaneLab\\InstalledProducts\\Tessaline";

std::array<DWORD, 3> numbers(const CProductVersion_v1& r) {
    return {r.VersionMajor, r.VersionMinor, r.VersionBuild};
}

TEST(ProductVersionTest, ReadsWhatTheRegistryHolds) {
    const struct {
        const char* what;
        std::optional<DWORD> major, minor, build;
        std::array<DWORD, 3> expected;
    } cases[] = {
        {"no key", {}, {}, {}, {5, 0, 0}},
        {"only the build", {}, {}, 123, {5, 0, 123}},
        {"all three", 6, 1, 0xFFFFFFFF, {6, 1, 0xFFFFFFFF}},
        {"major and build", 7, {}, 9, {7, 0, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        CRegistryLocation key(HKEY_LOCAL_MACHINE, kKey);
        if (c.major || c.minor || c.build) {
            // An unrelated value creates the key, so that the missing numbers are looked up in a
            // key that exists; the first case covers a missing key.
            ASSERT_EQ(key.SetString("Other", "x"), 1);  // the key exists
        }
        if (c.major) {
            key.SetDWORD("VersionMajor", *c.major);
        }
        if (c.minor) {
            // The name differs in case from the field on purpose: lookup must ignore case.
            key.SetDWORD("versionminor", *c.minor);
        }
        if (c.build) {
            key.SetDWORD("VERSIONBUILD", *c.build);
        }
        CProductVersion_v1 record;
        EXPECT_EQ(numbers(record), c.expected);
        EXPECT_EQ(record.m_dwRecordType, 180u);
        EXPECT_EQ(record.m_dwStoredVersion, 0u);
    }
}

TEST(ProductVersionTest, ValuesOfOtherTypesAreReadAsTheirFirstBytes) {
    TempRoot root;
    CRegistryLocation key(HKEY_LOCAL_MACHINE, kKey);
    ASSERT_EQ(key.SetBinary("VersionMajor", "\x08\x00", 2), 1);  // two bytes over the 5
    ASSERT_EQ(key.SetString("VersionMinor", "7"), 1);            // "7" and its zero
    ASSERT_EQ(key.SetBinary("VersionBuild", "12345", 5), 1);     // too long: left as it was
    CProductVersion_v1 record;
    // The bytes land on the default, low byte first: 08 00 over 05 00 00 00 gives 8, and 37 00
    // over zeros gives 0x37. Five bytes exceed a DWORD's four, so the build stays 0.
    EXPECT_EQ(numbers(record), (std::array<DWORD, 3>{8, 0x37, 0}));
}

TEST(ProductVersionTest, MarshalsAndCopiesWithoutTheRegistry) {
    TempRoot root;
    CRegistryLocation key(HKEY_LOCAL_MACHINE, kKey);
    ASSERT_EQ(key.SetDWORD("VersionMajor", 6), 1);
    CProductVersion_v1 source;
    source.VersionMinor = 2;
    source.VersionBuild = 0x01020304;
    source.m_strName = "v";
    // The envelope carries tag 180 and version 1, and m_strName is not among the bytes.
    EXPECT_EQ(tsl::test::marshal(source),
              tsl::test::Encoder().envelope(180, 1).word(6).word(2).word(0x01020304).done());

    // From here on a record that read the registry again would show 9 instead of the source's 6.
    ASSERT_EQ(key.SetDWORD("VersionMajor", 9), 1);
    CProductVersion_v1 copy(source);
    EXPECT_EQ(numbers(copy), numbers(source));
    EXPECT_EQ(copy.m_strName, "v");
    CProductVersion_v1 assigned;
    EXPECT_EQ(assigned.VersionMajor, 9u);
    assigned = source;
    EXPECT_EQ(numbers(assigned), numbers(source));
    // Assigning through a reference makes this a self-assignment, which must leave the numbers as
    // they are.
    CProductVersion_v1& self = assigned;
    assigned = self;
    EXPECT_EQ(numbers(assigned), numbers(source));

    // Starts with the registry's 9, so the 6 checked below must come from the bytes.
    CProductVersion_v1 loaded;
    EXPECT_EQ(tsl::test::unmarshal(loaded, tsl::test::marshal(source)), 0u);
    EXPECT_EQ(numbers(loaded), numbers(source));
}

}  // namespace
