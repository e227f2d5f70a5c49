// The reference service under load, as separate processes meet it: the real tsl-ccservice started
// as a child on a fresh machine root, and 64 clients (threads of this program, a connection each)
// over the real socket for a few seconds.
//
//   Mixed/clients:64   half the clients send settings (one of four types, every 16th time the
//                      aggregate) and confirm each with a query on the same connection, which
//                      the service answers only after the set is on disk; the other half query:
//                      settings and a task's state, one after the other.
//
// Counters: sets_per_second (confirmed, so durable and visible), queries_per_second and the
// queries' latency (query_p50_us, query_p99_us, query_max_us); failures counts operations that
// did not succeed. TSL_BENCH_SERVICE names another service program to measure (an older build,
// for a ratio); TSL_BENCH_SECONDS the length of the run (default 3); TSL_BENCH_LOG=1 has the
// service write its execution log.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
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

// The service on a machine root of its own, for as long as the object lives.
class ServiceProcess {
public:
    ServiceProcess() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tsl-load-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
        ::setenv("TESSALINE_ROOT", root_.c_str(), 1);
        std::string program = service_program();
        std::string devnull = "/dev/null";
        std::string log_option = "--log";
        std::string log_file = root_ + "/service.log";
        const char* with_log = std::getenv("TSL_BENCH_LOG");
        char* argv[] = {program.data(), log_option.data(), log_file.data(), nullptr};
        if (with_log == nullptr || std::string(with_log) != "1") {
            argv[1] = nullptr;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, devnull.c_str(), O_WRONLY, 0);
        if (root_.empty() || posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;
    ~ServiceProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (!root_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(root_, ignored);
        }
    }
    bool started() const { return pid_ > 0; }

private:
    std::string root_;
    pid_t pid_ = -1;
};

struct ClientResult {
    std::vector<double> latencies_us;
    std::uint64_t sets = 0;
    std::uint64_t failures = 0;
};

void setter(CInterfaceCCServiceIPCServer& c, int index, SteadyClock::time_point end,
            ClientResult& out) {
    Private::CUserSettingsRTP_v1 rtp;
    Private::CUserSettingsGUI_v1 gui;
    Private::CUserSettingsODS_v1 ods;
    Private::CUserSettingsUpdater_v1 updater;
    Private::CUserSettings_v1 all;
    CBase* const kinds[] = {&rtp, &gui, &ods, &updater};
    for (std::uint64_t n = 0; SteadyClock::now() < end; ++n) {
        CBase& record = n % 16 == 15 ? static_cast<CBase&>(all) : *kinds[(n + index) % 4];
        record.m_strName = "client " + std::to_string(index) + " set " + std::to_string(n);
        const bool sent = c.SendUserSettingsToService(record, 5000) != 0;
        // Answered once the set before it on this connection was handled.
        if (sent && c.GetAVSLoadPercent(5000) >= 0) {
            ++out.sets;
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
        const bool ok = n % 2 == 0 ? c.GetUserSettingsFromService(rtp, 5000) != 0
                                   : c.GetTaskState("CCT_FullScan", info, 5000) != 0;
        const auto spent = std::chrono::duration<double, std::micro>(SteadyClock::now() - start);
        if (ok) {
            out.latencies_us.push_back(spent.count());
        } else {
            ++out.failures;
        }
    }
}

void Mixed(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    ServiceProcess service;
    if (!service.started()) {
        state.SkipWithError("the service could not be started");
        return;
    }
    std::vector<ClientResult> results(static_cast<std::size_t>(clients));
    double seconds = 0;
    for (auto _ : state) {
        std::vector<CInterfaceCCServiceIPCServer> connections(static_cast<std::size_t>(clients));
        // The service takes a moment to listen.
        const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
        while (connections[0].ReconnectToServicePart(1000) == 0 && SteadyClock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
    std::vector<double> latencies;
    std::uint64_t sets = 0;
    std::uint64_t failures = 0;
    for (const ClientResult& r : results) {
        latencies.insert(latencies.end(), r.latencies_us.begin(), r.latencies_us.end());
        sets += r.sets;
        failures += r.failures;
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) {
        return latencies.empty()
                   ? 0.0
                   : latencies[std::min(latencies.size() - 1,
                                        static_cast<std::size_t>(q * latencies.size()))];
    };
    state.counters["sets_per_second"] = static_cast<double>(sets) / seconds;
    state.counters["queries_per_second"] = static_cast<double>(latencies.size()) / seconds;
    state.counters["query_p50_us"] = at(0.50);
    state.counters["query_p99_us"] = at(0.99);
    state.counters["query_max_us"] = latencies.empty() ? 0.0 : latencies.back();
    state.counters["failures"] = static_cast<double>(failures);
}

BENCHMARK(Mixed)->ArgName("clients")->Arg(64)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
