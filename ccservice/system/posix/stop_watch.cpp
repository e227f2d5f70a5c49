// What stops the service on POSIX systems: signals read from a signalfd (stop_watch.h).
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "ccservice/system/stop_watch.h"
#include "tessaline/ipc.h"
#include "tessaline/service/service_protocol.h"

namespace tsl::ccservice {

// The same set serves the mask and the signalfd, since a signal arrives through the descriptor
// only while it is blocked. A descriptor of -1 was not opened.
struct StopWatch::Impl {
    sigset_t set{};
    int signals = -1;
    int wake = -1;
};

StopWatch::StopWatch() : impl_(std::make_unique<Impl>()) {
    sigemptyset(&impl_->set);
    // SIGUSR1 and SIGUSR2 would end the process by default. Blocked and read here, they are merely
    // reported as ignored.
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) {
        sigaddset(&impl_->set, s);
    }
    pthread_sigmask(SIG_BLOCK, &impl_->set, nullptr);  // before any thread starts: they inherit it
    // A reader of standard error that went away (a closed pipe, a journal restarting) must not
    // end the service; its sockets never raise SIGPIPE either.
    std::signal(SIGPIPE, SIG_IGN);
    impl_->signals = ::signalfd(-1, &impl_->set, SFD_CLOEXEC);
    impl_->wake = ::eventfd(0, EFD_CLOEXEC);
}

// The signals stay blocked and SIGPIPE ignored after this.
StopWatch::~StopWatch() {
    ::close(impl_->signals);
    ::close(impl_->wake);
}

// To be asked before next: poll skips a negative descriptor, so a missing one would never report
// anything.
bool StopWatch::ok() const {
    return impl_->signals >= 0 && impl_->wake >= 0;
}

StopWatch::Event StopWatch::next(std::string& what) {
    for (;;) {
        pollfd fds[2] = {{impl_->signals, POLLIN, 0}, {impl_->wake, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A failure other than an interruption would likely repeat, so it ends the wait
            // instead of looping.
            return Event::woken;
        }
        // Looked at before the signals, so a wake wins when both are pending. The counter is not
        // read back, so after one wake each later call returns woken at once.
        if (fds[1].revents != 0) {
            return Event::woken;
        }
        signalfd_siginfo info{};
        if (::read(impl_->signals, &info, sizeof(info)) != static_cast<ssize_t>(sizeof(info))) {
            continue;
        }
        // SIGTERM, for instance, gives "signal 15" and stop.
        const int signal = static_cast<int>(info.ssi_signo);
        what = "signal " + std::to_string(signal);
        if (signal == SIGHUP) {
            what = "SIGHUP";
            return Event::reopen_log;
        }
        return signal == SIGUSR1 || signal == SIGUSR2 ? Event::ignored : Event::stop;
    }
}

void StopWatch::wake() {
    const std::uint64_t one = 1;
    // An eventfd takes writes of exactly eight bytes and adds the value to its counter.
    [[maybe_unused]] const ssize_t ignored = ::write(impl_->wake, &one, sizeof(one));
}

const SystemHelp& system_help() {
    static constexpr SystemHelp kHelp{
        "  --root DIR              the emulated machine's root folder (default: $TESSALINE_ROOT,\n"
        "                          else ~/.tessaline)\n",
        "A listening socket passed in by a service manager (socket activation) is taken when it "
        "is\n"
        "the socket file of IPCSERVER_CCSERVICE under the root; readiness is reported to it.\n"
        "It runs until it is sent the quit request (tslctl quit), SIGINT or SIGTERM; SIGHUP\n"
        "reopens the log file (after a rotation).\n"};
    return kHelp;
}

// Goes from the root inwards and returns the first obstacle found, so a missing root is named
// rather than the folder in it.
std::string listen_obstacle(const std::string& root, int listen_errno) {
    const std::string folder = root + "/ipc";
    for (const std::string& step : {root, folder}) {
        struct stat st {};
        if (::stat(step.c_str(), &st) != 0) {
            return step + ": " + std::strerror(errno);
        }
        if (!S_ISDIR(st.st_mode)) {
            return step + " is not a folder";
        }
        // Making a socket file needs both writing and searching the folder.
        if (::access(step.c_str(), W_OK | X_OK) != 0) {
            return step + ": " + std::strerror(errno);
        }
    }
    // lstat sees a link itself, where the stat above followed it. Mode 0775 & 022 leaves 020 and
    // is refused; 0755 leaves 0 and passes.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) == 0 &&
        (S_ISLNK(st.st_mode) || (st.st_uid != 0 && st.st_uid != ::geteuid()) ||
         (st.st_mode & 022) != 0)) {
        return folder + " is a link, another user's or writable by others: the service " +
               "listens only in a folder it may trust";
    }
    const std::string socket = folder + "/" + service::kServiceServerName;
    // Nothing at the name, or a socket, is no obstacle yet; the probe below finds out whether a
    // server answers.
    if (::lstat(socket.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
        return socket + " is in the way: it is not a socket";
    }
    void* probe = IpcConnect(service::kServiceServerName, 500);
    // Compared before the null test, which would take the refused handle for a connection and
    // close it.
    if (probe == IpcRefusedHandle()) {
        return "a server answers there but fails the trust check";
    }
    if (probe != nullptr) {
        IpcClose(probe);
        return "another service is listening there";
    }
    // The caller's errno is passed in because the calls above overwrite the current one.
    return std::strerror(listen_errno);
}

}  // namespace tsl::ccservice
