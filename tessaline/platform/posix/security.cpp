/*
 * Builds Windows SIDs, ACLs and security descriptors in memory and turns a descriptor's DACL into
 * host permission bits. A caller makes a SID, initializes an ACL, appends ACEs, attaches the ACL
 * to a descriptor and hands that to SetFileSecurityA, which goes through dacl_host_mode to
 * set_host_mode. ACLs live in caller buffers and are checked again by walk_acl before their
 * entries are used. The descriptor holds only a pointer to its ACL, so the ACL must outlive it.
 * Translation accepts just access-allowed entries for the SID in is_world_sid; other entries make
 * it fail.
 */
#include "tessaline/platform/security.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "tessaline/platform/fault_seam.h"
#include "tessaline/platform/file.h"
#include "tessaline/platform/identity.h"
#include "tessaline/platform/last_error.h"
#include "tessaline/platform/paths.h"

namespace {

using tsl::platform::fail;

bool is_nt() {
    return tsl::platform::windows_identity().platform_id == VER_PLATFORM_WIN32_NT;
}

// The bytes of a SID when it is valid; its length in *length.
const BYTE* valid_sid(PSID sid, DWORD* length) {
    // Only the first two bytes are read here, so the caller must vouch that the rest is readable.
    // *length is set on success alone: one sub-authority gives 8 + 4 = 12 bytes.
    if (sid == nullptr) {
        return nullptr;
    }
    const auto* bytes = static_cast<const BYTE*>(sid);
    if (bytes[0] != SID_REVISION || bytes[1] > SID_MAX_SUB_AUTHORITIES) {
        return nullptr;
    }
    *length = 8u + 4u * bytes[1];
    return bytes;
}

// Header fields of an ACL, read and written through memcpy: the ACL is a caller's byte buffer.
WORD load16(const BYTE* p) {
    WORD v = 0;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
void store16(BYTE* p, WORD v) {
    std::memcpy(p, &v, sizeof(v));
}

// The first two offsets count from the start of the ACL, the third from the start of an ACE.
constexpr std::size_t kAclSizeField = 2;
constexpr std::size_t kAclCountField = 4;
constexpr std::size_t kAceSizeField = 2;

// Walks the ACEs of a valid ACL. Returns the offset just past the last ACE (or past ACE number
// `stop` when it is below the count), or 0 when the ACL is not valid.
std::size_t walk_acl(const BYTE* acl, DWORD stop) {
    if (acl == nullptr || acl[0] < ACL_REVISION || acl[0] > ACL_REVISION_DS) {
        return 0;
    }
    const std::size_t size = load16(acl + kAclSizeField);
    const DWORD count = load16(acl + kAclCountField);
    if (size < sizeof(ACL)) {
        return 0;
    }
    // From here on offset never exceeds size, so the unsigned subtraction size - offset below
    // cannot wrap.
    std::size_t offset = sizeof(ACL);
    for (DWORD i = 0; i < count && i < stop; ++i) {
        if (size - offset < sizeof(ACE_HEADER)) {
            return 0;
        }
        const std::size_t ace_size = load16(acl + offset + kAceSizeField);
        // An ACE size below its header could leave the walk standing still, and one above the
        // remaining bytes would carry it past the ACL. A 28-byte ACL with one 20-byte ACE goes
        // from 8 to 28 and ends exactly at its size.
        if (ace_size < sizeof(ACE_HEADER) || ace_size > size - offset) {
            return 0;
        }
        offset += ace_size;
    }
    return offset;
}

// Appends one access-allowed ACE behind the existing ones. Every check comes before the first
// write, so a refused call leaves the ACL unchanged.
BOOL add_allowed_ace(PACL acl, DWORD revision, DWORD flags, ACCESS_MASK mask, PSID sid) {
    if (!is_nt())
        return fail(ERROR_CALL_NOT_IMPLEMENTED);
    auto* bytes = reinterpret_cast<BYTE*>(acl);
    // The stop value is above any 16-bit ACE count, so this walks the whole list and yields the
    // first free byte.
    const std::size_t used = walk_acl(bytes, 0xFFFFFFFFu);
    if (used == 0)
        return fail(ERROR_INVALID_ACL);
    DWORD sid_length = 0;
    const BYTE* sid_bytes = valid_sid(sid, &sid_length);
    if (sid_bytes == nullptr)
        return fail(ERROR_INVALID_SID);
    if (revision < ACL_REVISION || revision > ACL_REVISION_DS) {
        return fail(ERROR_REVISION_MISMATCH);
    }
    if ((flags & ~static_cast<DWORD>(VALID_INHERIT_FLAGS)) != 0) {
        return fail(ERROR_INVALID_FLAGS);
    }
    const std::size_t size = load16(bytes + kAclSizeField);
    const std::size_t ace_size = 8 + sid_length;
    // A 12-byte SID needs an ACE of 8 + 12 = 20 bytes: an empty ACL of 28 bytes has 28 - 8 = 20
    // left and takes it, one of 27 bytes does not.
    if (size - used < ace_size)
        return fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
    BYTE* ace = bytes + used;
    ace[0] = ACCESS_ALLOWED_ACE_TYPE;
    ace[1] = static_cast<BYTE>(flags);
    store16(ace + kAceSizeField, static_cast<WORD>(ace_size));
    // The mask and the SID are copied bytewise because the ACE starts wherever the previous one
    // ended, which need not be aligned.
    std::memcpy(ace + 4, &mask, sizeof(mask));
    std::memcpy(ace + 8, sid_bytes, sid_length);
    store16(bytes + kAclCountField, static_cast<WORD>(load16(bytes + kAclCountField) + 1));
    if (bytes[0] < revision) {
        bytes[0] = static_cast<BYTE>(revision);  // as on Windows: the ACL takes the newer revision
    }
    return TRUE;
}

// The descriptor when it is a valid absolute one.
const SECURITY_DESCRIPTOR* valid_descriptor(const void* descriptor) {
    const auto* sd = static_cast<const SECURITY_DESCRIPTOR*>(descriptor);
    // A self-relative descriptor stores offsets where an absolute one has pointers, so its Dacl
    // field could not be followed as the code here does.
    if (sd == nullptr || sd->Revision != SECURITY_DESCRIPTOR_REVISION ||
        (sd->Control & SE_SELF_RELATIVE) != 0) {
        return nullptr;
    }
    return sd;
}

// The host path without trailing slashes: "link/" would be resolved through the link.
std::string without_trailing_slashes(std::string path) {
    // The size test keeps the root: "/" stays "/", while "dir//" becomes "dir".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

bool is_world_sid(const BYTE* sid, std::size_t room) {
    static const BYTE kWorld[12] = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    // The room test comes first, so a short ACE is not read past its end.
    return room >= sizeof(kWorld) && std::memcmp(sid, kWorld, sizeof(kWorld)) == 0;
}

}  // namespace

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD sub0,
                              DWORD sub1, DWORD sub2, DWORD sub3, DWORD sub4, DWORD sub5,
                              DWORD sub6, DWORD sub7, PSID* sid) {
    // Cleared ahead of the checks, so that a failed call leaves the caller with a null SID.
    if (sid != nullptr)
        *sid = nullptr;
    if (!is_nt())
        return fail(ERROR_CALL_NOT_IMPLEMENTED);
    // The call has only eight sub-authority parameters. A count of 0 is accepted and gives a bare
    // 8-byte SID.
    if (authority == nullptr || sid == nullptr || count > 8) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    const DWORD subs[8] = {sub0, sub1, sub2, sub3, sub4, sub5, sub6, sub7};
    auto* bytes = static_cast<BYTE*>(tsl::platform::heap_malloc(8 + std::size_t{4} * count));
    if (bytes == nullptr)
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    bytes[0] = SID_REVISION;
    bytes[1] = count;
    std::memcpy(bytes + 2, authority->Value, 6);
    // Only the first count values are stored; the remaining arguments are ignored.
    std::memcpy(bytes + 8, subs, std::size_t{4} * count);
    *sid = bytes;
    return TRUE;
}

// Takes a block from AllocateAndInitializeSid, not a SID that CopySid put into a caller's buffer.
// Null is accepted, as std::free ignores it.
LPVOID FreeSid(PSID sid) {
    std::free(sid);
    return nullptr;
}

// Returns 0 for an invalid SID, without recording an error itself.
DWORD GetLengthSid(PSID sid) {
    DWORD length = 0;
    if (!is_nt() || valid_sid(sid, &length) == nullptr) {
        return 0;
    }
    return length;
}

BOOL CopySid(DWORD length, PSID destination, PSID source) {
    if (!is_nt())
        return fail(ERROR_CALL_NOT_IMPLEMENTED);
    DWORD needed = 0;
    const BYTE* bytes = valid_sid(source, &needed);
    if (bytes == nullptr)
        return fail(ERROR_INVALID_SID);
    if (destination == nullptr || length < needed)
        return fail(ERROR_INSUFFICIENT_BUFFER);
    // memmove allows source and destination to overlap. Just the SID's own length is written, even
    // when the buffer is larger.
    std::memmove(destination, bytes, needed);
    return TRUE;
}

BOOL InitializeAcl(PACL acl, DWORD length, DWORD revision) {
    if (!is_nt())
        return fail(ERROR_CALL_NOT_IMPLEMENTED);
    // AclSize is a 16-bit field, so a length above 0xFFFF could not be recorded.
    if (acl == nullptr || length > 0xFFFF || revision < ACL_REVISION ||
        revision > ACL_REVISION_DS) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (length < sizeof(ACL))
        return fail(ERROR_INSUFFICIENT_BUFFER);
    acl->AclRevision = static_cast<BYTE>(revision);
    acl->Sbz1 = 0;
    // The recorded size is the whole buffer, not the part in use; add_allowed_ace finds its free
    // space from it. Bytes behind the header are left as they were.
    acl->AclSize = static_cast<WORD>(length);
    acl->AceCount = 0;
    acl->Sbz2 = 0;
    return TRUE;
}

BOOL AddAccessAllowedAce(PACL acl, DWORD revision, ACCESS_MASK mask, PSID sid) {
    return add_allowed_ace(acl, revision, 0, mask, sid);
}

BOOL AddAccessAllowedAceEx(PACL acl, DWORD revision, DWORD flags, ACCESS_MASK mask, PSID sid) {
    return add_allowed_ace(acl, revision, flags, mask, sid);
}

BOOL GetAce(PACL acl, DWORD index, LPVOID* ace) {
    if (!is_nt())
        return fail(ERROR_CALL_NOT_IMPLEMENTED);
    auto* bytes = reinterpret_cast<BYTE*>(acl);
    // The full walk proves every ACE well formed, so the second walk, which stops at index, cannot
    // fail. Index 0 gives the offset just behind the header. The result points into the caller's
    // ACL and is not a copy.
    if (ace == nullptr || walk_acl(bytes, 0xFFFFFFFFu) == 0 ||
        index >= load16(bytes + kAclCountField)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    *ace = bytes + walk_acl(bytes, index);
    return TRUE;
}

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision) {
    if (!is_nt())
        return fail(ERROR_CALL_NOT_IMPLEMENTED);
    if (descriptor == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    if (revision != SECURITY_DESCRIPTOR_REVISION)
        return fail(ERROR_UNKNOWN_REVISION);
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    *sd = SECURITY_DESCRIPTOR{};
    sd->Revision = SECURITY_DESCRIPTOR_REVISION;
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL acl,
                               BOOL defaulted) {
    if (!is_nt())
        return fail(ERROR_CALL_NOT_IMPLEMENTED);
    if (valid_descriptor(descriptor) == nullptr)
        return fail(ERROR_INVALID_SECURITY_DESCR);
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    // Both flags and the pointer are dropped first, so calling with present false removes a DACL
    // set earlier.
    sd->Control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(sd->Control &
                                                           ~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
    sd->Dacl = nullptr;
    // A null acl with present true still sets the flag. dacl_host_mode reads that as full access,
    // which differs from having no DACL.
    if (present) {
        sd->Control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(sd->Control | SE_DACL_PRESENT);
        if (defaulted) {
            sd->Control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(sd->Control | SE_DACL_DEFAULTED);
        }
        sd->Dacl = acl;
    }
    return TRUE;
}

BOOL SetFileSecurityA(LPCSTR path, SECURITY_INFORMATION information,
                      PSECURITY_DESCRIPTOR descriptor) try {
    if (!is_nt())
        return fail(ERROR_CALL_NOT_IMPLEMENTED);
    if (path == nullptr || *path == 0)
        return fail(ERROR_PATH_NOT_FOUND);
    // Compared for equality, so a request that combines the DACL with other parts is refused too.
    if (information != DACL_SECURITY_INFORMATION)
        return fail(ERROR_NOT_SUPPORTED);
    const std::string host = without_trailing_slashes(tsl::platform::host_path(path));
    struct stat st {};
    if (::lstat(host.c_str(), &st) != 0)
        return tsl::platform::fail_errno();
    // Links (and devices, sockets, pipes) are refused: see the header.
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        return fail(ERROR_ACCESS_DENIED);
    unsigned mode = 0;
    bool has_dacl = false;
    if (!tsl::platform::dacl_host_mode(descriptor, S_ISDIR(st.st_mode), st.st_mode & 07777u, mode,
                                       has_dacl)) {
        return FALSE;
    }
    // dacl_host_mode succeeds without setting mode when the descriptor has no DACL, so this must
    // be tested before mode is used.
    if (!has_dacl)
        return fail(ERROR_INVALID_SECURITY_DESCR);
    return tsl::platform::set_host_mode(host.c_str(), mode) ? TRUE : FALSE;
} catch (const std::bad_alloc&) {
    return fail(ERROR_NOT_ENOUGH_MEMORY);
}

namespace tsl::platform {

// On success with has_dacl false, mode is left untouched. The current bits matter for files only.
bool dacl_host_mode(const void* descriptor, bool folder, unsigned current, unsigned& mode,
                    bool& has_dacl) {
    const SECURITY_DESCRIPTOR* sd = valid_descriptor(descriptor);
    if (sd == nullptr) {
        fail(ERROR_INVALID_SECURITY_DESCR);
        return false;
    }
    has_dacl = (sd->Control & SE_DACL_PRESENT) != 0;
    if (!has_dacl) {
        return true;
    }
    bool read = false;
    bool write = false;
    bool execute = false;
    if (sd->Dacl == nullptr) {
        read = write = execute = true;  // a null DACL protects nothing
    } else {
        const auto* acl = reinterpret_cast<const BYTE*>(sd->Dacl);
        if (walk_acl(acl, 0xFFFFFFFFu) == 0) {
            fail(ERROR_INVALID_ACL);
            return false;
        }
        const DWORD count = load16(acl + kAclCountField);
        std::size_t offset = sizeof(ACL);
        for (DWORD i = 0; i < count; ++i) {
            const BYTE* ace = acl + offset;
            const std::size_t ace_size = load16(ace + kAceSizeField);
            offset += ace_size;
            // The size test guards the reads at ace + 4 and ace + 8. An entry that cannot be
            // expressed fails the whole call instead of being skipped.
            if (ace[0] != ACCESS_ALLOWED_ACE_TYPE || ace_size < 8 ||
                !is_world_sid(ace + 8, ace_size - 8)) {
                fail(ERROR_NOT_SUPPORTED);
                return false;
            }
            // An inherit-only entry applies to children and not to this object, so it grants
            // nothing here, though it had to pass the check above.
            if ((ace[1] & INHERIT_ONLY_ACE) != 0) {
                continue;
            }
            ACCESS_MASK mask = 0;
            std::memcpy(&mask, ace + 4, sizeof(mask));
            read = read || (mask & (GENERIC_ALL | GENERIC_READ | FILE_READ_DATA)) != 0;
            write =
                write ||
                (mask & (GENERIC_ALL | GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
            execute = execute || (mask & (GENERIC_ALL | GENERIC_EXECUTE | FILE_EXECUTE)) != 0;
        }
    }
    // The owner always keeps read and write, plus passage for a folder, so an empty DACL gives
    // 0700. With all three rights a folder gets 01777, whose sticky bit stops users from removing
    // each other's entries.
    if (folder) {
        // Reading a folder includes passing through it, as Windows lets everyone traverse.
        mode = 0700u | (read ? 0055u : 0u) | (execute ? 0011u : 0u) | (write ? 01022u : 0u);
    } else {
        // Execute is passed on only if the owner already has it: with read and execute granted, a
        // 0755 file stays 0755 and a 0644 file stays 0644.
        const unsigned owner_execute = current & 0100u;
        mode = 0600u | owner_execute | (read ? 0044u : 0u) |
               (execute && owner_execute != 0 ? 0011u : 0u);
    }
    return true;
}

bool set_host_mode(const char* host, unsigned mode) {
    const std::string path = without_trailing_slashes(host);
    // AT_SYMLINK_NOFOLLOW keeps the change off a link's target, also when the path became a link
    // after the caller looked at it.
    if (::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(mode), AT_SYMLINK_NOFOLLOW) == 0) {
        return true;
    }
    if (errno == EOPNOTSUPP) {
        fail(ERROR_ACCESS_DENIED);  // a symbolic link
        return false;
    }
    fail_errno();
    return false;
}

}  // namespace tsl::platform
