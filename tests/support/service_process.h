// Test support: the reference service (or a command that becomes it, such as a socket-activation
// launcher) as a child process of the test. Its standard output and standard error come through
// one pipe, which wait_for reads; the tools are found through TSL_TOOLS_DIR.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/argv.h"

extern char** environ;

namespace tsl::test {

inline std::string tool_path(const std::string& name) {
    return std::string(TSL_TOOLS_DIR) + "/" + name;
}

class ServiceProcess {
public:
    // tsl-ccservice with these arguments.
    explicit ServiceProcess(std::vector<std::string> args = {})
        : ServiceProcess(with_service(std::move(args)), {}) {}
    // Any command (its program first) with the test's environment and `env` added.
    ServiceProcess(std::vector<std::string> command, const std::vector<std::string>& env) {
        int fds[2];
        if (::pipe(fds) != 0) {
            return;
        }
        // The pipe is read only while waiting for a line: room for a whole test's lines, so
        // that the service never blocks on a full pipe.
        ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
        std::vector<char*> argv = pointers_to(command);
        std::vector<std::string> environment(env);
        for (char** e = environ; *e != nullptr; ++e) {
            environment.emplace_back(*e);  // after `env`: the first of a name counts
        }
        std::vector<char*> envp = pointers_to(environment);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;
    ~ServiceProcess() {
        if (pid_ > 0) {
            stop(SIGKILL);
        }
        if (out_ >= 0) {
            ::close(out_);
        }
    }

    // The service runs every task on the clock (--tasks-on-clock), its scans too: the program
    // has no engine that a test could rely on. `on_clock` false: its scans use its engine.
    static std::vector<std::string> with_service(std::vector<std::string> args,
                                                 bool on_clock = true) {
        args.insert(args.begin(), tool_path("tsl-ccservice"));
        if (on_clock) {
            args.emplace_back("--tasks-on-clock");
        }
        return args;
    }

    pid_t pid() const { return pid_; }
    // Waits (as a safety net, at most 20 s) until the service says it listens.
    bool listening() { return wait_for("listening as IPCSERVER_CCSERVICE"); }
    bool wait_for(const std::string& text) {
        for (int i = 0; i < 200 && output_.find(text) == std::string::npos; ++i) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char buffer[512];
                const ssize_t n = ::read(out_, buffer, sizeof buffer);
                if (n <= 0) {
                    return false;
                }
                output_.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return output_.find(text) != std::string::npos;
    }
    // What came so far.
    const std::string& output() const { return output_; }
    // Sends the signal and waits: the exit status, or -1 when it did not exit by itself.
    int stop(int signal) {
        ::kill(pid_, signal);
        return wait();
    }
    int wait() {
        int status = 0;
        const pid_t pid = pid_;
        pid_ = -1;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
            return -1;
        }
        return WEXITSTATUS(status);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

}  // namespace tsl::test
