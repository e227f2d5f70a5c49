// tsl-ccservice: the reference control-centre service. It answers every request of the service
// protocol over a real socket and does the product's work: scans on an engine of its own (clamd,
// supervised), updates of the engine's bases, scheduled full scans, reports and a quarantine.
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
#include "ccservice/scan/clamd_engine.h"
#include "ccservice/scan/engine.h"
#include "ccservice/schedule/scheduler.h"
#include "ccservice/server/descriptor_limit.h"
#include "ccservice/server/server.h"
#include "ccservice/state/state_folder.h"
#include "ccservice/state/state_migration.h"
#include "ccservice/system/service_log.h"
#include "ccservice/system/service_manager.h"
#include "ccservice/system/stop_watch.h"
#include "ccservice/update/bases_folder.h"
#include "ccservice/update/update_work.h"
#include "ccservice/update/updater.h"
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
    "versions kept in the library's shared policy and quarantine folders. The update task\n"
    "(CCT_Updater) fetches new bases from the configured sources, has them loaded by a scratch\n"
    "engine first and switches the engine to them; the full scan runs as the schedule says.\n"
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
    "  --bases DIR             the engine's signature databases, from DIR (only root and the\n"
    "                          service's user may write it and every folder above it)\n"
    "  --system-bases DIR      a system database taken when there is no other (default\n"
    "                          /var/lib/clamav; an empty DIR: none)\n"
    "  --clamd PROGRAM         the engine's daemon (default: clamd from PATH, /usr/sbin/clamd)\n"
    "  --system-clamd SOCKET   use the daemon already listening on SOCKET; start none\n"
    "  --engine-threads N      files judged at once (default: the number of cores)\n"
    "  --clamscan PROGRAM      the scratch engine that loads new bases before an update\n"
    "                          switches to them (default /usr/bin/clamscan)\n"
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
    update::BasesOrigins bases;  // its application folder is filled in once the machine is known
    scan::ClamdSettings engine;  // its folders are filled in once the state folder is opened
    std::string clamscan = "/usr/bin/clamscan";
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
        } else if (arg == "--bases" && has_value) {
            out.bases.given = argv[++i];
            if (out.bases.given.empty()) {
                return usage_error("--bases takes a folder");
            }
        } else if (arg == "--system-bases" && has_value) {
            out.bases.system = argv[++i];
        } else if (arg == "--clamd" && has_value) {
            out.engine.program = argv[++i];
        } else if (arg == "--system-clamd" && has_value) {
            out.engine.system_socket = argv[++i];
        } else if (arg == "--engine-threads" && has_value) {
            char* end = nullptr;
            const char* text = argv[++i];
            const unsigned long n = std::strtoul(text, &end, 10);
            if (end == text || *end != 0 || *text == '-' || n < 1 || n > 256) {
                return usage_error("--engine-threads takes a number from 1 to 256");
            }
            out.engine.threads = static_cast<unsigned>(n);
        } else if (arg == "--clamscan" && has_value) {
            out.clamscan = argv[++i];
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

// The engine's bases: where the first come from (update/bases_folder.h). False when the service
// must not start (said on standard error): it was told to use bases it cannot trust.
bool choose_first_bases(update::BasesFolder& bases, Options& options, ServiceLog& log) {
    if (const std::string why = bases.open(); !why.empty()) {
        log.warning("bases: " + why);
    }
    options.bases.application = tsl::tools::host_path(AppDataFolders().BasesFolder());
    const update::BasesChoice choice = update::choose_bases(bases, options.bases, log);
    if (!choice.error.empty()) {
        std::fprintf(stderr, "tsl-ccservice: %s\n", choice.error.c_str());
        return false;
    }
    return true;
}

// The scanning engine of the scan tasks: the one place where it is made.
std::unique_ptr<scan::Engine> make_engine(const Options& options, const StateFolder& state,
                                          const update::BasesFolder& bases, ServiceLog& log) {
    if (options.tasks_on_clock) {
        return nullptr;
    }
    scan::ClamdSettings settings = options.engine;
    settings.folder = state.path + "/engine";
    settings.bases = bases.current();
    return scan::start_clamd_engine(settings, log);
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
    // Made before the core, which uses them until it is gone.
    update::BasesFolder bases(state->path + "/bases");
    if (!choose_first_bases(bases, options, *logs.log)) {
        return 1;
    }
    const std::unique_ptr<scan::Engine> engine = make_engine(options, *state, bases, *logs.log);
    options.config.engine = engine.get();
    ServiceCore* core_ready = nullptr;  // the core, once made: the updater drops its verdicts
    std::unique_ptr<update::Updater> updater;
    if (engine) {
        update::UpdaterConfig update_config;
        update_config.folder = state->path + "/update";
        update_config.clamscan = options.clamscan;
        update_config.drop_verdicts = [&core_ready] {
            if (core_ready != nullptr) {
                core_ready->drop_verdicts();
            }
        };
        updater = std::make_unique<update::Updater>(bases, *engine, update_config, *logs.log);
        updater->load();
        options.config.other_work =
            [&updater](const TaskStart& start) -> std::unique_ptr<TaskWork> {
            if (start.name != "CCT_Updater") {
                return nullptr;
            }
            return std::make_unique<update::UpdateWork>(*updater,
                                                        update::configured_update_sources());
        };
        options.config.update_facts = [&updater] { return updater->facts(); };
    }

    // Listen first: once the name is ours no other service of this root writes its files, so
    // loading (and moving an older layout in) may finish what an interrupted run left. Clients
    // wait in the backlog meanwhile.
    ServiceCore core(options.config, *logs.log);
    core_ready = &core;
    Server server(core, *logs.log, options.limits);
    if (!start_listening(server, passed, root)) {
        return 1;
    }
    const CAppDataFolders& folders = AppDataFolders();
    migrate_state({tsl::tools::host_path(folders.PolicyFolder()),
                   tsl::tools::host_path(folders.QuarantineFolder())},
                  *state, *logs.log);
    core.load();
    // The scheduled full scans, once the settings are loaded; stopped before the core goes.
    const schedule::SystemClock wall_clock;
    schedule::Scheduler scheduler(
        state->path + "/schedule", wall_clock, schedule::schedule_from_store(core.settings()),
        [&core] { core.start_task_as_service("CCT_FullScan", CCTT_Scan); }, *logs.log);
    core.settings().set_change_notice(
        [&scheduler](const std::vector<DWORD>&) { scheduler.wake(); });
    scheduler.load();
    scheduler.start();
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
