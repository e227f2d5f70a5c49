// Test support: separate processes; fresh roots come from temp_root.h. Helper programs are built
// into <build>/helpers/ (tests/CMakeLists.txt) and found through TESSALINE_TEST_BINARY_DIR; a
// child gets the root of the emulated machine through TESSALINE_ROOT and prints its answers on
// stdout.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/argv.h"
#include "support/temp_root.h"

extern char** environ;

namespace tsl::test {

inline std::string helper_path(const std::string& name) {
    const char* dir = std::getenv("TESSALINE_TEST_BINARY_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/helpers/tessaline_" + name;
}

struct Child {
    pid_t pid = -1;
    int out = -1;  // read end of the child's stdout
};

// Starts the program at `program` with TESSALINE_ROOT=root and extra environment entries.
inline Child start_program(const std::string& program, const std::vector<std::string>& args,
                           const std::string& root, const std::vector<std::string>& env = {}) {
    Child child;
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        return child;
    }
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("TESSALINE_ROOT=", 0) != 0) {
            environment.emplace_back(*e);
        }
    }
    environment.push_back("TESSALINE_ROOT=" + root);
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv = pointers_to(argv_text);
    std::vector<char*> envp = pointers_to(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        child.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    child.out = pipe_fds[0];
    return child;
}

// Starts the helper program `name` as start_program does.
inline Child start_helper(const std::string& name, const std::vector<std::string>& args,
                          const std::string& root, const std::vector<std::string>& env = {}) {
    return start_program(helper_path(name), args, root, env);
}

// Waits for the child; its exit status (-1 when it did not exit normally) and its output.
inline int finish(Child& child, std::string* output = nullptr) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(child.out, buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(child.out);
    int status = 0;
    if (child.pid <= 0 || ::waitpid(child.pid, &status, 0) != child.pid || !WIFEXITED(status)) {
        return -1;
    }
    if (output != nullptr) {
        *output = text;
    }
    return WEXITSTATUS(status);
}

inline int run_helper(const std::string& name, const std::vector<std::string>& args,
                      const std::string& root, std::string* output = nullptr,
                      const std::vector<std::string>& env = {}) {
    Child child = start_helper(name, args, root, env);
    return finish(child, output);
}

}  // namespace tsl::test
