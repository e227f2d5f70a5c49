// tslctl's connection to the service: the library's connection, whose connect attempts (made by
// ReconnectToServicePart, up to 50 of them) show while they fail and stop after the number of
// attempts tslctl allows. Nothing listening and a server that is there but does not take the
// connection (it is starting, or busy) are told apart: each has its own number of attempts, so
// that tslctl fails at once when no service runs and waits for one that is starting. A failed
// attempt lasts its full time-out (1000 ms) even when the IPC library tells at once that nobody
// listens, so an attempt is a second of waiting.
//
// One thread.
#pragma once

#include <functional>
#include <string>

#include "tessaline/service/cc_service_ipc_server.h"

namespace tsl::tslctl {

class ServiceConnection : public CInterfaceCCServiceIPCServer {
public:
    // How many connect attempts to make at most (each 0 to 50) while nothing listens, and while
    // a server is there but refuses or does not take the connection.
    struct Attempts {
        int absent;
        int busy;
    };
    // `progress` is told of every failed attempt (its number, the most there may be, and whether
    // another one follows); it may be empty.
    using Progress = std::function<void(int attempt, int attempts, bool last)>;
    ServiceConnection(Attempts attempts, Progress progress);

    // Connects and announces the client. False when no attempt connected or the announcement
    // could not be sent.
    bool open(DWORD timeout);
    int attempts_made() const { return made_; }
    // After a failed open: whether the last attempt found a server there (that refused or did not
    // take the connection) rather than nothing listening.
    bool server_was_there() const { return there_; }

protected:
    int Connect(DWORD timeout) override;

private:
    Attempts attempts_;
    int made_ = 0;
    bool there_ = false;
    bool stopped_ = false;
    Progress progress_;
};

}  // namespace tsl::tslctl
