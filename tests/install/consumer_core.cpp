// Records and persistent objects through the installed package.
#include <tessaline/tessaline.h>

#include <cstring>
#include <vector>

#include "check.h"

namespace {

// Copies as many bytes as the record's own size field reports, so a caller can hold that size
// against the one Store returned. The record must not be null or already freed.
std::vector<unsigned char> bytes_of(POLICY* record) {
    const auto* p = reinterpret_cast<const unsigned char*>(record);
    return std::vector<unsigned char>(p, p + PolicyGetSize(record));
}

}  // namespace

TSL_CHECK_CASE(base_record_layout) {
    CBase b("abc", 7);
    POLICY* r = nullptr;
    // The size is a 16-byte header plus three entries of 12 bytes, each with a 4-byte id, a 4-byte
    // length and 4 data bytes: 16 + 3 * 12 = 52. The header's count of 3 therefore includes the
    // terminator.
    TSL_EXPECT(b.Store(&r) == 52);
    const unsigned char expected[52] = {
        0x01, 0, 0, 0x10, 0, 0, 0, 0, 52,  0,   0,   0, 3, 0, 0, 0,  // header
        0xE9, 3, 0, 0,    4, 0, 0, 0, 'a', 'b', 'c', 0,              // 1001: the name
        0xEA, 3, 0, 0,    4, 0, 0, 0, 7,   0,   0,   0,              // 1002: the type
        0,    0, 0, 0,    4, 0, 0, 0, 0,   0,   0,   0};             // terminator
    TSL_EXPECT(r != nullptr && std::memcmp(r, expected, sizeof(expected)) == 0);
    CBase back;
    TSL_EXPECT(back.Load(r) == 0 && std::strcmp(back.GetName(), "abc") == 0 && back.m_dwType == 7);
    PolicyFree(r);
}

TSL_CHECK_CASE(container_of_value_objects) {
    CContainer c;
    c.Add(new CAddress("host", 1, 2));
    SYSTEMTIME t{2026, 1, 4, 1, 0, 0, 0, 0};
    c.Add(new CTimeStore(&t));
    COSVersion* os = new COSVersion;
    os->Set(5, 1, 2600, 2);
    c.Add(os);
    POLICY* r = nullptr;
    const int size = c.Store(&r);
    // Store with a null pointer only measures, and has to agree with the size of the record it
    // really builds.
    TSL_EXPECT(size == c.Store(nullptr) && r != nullptr);
    CContainer loaded;
    TSL_EXPECT(loaded.Load(r) == 0 && loaded.GetSize() == 3);
    TSL_EXPECT(bytes_of(r).size() == static_cast<std::size_t>(size));
    PolicyFree(r);
}
