// What the service takes from and tells a service manager. On Linux that is systemd, through
// libsystemd: the listening socket the manager passes in (socket activation) and the notices of a
// Type=notify service (ready, reloading the log, stopping). On Windows it is the service control
// manager: the service installs and removes itself there, and started by it reports its states
// (start pending, running, stop pending, stopped with the exit status) and takes its stop and
// shutdown controls. Started by hand, none was passed and the notices go nowhere.
#pragma once

#include <functional>
#include <string>
#include <vector>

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

// The service under the Windows service control manager; elsewhere each of these says so and is a
// usage error (2), as systemd's units stand for them there.
//
// tsl-ccservice --install OPTIONS... installs the service "tsl-ccservice" (its own process,
// started with the system, as the local system) with the command line
// "<this program's full path>" --service OPTIONS..., each option quoted where it needs it.
// --uninstall stops it (waiting up to 30 s) and removes it. Exit status 0 when done, 1 when not.
int install_service(const std::vector<std::string>& options);
int uninstall_service();

// Serves as the service the control manager started (--service): `service` is the whole run,
// returning the exit status, reported as the service's own exit code when it is not 0. While it
// runs notify_ready reports it running and accepting stop and shutdown, which reach the StopWatch
// (stop_watch.h) as a stop, and notify_stopping reports it stopping. The exit status; 2 when the
// program was not started by the control manager.
int run_as_service(const std::function<int()>& service);

// The lines of --help for the options above.
const char* manager_help();

}  // namespace tsl::ccservice
