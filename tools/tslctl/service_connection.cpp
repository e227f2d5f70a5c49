/*
 * Limits and paces the library's connect attempts. open() runs ReconnectToServicePart, which calls
 * the Connect() override for each attempt; a failed one is classed as refused or absent, counted
 * and reported to the progress callback. Once the limit is reached, stopped_ makes later calls
 * return 0 at once, without trying or sleeping.
 */
#include "tools/tslctl/service_connection.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "tessaline/ipc.h"

namespace tsl::tslctl {

ServiceConnection::ServiceConnection(Attempts attempts, Progress progress)
    : attempts_{std::clamp(attempts.absent, 0, 50), std::clamp(attempts.busy, 0, 50)},
      progress_(std::move(progress)) {}

bool ServiceConnection::open(DWORD timeout) {
    return ReconnectToServicePart(timeout) == 1;
}

int ServiceConnection::Connect(DWORD timeout) {
    if (stopped_) {
        return 0;  // the library's further attempts are not wanted
    }
    ++made_;
    const auto start = std::chrono::steady_clock::now();
    if (CInterfaceCCServiceIPCServer::Connect(timeout) != 0) {
        return 1;
    }
    there_ = connection() == IpcRefusedHandle();
    // The count covers both kinds of failure, but the limit follows the latest: with absent 1 and
    // busy 10, two refusals and then an absent server stop at attempt 3. A limit of 0 acts as 1.
    const int allowed = std::max(there_ ? attempts_.busy : attempts_.absent, 1);
    stopped_ = made_ >= allowed;
    if (progress_) {
        progress_(made_, std::max(attempts_.absent, attempts_.busy), stopped_);
    }
    if (!stopped_) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(timeout));
    }
    return 0;
}

}  // namespace tsl::tslctl
