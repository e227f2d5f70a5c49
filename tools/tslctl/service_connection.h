// tslctl's connection to the service: the library's connection, whose connect attempts (made by
// ReconnectToServicePart, up to 50 of them) show while they fail and stop after the number of
// attempts tslctl was given. Each failed attempt takes its full time-out (1000 ms) even when the
// IPC library tells at once that nobody listens, so an attempt is a second of waiting.
//
// One thread.
#pragma once

#include <functional>
#include <string>

#include "tessaline/service/cc_service_ipc_server.h"

namespace tsl::tslctl {

class ServiceConnection : public CInterfaceCCServiceIPCServer {
public:
    // `attempts`: how many connect attempts to make at most (1 to 50). `progress` is told of every
    // failed attempt (its number, and whether another one follows); it may be empty.
    using Progress = std::function<void(int attempt, int attempts, bool last)>;
    ServiceConnection(int attempts, Progress progress);

    // Connects and announces the client. False when no attempt connected or the announcement
    // could not be sent.
    bool open(DWORD timeout);
    int attempts_made() const { return made_; }

protected:
    int Connect(DWORD timeout) override;

private:
    int attempts_;
    int made_ = 0;
    Progress progress_;
};

}  // namespace tsl::tslctl
