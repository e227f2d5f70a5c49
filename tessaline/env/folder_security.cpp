/*
 * Builds security attributes whose DACL holds a single entry, granting the given access mask to
 * one SID of the world authority. The SID, ACL, descriptor and attributes live together in one
 * heap object because the later ones point to the earlier ones, so that object must outlive every
 * use of its attributes. A step that fails returns null, and the unique_ptr releases what was
 * built so far.
 */
#include "tessaline/env/folder_security.h"

#include <new>

#include "tessaline/platform/modules.h"

namespace tsl::env {

// Looked up once and kept in the static. Null means that advapi32.dll is not loaded or lacks the
// function; passed on as add_ace_ex, null selects the fallback below.
PFNADDACCESSALLOWEDACEEX add_access_allowed_ace_ex() {
    static const PFNADDACCESSALLOWEDACEEX address = [] {
        HMODULE advapi = GetModuleHandleA("advapi32.dll");
        return advapi != nullptr ? platform::function_cast<PFNADDACCESSALLOWEDACEEX>(
                                       GetProcAddress(advapi, "AddAccessAllowedAceEx"))
                                 : nullptr;
    }();
    return address;
}

std::unique_ptr<FolderSecurity> create_folder_security(DWORD sub_authority, ACCESS_MASK mask,
                                                       BYTE ace_flags,
                                                       PFNADDACCESSALLOWEDACEEX add_ace_ex) {
    try {
        auto security = std::make_unique<FolderSecurity>();
        SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
        PSID allocated = nullptr;
        if (!AllocateAndInitializeSid(&world, 1, sub_authority, 0, 0, 0, 0, 0, 0, 0, &allocated)) {
            return nullptr;
        }
        const DWORD sid_length = GetLengthSid(allocated);
        security->sid_.resize(sid_length);
        const bool copied =
            sid_length > 0 && CopySid(sid_length, security->sid_.data(), allocated) != FALSE;
        FreeSid(allocated);
        if (!copied) {
            return nullptr;
        }
        // The ACL header, one ACE header with its mask, and the SID.
        security->acl_.resize(sid_length + 16);
        // A SID with one sub-authority takes 12 bytes, which makes 28 in all: 8 for the ACL, 4 for
        // the ACE header, 4 for the mask and 12 for the SID.
        auto* acl = reinterpret_cast<PACL>(security->acl_.data());
        if (!InitializeAcl(acl, static_cast<DWORD>(security->acl_.size()), ACL_REVISION)) {
            return nullptr;
        }
        if (add_ace_ex != nullptr) {
            if (!add_ace_ex(acl, ACL_REVISION, ace_flags, mask, security->sid_.data())) {
                return nullptr;
            }
        } else {
            // AddAccessAllowedAce takes no flags, so the entry is fetched back and its flags are
            // set in place; index 0 is right because the ACL was just initialized empty.
            LPVOID ace = nullptr;
            if (!AddAccessAllowedAce(acl, ACL_REVISION, mask, security->sid_.data()) ||
                !GetAce(acl, 0, &ace)) {
                return nullptr;
            }
            static_cast<ACE_HEADER*>(ace)->AceFlags = ace_flags;
        }
        // The descriptor keeps a pointer to the ACL, not a copy, so acl_ must not be resized from
        // here on.
        if (!InitializeSecurityDescriptor(&security->descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&security->descriptor_, TRUE, acl, FALSE)) {
            return nullptr;
        }
        security->attributes_.nLength = sizeof(SECURITY_ATTRIBUTES);
        security->attributes_.lpSecurityDescriptor = &security->descriptor_;
        security->attributes_.bInheritHandle = FALSE;
        return security;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace tsl::env
