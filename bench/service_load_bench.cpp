// The reference service under load, as separate processes meet it: the real tsl-ccservice started
// as a child on a fresh machine root, and clients (threads of this program, a connection each)
// over the real socket for a few seconds. Beside it, in the same run, the echo server
// (bench/echo/echo_server.cpp): a program that answers every query at once with a fixed reply of
// the same shape over the same kind of socket, the floor any service can reach on this machine.
//
//   Query/echo/clients:200, Query/service/clients:200
//       every client queries (settings and a task's state, one after the other). Counters:
//       answered (queries), errors, query_p50_us, query_p99_us, query_max_us (a failed query
//       counts with the time it took to fail), client_p99_us (over the clients, of each one's
//       own p99: a client left waiting shows here, however fast the others are),
//       queries_per_second, clients_answered and clients_unanswered (never answered); the
//       service's row adds the echo server's (echo_p99_us, echo_client_p99_us) and the ratios
//       p99_vs_echo and client_p99_vs_echo (goal: at most 3; a service that answers some clients
//       fast and leaves others waiting passes the first alone).
//   Connections/echo/clients:1000, Connections/service/clients:1000
//       1,000 clients with connections of their own, each querying for the whole run. Counters:
//       clients_answered (goal: every one), answered (queries), errors (failed connects and
//       queries; goal: 0) and the latencies as above.
//   Held/idle, Held/trickle, Held/half_frame (the service)
//       1,000 connections held open while fresh clients come: idle (nothing sent), trickling a
//       request at one byte a second, or holding half a frame (the command word, the size word and
//       half the record, then nothing). 100 fresh clients, spread over the run, each connect and
//       ask for a task's state. Counters: held (connections made), fresh_served, fresh_unserved
//       (not served within 1 s), fresh_p50_ms, fresh_p99_ms (goal: at most 50), fresh_max_ms (an
//       unserved client counts with the time it waited).
//   Mixed/clients:64, Mixed/clients:200
//       half the clients send settings (one of four types, every 16th time the aggregate) and
//       confirm each with a query on the same connection, which the service answers only after
//       the set is on disk; the other half query: settings and a task's state, one after the
//       other.
//
// Mixed's counters, per kind: sets (confirmed, the aggregate's among them as aggregate_sets),
// confirms, gets and task_states (answered queries), failures (operations that did not succeed).
// Rates: sets_per_second (confirmed, so durable and visible) and queries_per_second. Latency of
// the querying clients' queries, gets and task states together (query_p50_us, query_p99_us,
// query_max_us, client_p99_us as in Query, querying_clients_unanswered) and apart (get_p99_us,
// task_p99_us); the echo server's with as many querying clients and the ratios, as in Query
// (goal: at most 3). A confirm follows a set on its connection and waits
// for that set to be durable, so it is shown apart (confirm_p50_us, confirm_p99_us). After the load
// the service is killed outright and started again on the same root: lost_sets counts the clients'
// newest confirmed sets that the records read back show were lost (0 unless a confirmed set was not
// on disk).
//
// The program raises its soft descriptor limit to the hard one (1,000 connections and more).
// TSL_BENCH_SERVICE names another service program to measure (an older build, for a ratio; the
// wire is the same); TSL_BENCH_SECONDS the length of each case (default 2); TSL_BENCH_LOG=1 has
// the service write its execution log; TSL_BENCH_ECHO_THREADS the echo server's threads (default:
// the processors it may run on). --benchmark_filter picks cases (e.g. 'Query|Held').
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tessaline/core/policy.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/records/settings_gui.h"
#include "tessaline/records/settings_ods.h"
#include "tessaline/records/settings_rtp.h"
#include "tessaline/records/settings_updater.h"
#include "tessaline/records/task_state.h"
#include "tessaline/records/user_settings.h"
#include "tessaline/service/cc_service_ipc_server.h"
#include "tessaline/service/service_protocol.h"
#include "tessaline/service/task_descriptors.h"

extern char** environ;

namespace {

using SteadyClock = std::chrono::steady_clock;

// A query not answered within this counts as failed; its connection is made again.
constexpr DWORD kQueryTimeout = 2000;
// A fresh client not served within this (connected and answered) counts as unserved.
constexpr DWORD kFreshTimeout = 1000;

std::string service_program() {
    const char* other = std::getenv("TSL_BENCH_SERVICE");
    return other != nullptr && *other != 0 ? other : TSL_CCSERVICE_PATH;
}

double run_seconds() {
    const char* text = std::getenv("TSL_BENCH_SECONDS");
    const double s = text != nullptr ? std::atof(text) : 0.0;
    return s > 0 && s <= 60 ? s : 2.0;
}

SteadyClock::duration run_length() {
    return std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double>(run_seconds()));
}

double micros_since(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count();
}

// A machine root of its own, removed with the object; the server started on it and this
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
    std::string socket_path() const { return path_ + "/ipc/" + tsl::service::kServiceServerName; }

private:
    std::string path_;
};

enum class Server { echo, service };

const char* server_name(Server server) {
    return server == Server::echo ? "echo" : "service";
}

// The service (or the echo server) on that root, for as long as the object lives (or until
// stop()).
class ServerProcess {
public:
    ServerProcess(const MachineRoot& root, Server server) {
        std::vector<std::string> args;
        if (server == Server::echo) {
            args.emplace_back(TSL_ECHO_SERVER_PATH);
            if (const char* threads = std::getenv("TSL_BENCH_ECHO_THREADS"); threads != nullptr) {
                args.emplace_back(threads);
            }
        } else {
            args.push_back(service_program());
            const char* with_log = std::getenv("TSL_BENCH_LOG");
            if (with_log != nullptr && std::string(with_log) == "1") {
                args.emplace_back("--log");
                args.push_back(root.path() + "/service.log");
            }
        }
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // A line per client on standard error would drown the results (TSL_BENCH_LOG=1 keeps
        // the service's log in a file).
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (root.path().empty() ||
            posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess() { stop(SIGTERM); }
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

// Connects `c`, giving the server a moment to listen.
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

// After a failed request the stream may be out of step (a late reply): the client starts over on
// a connection of its own.
bool reconnect(CInterfaceCCServiceIPCServer& c) {
    c.Disconnect();
    return c.ReconnectToServicePart(kQueryTimeout) != 0;
}

// The nearest-rank quantile: the smallest value that at least q of `sorted` do not exceed.
double quantile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) {
        return 0.0;
    }
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
    return sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

// Runs `body(i)` on `count` threads that start together; returns the seconds from the start to
// the last thread's end. `body` is handed the common end of the run.
double run_threads(int count, const std::function<void(int, SteadyClock::time_point)>& body) {
    std::atomic<bool> go{false};
    std::atomic<int> ready{0};
    SteadyClock::time_point end;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            ++ready;
            while (!go) {
                std::this_thread::yield();
            }
            body(i, end);
        });
    }
    while (ready < count) {
        std::this_thread::yield();
    }
    const auto start = SteadyClock::now();
    end = start + run_length();
    go = true;
    for (auto& t : threads) {
        t.join();
    }
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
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
    std::vector<double> failed_us;   // queries that failed, with the time each took
    std::vector<double> confirm_us;  // confirms, each after a set on the same connection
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
    Private::CCTaskStateInfo_v1 info;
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
        const bool sent = c.SendUserSettingsToService(record, kQueryTimeout) != 0;
        // Answered once the set before it on this connection was handled.
        const auto confirm_at = SteadyClock::now();
        if (sent && c.GetTaskState("CCT_FullScan", info, kQueryTimeout) != 0) {
            const auto confirmed_at = SteadyClock::now();
            out.confirm_us.push_back(
                std::chrono::duration<double, std::micro>(confirmed_at - confirm_at).count());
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
            reconnect(c);
        }
    }
}

void querier(CInterfaceCCServiceIPCServer& c, SteadyClock::time_point end, ClientResult& out) {
    Private::CUserSettingsRTP_v1 rtp;
    Private::CCTaskStateInfo_v1 info;
    for (std::uint64_t n = 0; SteadyClock::now() < end; ++n) {
        const auto start = SteadyClock::now();
        const bool get = n % 2 == 0;
        const bool ok = get ? c.GetUserSettingsFromService(rtp, kQueryTimeout) != 0
                            : c.GetTaskState("CCT_FullScan", info, kQueryTimeout) != 0;
        const double spent = micros_since(start);
        if (ok) {
            (get ? out.get_us : out.task_us).push_back(spent);
        } else {
            out.failed_us.push_back(spent);
            ++out.failures;
            reconnect(c);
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

// Connects every client; the number that could not connect.
int connect_all(std::vector<CInterfaceCCServiceIPCServer>& connections) {
    int failed = 0;
    for (auto& c : connections) {
        if (c.IsConnected() == 0 && c.ReconnectToServicePart(kQueryTimeout) == 0) {
            ++failed;
        }
    }
    return failed;
}

// What the querying clients met.
struct QueryFigures {
    bool ok = false;  // the server ran and listened
    double answered = 0;
    double errors = 0;
    double clients_answered = 0;
    double p50_us = 0;
    double p99_us = 0;
    double max_us = 0;
    double client_p99_us = 0;  // over the clients, of each client's own p99
    double per_second = 0;
    double seconds = 0;
};

// Every answered or failed query of `results` (a failed one with the time it took), sorted, and
// the figures drawn from them.
QueryFigures query_figures(const std::vector<ClientResult>& results, double seconds) {
    QueryFigures f;
    f.ok = true;
    f.seconds = seconds;
    std::vector<double> all;
    std::vector<double> per_client;
    for (const ClientResult& r : results) {
        std::vector<double> own = r.get_us;
        own.insert(own.end(), r.task_us.begin(), r.task_us.end());
        own.insert(own.end(), r.failed_us.begin(), r.failed_us.end());
        std::sort(own.begin(), own.end());
        per_client.push_back(quantile(own, 0.99));
        all.insert(all.end(), r.get_us.begin(), r.get_us.end());
        all.insert(all.end(), r.task_us.begin(), r.task_us.end());
        all.insert(all.end(), r.failed_us.begin(), r.failed_us.end());
        const std::size_t answered = r.get_us.size() + r.task_us.size();
        f.answered += static_cast<double>(answered);
        f.errors += static_cast<double>(r.failures);
        f.clients_answered += answered > 0 ? 1 : 0;
    }
    std::sort(all.begin(), all.end());
    std::sort(per_client.begin(), per_client.end());
    f.client_p99_us = quantile(per_client, 0.99);
    f.p50_us = quantile(all, 0.50);
    f.p99_us = quantile(all, 0.99);
    f.max_us = all.empty() ? 0.0 : all.back();
    f.per_second = seconds > 0 ? f.answered / seconds : 0.0;
    return f;
}

// `clients` querying clients against a fresh server of the kind given, for one run.
QueryFigures measure_queries(Server server, int clients) {
    MachineRoot root;
    ServerProcess process(root, server);
    std::vector<CInterfaceCCServiceIPCServer> connections(static_cast<std::size_t>(clients));
    if (!process.started() || !connect_when_listening(connections[0])) {
        return {};
    }
    const int unconnected = connect_all(connections);
    std::vector<ClientResult> results(static_cast<std::size_t>(clients));
    const double seconds = run_threads(clients, [&](int i, SteadyClock::time_point end) {
        querier(connections[static_cast<std::size_t>(i)], end,
                results[static_cast<std::size_t>(i)]);
    });
    for (auto& c : connections) {
        c.Disconnect();
    }
    QueryFigures f = query_figures(results, seconds);
    f.errors += unconnected;
    return f;
}

// The echo server's figures for each count of querying clients, as measured in this run.
std::map<int, QueryFigures>& echo_floors() {
    static std::map<int, QueryFigures> measured;
    return measured;
}

// The echo server's figures with `clients` querying clients, measured once per count.
QueryFigures echo_floor(int clients) {
    if (const auto found = echo_floors().find(clients); found != echo_floors().end()) {
        return found->second;
    }
    const QueryFigures f = measure_queries(Server::echo, clients);
    return f.ok ? (echo_floors()[clients] = f) : f;
}

// The ratios of the service's p99s to the echo server's: per query, and per client (which a
// service that serves some clients fast and leaves others waiting cannot pass).
void compare_with_echo(benchmark::State& state, const QueryFigures& floor, double p99_us,
                       double client_p99_us) {
    state.counters["echo_p99_us"] = floor.p99_us;
    state.counters["echo_client_p99_us"] = floor.client_p99_us;
    state.counters["p99_vs_echo"] = floor.p99_us > 0 ? p99_us / floor.p99_us : 0.0;
    state.counters["client_p99_vs_echo"] =
        floor.client_p99_us > 0 ? client_p99_us / floor.client_p99_us : 0.0;
}

// Query and Connections: every client queries, for the service or for the echo server.
void Queries(benchmark::State& state, Server server, bool against_echo) {
    const int clients = static_cast<int>(state.range(0));
    QueryFigures f;
    for (auto _ : state) {
        f = measure_queries(server, clients);
        if (!f.ok) {
            state.SkipWithError("the server could not be started, or did not listen");
            return;
        }
        state.SetIterationTime(f.seconds);
    }
    state.counters["clients_answered"] = f.clients_answered;
    state.counters["clients_unanswered"] = clients - f.clients_answered;
    state.counters["answered"] = f.answered;
    state.counters["errors"] = f.errors;
    state.counters["queries_per_second"] = f.per_second;
    state.counters["query_p50_us"] = f.p50_us;
    state.counters["query_p99_us"] = f.p99_us;
    state.counters["query_max_us"] = f.max_us;
    state.counters["client_p99_us"] = f.client_p99_us;
    if (server == Server::echo) {
        echo_floors()[clients] = f;  // this very run is the floor
    } else if (against_echo) {
        compare_with_echo(state, echo_floor(clients), f.p99_us, f.client_p99_us);
    }
}

// The bytes of a whole task state request: command word, size word, record.
std::vector<unsigned char> task_state_request() {
    namespace cmd = tsl::service::command;
    POLICY_BUILDER* b = PolicyCreate(cmd::kGetTaskState, cmd::kGetTaskState, 0);
    const char name[] = "CCT_FullScan";
    PolicyAddEntry(b, tsl::service::entry::kValue, name, sizeof name, 0);
    POLICY* record = PolicyClose(b);
    const DWORD size = PolicyGetSize(record);
    std::vector<unsigned char> bytes(8 + size);
    tsl::store_le32(bytes.data(), cmd::kGetTaskState);
    tsl::store_le32(bytes.data() + 4, size);
    std::memcpy(bytes.data() + 8, record, size);
    PolicyFree(record);
    return bytes;
}

enum class Holding { idle, trickle, half_frame };

// A raw connection to the server's socket, not waiting for room in the backlog; -1 when none.
int raw_connection(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void send_bytes(int fd, const unsigned char* data, std::size_t size) {
    if (fd >= 0) {
        // Unsent bytes (a full buffer, a closed peer) are the holder's loss, not the run's.
        (void)!::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
}

// 1,000 connections held while 100 fresh clients come, each timed from its connect to its answer.
void Held(benchmark::State& state, Holding holding) {
    constexpr int kHeld = 1000;
    constexpr int kFresh = 100;
    MachineRoot root;
    ServerProcess service(root, Server::service);
    CInterfaceCCServiceIPCServer probe;
    if (!service.started() || !connect_when_listening(probe)) {
        state.SkipWithError("the service could not be started, or did not listen");
        return;
    }
    probe.Disconnect();
    const std::vector<unsigned char> request = task_state_request();
    std::vector<int> held;
    for (int i = 0; i < kHeld; ++i) {
        held.push_back(raw_connection(root.socket_path()));
        if (holding == Holding::half_frame) {
            send_bytes(held.back(), request.data(), 8 + (request.size() - 8) / 2);
        }
    }
    // The held connections settle first (a service that accepts them has done so), so that the
    // fresh clients meet them held, not arriving.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::vector<double> fresh_ms(kFresh, 0.0);
    std::atomic<int> served{0};
    for (auto _ : state) {
        std::atomic<bool> done{false};
        std::thread trickler([&] {
            for (std::size_t at = 0; holding == Holding::trickle && !done; ++at) {
                for (const int fd : held) {
                    send_bytes(fd, &request[at % request.size()], 1);
                }
                for (int i = 0; i < 100 && !done; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
        });
        const auto length = run_length();
        const double seconds = run_threads(kFresh, [&](int i, SteadyClock::time_point end) {
            std::this_thread::sleep_until(end - length + length * i / kFresh);
            const auto start = SteadyClock::now();
            CInterfaceCCServiceIPCServer c;
            Private::CCTaskStateInfo_v1 info;
            const bool ok = c.ReconnectToServicePart(kFreshTimeout) != 0 &&
                            c.GetTaskState("CCT_FullScan", info, kFreshTimeout) != 0;
            const double ms = micros_since(start) / 1000;
            c.Disconnect();
            served += ok && ms <= kFreshTimeout ? 1 : 0;
            fresh_ms[static_cast<std::size_t>(i)] = ms;
        });
        done = true;
        trickler.join();
        state.SetIterationTime(seconds);
    }
    const auto held_count = std::count_if(held.begin(), held.end(), [](int fd) { return fd >= 0; });
    for (const int fd : held) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    std::sort(fresh_ms.begin(), fresh_ms.end());
    state.counters["held"] = static_cast<double>(held_count);
    state.counters["fresh_served"] = served.load();
    state.counters["fresh_unserved"] = kFresh - served.load();
    state.counters["fresh_p50_ms"] = quantile(fresh_ms, 0.50);
    state.counters["fresh_p99_ms"] = quantile(fresh_ms, 0.99);
    state.counters["fresh_max_ms"] = fresh_ms.back();
}

void Mixed(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    // The floor first: it runs on a root of its own, and the service's root is made after it.
    const QueryFigures floor = echo_floor(clients / 2);
    MachineRoot root;
    auto service = std::make_unique<ServerProcess>(root, Server::service);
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
        const int unconnected = connect_all(connections);
        results[0].failures += static_cast<std::uint64_t>(unconnected);
        CFullScanTask scan;
        connections[0].ManageTask(scan, CCTMC_Start, nullptr);
        seconds = run_threads(clients, [&](int i, SteadyClock::time_point end) {
            auto& c = connections[static_cast<std::size_t>(i)];
            auto& r = results[static_cast<std::size_t>(i)];
            if (i % 2 == 0) {
                setter(c, i, end, r);
            } else {
                querier(c, end, r);
            }
        });
        for (auto& c : connections) {
            c.Disconnect();
        }
        state.SetIterationTime(seconds);
    }

    // What was confirmed must be on disk: the service is killed outright, started again on the
    // same root, and asked for each type's record.
    service->stop(SIGKILL);
    service = std::make_unique<ServerProcess>(root, Server::service);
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

    // The querying clients' own figures (the odd ones: the setters have no plain queries).
    std::vector<ClientResult> queriers;
    for (std::size_t i = 1; i < results.size(); i += 2) {
        queriers.push_back(results[i]);
    }
    const QueryFigures querying = query_figures(queriers, seconds);
    std::vector<double> gets;
    std::vector<double> tasks;
    std::vector<double> queries;
    std::vector<double> confirms;
    std::uint64_t sets = 0;
    std::uint64_t aggregate_sets = 0;
    std::uint64_t failures = 0;
    for (const ClientResult& r : results) {
        gets.insert(gets.end(), r.get_us.begin(), r.get_us.end());
        tasks.insert(tasks.end(), r.task_us.begin(), r.task_us.end());
        queries.insert(queries.end(), r.failed_us.begin(), r.failed_us.end());
        confirms.insert(confirms.end(), r.confirm_us.begin(), r.confirm_us.end());
        sets += r.sets;
        aggregate_sets += r.aggregate_sets;
        failures += r.failures;
    }
    queries.insert(queries.end(), gets.begin(), gets.end());
    queries.insert(queries.end(), tasks.begin(), tasks.end());
    for (auto* v : {&gets, &tasks, &queries, &confirms}) {
        std::sort(v->begin(), v->end());
    }
    const double p99 = quantile(queries, 0.99);
    state.counters["sets"] = static_cast<double>(sets);
    state.counters["aggregate_sets"] = static_cast<double>(aggregate_sets);
    state.counters["confirms"] = static_cast<double>(confirms.size());
    state.counters["gets"] = static_cast<double>(gets.size());
    state.counters["task_states"] = static_cast<double>(tasks.size());
    state.counters["failures"] = static_cast<double>(failures);
    state.counters["lost_sets"] = static_cast<double>(lost);
    state.counters["sets_per_second"] = static_cast<double>(sets) / seconds;
    state.counters["queries_per_second"] =
        static_cast<double>(gets.size() + tasks.size()) / seconds;
    state.counters["query_p50_us"] = quantile(queries, 0.50);
    state.counters["query_p99_us"] = p99;
    state.counters["query_max_us"] = queries.empty() ? 0.0 : queries.back();
    state.counters["client_p99_us"] = querying.client_p99_us;
    state.counters["querying_clients_unanswered"] =
        static_cast<double>(queriers.size()) - querying.clients_answered;
    state.counters["get_p99_us"] = quantile(gets, 0.99);
    state.counters["task_p99_us"] = quantile(tasks, 0.99);
    state.counters["confirm_p50_us"] = quantile(confirms, 0.50);
    state.counters["confirm_p99_us"] = quantile(confirms, 0.99);
    compare_with_echo(state, floor, p99, querying.client_p99_us);
}

// Many connections at once: the soft descriptor limit up to the hard one.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            std::fprintf(stderr, "the descriptor limit could not be raised\n");
        }
    }
}

void register_cases() {
    const auto timed = [](benchmark::internal::Benchmark* b) {
        b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    };
    for (const Server server : {Server::echo, Server::service}) {
        timed(benchmark::RegisterBenchmark((std::string("Query/") + server_name(server)).c_str(),
                                           Queries, server, true)
                  ->ArgName("clients")
                  ->Arg(200));
    }
    for (const Server server : {Server::echo, Server::service}) {
        timed(
            benchmark::RegisterBenchmark(
                (std::string("Connections/") + server_name(server)).c_str(), Queries, server, false)
                ->ArgName("clients")
                ->Arg(1000));
    }
    timed(benchmark::RegisterBenchmark("Held/idle", Held, Holding::idle));
    timed(benchmark::RegisterBenchmark("Held/trickle", Held, Holding::trickle));
    timed(benchmark::RegisterBenchmark("Held/half_frame", Held, Holding::half_frame));
    timed(benchmark::RegisterBenchmark("Mixed", Mixed)->ArgName("clients")->Arg(64)->Arg(200));
}

}  // namespace

int main(int argc, char** argv) {
    raise_descriptor_limit();
    register_cases();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
