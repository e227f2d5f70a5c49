// Tests of CRegistryLocation: the product paths, path joining by whole characters, and typed,
// narrow, wide and double-byte values, also as another process sees them.
#include "tessaline/env/registry_location.h"

#include <gtest/gtest.h>

#include <string>

#include "support/identity_scope.h"
#ifdef _WIN32
#include "support/temp_root.h"
#else
#include "support/processes.h"
#endif

namespace {

using tsl::test::IdentityScope;
using tsl::test::TempRoot;

// Sets IsNTPlatform for the length of a scope, as a process with that identity would have it.
class PlatformScope {
public:
    // saved_ takes the old value before the body overwrites the global; scopes nested in one
    // another unwind correctly.
    explicit PlatformScope(bool nt) : saved_(IsNTPlatform) { IsNTPlatform = nt; }
    PlatformScope(const PlatformScope&) = delete;
    PlatformScope& operator=(const PlatformScope&) = delete;
    ~PlatformScope() { IsNTPlatform = saved_; }

private:
    bool saved_;
};

// Two text parts lead to the current user's product key, a number to a component under the local
// machine, and a second number to a task below that component. Numbers are written in hex without
// padding, so 0x100 gives 100 and -1 gives ffffffff. A null or empty part adds nothing, not even a
// separator.
TEST(RegistryLocation, ConstructorsBuildTheProductPaths) {
    const std::string components = "Software\\QuorvaneLab\\Components";
    const struct {
        CRegistryLocation location;
        HKEY root;
        std::string path;
    } cases[] = {
        {CRegistryLocation(HKEY_CURRENT_USER, "Any\\Path\\"), HKEY_CURRENT_USER, "Any\\Path\\"},
        {CRegistryLocation(HKEY_LOCAL_MACHINE, nullptr), HKEY_LOCAL_MACHINE, ""},
        {CRegistryLocation("\\A", "\\B"), HKEY_CURRENT_USER, "Software\\QuorvaneLab\\A\\B"},
        {CRegistryLocation("A", "B"), HKEY_CURRENT_USER, "Software\\QuorvaneLab\\A\\B"},
        {CRegistryLocation(static_cast<const char*>(nullptr), "B"), HKEY_CURRENT_USER,
         "Software\\QuorvaneLab\\B"},
        {CRegistryLocation("", nullptr), HKEY_CURRENT_USER, "Software\\QuorvaneLab"},
        {CRegistryLocation(0x100, ""), HKEY_LOCAL_MACHINE, components + "\\100"},
        {CRegistryLocation(3, "URL"), HKEY_LOCAL_MACHINE, components + "\\3\\URL"},
        {CRegistryLocation(3, std::string("URL\\x")), HKEY_LOCAL_MACHINE,
         components + "\\3\\URL\\x"},
        {CRegistryLocation(0x10, 0xAB, nullptr), HKEY_LOCAL_MACHINE,
         components + "\\10\\Tasks\\ab"},
        {CRegistryLocation(0x10, 0xAB, "/Sub"), HKEY_LOCAL_MACHINE,
         components + "\\10\\Tasks\\ab/Sub"},
        {CRegistryLocation(-1, ""), HKEY_LOCAL_MACHINE, components + "\\ffffffff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.location.m_hRoot, c.root) << c.path;
        EXPECT_EQ(c.location.m_strPath, c.path);
    }
}

TEST(RegistryLocation, JoinsPathsByWholeCharacters) {
#ifdef _WIN32
    GTEST_SKIP() << "the ANSI code page is the system's own on Windows";
#endif
    // Joining leaves one separator between the parts, adding or dropping one as needed, and
    // accepts a slash as well as a backslash. In code page 932 the bytes 95 5C are one character,
    // so a backslash is still added after them; in UTF-8 the 5C is a backslash itself and none is
    // added. The last literal is split because b would otherwise be read as part of the hex
    // escape.
    const struct {
        UINT page;
        std::string path;
        const char* part;
        std::string joined;
    } cases[] = {
        {CP_UTF8, "", "\\a", "\\a"},
        {CP_UTF8, "a", "b", "a\\b"},
        {CP_UTF8, "a\\", "\\b", "a\\b"},
        {CP_UTF8, "a/", "/b", "a/b"},
        {CP_UTF8, "a\\", "\\\\b", "a\\\\b"},  // only one separator is dropped
        {CP_UTF8, "a", "/b", "a/b"},
        {932, "\x95\x5C", "b", "\x95\x5C\\b"},    // the trail byte 0x5C is no separator
        {932, "a\\", "\x95\x5C", "a\\\x95\x5C"},  // nor is a lead byte's partner
        {CP_UTF8, "\x95\x5C", "b",
         "\x95\x5C"
         "b"},  // in UTF-8 0x5C is a backslash
    };
    for (const auto& c : cases) {
        IdentityScope scope(c.page);
        // The join changes its first argument in place, so it works on a copy and the table row
        // stays intact for the message.
        std::string path = c.path;
        tsl::join_registry_path(path, c.part);
        EXPECT_EQ(path, c.joined) << c.path << " + " << c.part;
    }
}

class RegistryLocationValues : public ::testing::Test {
protected:
    // Declared first, so the root is in place before the location exists and goes away after it.
    TempRoot root_;
    CRegistryLocation location_{HKEY_LOCAL_MACHINE, "Software\\Test\\Values"};
};

// The limit counts characters without the terminating zero: with 65536, a value of 65537 bytes is
// accepted and one of 65538 is refused. A refusal leaves the output string as it was, and a null
// output still gives the same verdict.
TEST_F(RegistryLocationValues, ReadStringLimitsAndEmptyValues) {
    const struct {
        std::size_t bytes;  // value size, its terminating zero included
        bool accepted;
    } cases[] = {{65537, true}, {65538, false}, {1, true}};
    for (const auto& c : cases) {
        const std::string text(c.bytes - 1, 'x');
        ASSERT_EQ(location_.SetString("v", text.c_str()), 1);
        std::string read = "unchanged";
        EXPECT_EQ(location_.ReadString("v", &read, 65536), c.accepted) << c.bytes;
        EXPECT_EQ(read, c.accepted ? text : "unchanged");
        EXPECT_EQ(location_.ReadString("v", nullptr, 65536), c.accepted);
    }
    std::string read = "unchanged";
    EXPECT_FALSE(location_.ReadString("missing", &read, 65536));
    EXPECT_EQ(read, "unchanged");
    // A binary value without a zero gives all of its bytes; one with a zero stops there.
    ASSERT_EQ(location_.SetBinary("bin", "ab\0cd", 5), 1);
    EXPECT_TRUE(location_.ReadString("bin", &read, 65536));
    EXPECT_EQ(read, "ab");
    ASSERT_EQ(location_.SetBinary("raw", "abc", 3), 1);
    EXPECT_TRUE(location_.ReadString("raw", &read, 65536));
    EXPECT_EQ(read, "abc");
    // A value of no bytes at all is refused, unlike the one-byte value above, which holds just the
    // zero and reads as an empty string.
    ASSERT_EQ(location_.SetBinary("none", nullptr, 0), 1);
    EXPECT_FALSE(location_.ReadString("none", &read, 65536));
}

TEST_F(RegistryLocationValues, TypedValuesAndMissingOnes) {
    DWORD value = 77;
    // A missing value leaves the variable untouched, so callers can set a default beforehand.
    EXPECT_EQ(location_.QueryDWORD("missing", &value), 0);
    EXPECT_EQ(value, 77u);
    ASSERT_EQ(location_.SetDWORD("word", 0x12345678), 1);
    // Value names are matched without regard to case.
    EXPECT_EQ(location_.QueryDWORD("WORD", &value), 1);
    EXPECT_EQ(value, 0x12345678u);
    // QueryDWORD reads at most four bytes, whatever the type: two bytes replace two.
    ASSERT_EQ(location_.SetBinary("short", "\x01\x02", 2), 1);
    EXPECT_EQ(location_.QueryDWORD("short", &value), 1);
    // The variable still held 0x12345678, in memory 78 56 34 12. The two bytes read replace the
    // first two, giving 01 02 34 12, which is 0x12340201.
    EXPECT_EQ(value, 0x12340201u);
    ASSERT_EQ(location_.SetBinary("long", "12345", 5), 1);
    // Five bytes do not fit into a DWORD, so the call fails and does not cut the value.
    EXPECT_EQ(location_.QueryDWORD("long", &value), 0);

    DWORD size = 0;
    EXPECT_EQ(location_.QueryValueSize("long", nullptr, &size), 1);
    EXPECT_EQ(size, 5u);
    char buffer[8] = {};
    EXPECT_EQ(location_.QueryValue("long", buffer, 4), 0);
    // Exactly the size of the value is enough. No zero is stored with it; the text below ends
    // because the buffer began as zeros.
    EXPECT_EQ(location_.QueryValue("long", buffer, 5), 1);
    EXPECT_EQ(std::string(buffer), "12345");

    EXPECT_EQ(location_.DeleteValue("word"), 1);
    EXPECT_EQ(location_.DeleteValue("word"), 0);
    EXPECT_EQ(location_.QueryDWORD("word", &value), 0);

    CRegistryLocation absent(HKEY_LOCAL_MACHINE, "Software\\Nowhere");
    EXPECT_EQ(absent.QueryValueSize("v", nullptr, &size), 0);
    // A key that was never opened answers with 0 to writing, reading and closing.
    CRegistryKey closed;
    EXPECT_EQ(closed.SetDWORD("v", 1), 0);
    EXPECT_EQ(closed.QueryDWORD("v", &value), 0);
    EXPECT_EQ(closed.Close(), 0);
}

TEST_F(RegistryLocationValues, NullOutPointersTestThatAValueIsThere) {
    ASSERT_EQ(location_.SetBinary("long", "12345", 5), 1);
    ASSERT_EQ(location_.SetDWORD("word", 1), 1);
    CRegistryKey key;
    ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, "Software\\Test\\Values", false), 1);
    for (const char* name : {"long", "word", "missing"}) {
        SCOPED_TRACE(name);
        const int there = std::string(name) != "missing" ? 1 : 0;
        EXPECT_EQ(key.QueryValue(name, nullptr, 0), there);
        // Without an output pointer the size of the value does not matter: the five-byte one
        // counts as present here although QueryDWORD refuses to read it into a DWORD.
        EXPECT_EQ(key.QueryDWORD(name, nullptr), there);
        EXPECT_EQ(key.QueryValueSize(name, nullptr, nullptr), there);
        EXPECT_EQ(location_.QueryValue(name, nullptr, 0), there);
        EXPECT_EQ(location_.QueryDWORD(name, nullptr), there);
        EXPECT_EQ(location_.QueryValueSize(name, nullptr, nullptr), there);
    }
    char buffer[8] = {};
    EXPECT_EQ(key.QueryValueSize("word", buffer, nullptr), 0);  // a buffer needs its size
}

TEST_F(RegistryLocationValues, DoubleByteTextKeepsEveryByte) {
#ifdef _WIN32
    GTEST_SKIP() << "the ANSI code page is the system's own on Windows";
#endif
    IdentityScope scope(932);
    // The second byte of both characters equals a backslash, and a real backslash follows them.
    // Five bytes and the zero make the six that sizeof gives, so a byte dropped or doubled would
    // show. The value's name has such a byte as well.
    const char text[] = "\x95\x5C\x83\x5C\\";
    ASSERT_EQ(location_.SetString("\x95\x5C", text), 1);
    char buffer[8] = {};
    DWORD size = sizeof(buffer);
    ASSERT_EQ(location_.QueryValueSize("\x95\x5C", buffer, &size), 1);
    EXPECT_EQ(size, sizeof(text));
    EXPECT_EQ(std::string(buffer), text);
}

TEST_F(RegistryLocationValues, WideStringsOnBothPlatforms) {
#ifdef _WIN32
    GTEST_SKIP() << "the ANSI code page is the system's own on Windows";
#else
    IdentityScope scope(932);
    // Both characters exist in code page 932, so the text survives the narrow form too. Its six
    // bytes are two for each of them, one for the z and one for the zero.
    const std::u16string text = u"\u8868\u30BDz";
    for (const bool nt : {true, false}) {
        SCOPED_TRACE(nt ? "NT" : "9x");
        PlatformScope platform(nt);
        ASSERT_EQ(location_.SetStringW("w", text.c_str()), 1);
        DWORD size = 0;
        ASSERT_EQ(location_.QueryValueSize("w", nullptr, &size), 1);
        EXPECT_EQ(size, 6u);  // read narrow: Shift-JIS bytes and the zero, in both cases
        // Filled with markers, so the terminating zero has to come from the call and not from the
        // buffer.
        WCHAR wide[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
        ASSERT_EQ(location_.QueryStringW("w", wide, sizeof(wide)), 1);
        EXPECT_EQ(std::u16string(wide), text);
        // Room for the three units of the text but not for the zero. The call fails and writes
        // nothing, as the marker below shows.
        WCHAR small[3] = {u'#', u'#', u'#'};
        EXPECT_EQ(location_.QueryStringW("w", small, sizeof(small)), 0);  // no room for the zero
        EXPECT_EQ(small[0], u'#');
    }
    // A stored wide value without a terminating zero still comes back terminated.
    PlatformScope platform(true);
    ASSERT_EQ(location_.SetBinary("raw", "a\0b\0", 4), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test\\Values", 0, nullptr, 0,
                              KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Stored through the registry call itself to control the length: four bytes are the two
    // letters, without the zero that follows them in the literal.
    ASSERT_EQ(
        RegSetValueExW(key, u"unterminated", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"ab"), 4),
        ERROR_SUCCESS);
    RegCloseKey(key);
    WCHAR wide[4] = {u'#', u'#', u'#', u'#'};
    ASSERT_EQ(location_.QueryStringW("unterminated", wide, sizeof(wide)), 1);
    EXPECT_EQ(std::u16string(wide), u"ab");
#endif
}

// On NT wide text goes to the registry as it is, whatever the ANSI code page can hold.
TEST_F(RegistryLocationValues, WideTextOnNtComesBackAsItWas) {
    PlatformScope platform(true);
    // Given as numbers, so one array serves whatever type WCHAR is. The last two units before the
    // z form a single character; with the z there are five units, and the zero makes six.
    const WCHAR text[] = {0x8868, 0x30BD, 0xD83D, 0xDE00, 'z', 0};  // a surrogate pair too
    ASSERT_EQ(location_.SetStringW("w", text), 1);
    WCHAR wide[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
    ASSERT_EQ(location_.QueryStringW("w", wide, sizeof(wide)), 1);
    EXPECT_EQ(tsl::WideString(wide), tsl::WideString(text));
    WCHAR small[5] = {'#', '#', '#', '#', '#'};
    EXPECT_EQ(location_.QueryStringW("w", small, sizeof(small)), 0);  // no room for the zero
    EXPECT_EQ(small[0], '#');
}

TEST_F(RegistryLocationValues, AnotherProcessSeesTheSameValues) {
#ifdef _WIN32
    GTEST_SKIP() << "the helper process is a Linux one";
#else
    ASSERT_EQ(
        tsl::test::run_helper("registry_helper",
                              {"set", "SOFTWARE\\Shared", "FromChild", "child text"}, root_.path()),
        0);
    // Key and value names differ in case from those the helper used, so this also shows that both
    // are found regardless of case.
    CRegistryLocation shared(HKEY_LOCAL_MACHINE, "Software\\shared");
    std::string text;
    EXPECT_TRUE(shared.ReadString("fromchild", &text, 65536));
    EXPECT_EQ(text, "child text");
    // Now the other way round: a value written here has to be visible to a process started
    // afterwards, while this one is still running.
    ASSERT_EQ(shared.SetString("FromParent", "parent text"), 1);
    std::string output;
    EXPECT_EQ(tsl::test::run_helper("registry_helper", {"get", "software\\SHARED", "FROMPARENT"},
                                    root_.path(), &output),
              0);
    EXPECT_EQ(output, "parent text");
#endif
}

}  // namespace
