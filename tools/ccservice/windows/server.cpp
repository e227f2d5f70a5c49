// Where the server listens on Windows: always a pipe of its own, which every local user may open
// (their rights are checked per request).
#include "tools/ccservice/server.h"

#include "tessaline/ipc.h"
#include "tessaline/service/service_protocol.h"

namespace tsl::ccservice {

// No service manager passes a pipe in on Windows: the server always makes its own.
bool Server::listen(int passed_socket) {
    server_ = passed_socket >= 0 ? nullptr : IpcListenForAllUsers(service::kServiceServerName);
    return server_ != nullptr;
}

}  // namespace tsl::ccservice
