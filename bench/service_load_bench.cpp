// The reference service under load, as separate processes meet it: the real tsl-ccservice started
// as a child on a fresh machine root, and 64 clients (threads of this program, a connection each)
// over the real socket for a few seconds.
//
//   Mixed/clients:64   half the clients send settings (one of four types, every 16th time the
//                      aggregate) and confirm each with a query on the same connection, which
//                      the service answers only after the set is on disk; the other half query:
//                      settings and a task's state, one after the other.
//
// Counters, per kind: sets (confirmed, the aggregate's among them as aggregate_sets), confirms,
// gets and task_states (answered queries), failures (operations that did not succeed). Rates:
// sets_per_second (confirmed, so durable and visible) and queries_per_second. Latency of the
// queries, gets and task states together (query_p50_us, query_p99_us, query_max_us) and apart
// (get_p99_us, task_p99_us). After the load the service is killed outright and started again on
// the same root: lost_sets counts the clients' newest confirmed sets that the records read back
// show were lost (0 unless a confirmed set was not on disk).
//
// TSL_BENCH_SERVICE names another service program to measure (an older build, for a ratio; the
// wire is the same); TSL_BENCH_SECONDS the length of the run (default 3); TSL_BENCH_LOG=1 has
// the service write its execution log.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tessaline/records/settings_gui.h"
#include "tessaline/records/settings_ods.h"
#include "tessaline/records/settings_rtp.h"
#include "tessaline/records/settings_updater.h"
#include "tessaline/records/task_state.h"
#include "tessaline/records/user_settings.h"
#include "tessaline/service/cc_service_ipc_server.h"
#include "tessaline/service/task_descriptors.h"

extern char** environ;

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string service_program() {
    const char* other = std::getenv("TSL_BENCH_SERVICE");
    return other != nullptr && *other != 0 ? other : TSL_CCSERVICE_PATH;
}

double run_seconds() {
    const char* text = std::getenv("TSL_BENCH_SECONDS");
    const double s = text != nullptr ? std::atof(text) : 0.0;
    return s > 0 && s <= 60 ? s : 3.0;
}

// A machine root of its own, removed with the object; the service started on it and this
// program's clients find it through TESSALINE_ROOT.
class MachineRoot {
public:
    MachineRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tsl-load-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
        ::setenv("TESSALINE_ROOT", path_.c_str(), 1);
    }
    MachineRoot(const MachineRoot&) = delete;
    MachineRoot& operator=(const MachineRoot&) = delete;
    ~MachineRoot() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The service on that root, for as long as the object lives (or until stop()).
class ServiceProcess {
public:
    explicit ServiceProcess(const MachineRoot& root) {
        std::string program = service_program();
        std::string devnull = "/dev/null";
        std::string log_option = "--log";
        std::string log_file = root.path() + "/service.log";
        const char* with_log = std::getenv("TSL_BENCH_LOG");
        char* argv[] = {program.data(), log_option.data(), log_file.data(), nullptr};
        if (with_log == nullptr || std::string(with_log) != "1") {
            argv[1] = nullptr;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, devnull.c_str(), O_WRONLY, 0);
        if (root.path().empty() ||
            posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;
    ~ServiceProcess() { stop(SIGTERM); }
    bool started() const { return pid_ > 0; }
    // Ends the process with `signal` and waits for it.
    void stop(int signal) {
        if (pid_ > 0) {
            ::kill(pid_, signal);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
};

// Connects `c`, giving the service a moment to listen.
bool connect_when_listening(CInterfaceCCServiceIPCServer& c) {
    const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
    while (c.ReconnectToServicePart(1000) == 0) {
        if (SteadyClock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The four settings types the setters send on their own (the aggregate carries them too). Each set
// stamps its record with "<client>:<count>" in a string field, so that what the service reads back
// after a restart tells whose set it kept.
constexpr int kKinds = 4;

struct Stamped {
    Private::CUserSettingsRTP_v1 rtp;
    Private::CUserSettingsGUI_v1 gui;
    Private::CUserSettingsODS_v1 ods;
    Private::CUserSettingsUpdater_v1 updater;

    CBase& record(int kind) {
        CBase* const kinds[kKinds] = {&rtp, &gui, &ods, &updater};
        return *kinds[kind];
    }
    static void stamp(Private::CUserSettings_v1& all, const std::string& label) {
        all.RTPSettings.ExtraString = label;
        all.GUISettings.Text = label;
        all.ODSSettings.ExcludeList.assign(1, std::u16string(label.begin(), label.end()));
        all.UpdaterSettings.ExtraString = label;
    }
    void stamp(int kind, const std::string& label) {
        switch (kind) {
            case 0:
                rtp.ExtraString = label;
                break;
            case 1:
                gui.Text = label;
                break;
            case 2:
                ods.ExcludeList.assign(1, std::u16string(label.begin(), label.end()));
                break;
            default:
                updater.ExtraString = label;
                break;
        }
    }
    std::string label(int kind) const {
        switch (kind) {
            case 0:
                return rtp.ExtraString;
            case 1:
                return gui.Text;
            case 2:
                return ods.ExcludeList.empty()
                           ? std::string()
                           : std::string(ods.ExcludeList[0].begin(), ods.ExcludeList[0].end());
            default:
                return updater.ExtraString;
        }
    }
};

// A client's newest set of one type: its count, when it was sent and when it was confirmed.
struct LastSet {
    std::int64_t acked = -1;  // the count of the newest confirmed set; -1: none
    SteadyClock::time_point sent;
    SteadyClock::time_point confirmed;
    std::int64_t tried = -1;  // the count of the newest set sent, confirmed or not
};

struct ClientResult {
    std::vector<double> get_us;
    std::vector<double> task_us;
    std::uint64_t sets = 0;
    std::uint64_t aggregate_sets = 0;
    std::uint64_t confirms = 0;
    std::uint64_t failures = 0;
    LastSet last[kKinds];
};

void setter(CInterfaceCCServiceIPCServer& c, int index, SteadyClock::time_point end,
            ClientResult& out) {
    Stamped records;
    Private::CUserSettings_v1 all;
    for (std::int64_t n = 0; SteadyClock::now() < end; ++n) {
        const bool aggregate = n % 16 == 15;
        const int kind = static_cast<int>((n + index) % kKinds);
        const std::string label = std::to_string(index) + ":" + std::to_string(n);
        if (aggregate) {
            Stamped::stamp(all, label);
        } else {
            records.stamp(kind, label);
        }
        CBase& record = aggregate ? static_cast<CBase&>(all) : records.record(kind);
        const auto sent_at = SteadyClock::now();
        for (int k = 0; k < kKinds; ++k) {
            if (aggregate || k == kind) {
                out.last[k].tried = n;
            }
        }
        const bool sent = c.SendUserSettingsToService(record, 5000) != 0;
        // Answered once the set before it on this connection was handled.
        if (sent && c.GetAVSLoadPercent(5000) >= 0) {
            const auto confirmed_at = SteadyClock::now();
            ++out.sets;
            ++out.confirms;
            out.aggregate_sets += aggregate ? 1 : 0;
            for (int k = 0; k < kKinds; ++k) {
                if (aggregate || k == kind) {
                    out.last[k] = {n, sent_at, confirmed_at, n};
                }
            }
        } else {
            ++out.failures;
        }
    }
}

void querier(CInterfaceCCServiceIPCServer& c, SteadyClock::time_point end, ClientResult& out) {
    Private::CUserSettingsRTP_v1 rtp;
    Private::CCTaskStateInfo_v1 info;
    for (std::uint64_t n = 0; SteadyClock::now() < end; ++n) {
        const auto start = SteadyClock::now();
        const bool get = n % 2 == 0;
        const bool ok = get ? c.GetUserSettingsFromService(rtp, 5000) != 0
                            : c.GetTaskState("CCT_FullScan", info, 5000) != 0;
        const auto spent = std::chrono::duration<double, std::micro>(SteadyClock::now() - start);
        if (ok) {
            (get ? out.get_us : out.task_us).push_back(spent.count());
        } else {
            ++out.failures;
        }
    }
}

// The acknowledged sets of one type that the kept record `label` lost: a client's newest
// confirmed set is lost when the record kept is an older one of that client's, or one confirmed
// before that set was sent (so surely older). No record at all loses every confirmed set.
std::uint64_t lost_sets(const std::vector<ClientResult>& results, int kind,
                        const std::string& label) {
    std::uint64_t confirmed = 0;
    for (const ClientResult& r : results) {
        confirmed += r.last[kind].acked >= 0 ? 1 : 0;
    }
    const std::size_t colon = label.find(':');
    if (colon == std::string::npos) {
        return confirmed;
    }
    const std::size_t client = std::strtoull(label.c_str(), nullptr, 10);
    const std::int64_t count = std::strtoll(label.c_str() + colon + 1, nullptr, 10);
    if (client >= results.size() || count > results[client].last[kind].tried) {
        return confirmed;  // a record nobody sent
    }
    const LastSet& kept = results[client].last[kind];
    if (count < kept.acked) {
        return confirmed;
    }
    std::uint64_t lost = 0;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const LastSet& other = results[i].last[kind];
        // A set of the kept client's after its newest confirmed one was not confirmed: it may have
        // been handled or not, and tells nothing of order.
        if (i != client && other.acked >= 0 && count == kept.acked && other.sent > kept.confirmed) {
            ++lost;
        }
    }
    return lost;
}

double quantile(const std::vector<double>& sorted, double q) {
    return sorted.empty()
               ? 0.0
               : sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))];
}

void Mixed(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    MachineRoot root;
    auto service = std::make_unique<ServiceProcess>(root);
    if (!service->started()) {
        state.SkipWithError("the service could not be started");
        return;
    }
    std::vector<ClientResult> results(static_cast<std::size_t>(clients));
    double seconds = 0;
    for (auto _ : state) {
        std::vector<CInterfaceCCServiceIPCServer> connections(static_cast<std::size_t>(clients));
        if (!connect_when_listening(connections[0])) {
            state.SkipWithError("the service did not listen");
            return;
        }
        for (auto& c : connections) {
            if (c.IsConnected() == 0 && c.ReconnectToServicePart(10000) == 0) {
                state.SkipWithError("a client could not connect");
                return;
            }
        }
        CFullScanTask scan;
        connections[0].ManageTask(scan, CCTMC_Start, nullptr);
        std::atomic<bool> go{false};
        const auto length = std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(run_seconds()));
        std::vector<std::thread> threads;
        threads.reserve(static_cast<std::size_t>(clients));
        std::atomic<int> ready{0};
        SteadyClock::time_point end;
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (!go) {
                    std::this_thread::yield();
                }
                auto& c = connections[static_cast<std::size_t>(i)];
                auto& r = results[static_cast<std::size_t>(i)];
                if (i % 2 == 0) {
                    setter(c, i, end, r);
                } else {
                    querier(c, end, r);
                }
            });
        }
        while (ready < clients) {
            std::this_thread::yield();
        }
        const auto start = SteadyClock::now();
        end = start + length;
        go = true;
        for (auto& t : threads) {
            t.join();
        }
        seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        for (auto& c : connections) {
            c.Disconnect();
        }
        state.SetIterationTime(seconds);
    }

    // What was confirmed must be on disk: the service is killed outright, started again on the
    // same root, and asked for each type's record.
    service->stop(SIGKILL);
    service = std::make_unique<ServiceProcess>(root);
    CInterfaceCCServiceIPCServer reader;
    std::uint64_t lost = 0;
    bool read_back = service->started() && connect_when_listening(reader);
    Stamped kept;
    for (int k = 0; k < kKinds && read_back; ++k) {
        read_back = reader.GetUserSettingsFromService(kept.record(k), 5000) != 0;
        lost += read_back ? lost_sets(results, k, kept.label(k)) : 0;
    }
    if (!read_back) {
        state.SkipWithError("the settings could not be read back after a restart");
        return;
    }

    std::vector<double> gets;
    std::vector<double> tasks;
    std::uint64_t sets = 0;
    std::uint64_t aggregate_sets = 0;
    std::uint64_t confirms = 0;
    std::uint64_t failures = 0;
    for (const ClientResult& r : results) {
        gets.insert(gets.end(), r.get_us.begin(), r.get_us.end());
        tasks.insert(tasks.end(), r.task_us.begin(), r.task_us.end());
        sets += r.sets;
        aggregate_sets += r.aggregate_sets;
        confirms += r.confirms;
        failures += r.failures;
    }
    std::vector<double> queries = gets;
    queries.insert(queries.end(), tasks.begin(), tasks.end());
    std::sort(gets.begin(), gets.end());
    std::sort(tasks.begin(), tasks.end());
    std::sort(queries.begin(), queries.end());
    state.counters["sets"] = static_cast<double>(sets);
    state.counters["aggregate_sets"] = static_cast<double>(aggregate_sets);
    state.counters["confirms"] = static_cast<double>(confirms);
    state.counters["gets"] = static_cast<double>(gets.size());
    state.counters["task_states"] = static_cast<double>(tasks.size());
    state.counters["failures"] = static_cast<double>(failures);
    state.counters["lost_sets"] = static_cast<double>(lost);
    state.counters["sets_per_second"] = static_cast<double>(sets) / seconds;
    state.counters["queries_per_second"] = static_cast<double>(queries.size()) / seconds;
    state.counters["query_p50_us"] = quantile(queries, 0.50);
    state.counters["query_p99_us"] = quantile(queries, 0.99);
    state.counters["query_max_us"] = queries.empty() ? 0.0 : queries.back();
    state.counters["get_p99_us"] = quantile(gets, 0.99);
    state.counters["task_p99_us"] = quantile(tasks, 0.99);
}

BENCHMARK(Mixed)->ArgName("clients")->Arg(64)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
