// Test support: a different emulated identity (code page, platform) for the length of a scope.
#pragma once

#include "tessaline/platform/identity.h"

#ifdef _WIN32
#include <stdexcept>
#endif

namespace tsl::test {

#ifdef _WIN32
// On Windows the identity is the system's own: a test that would change it fails (tests that
// need one skip themselves there before they get here).
class IdentityScope {
public:
    explicit IdentityScope(UINT) { throw std::logic_error("no emulated identity on Windows"); }
};
#else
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

#endif

}  // namespace tsl::test
