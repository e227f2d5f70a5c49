// Test support: separate processes and fresh roots. Helper programs are built into
// <build>/helpers/ (tests/CMakeLists.txt) and found through TESSALINE_TEST_BINARY_DIR; a child
// gets the root of the emulated machine through TESSALINE_ROOT and prints its answers on stdout.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tessaline/platform/paths.h"

extern char** environ;

namespace tsl::test {

// A fresh, empty root made current for this process; removed again when the value goes.
class TempRoot {
public:
    TempRoot() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tessaline-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
        tsl::platform::set_root_folder(path_);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    ~TempRoot() {
        tsl::platform::set_root_folder("");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline std::string helper_path(const std::string& name) {
    const char* dir = std::getenv("TESSALINE_TEST_BINARY_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/helpers/tessaline_" + name;
}

struct Child {
    pid_t pid = -1;
    int out = -1;  // read end of the child's stdout
};

// Starts `program args...` with TESSALINE_ROOT=root and extra environment entries.
inline Child start_helper(const std::string& name, const std::vector<std::string>& args,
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
    std::vector<std::string> argv_text{helper_path(name)};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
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
