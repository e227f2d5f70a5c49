// FolderSecurity: the security that the application folders are created with. One
// access-allowed ACE for a well-known SID of the world authority (the folders use everyone,
// S-1-1-0, with GENERIC_ALL and object- and container-inherit), in a DACL with room for exactly
// that ACE, in an absolute descriptor (revision 1, DACL present, not defaulted) and the
// SECURITY_ATTRIBUTES that carry it (handles not inherited).
//
// The ACE is added with AddAccessAllowedAceEx where "advapi32.dll" has it (looked up once per
// process); without it, with AddAccessAllowedAce and its flags byte set afterwards, which gives
// the same bytes. What the DACL means on the host is set out in platform/security.h: folders
// become shared folders (01777), files stay the owner's (0644).
//
// A FolderSecurity owns its structures; the descriptor points into them, so it is neither copied
// nor moved. One thread at a time.
#pragma once

#include <memory>
#include <vector>

#include "tessaline/platform/security.h"
#include "tessaline/platform/windows_types.h"

namespace tsl::env {

class FolderSecurity {
public:
    FolderSecurity() = default;
    FolderSecurity(const FolderSecurity&) = delete;
    FolderSecurity& operator=(const FolderSecurity&) = delete;

    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
    PSECURITY_DESCRIPTOR descriptor() { return &descriptor_; }
    const std::vector<BYTE>& acl() const { return acl_; }

private:
    friend std::unique_ptr<FolderSecurity> create_folder_security(DWORD, ACCESS_MASK, BYTE,
                                                                  PFNADDACCESSALLOWEDACEEX);
    std::vector<BYTE> sid_;
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

// The address of AddAccessAllowedAceEx in the loaded "advapi32.dll", or null; looked up on the
// first call only.
PFNADDACCESSALLOWEDACEEX add_access_allowed_ace_ex();

// Builds the security for the world SID with the given sub-authority, access mask and ACE flags,
// adding the ACE through `add_ace_ex` when it is given. Null on any failure (Windows 9x, where
// the security services do not exist, among them), with nothing left allocated.
std::unique_ptr<FolderSecurity> create_folder_security(DWORD sub_authority, ACCESS_MASK mask,
                                                       BYTE ace_flags,
                                                       PFNADDACCESSALLOWEDACEEX add_ace_ex);

}  // namespace tsl::env
