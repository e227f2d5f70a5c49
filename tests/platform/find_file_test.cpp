// Folder searches: Windows name patterns, the entries a search hands out, and its failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_root.h"
#include "tessaline/platform/file.h"
#include "tessaline/platform/find_file.h"
#include "tessaline/platform/identity.h"
#include "tessaline/platform/last_error.h"
#include "tessaline/platform/paths.h"

namespace {

TEST(FindFile, NamePatterns) {
    // The string has to outlive the table, which keeps only its c_str() pointer. The seven a's of
    // the last pattern can be placed on 200 letters in over two million million ways, so a matcher
    // that tried them all would hang here.
    const std::string many_a(200, 'a');  // a pattern with many stars must not take forever
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*.*", "report.txt", true},
        {"*.*", "README", true},
        {"*.*", ".", true},
        {"*.*", "..", true},
        {"*", "x", true},
        {"*.txt", "REPORT.TXT", true},
        {"*.txt", "report.txt.bak", false},
        {"r?port.*", "Report.doc", true},
        {"r?port.*", "rport.doc", false},
        {"report.*", "report", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "aXbY", false},
        {"???", "ab", false},
        {"abc", "ABC", true},
        {"", "x", false},
        {"*a*a*a*a*a*a*a*b", many_a.c_str(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tsl::platform::match_name_pattern(c.pattern, c.name), c.matches)
            << c.pattern << " / " << c.name;
    }
}

TEST(FindFile, PatternsStepOverWholeDoubleByteCharacters) {
    const tsl::platform::WindowsIdentity saved = tsl::platform::windows_identity();
    tsl::platform::WindowsIdentity sjis = saved;
    sjis.ansi_code_page = 932;
    tsl::platform::set_windows_identity(sjis);
    // The two bytes count as one character under code page 932, so a single question mark covers
    // both; the two ASCII letters on the next line need two.
    EXPECT_TRUE(tsl::platform::match_name_pattern("?", "\x95\x5C"));
    EXPECT_FALSE(tsl::platform::match_name_pattern("?", "ab"));
    EXPECT_TRUE(tsl::platform::match_name_pattern("\x95\x5C*.txt", "\x95\x5Cname.TXT"));
    // The trail byte 0x61 of a double-byte character is no 'a' and is not folded to 'A'.
    EXPECT_FALSE(tsl::platform::match_name_pattern("*A", "\x95\x61"));
    // The identity is shared by the whole process, so it has to be put back before other tests
    // run.
    tsl::platform::set_windows_identity(saved);
}

TEST(FindFile, PatternsStepOverWholeUtf8Characters) {
    const tsl::platform::WindowsIdentity saved = tsl::platform::windows_identity();
    tsl::platform::WindowsIdentity utf8 = saved;
    utf8.ansi_code_page = CP_UTF8;
    tsl::platform::set_windows_identity(utf8);
    // In the fifth row the question mark takes both bytes of the name's first character, leaving
    // nothing for the pattern's 0xA9. Malformed bytes are stepped over one at a time. Some
    // literals are split in two because a hex escape would otherwise swallow a following letter
    // such as b, itself a hex digit.
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"?.txt", "\xC3\xA9.txt", true},          // two bytes
        {"?.txt", "\xE2\x82\xAC.txt", true},      // three
        {"?.txt", "\xF0\x9F\x98\x80.txt", true},  // four
        {"??.txt", "\xC3\xA9.txt", false},        // one character, not two
        {"?\xA9.txt", "\xC3\xA9.txt", false},     // a continuation byte is no character
        {"a?b",
         "a\xC3\xA9"
         "b",
         true},
        {"\xC3\xA9*",
         "\xC3\xA9"
         "t\xC3\xA9",
         true},
        {"?", "\xC3", true},  // a lone lead byte is a character of its own
        {"??",
         "\xC3"
         "A",
         true},               // and does not swallow what follows
        {"?", "\xA9", true},  // so is a stray continuation byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tsl::platform::match_name_pattern(c.pattern, c.name), c.matches)
            << c.pattern << " / " << c.name;
    }
    tsl::platform::set_windows_identity(saved);
}

// Gives each test a fresh root with one small folder. The tests rely on its exact contents, so a
// new entry here also changes the expected name list and the indexes used with it.
class FindFileFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = root_.path() + "/drive_c/dir";
        ASSERT_TRUE(tsl::platform::make_host_folders(folder_ + "/sub"));
        std::ofstream(folder_ + "/b.txt") << "hello";
        std::ofstream(folder_ + "/A.dat") << "";
        // The host allows this name, but a Windows caller would read it as a path, so a search
        // must leave it out; the expected list below has no such entry.
        std::ofstream(folder_ + "/x\\y") << "";  // no Windows name can hold a backslash
        // The relative target is resolved from the link's own folder, so the link leads to the
        // folder sub.
        ASSERT_EQ(::symlink("sub", (folder_ + "/link").c_str()), 0);
        // The first element is the access time and the second the modification time. They are set
        // after the file is written, since writing would move the modification time again.
        const timespec times[2] = {{1000000000, 0}, {1700000000, 500}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder_ + "/b.txt").c_str(), times, 0), 0);
    }

    tsl::test::TempRoot root_;
    std::string folder_;
};

TEST_F(FindFileFolder, HandsOutEveryEntryInNameOrder) {
    WIN32_FIND_DATAA data{};
    HANDLE search = FindFirstFileA("C:\\dir\\*.*", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // FindFirstFileA already delivers an entry, so the list starts with it; collecting only in the
    // loop would lose the first one.
    std::vector<WIN32_FIND_DATAA> entries{data};
    while (FindNextFileA(search, &data)) {
        entries.push_back(data);
    }
    // The loop ends on any failure, and only this code tells a finished search from a broken one.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(search));
    EXPECT_FALSE(FindClose(search));

    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& e : entries) {
        names.emplace_back(e.cFileName);
    }
    // The order fixes the indexes used below: 3 is b.txt, 4 is link and 5 is sub.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "A.dat", "b.txt", "link", "sub"}));
    EXPECT_EQ(entries[0].dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(entries[3].dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(entries[3].nFileSizeLow, 5u);
    EXPECT_EQ(entries[3].nFileSizeHigh, 0u);
    // 1700000000 s and 500 ns after 1970, in 100-ns steps after 1601.
    const ULONGLONG written = 116444736000000000ULL + 1700000000ULL * 10000000ULL + 5ULL;
    // The 64-bit tick count is split into two halves: the cast keeps the low 32 bits and the shift
    // yields the high ones. The 500 ns of the modification time make up the final 5 ticks.
    EXPECT_EQ(entries[3].ftLastWriteTime.dwLowDateTime, static_cast<DWORD>(written));
    EXPECT_EQ(entries[3].ftLastWriteTime.dwHighDateTime, static_cast<DWORD>(written >> 32));
    // The access time differs from the write time, so swapped fields would not go unnoticed.
    const ULONGLONG accessed = 116444736000000000ULL + 1000000000ULL * 10000000ULL;
    EXPECT_EQ(entries[3].ftLastAccessTime.dwLowDateTime, static_cast<DWORD>(accessed));
    // The link is reported as a link and also with the directory bit of the folder it leads to.
    EXPECT_EQ(entries[4].dwFileAttributes, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(entries[5].dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(FindFileFolder, PatternsAndFailures) {
    WIN32_FIND_DATAA data{};
    // Forward slashes work in a search path, and the upper-case pattern finds the lower-case name,
    // which is handed out as it is stored.
    HANDLE search = FindFirstFileA("C:/dir/*.TXT", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(data.cFileName, "b.txt");
    EXPECT_FALSE(FindNextFileA(search, &data));
    FindClose(search);

    // A folder that was searched without a match gives a file error; a folder that is missing, or
    // is really a file, gives a path error. The last row has an empty pattern after the separator,
    // which matches nothing.
    struct Case {
        const char* pattern;
        DWORD error;
    } failures[] = {
        {"C:\\dir\\*.zip", ERROR_FILE_NOT_FOUND},
        {"C:\\missing\\*.*", ERROR_PATH_NOT_FOUND},
        {"C:\\dir\\b.txt\\*.*", ERROR_PATH_NOT_FOUND},
        {"C:\\dir\\", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : failures) {
        EXPECT_EQ(FindFirstFileA(c.pattern, &data), INVALID_HANDLE_VALUE) << c.pattern;
        EXPECT_EQ(GetLastError(), c.error) << c.pattern;
    }

    // FindClose takes searches only: a file handle stays open.
    HANDLE file = CreateFileA("C:\\dir\\b.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FindClose(file));
    EXPECT_EQ(GetFileSize(file, nullptr), 5u);
    CloseHandle(file);
}

}  // namespace
