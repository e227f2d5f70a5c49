// Share modes of CreateFileA between two processes: what one opener holds decides what another
// process may open.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/processes.h"
#include "tessaline/platform/file.h"
#include "tessaline/platform/paths.h"

namespace {

std::string hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%x", value);
    return text;
}

TEST(ShareModes, HeldByOneProcessBindTheOther) {
    tsl::test::TempRoot root;
    ASSERT_TRUE(tsl::platform::make_host_folders(root.path() + "/drive_c"));
    const DWORD R = GENERIC_READ;
    const DWORD W = GENERIC_WRITE;
    const DWORD SR = FILE_SHARE_READ;
    const DWORD SW = FILE_SHARE_WRITE;
    struct Case {
        DWORD held_access, held_share, access, share;
        bool opens;
    } cases[] = {
        {W, SR, W, SR | SW, false},      // a writer that shares reading keeps writers out
        {W, SR, R, SR | SW, true},       // ... and lets readers in that share its writing
        {W, SR, R, SR, false},           // a reader that would deny the writer already there
        {R, SR, R, SR, true},            // readers among themselves
        {R, SR | SW, W, SR | SW, true},  // a reader that shares writing
        {R, 0, R, SR | SW, false},       // an exclusive reader
        {W, SR | SW, W, SR | SW, true},  // writers that share writing
    };
    const char* path = "C:\\shared.log";
    for (const Case& c : cases) {
        HANDLE held = CreateFileA(path, c.held_access, c.held_share, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        std::string output;
        ASSERT_EQ(tsl::test::run_helper(
                      "env_helper", {"open", path, hex(c.access), hex(c.share), hex(OPEN_EXISTING)},
                      root.path(), &output),
                  0);
        EXPECT_EQ(output,
                  c.opens ? "ok\n" : "error " + std::to_string(ERROR_SHARING_VIOLATION) + "\n")
            << "held " << c.held_access << "/" << c.held_share << ", asked " << c.access << "/"
            << c.share;
        CloseHandle(held);
    }
    // Nothing is held once the handle is closed.
    std::string output;
    EXPECT_EQ(
        tsl::test::run_helper("env_helper", {"open", path, hex(R | W), "0", hex(OPEN_EXISTING)},
                              root.path(), &output),
        0);
    EXPECT_EQ(output, "ok\n");
}

}  // namespace
