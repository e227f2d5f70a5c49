// Tests of GUIDs: the braced upper-case text form, and new GUIDs as random version 4.
#include "tessaline/platform/guid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The text form, each UTF-16 unit as one character (all of them are ASCII).
std::string text_of(const GUID& g) {
    WCHAR out[64];
    const int n = StringFromGUID2(g, out, 64);
    std::string text;
    for (int i = 0; n == 39 && i < 38; ++i) {
        text.push_back(out[i] < 0x80 ? static_cast<char>(out[i]) : '?');
    }
    return text;
}

TEST(Guid, TextFormIsBracedUpperCaseHexInFiveGroups) {
    const GUID g = {0x0123ABCDu, 0x4E5F, 0x0A0B, {0xC0, 0x01, 0x02, 0x03, 0xFE, 0xDC, 0xBA, 0x98}};
    EXPECT_EQ(text_of(g), "{0123ABCD-4E5F-0A0B-C001-0203FEDCBA98}");
    EXPECT_EQ(text_of(GUID{}), "{00000000-0000-0000-0000-000000000000}");

    WCHAR exact[39];
    EXPECT_EQ(StringFromGUID2(g, exact, 39), 39);
    EXPECT_EQ(exact[38], 0);
    WCHAR small[38];
    small[0] = 'x';
    EXPECT_EQ(StringFromGUID2(g, small, 38), 0);  // no room for the NUL: nothing written
    EXPECT_EQ(small[0], 'x');
#ifndef _WIN32
    // No buffer: refused here; what the system does then is its own (the library always passes
    // one).
    EXPECT_EQ(StringFromGUID2(g, nullptr, 64), 0);
#endif
}

TEST(Guid, NewGuidsAreRandomVersionFour) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        GUID g{};
        ASSERT_EQ(CoCreateGuid(&g), S_OK);
        EXPECT_EQ(g.Data3 >> 12, 4);         // version 4
        EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);  // variant 10
        seen.insert(text_of(g));
    }
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

}  // namespace
