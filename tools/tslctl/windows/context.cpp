#include "tools/tslctl/context.h"

namespace tsl::tslctl {

// Nothing on disk stands between a client and the service's pipe: the IPC library checks the
// pipe's owner itself (the calling user, the local system or the Administrators group).
std::string Context::untrusted() const {
    return std::string();
}

}  // namespace tsl::tslctl
