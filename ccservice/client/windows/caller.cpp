// The caller on Windows. The pipe lets every authenticated user open it (IpcListenForAllUsers),
// and a client passes IpcPeerTrusted when it runs as the service's user, the local system or
// with the Administrators group: such a caller is the administrator. Any other caller is an
// ordinary user, whose groups are not read here (so it is in none of them).
#include "ccservice/client/caller.h"
#include "tessaline/ipc.h"

namespace tsl::ccservice {

bool caller_of(void* connection, Caller& out) {
    out = Caller();
    if (IpcPeerCredentials(connection, &out.pid, &out.uid) != 1) {
        return false;
    }
    out.administrator = IpcPeerTrusted(connection) == 1;
    return true;
}

}  // namespace tsl::ccservice
