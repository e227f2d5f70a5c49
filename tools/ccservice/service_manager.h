// What the service takes from and tells a service manager (systemd, through libsystemd): the
// listening socket the manager passes in (socket activation) and the notices of a Type=notify
// service (ready, reloading the log, stopping). Started by hand, none was passed and the notices
// go nowhere.
#pragma once

#include <string>

namespace tsl::ccservice {

struct PassedSocket {
    int fd = -1;        // the listening socket, or -1
    std::string error;  // why what was passed cannot be used; empty when fine or none
};

// The socket passed in, if any. The manager's variables are removed from the environment, so a
// process the service starts does not take the socket for its own.
PassedSocket take_passed_socket();

// Notices to the manager; each is ignored when no manager listens for them.
void notify_ready(const std::string& status);
void notify_reloading();
void notify_reloaded();
void notify_stopping();

}  // namespace tsl::ccservice
