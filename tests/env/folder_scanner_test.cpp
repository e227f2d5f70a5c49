// The process's version information and the folder scanner with its visiting pattern.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_root.h"
#include "tessaline/env/folder_scanner.h"
#include "tessaline/env/os_version.h"
#include "tessaline/platform/file.h"
#include "tessaline/platform/identity.h"
#include "tessaline/platform/last_error.h"
#include "tessaline/platform/paths.h"

namespace {

TEST(OSVersion, FilledOnceForTheProcess) {
    OSVERSIONINFOA* info = GetOSVersionInfo();  // writable, as the interface has it
    OSVERSIONINFOA now{};
    // GetVersionExA reads the size to learn which structure it was given, so it has to be set
    // before the call.
    now.dwOSVersionInfoSize = sizeof(now);
    ASSERT_TRUE(GetVersionExA(&now));
    // The size of the ANSI structure: five DWORDs, 20 bytes, and a text of 128.
    EXPECT_EQ(info->dwOSVersionInfoSize, 148u);
    EXPECT_EQ(info->dwPlatformId, now.dwPlatformId);
    EXPECT_EQ(info->dwMajorVersion, now.dwMajorVersion);
    EXPECT_EQ(info->dwBuildNumber, now.dwBuildNumber);
}

TEST(OSVersion, ALaterChangeOfTheIdentityDoesNotReachTheCopy) {
#ifdef _WIN32
    GTEST_SKIP() << "the identity is the system's own on Windows";
#else
    // Asking before the identity changes makes sure the copy is already filled with the original
    // one.
    OSVERSIONINFOA* info = GetOSVersionInfo();
    const DWORD platform = info->dwPlatformId;
    const tsl::platform::WindowsIdentity saved = tsl::platform::windows_identity();
    tsl::platform::WindowsIdentity other = saved;
    // Parsing into a local copy first means that a failure returns here with the process's
    // identity untouched.
    ASSERT_TRUE(tsl::platform::parse_windows_version("9x:4.90.3000", other));
    tsl::platform::set_windows_identity(other);
    EXPECT_EQ(GetOSVersionInfo(), info);
    EXPECT_EQ(info->dwPlatformId, platform);
    tsl::platform::set_windows_identity(saved);
#endif
}

// Visits every entry by the scanner's pattern and gives, for each current entry, what the
// callback makes of it.
template <typename F>
std::vector<std::string> visit(CFolderScanner& scanner, const char* pattern, F f) {
    std::vector<std::string> out;
    if (scanner.Start(pattern, 0)) {
        int more = 1;
        while (more) {
            // Next makes an entry current and returns whether more follow, so its 0 comes along
            // with the last valid entry. The callback therefore runs before the result is tested:
            // three entries give 1, 1, 0 and three calls, where a plain while (Next()) would drop
            // the last.
            more = scanner.Next();
            out.push_back(f(scanner));
        }
    }
    return out;
}

// The scanner's text getters return memory from malloc that the caller owns, so each result is
// copied and freed here. A null becomes "(null)", which makes a comparison fail instead of
// crashing.
std::string take(char* text) {
    std::string s = text != nullptr ? text : "(null)";
    std::free(text);
    return s;
}

class ScannerFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = root_.host_path("dir");
        ASSERT_TRUE(std::filesystem::create_directories(folder_));
        // Eight bytes, the size checked later. The temporary stream is closed at the end of the
        // statement, so they are on disk before any search starts.
        std::ofstream(folder_ + "/report.txt") << "12345678";
    }

    // The pattern of the test's folder C:\dir.
    std::string pattern(const char* names) const { return root_.windows_path("dir\\") + names; }

    tsl::test::TempRoot root_;
    std::string folder_;
};

TEST_F(ScannerFolder, VisitsEveryEntryTheLastOneIncluded) {
    CFolderScanner scanner;
    EXPECT_EQ(take(scanner.EntryName()), "");  // nothing yet
    const auto names = visit(scanner, pattern("*.*").c_str(), [](CFolderScanner& s) {
        return take(s.EntryName()) + (s.IsDotEntry() ? " dot" : "");
    });
    EXPECT_EQ(names, (std::vector<std::string>{". dot", ".. dot", "report.txt"}));

    // The current entry after the Next that returned 0 is the last one, and it is valid.
    EXPECT_EQ(take(scanner.EntryTitle()), "report");
    EXPECT_EQ(take(scanner.EntryPath()), "report.txt");  // the root is empty
    EXPECT_EQ(take(scanner.EntryUrl()), "file://report.txt");
    EXPECT_EQ(take(scanner.Root()), "");
    // The details still describe report.txt, because the Next that returned 0 left it current.
    EXPECT_EQ(scanner.EntrySize(), 8u);
    EXPECT_EQ(scanner.HasAttributes(FILE_ATTRIBUTE_DIRECTORY), 0);
    FILETIME written{};
    EXPECT_EQ(scanner.LastWriteTime(&written), 1);
    EXPECT_NE(written.dwHighDateTime, 0u);
    EXPECT_EQ(scanner.LastWriteTime(nullptr), 0);
    // Calling Next again after the last entry is allowed and keeps returning 0.
    EXPECT_EQ(scanner.Next(), 0);
}

TEST_F(ScannerFolder, EntriesWithoutACurrentOne) {
    ASSERT_TRUE(std::filesystem::create_directories(folder_ + "/sub"));
    CFolderScanner scanner;
    // Only "sub" matches, so a single Next both reaches the entry and reports that nothing
    // follows.
    ASSERT_EQ(scanner.Start(pattern("s*").c_str(), 0), 1);
    FILETIME time{};
    EXPECT_EQ(take(scanner.EntryName()), "");  // right after Start
    EXPECT_EQ(take(scanner.EntryTitle()), "");
    EXPECT_EQ(scanner.CreationTime(&time), 0);
    // This mask would match any attribute at all, so a 0 can only mean that there is no current
    // entry.
    EXPECT_EQ(scanner.HasAttributes(0xFFFFFFFFu), 0);
    EXPECT_EQ(scanner.EntrySize(), 0u);
    EXPECT_EQ(scanner.Next(), 0);
    EXPECT_EQ(take(scanner.EntryName()), "sub");
    EXPECT_EQ(scanner.HasAttributes(FILE_ATTRIBUTE_DIRECTORY), 1);
    EXPECT_EQ(scanner.IsDotEntry(), 0);
    scanner.Close();
    // Close drops the current entry as well as the search.
    EXPECT_EQ(take(scanner.EntryName()), "");
    EXPECT_EQ(scanner.Next(), 0);  // no search open
}

TEST_F(ScannerFolder, ANullPatternSearchesTheWorkingFolder) {
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof(saved)), nullptr);
    ASSERT_EQ(::chdir(folder_.c_str()), 0);
    CFolderScanner scanner;
    const auto names =
        visit(scanner, nullptr, [](CFolderScanner& s) { return take(s.EntryName()); });
    // The working folder belongs to the whole process, so it is restored before the names are
    // compared. They were already collected as copies.
    ASSERT_EQ(::chdir(saved), 0);
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "report.txt"}));
}

// Starting again has to clean up the search still open, and that must not replace the error of the
// new one. An existing folder without a match and a missing folder give different errors.
TEST_F(ScannerFolder, AFailedStartKeepsTheErrorOfTheSearch) {
    struct Case {
        std::string pattern;
        DWORD error;
    } cases[] = {
        {pattern("*.zip"), ERROR_FILE_NOT_FOUND},
        {root_.windows_path("missing\\*.*"), ERROR_PATH_NOT_FOUND},
    };
    CFolderScanner scanner;
    for (const Case& c : cases) {
        ASSERT_EQ(scanner.Start(pattern("*.*").c_str(), 0), 1);  // an open search to clean up
        // The folder holds the two dot entries and a file, so more follow and the search is still
        // open in the middle when it is replaced.
        EXPECT_EQ(scanner.Next(), 1);
        EXPECT_EQ(scanner.Start(c.pattern.c_str(), 0), 0);
        EXPECT_EQ(GetLastError(), c.error) << c.pattern;
        // The entry of the replaced search is gone too; a failed Start does not leave it current.
        EXPECT_EQ(take(scanner.EntryName()), "");
        EXPECT_EQ(scanner.Next(), 0);
    }
}

}  // namespace
