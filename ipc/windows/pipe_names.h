// Where a named server lives on Windows and whom it may trust (rules in ipc.h): the name check,
// the pipe's path, the check of the process at the other end of a pipe, and the security
// descriptor a server gives its pipe.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tsl::ipc {

// True for a valid server name: 1 to 64 characters, no '/' or '\', not "." or "..".
bool valid_server_name(const char* name);

// \\.\pipe\tessaline\NAME, or \\.\pipe\tessaline\<hash of TESSALINE_ROOT>\NAME. Throws
// std::bad_alloc when memory is short.
std::string pipe_path(const char* name);

// True when the process runs as the calling process's user or the local system, or holds the
// Administrators group enabled. False also when its token cannot be read. (A server's check of
// its client, whose process it can open.)
bool trusted_process(DWORD process_id);

// True when the owner of the pipe (its security descriptor's, which whoever made the name's first
// instance set) is the calling process's user, the local system or the Administrators group:
// owners that only those accounts, or an elevated administrator, can give an object. A client's
// check of its server: it needs no access to the server's process, which a service of the local
// system does not grant, and no process id, which may have passed to another process by then.
// False also when the owner cannot be read (the handle needs READ_CONTROL).
bool trusted_pipe_owner(HANDLE pipe);

// The last sub-authority of the process's user SID; false when its token cannot be read.
bool process_user_rid(DWORD process_id, std::uint32_t& rid);

// A security descriptor that grants the calling process's user and the local system all access
// for the pipes a server makes; nobody else gets any, or, for a server of every local user, every
// authenticated user may open the pipe, read and write it, but never add an instance. Its owner is
// set, not left to the token's default, so that it is one trusted_pipe_owner accepts: the local
// system for a service of the local system, the Administrators group for a process that holds it
// enabled (so that other users trust it as before), else the user. Neither copied nor moved: the
// descriptor points into the object.
class PipeSecurity {
public:
    PipeSecurity() = default;
    PipeSecurity(const PipeSecurity&) = delete;
    PipeSecurity& operator=(const PipeSecurity&) = delete;

    // Builds it; false when the user or memory could not be had.
    bool make(bool all_users);
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    std::vector<unsigned char> acl_;
    std::vector<unsigned char> owner_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace tsl::ipc
