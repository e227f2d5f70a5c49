// The service and systemd: the socket passed in and the Type=notify notices (service_manager.h).
// The Windows service control manager's options only say where they belong.
#include "ccservice/system/service_manager.h"

#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <cstdio>

namespace tsl::ccservice {

PassedSocket take_passed_socket() {
    PassedSocket passed;
    // The argument 1 removes the variables that announce the sockets, so child processes do not
    // see them and a second call would find none. A count of 0 is no error: `passed` goes back as
    // it was made.
    const int count = sd_listen_fds(1);
    if (count < 0) {
        passed.error = "the passed sockets cannot be read";
    } else if (count > 1) {
        passed.error = "one listening socket was expected, " + std::to_string(count) + " came";
    } else if (count == 1) {
        const int fd = SD_LISTEN_FDS_START;
        // A negative result (the check failed) and 0 (another kind of socket) are both refused.
        // The null path means that the socket's address is not compared here.
        if (sd_is_socket_unix(fd, SOCK_STREAM, 1, nullptr, 0) <= 0) {
            passed.error = "the passed socket is not a listening Unix stream socket";
        } else {
            passed.fd = fd;
        }
    }
    return passed;
}

void notify_ready(const std::string& status) {
    // Assignments are separated by newlines, so `status` must be a single line. Without a notify
    // socket in the environment, sd_notify does nothing.
    sd_notify(0, ("READY=1\nSTATUS=" + status).c_str());
}

void notify_reloading() {
    sd_notify(0, "RELOADING=1");
}

void notify_reloaded() {
    // READY=1 again is what ends the state begun by notify_reloading.
    sd_notify(0, "READY=1");
}

void notify_stopping() {
    sd_notify(0, "STOPPING=1");
}

namespace {

int windows_only(const char* option) {
    std::fprintf(stderr,
                 "tsl-ccservice: %s is for the Windows service control manager; under systemd "
                 "use the units tsl-ccservice.socket and tsl-ccservice.service\n"
                 "Try 'tsl-ccservice --help'.\n",
                 option);
    return 2;
}

}  // namespace

int install_service(const std::vector<std::string>& /*options*/) {
    return windows_only("--install");
}

int uninstall_service() {
    return windows_only("--uninstall");
}

int run_as_service(const std::function<int()>& /*service*/) {
    // The callback is not run.
    return windows_only("--service");
}

const char* manager_help() {
    return "  --install, --uninstall  Windows only: install or remove the service there (under\n"
           "                          systemd its units stand for them)\n";
}

}  // namespace tsl::ccservice
