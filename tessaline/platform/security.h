// Windows security structures and the calls that build and apply them, mapped to the host's
// permissions.
//
// Layouts, as on Windows (little-endian, packed as shown):
//   SID         Revision (1) u8 | SubAuthorityCount u8 | IdentifierAuthority 6 bytes, big-endian |
//               SubAuthority u32 x count                      -> 8 + 4 x count bytes
//   ACL         AclRevision u8 | Sbz1 u8 | AclSize u16 | AceCount u16 | Sbz2 u16, then the ACEs
//   ACE         AceType u8 | AceFlags u8 | AceSize u16 | Mask u32 | SID  -> 8 + SID length bytes
//   descriptor  (absolute form) Revision (1) u8 | Sbz1 u8 | Control u16 | Owner | Group | Sacl |
//               Dacl, the last four native pointers
// An ACL for one access-allowed ACE therefore needs 8 + 8 + the SID's length bytes.
//
// Applying a DACL (SetFileSecurityA, CreateDirectoryA with a descriptor) sets the host mode. Only
// access-allowed ACEs for everyone (S-1-1-0) can be expressed; the owner keeps full use of what it
// owns. For everyone:
//   folders   read -> r and x, execute -> x, write -> w together with the sticky bit: a shared
//             folder in which everyone may create and work in their own files but only an
//             entry's owner may remove or replace it. Full access (GENERIC_ALL) is 01777.
//   files     read -> r, execute -> x where the owner may execute; never w: a file writable by
//             everyone would let any local user change it. Full access is 0644.
// An empty DACL leaves the owner alone (0700 / 0600); a null DACL is full access for everyone.
// ACEs that only pass on inheritance (INHERIT_ONLY_ACE) do not apply to the object itself; the
// inheritance flags themselves have no host counterpart. Any other ACE type or SID fails with
// ERROR_NOT_SUPPORTED. A DACL is never applied through a symbolic link (ERROR_ACCESS_DENIED): a
// link in a shared folder could point anywhere.
//
// On an emulated Windows 9x these services do not exist: every call fails with
// ERROR_CALL_NOT_IMPLEMENTED (GetLengthSid answers 0), and CreateDirectoryA ignores descriptors.
// A SID from AllocateAndInitializeSid is released with FreeSid; every other structure belongs to
// the caller. Calls are safe from any thread on structures that thread owns.
#pragma once

#include "tessaline/platform/windows_types.h"

#ifdef _WIN32
#include <aclapi.h>
#else
constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr DWORD ERROR_UNKNOWN_REVISION = 1305;
constexpr DWORD ERROR_REVISION_MISMATCH = 1306;
constexpr DWORD ERROR_ALLOTTED_SPACE_EXCEEDED = 1344;

struct SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
};
using PSID_IDENTIFIER_AUTHORITY = SID_IDENTIFIER_AUTHORITY*;

struct SID {
    BYTE Revision;
    BYTE SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    DWORD SubAuthority[1];  // SubAuthorityCount of them
};
using PSID = void*;

struct ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
};
using PACL = ACL*;

struct ACE_HEADER {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
};

struct ACCESS_ALLOWED_ACE {
    ACE_HEADER Header;
    ACCESS_MASK Mask;
    DWORD SidStart;  // the first 4 bytes of the SID
};

using SECURITY_DESCRIPTOR_CONTROL = WORD;
struct SECURITY_DESCRIPTOR {
    BYTE Revision;
    BYTE Sbz1;
    SECURITY_DESCRIPTOR_CONTROL Control;
    PSID Owner;
    PSID Group;
    PACL Sacl;
    PACL Dacl;
};
using PSECURITY_DESCRIPTOR = void*;
using SECURITY_INFORMATION = DWORD;

static_assert(sizeof(ACL) == 8 && sizeof(ACE_HEADER) == 4 && sizeof(ACCESS_ALLOWED_ACE) == 12);

constexpr BYTE SID_REVISION = 1;
constexpr BYTE SID_MAX_SUB_AUTHORITIES = 15;
constexpr SID_IDENTIFIER_AUTHORITY SECURITY_WORLD_SID_AUTHORITY = {{0, 0, 0, 0, 0, 1}};
constexpr DWORD SECURITY_WORLD_RID = 0;

constexpr DWORD ACL_REVISION = 2;
constexpr DWORD ACL_REVISION_DS = 4;

constexpr BYTE ACCESS_ALLOWED_ACE_TYPE = 0;
constexpr BYTE OBJECT_INHERIT_ACE = 0x1;
constexpr BYTE CONTAINER_INHERIT_ACE = 0x2;
constexpr BYTE NO_PROPAGATE_INHERIT_ACE = 0x4;
constexpr BYTE INHERIT_ONLY_ACE = 0x8;
constexpr BYTE INHERITED_ACE = 0x10;
constexpr BYTE VALID_INHERIT_FLAGS = 0x1F;

constexpr DWORD SECURITY_DESCRIPTOR_REVISION = 1;
constexpr DWORD SECURITY_DESCRIPTOR_MIN_LENGTH = sizeof(SECURITY_DESCRIPTOR);
constexpr SECURITY_DESCRIPTOR_CONTROL SE_DACL_PRESENT = 0x0004;
constexpr SECURITY_DESCRIPTOR_CONTROL SE_DACL_DEFAULTED = 0x0008;
constexpr SECURITY_DESCRIPTOR_CONTROL SE_SELF_RELATIVE = 0x8000;

constexpr SECURITY_INFORMATION OWNER_SECURITY_INFORMATION = 0x1;
constexpr SECURITY_INFORMATION GROUP_SECURITY_INFORMATION = 0x2;
constexpr SECURITY_INFORMATION DACL_SECURITY_INFORMATION = 0x4;
constexpr SECURITY_INFORMATION SACL_SECURITY_INFORMATION = 0x8;

// Specific rights of files and folders (folders: list, add file, add subfolder, traverse).
constexpr ACCESS_MASK FILE_READ_DATA = 0x1;
constexpr ACCESS_MASK FILE_WRITE_DATA = 0x2;
constexpr ACCESS_MASK FILE_APPEND_DATA = 0x4;
constexpr ACCESS_MASK FILE_EXECUTE = 0x20;
constexpr ACCESS_MASK FILE_ALL_ACCESS = 0x1F01FF;

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0,
                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5,
                              DWORD sub6, DWORD sub7, PSID* sid);
// Returns null.
LPVOID FreeSid(PSID sid);
// 0 for a SID that is not valid.
DWORD GetLengthSid(PSID sid);
BOOL CopySid(DWORD length, PSID destination, PSID source);

// length: the size of the caller's buffer at acl, at least sizeof(ACL) and at most 65535.
BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision);
BOOL AddAccessAllowedAce(PACL acl, DWORD revision, ACCESS_MASK mask, PSID sid);
// Windows 2000 and later; the library finds it at run time in "advapi32.dll".
BOOL AddAccessAllowedAceEx(PACL acl, DWORD revision, DWORD flags, ACCESS_MASK mask, PSID sid);
BOOL GetAce(PACL acl, DWORD index, LPVOID* ace);

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL acl,
                               BOOL defaulted);

// Only DACL_SECURITY_INFORMATION is supported.
BOOL SetFileSecurityA(LPCSTR path, SECURITY_INFORMATION information,
                      PSECURITY_DESCRIPTOR descriptor);
#endif  // _WIN32

#ifdef _WIN32
using PFNADDACCESSALLOWEDACEEX = BOOL(WINAPI*)(PACL, DWORD, DWORD, ACCESS_MASK, PSID);
#else
using PFNADDACCESSALLOWEDACEEX = BOOL (*)(PACL, DWORD, DWORD, ACCESS_MASK, PSID);
#endif

namespace tsl::platform {

// The host mode that the descriptor's DACL gives a folder or file whose mode is `current`.
// False (with the last error set) for a descriptor that is not valid or cannot be expressed;
// `has_dacl` false (and true returned) when the descriptor carries no DACL.
bool dacl_host_mode(const void* descriptor, bool folder, unsigned current, unsigned& mode,
                    bool& has_dacl);

// Sets the mode of the host file or folder, never through a symbolic link (see above).
bool set_host_mode(const char* host, unsigned mode);

}  // namespace tsl::platform
