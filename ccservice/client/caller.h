// Who sent a request: the peer of the connection, as the kernel recorded it when the client
// connected. Every request is checked against the caller's rights (rights.h); the caller is made
// once per connection, by each system's caller_of (posix/caller.cpp, windows/caller.cpp).
//
// The administrator is uid 0, the service's own user, or (POSIX) a member of the group
// kAdministratorGroup; a group that does not exist makes no one an administrator. Everyone else
// who may connect is an ordinary local user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tsl::ccservice {

// Members of this group administer the service as root does.
inline constexpr char kAdministratorGroup[] = "tessaline";

struct Caller {
    std::uint32_t uid = 0;
    std::uint32_t pid = 0;
    bool administrator = false;
    std::vector<std::uint32_t> groups;  // POSIX: the group id and the supplementary groups

    bool in_group(std::uint32_t gid) const;
    // "uid N (pid P)", for the log.
    std::string describe() const;
};

// The service acting on its own (tests, tools that drive the core in-process): an administrator.
Caller service_caller();

// The caller at the other end of an accepted connection. False when the peer's credentials
// cannot be read (it may have gone): it is then served nothing.
bool caller_of(void* connection, Caller& out);

}  // namespace tsl::ccservice
