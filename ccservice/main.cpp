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
// a console program, or as a service of the service control manager (--install, --uninstall,
// and --service for the start the manager makes).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ccservice/core/service_core.h"
#include "ccservice/scan/engine.h"
#include "ccservice/server/descriptor_limit.h"
#include "ccservice/server/server.h"
#include "ccservice/state/state_folder.h"
#include "ccservice/state/state_migration.h"
#include "ccservice/system/service_log.h"
#include "ccservice/system/service_manager.h"
#include "ccservice/system/stop_watch.h"
#include "tessaline/env/app_data_folders.h"
#include "tessaline/ipc.h"
#include "tessaline/service/service_protocol.h"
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
    "protocol: it keeps the settings it is sent (in its state folder, so they survive a\n"
    "restart), runs the scan tasks with its scanning engine (the full scan, the removable\n"
    "media, chosen objects), moving detections into its quarantine as the on-demand settings\n"
    "say, keeps a report of every task's run and a quarantine of files (in its state folder\n"
    "too). Tasks it has no work for pass through their states on a clock. On its first start\n"
    "with a state folder it moves in the settings files and the quarantine that earlier\n"
    "versions kept in the library's shared policy and quarantine folders.\n"
    "\n"
    "Options:\n";
constexpr char kUsageOptions[] =
    "  --log FILE              write the execution log to FILE (appending) instead of\n"
    "                          standard error\n"
    "  --log-debug             with --log, also send each log line to standard error\n"
    "  --log-max-size BYTES    begin a new log file when it reaches about BYTES; the one\n"
    "                          before is kept as FILE.1 (default 16777216; 0: no limit)\n"
    "  --idle-limit MS         close a connection whose request has not come whole within\n"
    "                          MS of its first byte (or of connecting), or whose reply is\n"
    "                          not taken within MS (default 10000)\n"
    "  --task-time MS          how long a task on the clock runs before it completes\n"
    "                          (default 3000)\n"
    "  --tasks-on-clock        run every task on the clock, the scans too, with no engine\n"
    "                          (for trying out clients)\n"
    "  --step-time MS          how long starting, resuming and stopping take (default 200)\n"
    "  --quarantine-scope DIR  quarantine only files inside DIR (default: any file)\n"
    "  --help, -h              show this text\n"
    "  --version               show the service's, the library's and the protocol's versions\n";
constexpr char kUsageTail[] =
    "\n"
    "Exit status: 0 after a clean stop, 1 when it cannot listen, log to its --log file or use\n"
    "its state folder (one that another user owns, that others may reach, or a link) or stops\n"
    "on a fatal error, 2 for a usage error.\n";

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

// What the command line asks for.
struct Options {
    ServiceConfig config;      // its folders are filled in once the state folder is opened
    std::string state_folder;  // --state; empty: the default
    std::string log_file;
    bool log_debug = false;
    bool tasks_on_clock = false;
    std::uint64_t log_max_size = 16u << 20;
    ServerLimits limits;
};

// Reads the options into `out`. The exit status when the program is to end at once (after the
// help, the version or a usage error), none when it is to run.
std::optional<int> parse_options(int argc, char** argv, Options& out) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            const SystemHelp& help = system_help();
            std::printf("%s%s%s%s%s\n%s%s", kUsageHead, help.root, kStateFolderHelp, kUsageOptions,
                        manager_help(), help.stopping, kUsageTail);
            return 0;
        }
        if (arg == "--version") {
            std::fputs(tsl::tools::version_text("tsl-ccservice").c_str(), stdout);
            return 0;
        }
        if (arg == "--install" || arg == "--uninstall" || arg == "--service") {
            return usage_error(arg + " comes first, before the service's options");
        }
        if (arg == "--log-debug") {
            out.log_debug = true;
        } else if (arg == "--tasks-on-clock") {
            out.tasks_on_clock = true;
        } else if (arg == "--root" && has_value) {
            tsl::tools::set_machine_root(argv[++i]);
        } else if (arg == "--state" && has_value) {
            out.state_folder = argv[++i];
            if (out.state_folder.empty()) {
                return usage_error("--state takes a folder");
            }
        } else if (arg == "--log" && has_value) {
            out.log_file = argv[++i];
        } else if (arg == "--task-time" && has_value) {
            if (!parse_ms(argv[++i], out.config.timing.work)) {
                return usage_error("--task-time takes milliseconds");
            }
        } else if (arg == "--step-time" && has_value) {
            if (!parse_ms(argv[++i], out.config.timing.transition)) {
                return usage_error("--step-time takes milliseconds");
            }
        } else if (arg == "--log-max-size" && has_value) {
            char* end = nullptr;
            const char* text = argv[++i];
            out.log_max_size = std::strtoull(text, &end, 10);
            if (end == text || *end != 0 || *text == '-') {
                return usage_error("--log-max-size takes a number of bytes");
            }
        } else if (arg == "--idle-limit" && has_value) {
            Milliseconds limit{};
            if (!parse_ms(argv[++i], limit) || limit.count() == 0) {
                return usage_error("--idle-limit takes milliseconds (at least 1)");
            }
            out.limits.idle_limit = static_cast<DWORD>(limit.count());
        } else if (arg == "--quarantine-scope" && has_value) {
            out.config.quarantine_scope = tsl::tools::host_path(argv[++i]);
        } else {
            return usage_error("unknown option or missing value: " + arg);
        }
    }
    return std::nullopt;
}

// Where the service logs: standard error, or the execution log file (which then also lists the
// application folders). `file` is the log file's sink when there is one, for SIGHUP to reopen.
struct Logs {
    std::unique_ptr<ServiceLog> log;
    ExecutionLog* file = nullptr;
};

// None when the log file cannot be used (said on standard error).
std::optional<Logs> open_logs(const Options& options) {
    Logs logs;
    if (options.log_file.empty() && !options.log_debug) {
        logs.log = std::make_unique<StderrLog>();
        return logs;
    }
    auto execution_log =
        std::make_unique<ExecutionLog>(options.log_file, options.log_debug, options.log_max_size);
    if (const std::string why = execution_log->open(); !why.empty()) {
        std::fprintf(stderr, "tsl-ccservice: cannot log to %s: %s\n", options.log_file.c_str(),
                     why.c_str());
        return std::nullopt;
    }
    AppDataFolders().LogAll(execution_log->log());
    logs.file = execution_log.get();
    logs.log = std::move(execution_log);
    return logs;
}

// The state folder, checked (with the machine root, for a service running as root); none when
// the service must not start (said on standard error).
std::optional<StateFolder> open_state(const Options& options, const std::string& root) {
    if (const std::string why = check_machine_root(root); !why.empty()) {
        std::fprintf(stderr, "tsl-ccservice: %s\n", why.c_str());
        return std::nullopt;
    }
    StateFolder state;
    const std::string folder =
        options.state_folder.empty() ? default_state_folder() : options.state_folder;
    if (const std::string why = open_state_folder(folder, state); !why.empty()) {
        std::fprintf(stderr, "tsl-ccservice: %s\n", why.c_str());
        return std::nullopt;
    }
    return state;
}

// Listens on the socket passed in, or as IPCSERVER_CCSERVICE under the root; says why not.
bool start_listening(Server& server, const PassedSocket& passed, const std::string& root) {
    if (server.listen(passed.fd)) {
        return true;
    }
    const int listen_errno = errno;
    if (passed.fd >= 0) {
        std::fprintf(stderr,
                     "tsl-ccservice: the socket passed in is not IPCSERVER_CCSERVICE under %s, "
                     "or fails its trust check\n",
                     root.c_str());
    } else {
        std::fprintf(stderr, "tsl-ccservice: cannot listen as IPCSERVER_CCSERVICE under %s: %s\n",
                     root.c_str(), listen_obstacle(root, listen_errno).c_str());
    }
    return false;
}

// Tells the log, standard error (when the log goes to its file alone) and the service manager
// that the service is up.
void announce_ready(ServiceLog& log, const Options& options, bool passed, const std::string& root) {
    const std::string status = std::string("listening as IPCSERVER_CCSERVICE under ") + root +
                               (passed ? " (on the socket passed in)" : "");
    log.info("machine root " + root +
             (passed ? ", on the socket passed in by the service manager" : ""));
    if (!options.log_file.empty() && !options.log_debug) {
        std::fprintf(stderr, "tsl-ccservice: %s\n", status.c_str());
    }
    notify_ready(status);
}

// The thread that acts on what comes from outside (stop_watch.h) until the service stops or
// `signals` is woken: it stops the server, reopens the log file, or logs what it ignores.
std::thread watch_signals(StopWatch& signals, Server& server, const Logs& logs) {
    return std::thread([&signals, &server, log = logs.log.get(), file = logs.file] {
        for (;;) {
            std::string what;
            switch (signals.next(what)) {
                case StopWatch::Event::woken:
                    return;
                case StopWatch::Event::reopen_log:
                    if (file == nullptr) {
                        log->info(what + ": there is no log file to reopen");
                        break;
                    }
                    notify_reloading();
                    file->reopen();
                    log->info("the log file was reopened (" + what + ")");
                    notify_reloaded();
                    break;
                case StopWatch::Event::ignored:
                    log->info(what + " ignored");
                    break;
                case StopWatch::Event::stop:
                    log->info("stopping on " + what);
                    server.stop();
                    return;
            }
        }
    });
}

// The scanning engine of the scan tasks: the one place where it is made.
std::unique_ptr<tsl::ccservice::scan::Engine> make_engine(ServiceLog& log) {
    std::unique_ptr<scan::Engine> engine =
        scan::unavailable_engine("this service was built without a scanning engine");
    const scan::EngineStatus status = engine->status();
    if (!status.ready) {
        log.warning("scanning engine not ready: " + status.error);
    }
    return engine;
}

// The service from its start to its stop; the exit status.
int run(Options& options) {
    // Before any thread or connection: every client held costs a descriptor.
    const DescriptorLimit descriptors = raise_descriptor_limit();
    StopWatch signals;  // before any other thread, which inherits the blocked signals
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
    const std::string root = tsl::tools::machine_root();
    const std::optional<StateFolder> state = open_state(options, root);
    if (!state) {
        return 1;
    }
    const std::optional<Logs> opened = open_logs(options);
    if (!opened) {
        return 1;
    }
    const Logs& logs = *opened;
    logs.log->info("state folder " + state->path);
    if (descriptors.failed) {
        logs.log->warning(descriptors.line);
    } else if (!descriptors.line.empty()) {
        logs.log->info(descriptors.line);
    }
    options.config.policy_folder = state->settings;
    options.config.quarantine_folder = state->quarantine;
    options.config.report_folder = state->reports;
    // Made before the core, which uses it until it is gone.
    const std::unique_ptr<scan::Engine> engine =
        options.tasks_on_clock ? nullptr : make_engine(*logs.log);
    options.config.engine = engine.get();

    // Listen first: once the name is ours no other service of this root writes its files, so
    // loading (and moving an older layout in) may finish what an interrupted run left. Clients
    // wait in the backlog meanwhile.
    ServiceCore core(options.config, *logs.log);
    Server server(core, *logs.log, options.limits);
    if (!start_listening(server, passed, root)) {
        return 1;
    }
    const CAppDataFolders& folders = AppDataFolders();
    migrate_state({tsl::tools::host_path(folders.PolicyFolder()),
                   tsl::tools::host_path(folders.QuarantineFolder())},
                  *state, *logs.log);
    core.load();
    // Ready only now: what a client then asks for sees the loaded and reconciled stores.
    announce_ready(*logs.log, options, passed.fd >= 0, root);

    std::thread waiter = watch_signals(signals, server, logs);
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

// --install OPTIONS..., --uninstall and --service OPTIONS... (service_manager.h): the options
// after the word are the service's own, checked before they are installed.
int manager_main(int argc, char** argv) {
    const std::string command = argv[1];
    if (command == "--uninstall") {
        return argc == 2 ? uninstall_service() : usage_error("--uninstall takes no options");
    }
    if (command == "--install") {
        Options checked;
        if (const std::optional<int> status = parse_options(argc - 1, argv + 1, checked)) {
            return *status;
        }
        return install_service(std::vector<std::string>(argv + 2, argv + argc));
    }
    return run_as_service([argc, argv] {
        Options options;
        if (const std::optional<int> status = parse_options(argc - 1, argv + 1, options)) {
            return *status;
        }
        return run(options);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 &&
        (std::strcmp(argv[1], "--install") == 0 || std::strcmp(argv[1], "--uninstall") == 0 ||
         std::strcmp(argv[1], "--service") == 0)) {
        return manager_main(argc, argv);
    }
    Options options;
    if (const std::optional<int> status = parse_options(argc, argv, options)) {
        return *status;
    }
    return run(options);
}
