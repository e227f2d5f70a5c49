#include "tools/tslctl/service_connection.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tsl::tslctl {

ServiceConnection::ServiceConnection(int attempts, Progress progress)
    : attempts_(std::clamp(attempts, 1, 50)), progress_(std::move(progress)) {}

bool ServiceConnection::open(DWORD timeout) {
    return ReconnectToServicePart(timeout) == 1;
}

int ServiceConnection::Connect(DWORD timeout) {
    if (made_ >= attempts_) {
        return 0;  // the library's further attempts are not wanted
    }
    ++made_;
    const auto start = std::chrono::steady_clock::now();
    if (CInterfaceCCServiceIPCServer::Connect(timeout) != 0) {
        return 1;
    }
    const bool last = made_ >= attempts_;
    if (progress_) {
        progress_(made_, attempts_, last);
    }
    if (!last) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(timeout));
    }
    return 0;
}

}  // namespace tsl::tslctl
