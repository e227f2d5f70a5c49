// Text helpers of the platform: paths split as the C runtime does, text cut on whole characters,
// dates and times in the user's format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/scoped_env.h"
#include "tessaline/platform/date_format.h"
#include "tessaline/platform/identity.h"
#include "tessaline/platform/last_error.h"
#include "tessaline/platform/mbcs.h"
#include "tessaline/platform/split_path.h"

namespace {

// Gives the process a chosen ANSI code page for the length of a scope. The identity is shared
// state, so objects of this class must end in the reverse order of their making: each one puts
// back exactly what it found.
class CodePage {
public:
    // Starting from a copy of the saved identity keeps its other fields as they were; the code
    // page alone changes.
    explicit CodePage(UINT page) : saved_(tsl::platform::windows_identity()) {
        tsl::platform::WindowsIdentity id = saved_;
        id.ansi_code_page = page;
        tsl::platform::set_windows_identity(id);
    }
    // A copy would put the saved identity back a second time, at the end of its own scope.
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;
    ~CodePage() { tsl::platform::set_windows_identity(saved_); }

private:
    tsl::platform::WindowsIdentity saved_;
};

// In each case the four parts joined together give the path back: the colon stays with the drive,
// the last separator with the folder and the dot with the extension. Only a dot after the last
// separator starts an extension, so "a.b\c" has none, and only the last such dot counts, so
// "archive.tar.gz" gives ".gz".
TEST(SplitPath, PartsOfAPath) {
    struct Case {
        UINT page;
        std::string path, drive, dir, fname, ext;
    } cases[] = {
        {65001, "C:\\dir\\sub\\report.txt", "C:", "\\dir\\sub\\", "report", ".txt"},
        {65001, "report.txt", "", "", "report", ".txt"},
        {65001, "archive.tar.gz", "", "", "archive.tar", ".gz"},
        {65001, "C:noext", "C:", "", "noext", ""},
        {65001, "dir/.hidden", "", "dir/", "", ".hidden"},
        {65001, "a.b\\c", "", "a.b\\", "c", ""},
        {65001, "", "", "", "", ""},
        // In Shift-JIS 0x95 0x5C is one character, not a folder separator.
        {932, "\x95\x5C.txt", "", "", "\x95\x5C", ".txt"},
        {932, "d\\\x95\x5C\\x", "", "d\\\x95\x5C\\", "x", ""},
    };
    for (const Case& c : cases) {
        // Must be in place before the split, since the meaning of byte 0x5C depends on the page.
        // It ends with each round, so no case inherits the page of the one before.
        CodePage page(c.page);
        char drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
        _splitpath(c.path.c_str(), drive, dir, fname, ext);
        EXPECT_EQ(drive, c.drive) << c.path;
        EXPECT_EQ(dir, c.dir) << c.path;
        EXPECT_EQ(fname, c.fname) << c.path;
        EXPECT_EQ(ext, c.ext) << c.path;
    }
    char only[_MAX_FNAME];
    _splitpath("C:\\x\\y.z", nullptr, nullptr, only, nullptr);  // unwanted parts may be null
    EXPECT_STREQ(only, "y");
}

TEST(SplitPath, LongPartsAreCutOnWholeCharacters) {
    char fname[_MAX_FNAME];
    // 300 letters do not fit: _MAX_FNAME - 1 of them are kept and the last place holds the closing
    // zero. The extension's buffer is null, so ".e" is dropped, but it is still not counted as
    // part of the name.
    _splitpath((std::string(300, 'n') + ".e").c_str(), nullptr, nullptr, fname, nullptr);
    EXPECT_EQ(std::string(fname), std::string(_MAX_FNAME - 1, 'n'));

    // Without this page each 0x5C below could be read as a folder separator, and the name would
    // shrink to what follows the last one.
    CodePage sjis(932);
    std::string name = "a";
    for (int i = 0; i < 200; ++i) {
        name += "\x95\x5C";
    }
    _splitpath(name.c_str(), nullptr, nullptr, fname, nullptr);
    // 'a' and 127 whole characters: the 128th would need byte 256.
    EXPECT_EQ(std::string(fname), name.substr(0, 255));
}

// The result is the number of leading bytes that fit in `room` without splitting a character. With
// "a\xC3\xA9" and room 2, 'a' takes one byte and the next character needs two, so 1 is returned;
// with room 3 all of it fits. Room beyond the text gives the text's own length. Malformed text is
// not cut to nothing: a stray 0x80 counts as one byte, and a lone lead byte at the end of the text
// is kept when there is room for it.
TEST(Multibyte, FitCutsOnWholeCharacters) {
    struct Case {
        UINT page;
        std::string text;
        std::size_t room, fits;
    } cases[] = {
        {65001, "a\xC3\xA9", 2, 1},     {65001, "a\xC3\xA9", 3, 3}, {65001, "\xE2\x82\xAC", 2, 0},
        {65001, "\xE2\x82\xAC!", 3, 3}, {65001, "abc", 10, 3},      {65001, "\x80\x80", 1, 1},
        {932, "a\x95\x5C", 2, 1},       {932, "a\x95\x5C", 3, 3},   {932, "\x95\x5C\x95\x5C", 3, 2},
        {932, "a\x95", 2, 2},
    };
    for (const Case& c : cases) {
        CodePage page(c.page);
        EXPECT_EQ(tsl::platform::mbs_fit(c.text.c_str(), c.text.size(), c.room), c.fits)
            << c.page << " " << c.room;
    }
}

// Pins LC_ALL to "C" around each test, so that the expected texts do not depend on the locale of
// the machine, and afterwards restores the variable.
class UserLocale : public ::testing::Test {
protected:
    void SetUp() override {
        // The value is copied into a string before setenv runs, because the pointer from getenv
        // may no longer be valid after the variable changes.
        const char* all = std::getenv("LC_ALL");
        saved_ = all != nullptr ? all : "";
        had_ = all != nullptr;
        ::setenv("LC_ALL", "C", 1);
    }
    void TearDown() override {
        if (had_) {
            ::setenv("LC_ALL", saved_.c_str(), 1);
        } else {
            ::unsetenv("LC_ALL");
        }
    }

    std::string saved_;
    // Tells an unset variable from one set to an empty string; saved_ is empty in both cases, but
    // the first must be unset again.
    bool had_ = false;
    // The fields run year, month, day of the week, day, hour, minute, second, millisecond, so the
    // 3 is Wednesday and the 31 is the day.
    const SYSTEMTIME when_{2024, 1, 3, 31, 13, 5, 9, 250};
};

TEST_F(UserLocale, DatesAndTimesInTheUsersFormat) {
    char text[32];
    // The count includes the closing zero: eight characters and one more make 9.
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &when_, nullptr, text, 32), 9);
    EXPECT_STREQ(text, "01/31/24");
    EXPECT_EQ(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &when_, nullptr, text, 32), 9);
    EXPECT_STREQ(text, "13:05:09");
    // With no buffer and size 0 the call only measures, and gives the same 9 as the call that
    // wrote the text.
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &when_, nullptr, nullptr, 0), 9);
    EXPECT_GT(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, text, 32), 0);  // now
}

// Each refusal returns 0 and leaves its reason in the last error. The calls capture `text`, `bad`
// and `good` by reference, so these must outlive the table.
TEST_F(UserLocale, Refusals) {
    char text[32];
    SYSTEMTIME bad = when_;
    bad.wMonth = 13;
    const SYSTEMTIME* good = &when_;
    struct Case {
        const char* what;
        std::function<int()> call;
        DWORD error;
    } cases[] = {
        {"small buffer",
         [&] {
             return GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, good, nullptr, text, 5);
         },
         ERROR_INSUFFICIENT_BUFFER},
        {"long date",
         [&] { return GetDateFormatA(LOCALE_USER_DEFAULT, 2, good, nullptr, text, 32); },
         ERROR_INVALID_FLAGS},
        {"picture", [&] { return GetTimeFormatA(LOCALE_USER_DEFAULT, 0, good, "hh", text, 32); },
         ERROR_INVALID_PARAMETER},
        {"month 13",
         [&] { return GetDateFormatA(LOCALE_USER_DEFAULT, 0, &bad, nullptr, text, 32); },
         ERROR_INVALID_PARAMETER},
        {"named locale", [&] { return GetTimeFormatA(0x0409, 0, good, nullptr, text, 32); },
         ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // Cleared each time, so that an error left by the previous case cannot pass for this
        // one's.
        SetLastError(0);
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
}

// Locales with text beyond ASCII, made for this program with the C library's locale compiler
// (the machine may have none installed); empty when they cannot be made.
class ForeignLocales : public UserLocale {
protected:
    // Runs once for the whole suite, which is why the folder is a static member that its tests
    // share.
    static void SetUpTestSuite() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tsl-locales-XXXXXX").string();
        // mkdtemp writes the final name over the X's in place, so it needs the string's own
        // writable buffer, and `pattern` names the folder afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        folder_ = pattern;
        // Both at once: each takes a second or two.
        const std::string command = "localedef -i ja_JP -f UTF-8 '" + folder_ +
                                    "/ja_JP.UTF-8' >/dev/null 2>&1 & localedef -i ko_KR -f "
                                    "UTF-8 '" +
                                    folder_ + "/ko_KR.UTF-8' >/dev/null 2>&1 & wait";
        // A plain `wait` yields 0 even when a localedef failed, so this catches only a shell that
        // could not run the command. Whether a given locale was made is decided in use(), by
        // looking for its file.
        if (std::system(command.c_str()) != 0) {
            folder_.clear();
        }
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_, ignored);
        }
    }
    // Switches the user's locale to `name` when it was made.
    bool use(const char* name) {
        if (folder_.empty() || !std::filesystem::exists(folder_ + "/" + name + "/LC_TIME")) {
            return false;
        }
        // emplace destroys the setting of an earlier call before making the new one, so a test may
        // switch locales more than once. LC_ALL needs no such holder, because TearDown restores
        // it.
        path_.emplace("LOCPATH", folder_);
        ::setenv("LC_ALL", name, 1);
        return true;
    }

    static std::string folder_;
    std::optional<tsl::test::ScopedEnv> path_;
};
std::string ForeignLocales::folder_;

// A failed call yields a text that no date can equal, so the comparison in the test shows the
// failure.
std::string date_text(const SYSTEMTIME& when) {
    char text[64] = {};
    return GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &when, nullptr, text, 64) > 0
               ? text
               : "<failed>";
}

TEST_F(ForeignLocales, TextComesInTheAnsiCodePageOrInAFormItHolds) {
    if (!use("ja_JP.UTF-8")) {
        GTEST_SKIP() << "no locale compiler or locale sources on this machine";
    }
    {
        CodePage utf8(CP_UTF8);
        EXPECT_EQ(date_text(when_),
                  "2024\xE5\xB9\xB4"
                  "01\xE6\x9C\x88"
                  "31\xE6\x97\xA5");
    }
    {
        // The same date and locale as above; only the code page differs, so each character beyond
        // ASCII must now arrive as two bytes instead of three.
        CodePage sjis(932);
        EXPECT_EQ(date_text(when_),
                  "2024\x94\x4E"
                  "01\x8C\x8E"
                  "31\x93\xFA");
        char text[64] = {};
        ASSERT_GT(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &when_, nullptr, text, 64), 0);
        EXPECT_STREQ(text,
                     "13\x8E\x9E"
                     "05\x95\xAA"
                     "09\x95\x62");
    }
    // Korean text has no place in Shift-JIS: the plain form instead.
    ASSERT_TRUE(use("ko_KR.UTF-8"));
    // The pages set above ended with their blocks, so this one is set anew. The expected text is
    // the one the "C" locale gives.
    CodePage sjis(932);
    EXPECT_EQ(date_text(when_), "01/31/24");
}

}  // namespace
