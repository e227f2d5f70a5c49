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
// Administrators group enabled. False also when its token cannot be read.
bool trusted_process(DWORD process_id);

// The last sub-authority of the process's user SID; false when its token cannot be read.
bool process_user_rid(DWORD process_id, std::uint32_t& rid);

// A security descriptor that grants the calling process's user and the local system all access
// and nobody else any, for the pipes a server makes. Neither copied nor moved: the descriptor
// points into the object.
class PipeSecurity {
public:
    PipeSecurity() = default;
    PipeSecurity(const PipeSecurity&) = delete;
    PipeSecurity& operator=(const PipeSecurity&) = delete;

    // Builds it; false when the user or memory could not be had.
    bool make();
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace tsl::ipc
