// What stops the service from outside, read by one thread of the service, and why listening
// failed. On POSIX systems: SIGINT and SIGTERM stop it, SIGHUP reopens the log file, SIGUSR1 and
// SIGUSR2 are ignored; they are blocked in every thread and read from a signalfd, so no handler
// runs inside the service's work. SIGPIPE is ignored. On Windows: Ctrl-C, Ctrl-Break, closing
// the console, logging off and shutting down stop it (SetConsoleCtrlHandler); the handler only
// hands the event over and, for those after which the system ends the process, waits until the
// service has stopped. Run as a service of the service control manager, its stop and shutdown
// controls stop it the same way (windows/stop_requests.h), and logging off is ignored.
//
// Make it before any other thread starts (they inherit the blocked signals).
#pragma once

#include <memory>
#include <string>

namespace tsl::ccservice {

class StopWatch {
public:
    enum class Event {
        woken,       // wake() was called
        stop,        // stop the service
        reopen_log,  // reopen the log file
        ignored,     // taken so that it cannot end the service; nothing to do
    };

    StopWatch();
    StopWatch(const StopWatch&) = delete;
    StopWatch& operator=(const StopWatch&) = delete;
    ~StopWatch();
    bool ok() const;

    // Waits for the next event; `what` names it for the log ("signal 15", "Ctrl-C").
    Event next(std::string& what);
    // Ends next() in the waiting thread, for good: the service has stopped.
    void wake();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The lines of --help that differ by system: the --root option, and what stops the service
// (with what else comes from outside: a socket passed in, a log reopened).
struct SystemHelp {
    const char* root;
    const char* stopping;
};
const SystemHelp& system_help();

// Why listening as the service under `root` failed, in words, after IpcListen failed with
// `listen_errno` left in errno.
std::string listen_obstacle(const std::string& root, int listen_errno);

}  // namespace tsl::ccservice
