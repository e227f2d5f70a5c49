/*
 * Answers the tools' questions about the machine on a POSIX system: its root folder, host paths,
 * the registry's load error and interrupts. The root is not kept here. set_machine_root puts it in
 * the environment, which processes started later inherit, and the other functions ask the platform
 * layer for it. InterruptFlag and the signal handler share one global pointer, which is why one
 * InterruptFlag at a time may live.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tessaline/platform/paths.h"
#include "tessaline/platform/posix/sqlite_library.h"
#include "tools/common/machine.h"

namespace tsl::tools {

std::string machine_root() {
    return platform::root_folder();
}

platform::WindowsIdentity machine_identity() {
    return platform::windows_identity();
}

void set_machine_root(const std::string& root) {
    ::setenv("TESSALINE_ROOT", root.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): at start
}

std::string host_path(const std::string& windows_path) {
    std::string host = platform::host_path(windows_path.c_str());
    // The size test keeps the root itself: "/a//" becomes "/a", while "/" stays.
    while (host.size() > 1 && host.back() == '/') {
        host.pop_back();
    }
    return host;
}

bool machine_exists() {
    struct stat st {};
    return ::stat(platform::root_folder().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool prepare_machine() {
    return platform::make_host_folders(platform::root_folder());
}

bool replace_file(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

bool ansi_argument(const std::string& utf8, std::string& ansi) {
    ansi = utf8;  // host paths are the bytes given
    return true;
}

bool error_is_terminal() {
    return ::isatty(2) == 1;
}

std::string registry_library_missing() {
    const std::string why = platform::sqlite_load_failure();
    return why.empty() ? std::string()
                       : std::string("the registry needs ") + platform::kSqliteSoname +
                             ", which could not be loaded: " + why;
}

std::string service_address(const char* server_name) {
    return machine_root() + "/ipc/" + server_name;
}

namespace {

std::atomic<bool>* g_interrupted = nullptr;

extern "C" void on_interrupt(int /*signal*/) {
    if (g_interrupted != nullptr) {
        // A signal handler may do very little, and one atomic store is enough; stopping is left to
        // whoever reads the flag.
        g_interrupted->store(true);
    }
}

}  // namespace

struct InterruptFlag::Saved {
    struct sigaction old_int {};
    struct sigaction old_term {};
};

InterruptFlag::InterruptFlag(std::atomic<bool>& flag) : saved_(new Saved) {
    // Set before the handlers go in, so that a signal arriving at once finds its flag.
    g_interrupted = &flag;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigaction(SIGINT, &action, &saved_->old_int);
    sigaction(SIGTERM, &action, &saved_->old_term);
}

InterruptFlag::~InterruptFlag() {
    // The old handlers come back first, so a new signal no longer reaches on_interrupt once the
    // pointer is cleared.
    sigaction(SIGINT, &saved_->old_int, nullptr);
    sigaction(SIGTERM, &saved_->old_term, nullptr);
    g_interrupted = nullptr;
    delete saved_;
}

}  // namespace tsl::tools
