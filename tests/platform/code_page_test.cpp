// Tests of code-page conversion: both ways in every supported page, sizes and buffers, invalid
// and unrepresentable text, and the host charsets.
#include "tessaline/platform/code_page.h"

#include <gtest/gtest.h>

#include <string>

#include "support/identity_scope.h"
#include "tessaline/platform/last_error.h"

namespace {

using tsl::test::IdentityScope;

// The same text in the page's bytes and in UTF-16; each form is the input of one direction and the
// expected output of the other.
struct Text {
    UINT page;
    std::string narrow;
    std::u16string wide;
};

TEST(CodePage, ConvertsBothWaysInEverySupportedPage) {
    // The UTF-8 row holds characters of one, two, three and four bytes: ten bytes become five
    // units, because the last character needs a surrogate pair. The other rows have 0x5C as a
    // trail byte, which a byte-by-byte reading would take for a backslash.
    const Text cases[] = {
        {CP_UTF8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"a\u00E9\u20AC\U0001F600"},
        {932,
         "\x95\x5C\x83\x5C"
         "a\\",
         u"\u8868\u30BDa\\"},  // trail bytes equal to '\\'
        {936,
         "\x81\x5C"
         "b",
         u"\u4E57b"},
    };
    for (const Text& c : cases) {
        SCOPED_TRACE(c.page);
        IdentityScope scope(c.page);
        // The scope makes CP_ACP stand for the row's page, so each row runs once by number and
        // once through CP_ACP.
        for (const UINT page : {c.page, CP_ACP}) {
            WCHAR wide[32] = {};
            const int units = MultiByteToWideChar(page, MB_PRECOMPOSED, c.narrow.data(),
                                                  static_cast<int>(c.narrow.size()), wide, 32);
            // With an explicit input length no NUL is added, so the returned count alone bounds
            // the text. A failed call returns 0 and shows up as an empty string.
            EXPECT_EQ(std::u16string(wide, static_cast<std::size_t>(units)), c.wide);
            char narrow[32] = {};
            const int bytes =
                WideCharToMultiByte(page, WC_COMPOSITECHECK, c.wide.data(),
                                    static_cast<int>(c.wide.size()), narrow, 32, nullptr, nullptr);
            EXPECT_EQ(std::string(narrow, static_cast<std::size_t>(bytes)), c.narrow);
        }
    }
}

TEST(CodePage, SizesAndBuffers) {
    IdentityScope scope(CP_UTF8);
    // -1 counts the terminating NUL; an output size of 0 asks for the size.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
    // Two UTF-8 bytes for the character and one for the NUL.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00E9", -1, nullptr, 0, nullptr, nullptr), 3);
    WCHAR small[2] = {u'x', u'x'};
    // Three units do not fit in two: the call fails with 0 and does not report a shortened text.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, small, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // An input length of 0 is an error, unlike -1, which means NUL-terminated.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 0, small, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The buffer is still too small for three characters, so getting this error and not
    // ERROR_INSUFFICIENT_BUFFER shows that the page is checked before the size. The flags check
    // below works the same way.
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, small, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_COMPOSITE, "abc", 3, small, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
}

TEST(CodePage, InvalidAndUnrepresentableText) {
    {
        IdentityScope scope(CP_UTF8);
        WCHAR wide[8] = {};
        // 0xFF never occurs in UTF-8. Without the strict flag it becomes one U+FFFD and conversion
        // goes on, so three bytes give three units; with MB_ERR_INVALID_CHARS the call fails
        // instead.
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0,
                                      "a\xFF"
                                      "b",
                                      3, wide, 8),
                  3);
        EXPECT_EQ(std::u16string(wide, 3), u"a\uFFFDb");
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "a\xFF", 2, wide, 8), 0);
        EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
        BOOL used = FALSE;
        // CP_UTF8 accepts neither a default character nor a used flag, even when only the size is
        // asked for.
        EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, nullptr, 0, "?", &used), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
        const WCHAR lone[] = {u'a', 0xD800, u'b'};
        char narrow[8] = {};
        // The unpaired surrogate is replaced by U+FFFD, which takes three bytes: 1 + 3 + 1 = 5.
        EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, 3, narrow, 8, nullptr, nullptr), 5);
        EXPECT_EQ(std::string(narrow, 5),
                  "a\xEF\xBF\xBD"
                  "b");
    }
    {
        IdentityScope scope(932);
        char narrow[8] = {};
        BOOL used = FALSE;
        // U+00E9 has no Shift-JIS form; a supplementary character is one default character.
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a\u00E9\U0001F600", 4, narrow, 8, "#", &used),
                  3);
        EXPECT_EQ(std::string(narrow, 3), "a##");
        // Set because at least one character was replaced by the default one.
        EXPECT_TRUE(used);
        WCHAR wide[4] = {};
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\x95", 1, wide, 4), 1);  // a lone lead byte
        EXPECT_EQ(wide[0], u'\uFFFD');
    }
}

TEST(CodePage, HostCharsetsConvertStrictly) {
    // For rows that must fail, the last field is only a filler and is not compared. Unlike
    // WideCharToMultiByte above, this conversion puts in no substitute: one character without a
    // form in the page fails the whole text.
    struct Case {
        const char* charset;
        std::string text;
        UINT page;
        bool converted;
        std::string out;
    } cases[] = {
        {"UTF-8", "\xE5\xB9\xB4", 932, true, "\x94\x4E"},
        {"UTF-8", "\xE5\xB9\xB4", 936, true, "\xC4\xEA"},
        {"UTF-8", "\xE5\xB9\xB4", CP_UTF8, true, "\xE5\xB9\xB4"},
        {"UTF-8", "a\xC3\xA9", 932, false, ""},  // no e acute in Shift-JIS
        {"UTF-8", "a\xC3", CP_UTF8, false, ""},  // cut short
        {"EUC-JP", "\xC7\xAF", 932, true, "\x94\x4E"},
        {"no such charset", "a", 932, false, ""},
        {"UTF-8", "a", 1252, false, ""},  // a page the platform does not offer
    };
    for (const Case& c : cases) {
        // The marker shows that a failed conversion leaves the caller's string as it was, and that
        // a successful one replaces it without appending.
        std::string out = "unchanged";
        EXPECT_EQ(
            tsl::platform::from_host_charset(c.charset, c.text.data(), c.text.size(), c.page, out),
            c.converted)
            << c.charset << " " << c.page;
        EXPECT_EQ(out, c.converted ? c.out : "unchanged") << c.charset << " " << c.page;
    }
}

}  // namespace
