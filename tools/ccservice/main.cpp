// tsl-ccservice: the reference control-centre service. It answers every request of the service
// protocol so that the client library and tslctl can be developed, tested and shown against a
// real peer over a real socket. It scans nothing for malware.
//
// Signals: SIGINT and SIGTERM stop it cleanly (as the quit request does); they are taken by one
// thread with sigwait, so no handler runs inside the service's work.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "tessaline/env/app_data_folders.h"
#include "tessaline/platform/paths.h"
#include "tools/ccservice/server.h"
#include "tools/ccservice/service_core.h"
#include "tools/ccservice/service_log.h"

namespace {

using namespace tsl::ccservice;

constexpr char kUsage[] =
    "Usage: tsl-ccservice [options]\n"
    "\n"
    "The reference control-centre service of the Tessaline client library. It listens as\n"
    "IPCSERVER_CCSERVICE on the emulated machine and answers every request of the service\n"
    "protocol: it keeps the settings it is sent (in the policy folder, so they survive a\n"
    "restart), runs named tasks through their states on a clock, hands out report ids, keeps\n"
    "report records and a quarantine of files.\n"
    "\n"
    "It scans nothing for malware: tasks only pass through their states, and quarantined\n"
    "files are moved aside unread.\n"
    "\n"
    "Options:\n"
    "  --root DIR              the emulated machine's root folder (default: $TESSALINE_ROOT,\n"
    "                          else ~/.tessaline)\n"
    "  --log FILE              write the execution log to FILE (appending)\n"
    "  --log-debug             also send each log line to standard error\n"
    "  --log-max-size BYTES    begin a new log file when it reaches about BYTES; the one\n"
    "                          before is kept as FILE.1 (default 16777216; 0: no limit)\n"
    "  --idle-limit MS         close a new connection that has not sent a whole request\n"
    "                          within MS (default 10000)\n"
    "  --task-time MS          how long a task runs before it completes (default 3000)\n"
    "  --step-time MS          how long starting, resuming and stopping take (default 200)\n"
    "  --quarantine-scope DIR  quarantine only files inside DIR (default: any file)\n"
    "  --help                  show this text\n"
    "\n"
    "It runs until it is sent the quit request (tslctl quit), SIGINT or SIGTERM.\n"
    "Exit status: 0 after a clean stop, 1 when it cannot listen or stops on a fatal error,\n"
    "2 for a usage error.\n";

bool parse_ms(const char* text, Milliseconds& out) {
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != 0 || value < 0 || value > 86400000) {
        return false;
    }
    out = Milliseconds(value);
    return true;
}

std::string host_folder(const std::string& windows_folder) {
    std::string host = tsl::platform::host_path(windows_folder.c_str());
    while (host.size() > 1 && host.back() == '/') {
        host.pop_back();
    }
    return host;
}

int usage_error(const std::string& what) {
    std::fprintf(stderr, "tsl-ccservice: %s\nTry 'tsl-ccservice --help'.\n", what.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ServiceConfig config;
    std::string log_file;
    bool log_debug = false;
    std::uint64_t log_max_size = 16u << 20;
    ServerLimits limits;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--log-debug") {
            log_debug = true;
        } else if (arg == "--root" && has_value) {
            ::setenv("TESSALINE_ROOT", argv[++i], 1);
        } else if (arg == "--log" && has_value) {
            log_file = argv[++i];
        } else if (arg == "--task-time" && has_value) {
            if (!parse_ms(argv[++i], config.timing.work)) {
                return usage_error("--task-time takes milliseconds");
            }
        } else if (arg == "--step-time" && has_value) {
            if (!parse_ms(argv[++i], config.timing.transition)) {
                return usage_error("--step-time takes milliseconds");
            }
        } else if (arg == "--log-max-size" && has_value) {
            char* end = nullptr;
            const char* text = argv[++i];
            log_max_size = std::strtoull(text, &end, 10);
            if (end == text || *end != 0 || *text == '-') {
                return usage_error("--log-max-size takes a number of bytes");
            }
        } else if (arg == "--idle-limit" && has_value) {
            Milliseconds limit{};
            if (!parse_ms(argv[++i], limit) || limit.count() == 0) {
                return usage_error("--idle-limit takes milliseconds (at least 1)");
            }
            limits.first_request_limit = static_cast<DWORD>(limit.count());
        } else if (arg == "--quarantine-scope" && has_value) {
            config.quarantine_scope = tsl::platform::host_path(argv[++i]);
        } else {
            return usage_error("unknown option or missing value: " + arg);
        }
    }

    // Signals go to the one thread that waits for them; block them before any thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);  // wakes the waiting thread when the service stops by itself
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    tsl::platform::make_host_folders(tsl::platform::root_folder());
    std::unique_ptr<ServiceLog> log;
    if (!log_file.empty() || log_debug) {
        auto execution_log = std::make_unique<ExecutionLog>(log_file, log_debug, log_max_size);
        AppDataFolders().LogAll(execution_log->log());
        log = std::move(execution_log);
    } else {
        log = std::make_unique<NullLog>();
    }

    const CAppDataFolders& folders = AppDataFolders();
    config.policy_folder = host_folder(folders.PolicyFolder());
    config.quarantine_folder = host_folder(folders.QuarantineFolder());

    // Listen first: once the name is ours no other service of this root writes its files, so
    // loading may finish what an interrupted run left. Clients wait in the backlog meanwhile.
    ServiceCore core(config, *log);
    Server server(core, *log, limits);
    if (!server.listen()) {
        std::fprintf(stderr,
                     "tsl-ccservice: cannot listen as IPCSERVER_CCSERVICE under %s (is another "
                     "service running there?)\n",
                     tsl::platform::root_folder().c_str());
        return 1;
    }
    core.load();
    // Ready only now: what a client then asks for sees the loaded and reconciled stores.
    std::printf("tsl-ccservice: listening as IPCSERVER_CCSERVICE under %s\n",
                tsl::platform::root_folder().c_str());
    std::fflush(stdout);

    std::atomic<bool> finished{false};
    std::thread waiter([&] {
        int signal = 0;
        while (sigwait(&signals, &signal) == 0) {
            if (finished || signal == SIGUSR1) {
                return;
            }
            log->info(std::string("stopping on signal ") + std::to_string(signal));
            server.stop();
            return;
        }
    });
    const bool clean = server.run();
    finished = true;
    pthread_kill(waiter.native_handle(), SIGUSR1);
    waiter.join();
    if (!clean) {
        std::fprintf(stderr, "tsl-ccservice: stopped on a fatal error (see the log)\n");
        return 1;
    }
    std::printf("tsl-ccservice: stopped\n");
    return 0;
}
