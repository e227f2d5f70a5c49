// Where the server listens on POSIX systems: the socket a service manager passed in, or its own.
#include "tools/ccservice/server.h"

#include "tessaline/ipc.h"
#include "tessaline/service/service_protocol.h"

namespace tsl::ccservice {

bool Server::listen(int passed_socket) {
    server_ = passed_socket >= 0 ? IpcListenSocket(passed_socket, service::kServiceServerName)
                                 : IpcListen(service::kServiceServerName);
    return server_ != nullptr;
}

}  // namespace tsl::ccservice
