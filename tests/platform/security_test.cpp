// Security structures in their Windows layouts, and what a DACL does to host permissions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/temp_root.h"
#include "tessaline/platform/file.h"
#include "tessaline/platform/identity.h"
#include "tessaline/platform/last_error.h"
#include "tessaline/platform/paths.h"
#include "tessaline/platform/security.h"

namespace {

using Bytes = std::vector<BYTE>;

// Returns the SID as plain bytes: the allocated one is copied and then given back with FreeSid,
// which returns null on success. Callers can thus alter their copy and need not free anything.
Bytes world_sid() {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID sid = nullptr;
    EXPECT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &sid));
    Bytes copy(GetLengthSid(sid));
    EXPECT_TRUE(CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid));
    EXPECT_EQ(FreeSid(sid), nullptr);
    return copy;
}

// An ACL with room for exactly one ACE for the SID.
Bytes one_ace_acl(Bytes& sid) {
    // The 16 bytes are 8 for the ACL header, 4 for the ACE header and 4 for the access mask. With
    // the 12-byte world SID the ACL takes 28 bytes and has nothing to spare.
    Bytes acl(sid.size() + 16);
    EXPECT_TRUE(InitializeAcl(reinterpret_cast<PACL>(acl.data()), static_cast<DWORD>(acl.size()),
                              ACL_REVISION));
    return acl;
}

// Numbers are stored low byte first: 1C 00 is 28, and the mask 00 00 00 10 is 0x10000000. The ACE
// size of 20 is its header and mask, 8 bytes, plus the SID of 12.
const Bytes kWorldDacl = {
    0x02, 0x00, 0x1C, 0x00, 0x01, 0x00, 0x00, 0x00,  // ACL: revision 2, 28 bytes, one ACE
    0x00, 0x03, 0x14, 0x00,                          // access allowed, inherit flags 3, 20 bytes
    0x00, 0x00, 0x00, 0x10,                          // GENERIC_ALL
    0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // S-1-1-0
    0x00, 0x00, 0x00, 0x00,
};

TEST(Security, TheWorldDaclInItsWindowsLayout) {
    Bytes sid = world_sid();
    // Revision 1, one sub-authority, the authority in six bytes with the high byte first, then the
    // sub-authority 0 in four bytes: 12 in all.
    EXPECT_EQ(sid, Bytes({1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));

    Bytes acl = one_ace_acl(sid);
    auto* pacl = reinterpret_cast<PACL>(acl.data());
    ASSERT_TRUE(AddAccessAllowedAceEx(
        pacl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_ALL, sid.data()));
    // Compares the whole buffer, so the ACE count and the sizes in the headers are checked along
    // with the ACE.
    EXPECT_EQ(acl, kWorldDacl);
    // The ACL is full.
    EXPECT_FALSE(AddAccessAllowedAce(pacl, ACL_REVISION, GENERIC_READ, sid.data()));
    EXPECT_EQ(GetLastError(), ERROR_ALLOTTED_SPACE_EXCEEDED);

    // Without the Ex call: the plain ACE, then its flags set through GetAce.
    Bytes plain = one_ace_acl(sid);
    auto* pplain = reinterpret_cast<PACL>(plain.data());
    ASSERT_TRUE(AddAccessAllowedAce(pplain, ACL_REVISION, GENERIC_ALL, sid.data()));
    LPVOID ace = nullptr;
    ASSERT_TRUE(GetAce(pplain, 0, &ace));
    // GetAce hands out a pointer into the ACL itself, just after its 8-byte header. Setting the
    // flags through it therefore changes the bytes compared below.
    EXPECT_EQ(ace, plain.data() + sizeof(ACL));
    static_cast<ACE_HEADER*>(ace)->AceFlags = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    EXPECT_EQ(plain, kWorldDacl);
    EXPECT_FALSE(GetAce(pplain, 1, &ace));
}

TEST(Security, MalformedStructuresAreRefused) {
    Bytes sid = world_sid();
    Bytes acl = one_ace_acl(sid);
    auto* pacl = reinterpret_cast<PACL>(acl.data());
    EXPECT_FALSE(AddAccessAllowedAceEx(pacl, ACL_REVISION, 0x20, GENERIC_ALL, sid.data()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
    Bytes bad_sid = sid;
    // The first byte of a SID is its revision, and only 1 is valid.
    bad_sid[0] = 2;
    EXPECT_FALSE(AddAccessAllowedAce(pacl, ACL_REVISION, GENERIC_ALL, bad_sid.data()));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SID);
    EXPECT_EQ(GetLengthSid(bad_sid.data()), 0u);
    // The SID needs 12 bytes, so 8 are too few.
    Bytes short_buffer(8);
    EXPECT_FALSE(CopySid(static_cast<DWORD>(short_buffer.size()), short_buffer.data(), sid.data()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // Not even the 8-byte ACL header fits into 4 bytes. The refusal must also leave the ACL as it
    // was, since the next step adds an ACE to it.
    EXPECT_FALSE(InitializeAcl(pacl, 4, ACL_REVISION));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // An ACE whose size runs past the ACL makes the ACL invalid.
    ASSERT_TRUE(AddAccessAllowedAce(pacl, ACL_REVISION, GENERIC_ALL, sid.data()));
    // The ACE starts at byte 8 and its size field at byte 10. The low byte goes from 20 to 240,
    // far past the 28 bytes of the ACL.
    acl[10] = 0xF0;
    LPVOID ace = nullptr;
    EXPECT_FALSE(GetAce(pacl, 0, &ace));
    SECURITY_DESCRIPTOR sd;
    EXPECT_FALSE(InitializeSecurityDescriptor(&sd, 2));
    EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_REVISION);
}

// A descriptor holding one ACE of the given type, flags, mask and SID.
struct Descriptor {
    Descriptor(BYTE type, BYTE flags, ACCESS_MASK mask, Bytes sid) : acl(sid.size() + 16) {
        InitializeAcl(reinterpret_cast<PACL>(acl.data()), static_cast<DWORD>(acl.size()), 2);
        AddAccessAllowedAceEx(reinterpret_cast<PACL>(acl.data()), 2, flags, mask, sid.data());
        // The call above only makes ACEs that allow access. The type is the first byte of the ACE,
        // at offset 8, so writing 1 there turns it into a deny ACE.
        acl[8] = type;
        InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
        SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(acl.data()), FALSE);
    }
    // sd points into this buffer, so it must not be resized once the constructor has run. A copied
    // Descriptor would still point at the ACL of the one it was copied from.
    Bytes acl;
    SECURITY_DESCRIPTOR sd{};
};

TEST(Security, DaclsMapToHostModes) {
    const Bytes world = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    // The same layout with two sub-authorities, 32 and 0x220 = 544, which makes 16 bytes.
    const Bytes administrators = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
    // The last three columns are the modes expected for a folder, a plain file and an executable.
    // The owner keeps its bits, while group and others gain what the ACE grants. Files never
    // become writable for them, and a folder that does gets the sticky bit. An inherit-only ACE
    // does not apply to the object itself, so it grants nothing despite its full mask.
    struct Case {
        const char* what;
        BYTE type, flags;
        ACCESS_MASK mask;
        Bytes sid;
        unsigned folder, file, executable;  // 0: refused
    } cases[] = {
        {"full access", 0, 3, GENERIC_ALL, world, 01777, 0644, 0755},
        {"file rights", 0, 0, FILE_ALL_ACCESS, world, 01777, 0644, 0755},
        {"read", 0, 0, GENERIC_READ, world, 0755, 0644, 0744},
        {"write", 0, 0, GENERIC_WRITE, world, 01722, 0600, 0700},
        {"inherit only", 0, INHERIT_ONLY_ACE | 3, GENERIC_ALL, world, 0700, 0600, 0700},
        {"deny", 1, 0, GENERIC_ALL, world, 0, 0, 0},
        {"other SID", 0, 0, GENERIC_ALL, administrators, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Descriptor d(c.type, c.flags, c.mask, c.sid);
        // Each ACE is tried on three objects, given by their current modes. The owner's execute
        // bit in 0700 is what sets the executable apart from the 0600 file: full access gives 0755
        // for one and 0644 for the other.
        for (const auto& [folder, current, expected] :
             {std::tuple{true, 0755u, c.folder}, std::tuple{false, 0600u, c.file},
              std::tuple{false, 0700u, c.executable}}) {
            unsigned mode = 0;
            bool has_dacl = false;
            const bool ok = tsl::platform::dacl_host_mode(&d.sd, folder, current, mode, has_dacl);
            EXPECT_EQ(ok, expected != 0) << c.what;
            if (ok) {
                EXPECT_TRUE(has_dacl);
                EXPECT_EQ(mode, expected) << c.what << (folder ? " folder" : " file");
            } else {
                EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED) << c.what;
            }
        }
    }

    SECURITY_DESCRIPTOR sd{};
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    unsigned mode = 0;
    // Starts as true, so the check below proves that the call itself reports the missing DACL.
    bool has_dacl = true;
    EXPECT_TRUE(tsl::platform::dacl_host_mode(&sd, true, 0755, mode, has_dacl));
    EXPECT_FALSE(has_dacl);  // no DACL: nothing to apply
    SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE);
    EXPECT_TRUE(tsl::platform::dacl_host_mode(&sd, false, 0600, mode, has_dacl));
    EXPECT_EQ(mode, 0644u);  // a null DACL is full access, still no world-writable file
    // Just the 8-byte header, so a DACL without any ACE. Unlike a null DACL it grants nobody
    // anything, and the folder is left to its owner with 0700.
    Bytes empty(8);
    InitializeAcl(reinterpret_cast<PACL>(empty.data()), 8, ACL_REVISION);
    SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(empty.data()), FALSE);
    EXPECT_TRUE(tsl::platform::dacl_host_mode(&sd, true, 0755, mode, has_dacl));
    EXPECT_EQ(mode, 0700u);
    // A self-relative descriptor holds offsets where this one holds pointers. With the flag set
    // the fields cannot be read as they are, and the call has to refuse.
    sd.Control |= SE_SELF_RELATIVE;
    EXPECT_FALSE(tsl::platform::dacl_host_mode(&sd, true, 0755, mode, has_dacl));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_SECURITY_DESCR);
}

// Uses lstat, so a link is reported as itself and not as its target. The mask drops the file type
// but keeps the sticky bit that 01777 needs. A path that cannot be read gives 0.
unsigned host_mode(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777u : 0u;
}

class SecurityOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        c_ = root_.path() + "/drive_c";
        ASSERT_TRUE(tsl::platform::make_host_folders(c_));
        // A fixed umask makes the default modes predictable: 0777 without 022 is 0755. It belongs
        // to the whole process, so TearDown puts the former one back.
        saved_umask_ = ::umask(022);
    }
    void TearDown() override { ::umask(saved_umask_); }

    tsl::test::TempRoot root_;
    std::string c_;
    // A member, so that the ACL its descriptor points to lives as long as the test that passes it
    // on.
    Descriptor world_{0, 3, GENERIC_ALL, {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}};
    mode_t saved_umask_ = 0;
};

TEST_F(SecurityOnDisk, FoldersBecomeSharedAndFilesStayOwned) {
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), &world_.sd, FALSE};
    ASSERT_TRUE(CreateDirectoryA("C:\\shared", &sa));
    EXPECT_EQ(host_mode(c_ + "/shared"), 01777u);  // the umask has no say
    ASSERT_TRUE(CreateDirectoryA("C:\\plain", nullptr));
    EXPECT_EQ(host_mode(c_ + "/plain"), 0755u);
    // The folder is named with a trailing backslash, which must reach the same folder.
    ASSERT_TRUE(SetFileSecurityA("C:\\plain\\", DACL_SECURITY_INFORMATION, &world_.sd));
    EXPECT_EQ(host_mode(c_ + "/plain"), 01777u);

    std::ofstream(c_ + "/shared/data.bin") << "x";
    ::chmod((c_ + "/shared/data.bin").c_str(), 0600);
    ASSERT_TRUE(SetFileSecurityA("C:\\shared\\data.bin", DACL_SECURITY_INFORMATION, &world_.sd));
    EXPECT_EQ(host_mode(c_ + "/shared/data.bin"), 0644u);

    EXPECT_FALSE(SetFileSecurityA("C:\\missing", DACL_SECURITY_INFORMATION, &world_.sd));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Only the DACL can be applied. A request to set the owner is refused, not silently dropped.
    EXPECT_FALSE(SetFileSecurityA("C:\\plain", OWNER_SECURITY_INFORMATION, &world_.sd));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST_F(SecurityOnDisk, NeverAppliedThroughALink) {
    // Anyone may plant a link in a shared folder; the DACL must not reach its target.
    ASSERT_TRUE(tsl::platform::make_host_folders(c_ + "/outside"));
    std::ofstream(c_ + "/outside/secret") << "x";
    ::chmod((c_ + "/outside/secret").c_str(), 0600);
    ::chmod((c_ + "/outside").c_str(), 0700);
    ASSERT_TRUE(tsl::platform::make_host_folders(c_ + "/shared"));
    // A relative target is resolved from the folder that holds the link, here "shared", so ".."
    // leads back to the drive's root.
    ASSERT_EQ(::symlink("../outside/secret", (c_ + "/shared/file").c_str()), 0);
    ASSERT_EQ(::symlink("../outside", (c_ + "/shared/folder").c_str()), 0);
    // The last path repeats the folder link with a trailing separator, because POSIX path lookup
    // follows a link when a slash comes after it.
    for (const char* path : {"C:\\shared\\file", "C:\\shared\\folder", "C:\\shared\\folder\\"}) {
        EXPECT_FALSE(SetFileSecurityA(path, DACL_SECURITY_INFORMATION, &world_.sd)) << path;
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << path;
    }
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), &world_.sd, FALSE};
    EXPECT_FALSE(CreateDirectoryA("C:\\shared\\folder\\", &sa));
    // The error codes alone would not show a change made before the refusal, so the modes of both
    // targets are checked too.
    EXPECT_EQ(host_mode(c_ + "/outside"), 0700u);
    EXPECT_EQ(host_mode(c_ + "/outside/secret"), 0600u);
}

TEST_F(SecurityOnDisk, Windows9xHasNoSecurity) {
    const tsl::platform::WindowsIdentity saved = tsl::platform::windows_identity();
    tsl::platform::WindowsIdentity nine = saved;
    ASSERT_TRUE(tsl::platform::parse_windows_version("9x:4.10.2222", nine));
    // The identity holds for the whole process. The checks after this line are all EXPECT, so a
    // failure does not skip the line at the end that restores it.
    tsl::platform::set_windows_identity(nine);
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID sid = nullptr;
    EXPECT_FALSE(AllocateAndInitializeSid(&world, 1, 0, 0, 0, 0, 0, 0, 0, 0, &sid));
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
    SECURITY_DESCRIPTOR sd;
    EXPECT_FALSE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    // Descriptors are ignored: the folder gets the default mode.
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), &world_.sd, FALSE};
    EXPECT_TRUE(CreateDirectoryA("C:\\nine", &sa));
    // The same descriptor gave 01777 under the usual identity.
    EXPECT_EQ(host_mode(c_ + "/nine"), 0755u);
    // The descriptor was built with the fixture, before the identity changed, so it is complete
    // and the refusal comes from the identity alone.
    EXPECT_FALSE(SetFileSecurityA("C:\\nine", DACL_SECURITY_INFORMATION, &world_.sd));
    EXPECT_EQ(GetLastError(), ERROR_CALL_NOT_IMPLEMENTED);
    tsl::platform::set_windows_identity(saved);
}

}  // namespace
