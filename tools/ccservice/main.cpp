// tsl-ccservice: the reference control-centre service. It answers every request of the service
// protocol so that the client library and tslctl can be developed, tested and shown against a
// real peer over a real socket. It scans nothing for malware.
//
// Signals: SIGINT and SIGTERM stop it cleanly (as the quit request does), SIGHUP reopens the
// execution log file (after a rotation), SIGUSR1 and SIGUSR2 are logged and ignored; on Windows
// Ctrl-C, Ctrl-Break and closing the console stop it. See stop_watch.h.
//
// Under a service manager it takes the listening socket passed in (socket activation) and says
// when it is ready and when it stops (Type=notify); see service_manager.h. On Windows it runs as
// a console program.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "tessaline/env/app_data_folders.h"
#include "tessaline/ipc.h"
#include "tessaline/service/service_protocol.h"
#include "tools/ccservice/server.h"
#include "tools/ccservice/service_core.h"
#include "tools/ccservice/service_log.h"
#include "tools/ccservice/service_manager.h"
#include "tools/ccservice/stop_watch.h"
#include "tools/common/machine.h"
#include "tools/common/version.h"

namespace {

using namespace tsl::ccservice;

// The usage text around the lines that differ by system (system_help()).
constexpr char kUsageHead[] =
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
    "Options:\n";
constexpr char kUsageOptions[] =
    "  --log FILE              write the execution log to FILE (appending) instead of\n"
    "                          standard error\n"
    "  --log-debug             with --log, also send each log line to standard error\n"
    "  --log-max-size BYTES    begin a new log file when it reaches about BYTES; the one\n"
    "                          before is kept as FILE.1 (default 16777216; 0: no limit)\n"
    "  --idle-limit MS         close a new connection that has not sent a whole request\n"
    "                          within MS (default 10000)\n"
    "  --task-time MS          how long a task runs before it completes (default 3000)\n"
    "  --step-time MS          how long starting, resuming and stopping take (default 200)\n"
    "  --quarantine-scope DIR  quarantine only files inside DIR (default: any file)\n"
    "  --help                  show this text\n"
    "  --version               show the service's, the library's and the protocol's versions\n"
    "\n";
constexpr char kUsageTail[] =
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
            const SystemHelp& help = system_help();
            std::printf("%s%s%s%s%s", kUsageHead, help.root, kUsageOptions, help.stopping,
                        kUsageTail);
            return 0;
        }
        if (arg == "--version") {
            std::fputs(tsl::tools::version_text("tsl-ccservice").c_str(), stdout);
            return 0;
        }
        if (arg == "--log-debug") {
            log_debug = true;
        } else if (arg == "--root" && has_value) {
            tsl::tools::set_machine_root(argv[++i]);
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
            config.quarantine_scope = tsl::tools::host_path(argv[++i]);
        } else {
            return usage_error("unknown option or missing value: " + arg);
        }
    }

    StopWatch signals;
    if (!signals.ok()) {
        std::fprintf(stderr, "tsl-ccservice: cannot watch for signals\n");
        return 1;
    }
    const PassedSocket passed = take_passed_socket();
    if (!passed.error.empty()) {
        std::fprintf(stderr, "tsl-ccservice: %s\n", passed.error.c_str());
        return 1;
    }

    tsl::tools::prepare_machine();
    std::unique_ptr<ServiceLog> log;
    ExecutionLog* file_log = nullptr;
    if (!log_file.empty() || log_debug) {
        auto execution_log = std::make_unique<ExecutionLog>(log_file, log_debug, log_max_size);
        AppDataFolders().LogAll(execution_log->log());
        file_log = execution_log.get();
        log = std::move(execution_log);
    } else {
        log = std::make_unique<StderrLog>();
    }

    const CAppDataFolders& folders = AppDataFolders();
    config.policy_folder = tsl::tools::host_path(folders.PolicyFolder());
    config.quarantine_folder = tsl::tools::host_path(folders.QuarantineFolder());

    // Listen first: once the name is ours no other service of this root writes its files, so
    // loading may finish what an interrupted run left. Clients wait in the backlog meanwhile.
    ServiceCore core(config, *log);
    Server server(core, *log, limits);
    const std::string root = tsl::tools::machine_root();
    if (!server.listen(passed.fd)) {
        const int listen_errno = errno;
        if (passed.fd >= 0) {
            std::fprintf(stderr,
                         "tsl-ccservice: the socket passed in is not IPCSERVER_CCSERVICE under %s, "
                         "or fails its trust check\n",
                         root.c_str());
        } else {
            std::fprintf(stderr,
                         "tsl-ccservice: cannot listen as IPCSERVER_CCSERVICE under %s: %s\n",
                         root.c_str(), listen_obstacle(root, listen_errno).c_str());
        }
        return 1;
    }
    core.load();
    // Ready only now: what a client then asks for sees the loaded and reconciled stores.
    const std::string status = std::string("listening as IPCSERVER_CCSERVICE under ") + root +
                               (passed.fd >= 0 ? " (on the socket passed in)" : "");
    log->info("machine root " + root +
              (passed.fd >= 0 ? ", on the socket passed in by the service manager" : ""));
    if (!log_file.empty() && !log_debug) {
        // The log goes to its file alone: standard error still says that the service is up.
        std::fprintf(stderr, "tsl-ccservice: %s\n", status.c_str());
    }
    notify_ready(status);

    std::thread waiter([&] {
        for (;;) {
            std::string what;
            const StopWatch::Event event = signals.next(what);
            if (event == StopWatch::Event::woken) {
                return;
            }
            if (event == StopWatch::Event::reopen_log) {
                if (file_log == nullptr) {
                    log->info(what + ": there is no log file to reopen");
                    continue;
                }
                notify_reloading();
                file_log->reopen();
                log->info("the log file was reopened (" + what + ")");
                notify_reloaded();
                continue;
            }
            if (event == StopWatch::Event::ignored) {
                log->info(what + " ignored");
                continue;
            }
            log->info("stopping on " + what);
            server.stop();
            return;
        }
    });
    const bool clean = server.run();
    notify_stopping();
    signals.wake();
    waiter.join();
    if (!clean) {
        std::fprintf(stderr, "tsl-ccservice: stopped on a fatal error (see the log)\n");
        return 1;
    }
    return 0;
}
