// The platform core: multibyte text, Windows paths on the host, the emulated identity, files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_root.h"
#include "tessaline/platform/file.h"
#include "tessaline/platform/identity.h"
#include "tessaline/platform/last_error.h"
#include "tessaline/platform/mbcs.h"
#include "tessaline/platform/paths.h"

namespace {

using tsl::platform::WindowsIdentity;

// Swaps the ANSI code page of the process-wide identity for the length of a scope and puts the
// whole saved identity back on destruction. Guards have to end in reverse order of creation,
// because each one restores what it found, not a fixed default.
class CodePage {
public:
    explicit CodePage(UINT page) : saved_(tsl::platform::windows_identity()) {
        // Starts from a copy of the current identity, so the emulated version and the other
        // settings stay as they were and only the code page differs.
        WindowsIdentity id = saved_;
        id.ansi_code_page = page;
        tsl::platform::set_windows_identity(id);
    }
    // A copy would restore the identity a second time, at the end of its own lifetime, and could
    // undo a later change.
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;
    ~CodePage() { tsl::platform::set_windows_identity(saved_); }

private:
    WindowsIdentity saved_;
};

// In Shift-JIS, 0x95 0x5C is one character whose trail byte has the value of a backslash.
const char kTrailBackslash[] =
    "dir\\\x95\x5C"
    "x";

TEST(Multibyte, TrailBytesAreNeverTakenForSeparators) {
    {
        CodePage sjis(932);
        // The bytes are d, i, r, 0x5C, 0x95, 0x5C, x. Offset 3 is the real separator; the 0x5C at
        // offset 5 belongs to the character that starts at offset 4, so a plain byte search from
        // the end would wrongly stop there.
        EXPECT_EQ(tsl::platform::mbs_find_last(kTrailBackslash, '\\'), kTrailBackslash + 3);
        EXPECT_EQ(tsl::platform::mbs_find_first("\x95\x5C", '\\'), nullptr);
        // A lead byte right before the NUL does not swallow it.
        const char lone_lead[] = "a\\\x95";
        EXPECT_EQ(tsl::platform::mbs_find_last(lone_lead, '\\'), lone_lead + 1);
        // The lead byte at offset 2 has only the NUL after it. Stepping two bytes would jump over
        // the terminator and let a scan run off the end of the string, so the step is one byte.
        EXPECT_EQ(tsl::platform::mbs_next(lone_lead + 2), lone_lead + 3);
        // Only the separators turn into slashes; the 0x5C inside the last character must survive,
        // or the host name would be a different one. The expected text is built from
        // root_folder(), so it holds for whatever root is in force.
        EXPECT_EQ(tsl::platform::host_path("C:\\a\\\x95\x5C"),
                  tsl::platform::root_folder() + "/drive_c/a/\x95\x5C");
    }
    // The inner block has ended by now, so this guard saves the identity from before the Shift-JIS
    // one. In UTF-8 the 0x95 is a stray byte that pairs with nothing, which makes the 0x5C at
    // offset 5 a backslash in its own right and the last one found.
    CodePage utf8(CP_UTF8);
    EXPECT_EQ(tsl::platform::mbs_find_last(kTrailBackslash, '\\'), kTrailBackslash + 5);
}

TEST(Multibyte, Comparison) {
    CodePage sjis(932);
    EXPECT_EQ(tsl::platform::mbs_compare("abc", "abc"), 0);
    EXPECT_LT(tsl::platform::mbs_compare("abc", "abd"), 0);
    // ASCII letters around a double-byte character are folded, while the character itself has to
    // match byte for byte.
    EXPECT_EQ(tsl::platform::mbs_compare_nocase("ABC\x95\x5C", "abc\x95\x5C"), 0);
    EXPECT_NE(tsl::platform::mbs_compare("ABC", "abc"), 0);
    // The trail byte 0x61 ('a') of a double-byte character is not folded.
    EXPECT_NE(tsl::platform::mbs_compare_nocase("\x95\x61", "\x95\x41"), 0);
}

TEST(Paths, WindowsPathsMapIntoTheRoot) {
    tsl::test::TempRoot root;
    const std::string c = root.path() + "/drive_c";
    // The rows cover a drive letter in either case, mixed separators, a trailing separator that is
    // dropped, Z: standing for the host's own root, a host path that passes through unchanged, and
    // a relative path that stays relative.
    struct Case {
        const char* windows;
        std::string host;
    } cases[] = {
        {"C:\\Program Files\\x.dat", c + "/Program Files/x.dat"},
        {"c:/mixed\\seps/", c + "/mixed/seps"},
        {"Z:\\tmp\\a", "/tmp/a"},
        {"/etc/hosts", "/etc/hosts"},
        {"rel\\name", "rel/name"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(tsl::platform::host_path(k.windows), k.host) << k.windows;
    }
    // The way back depends on where the host path lies: below the root's drive_c it becomes a C:
    // path, elsewhere it is given on Z:.
    EXPECT_EQ(tsl::platform::windows_path(c + "/a/b"), "C:\\a\\b");
    EXPECT_EQ(tsl::platform::windows_path("/usr/bin"), "Z:\\usr\\bin");
}

TEST(Paths, ATestRootThatCannotBeMadeFailsTheTest) {
    const std::string root_before = tsl::platform::root_folder();
    {
        // The parent folder does not exist, so no temporary folder can be made below it. The inner
        // block puts TMPDIR back before the root is compared.
        const tsl::test::ScopedEnv tmp("TMPDIR", "/nonexistent/tessaline-no-such-folder");
        EXPECT_ANY_THROW(tsl::test::TempRoot root);
    }
    EXPECT_EQ(tsl::platform::root_folder(), root_before);  // never pointed anywhere else
}

TEST(Identity, VersionQueriesFollowTheEmulatedSystem) {
    const WindowsIdentity saved = tsl::platform::windows_identity();
    WindowsIdentity id;
    // Everything after the second colon is kept as the service pack text, leading space included,
    // which is why szCSDVersion is compared with " A" below.
    ASSERT_TRUE(tsl::platform::parse_windows_version("9x:4.10.1998: A", id));
    // A version without minor and build numbers is refused. The same id is installed on the next
    // line, so the refused parse must leave the values of the first one in place.
    EXPECT_FALSE(tsl::platform::parse_windows_version("nt:5", id));
    tsl::platform::set_windows_identity(id);
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(GetVersionExA(&info));
    // On the 9x line the build field also carries the version: 4 is 0x04 and 10 is 0x0A in the
    // high word, and build 1998 is 0x07CE in the low word.
    EXPECT_EQ(info.dwBuildNumber, 0x040A07CEu);
    EXPECT_STREQ(info.szCSDVersion, " A");
    // The top bit of GetVersion tells the 9x line from NT, where it is clear.
    EXPECT_NE(GetVersion() & 0x80000000u, 0u);
    // 100 bytes is less than the structure needs, so the call must refuse it instead of writing
    // past what the caller declared.
    info.dwOSVersionInfoSize = 100;
    EXPECT_FALSE(GetVersionExA(&info));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    tsl::platform::set_windows_identity(saved);
    // The low byte is the major version and the next one the minor, so 0x0105 reads as 5.1, the
    // identity in force before this test.
    EXPECT_EQ(GetVersion() & 0xFFFFu, 0x0105u);
}

TEST(Files, ShareModesBindEveryOpener) {
    tsl::test::TempRoot root;
    const std::string path = "C:\\shared.txt";
    ASSERT_TRUE(tsl::platform::make_host_folders(root.path() + "/drive_c"));
    // This handle holds write access and shares reading only; each later open is judged against
    // both facts.
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // Another writer is kept out; a reader that shares writing is let in.
    EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                          nullptr),
              INVALID_HANDLE_VALUE);  // it would deny the writer already there
    // Sharing is checked in both directions. The writer's share mode allows the reading asked for
    // here, and this share mode allows the writing the first handle already has.
    HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);

    DWORD done = 0;
    ASSERT_TRUE(WriteFile(writer, "hello", 5, &done, nullptr));
    char buffer[8] = {};
    // The reader has a file position of its own, still at 0 after the write, so it sees all five
    // bytes. Asking for eight is no error: the call succeeds and reports the five it got.
    ASSERT_TRUE(ReadFile(reader, buffer, sizeof(buffer), &done, nullptr));
    EXPECT_EQ(done, 5u);
    EXPECT_EQ(GetFileSize(reader, nullptr), 5u);
    EXPECT_TRUE(CloseHandle(writer));
    EXPECT_FALSE(CloseHandle(writer));  // closed handles are refused
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(reader));

    // Share mode 0 tolerates no other open handle, so this succeeds only if both closes above gave
    // up their claims on the file.
    HANDLE again = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

TEST(Files, FoldersAndMoves) {
    tsl::test::TempRoot root;
    ASSERT_TRUE(tsl::platform::make_host_folders(root.path() + "/drive_c"));
    EXPECT_TRUE(CreateDirectoryA("C:\\one", nullptr));
    EXPECT_FALSE(CreateDirectoryA("C:\\one", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Only the last folder of a path is created; a missing parent is an error of its own, distinct
    // from a name that is already taken.
    EXPECT_FALSE(CreateDirectoryA("C:\\missing\\two", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(GetFileAttributesA("C:\\one"), FILE_ATTRIBUTE_DIRECTORY);
    HANDLE f = CreateFileA("C:\\one\\a", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
    EXPECT_EQ(CreateFileA("C:\\one\\a", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    // The order from here on matters: the file is moved, then deleted under its new name, because
    // a folder has to be empty before it can be removed.
    EXPECT_TRUE(MoveFileExA("C:\\one\\a", "C:\\one\\b", 0));
    EXPECT_EQ(GetFileAttributesA("C:\\one\\a"), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(DeleteFileA("C:\\one\\b"));
    EXPECT_TRUE(RemoveDirectoryA("C:\\one"));
}

// What a file holds, or "<none>" when it is not there.
std::string contents(const std::string& host) {
    std::ifstream in(host, std::ios::binary);
    // The marker keeps a missing file apart from an empty one, which gives "".
    if (!in) {
        return "<none>";
    }
    std::ostringstream out;
    // For an empty file this inserts nothing and sets the fail bit on out, but str() still returns
    // the empty string, so no special case is needed.
    out << in.rdbuf();
    return out.str();
}

// Runs 4 access values against 10 table rows, 40 calls in all, and checks the handle, the last
// error and the bytes on disk after each one.
TEST(Files, EveryDispositionWithEveryAccessSucceedsOrLeavesTheDiskAsItWas) {
    tsl::test::TempRoot root;
    const std::string host = root.path() + "/drive_c/f.txt";
    ASSERT_TRUE(tsl::platform::make_host_folders(root.path() + "/drive_c"));
    const DWORD accesses[] = {0, GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE};
    // A row describes the outcome when the access is sufficient. ERROR_ALREADY_EXISTS comes with a
    // valid handle: it is how CREATE_ALWAYS and OPEN_ALWAYS report that the file was there before.
    struct Case {
        DWORD creation;
        bool exists;
        DWORD error;        // the last error: of the failure, or of the success
        const char* after;  // the file afterwards
    } cases[] = {
        {CREATE_NEW, false, ERROR_SUCCESS, ""},
        {CREATE_NEW, true, ERROR_FILE_EXISTS, "data"},
        {CREATE_ALWAYS, false, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, "<none>"},
        {OPEN_EXISTING, true, ERROR_SUCCESS, "data"},
        {OPEN_ALWAYS, false, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "data"},
        {TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, "<none>"},
        {TRUNCATE_EXISTING, true, ERROR_SUCCESS, ""},
    };
    for (const DWORD access : accesses) {
        for (const Case& c : cases) {
            // Each round starts from a known disk state; remove does nothing when the file is
            // already gone.
            std::filesystem::remove(host);
            if (c.exists) {
                // The temporary stream is destroyed at the end of the statement, so the data is
                // flushed and the file closed before CreateFileA looks at it.
                std::ofstream(host) << "data";
            }
            const bool writes = (access & GENERIC_WRITE) != 0;
            // Truncating needs write access: without it the call is refused before anything.
            const bool refused = c.creation == TRUNCATE_EXISTING && !writes;
            // With GENERIC_READ and TRUNCATE_EXISTING on an existing file, the row says "" and
            // ERROR_SUCCESS, but the refusal turns that into "data" and ERROR_INVALID_PARAMETER.
            const std::string expected_after = refused ? (c.exists ? "data" : "<none>") : c.after;
            const DWORD expected_error = refused ? ERROR_INVALID_PARAMETER : c.error;
            const bool opens =
                !refused && (c.error == ERROR_SUCCESS || c.error == ERROR_ALREADY_EXISTS);
            // No row expects this value, so a call that succeeds without setting the last error is
            // caught too.
            SetLastError(12345);
            HANDLE h = CreateFileA("C:\\f.txt", access, 0, nullptr, c.creation, 0, nullptr);
            const std::string what = "access " + std::to_string(access) + " creation " +
                                     std::to_string(c.creation) +
                                     (c.exists ? " existing" : " missing");
            EXPECT_EQ(h != INVALID_HANDLE_VALUE, opens) << what;
            EXPECT_EQ(GetLastError(), expected_error) << what;
            // Has to come before the write below, which would change the contents. It reads
            // through the host path, so the share mode 0 of the open handle does not get in its
            // way.
            EXPECT_EQ(contents(host), expected_after) << what;
            if (h != INVALID_HANDLE_VALUE) {
                // The handle has the access it was asked for, no more.
                DWORD done = 0;
                EXPECT_EQ(WriteFile(h, "x", 1, &done, nullptr) != FALSE, writes) << what;
                CloseHandle(h);
            }
        }
    }
}

TEST(Files, MissingFoldersAndMissingFilesAreToldApart) {
    tsl::test::TempRoot root;
    ASSERT_TRUE(tsl::platform::make_host_folders(root.path() + "/drive_c/dir"));
    std::ofstream(root.path() + "/drive_c/dir/file") << "x";
    struct Case {
        const char* path;
        DWORD error;
    } cases[] = {
        {"C:\\dir\\missing", ERROR_FILE_NOT_FOUND},
        {"C:\\missing\\a", ERROR_PATH_NOT_FOUND},
        {"C:\\missing\\deeper\\a", ERROR_PATH_NOT_FOUND},
        {"C:\\dir\\file\\a", ERROR_PATH_NOT_FOUND},  // a file on the way is no folder
    };
    for (const Case& c : cases) {
        for (const DWORD creation : {OPEN_EXISTING, CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS}) {
            // Only OPEN_EXISTING fails for a missing file in an existing folder. When the folder
            // itself is missing, all four dispositions have to fail with the same error.
            if (c.error == ERROR_FILE_NOT_FOUND && creation != OPEN_EXISTING) {
                continue;  // these create the file
            }
            EXPECT_EQ(CreateFileA(c.path, GENERIC_WRITE, 0, nullptr, creation, 0, nullptr),
                      INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.error) << c.path << " creation " << creation;
        }
        EXPECT_FALSE(DeleteFileA(c.path));
        EXPECT_EQ(GetLastError(), c.error) << c.path;
        EXPECT_EQ(GetFileAttributesA(c.path), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    // The target's folder is missing, so the move fails, and the source must still be there with
    // its contents.
    EXPECT_FALSE(MoveFileExA("C:\\dir\\file", "C:\\missing\\file", 0));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(contents(root.path() + "/drive_c/dir/file"), "x");
}

TEST(Files, AnOverwriteThatIsNotAllowedLeavesTheFile) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the superuser";
    }
    tsl::test::TempRoot root;
    ASSERT_TRUE(tsl::platform::make_host_folders(root.path() + "/drive_c"));
    const std::string host = root.path() + "/drive_c/ro.txt";
    std::ofstream(host) << "keep";
    // Replaces the whole permission set, leaving the file readable by its owner and writable by
    // nobody.
    std::filesystem::permissions(host, std::filesystem::perms::owner_read);
    // Reading alone would be permitted on this file. The refusal comes from CREATE_ALWAYS, which
    // has to empty the file and so needs write permission whatever access was asked for.
    EXPECT_EQ(CreateFileA("C:\\ro.txt", GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(contents(host), "keep");
}

}  // namespace
