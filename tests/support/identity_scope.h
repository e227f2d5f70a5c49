// Test support: a different emulated identity (code page, platform) for the length of a scope.
#pragma once

#include "tessaline/platform/identity.h"

namespace tsl::test {

class IdentityScope {
public:
    explicit IdentityScope(UINT code_page) : saved_(tsl::platform::windows_identity()) {
        tsl::platform::WindowsIdentity changed = saved_;
        changed.ansi_code_page = code_page;
        tsl::platform::set_windows_identity(changed);
    }
    IdentityScope(const IdentityScope&) = delete;
    IdentityScope& operator=(const IdentityScope&) = delete;
    ~IdentityScope() { tsl::platform::set_windows_identity(saved_); }

private:
    tsl::platform::WindowsIdentity saved_;
};

}  // namespace tsl::test
