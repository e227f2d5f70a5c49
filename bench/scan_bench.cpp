// The on-demand scan (ScanJob over the clamd engine) beside clamd's own clients, on the same trees,
// the same test signatures and the same daemon configuration:
//
//   ScanJob/.../fresh    our walk and workers, every file sent (an empty verdict cache)
//   ScanJob/.../cached   the same tree again, unchanged: clean files known from the cache
//   Clamdscan/...        clamdscan --multiscan --fdpass against our engine's own daemon (its
//                        configuration file, so the same socket, threads and limits)
//   Clamscan/...         clamscan -r with the same signatures and limits, one process, one thread
//   ScanJob/.../instant  our walk and workers alone, with an engine that judges every file at once
//
// Trees (made once under $TSL_SCAN_BENCH_DIR, default /tmp/tsl-scan-bench, and kept): "small",
// 20,000 files of 1 to 8 KiB in 100 folders, every 50th a zip archive (stored members), a few with
// the EICAR test string (some inside archives); "large", 3 files of 128 MiB. The signatures are
// the bench's own: a body signature of the EICAR text (.ndb) and the MD5 of one file (.hdb).
// Detections found are reported as a counter, so the three can be seen to agree.
//
// Runs by hand only (CI builds it): it starts clamd with 6 threads. TSL_SCAN_BENCH_WORKERS sets
// the scan's files in flight (default: as many as the engine's threads).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ccservice/scan/clamd_engine.h"
#include "ccservice/scan/engine.h"
#include "ccservice/scan/scan_job.h"
#include "ccservice/scan/verdict_cache.h"
#include "ccservice/system/service_log.h"

// POSIX leaves this declaration to the program. run() passes it on so that the spawned clients get
// the same environment as the bench.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace tsl::ccservice::scan;

// The text is used whole, as a .com file and as an archive member, while the body signature made
// in make_trees() covers only the readable part between the dollar signs.
constexpr const char* kEicar =
    "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
constexpr std::uint64_t kSmallFiles = 20000;
constexpr std::uint64_t kLargeFiles = 3;
constexpr std::size_t kLargeSize = 128u << 20;
constexpr unsigned kThreads = 6;
constexpr std::uint32_t kMaxFileMib = 400;  // the large files are judged, not skipped

// A 64-bit xorshift step. The state must not be zero, because every shift and xor of zero gives
// zero again and the output would be all zero bytes.
std::uint64_t next_random(std::uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

std::string random_bytes(std::size_t size, std::uint64_t seed) {
    std::string out(size, '\0');
    // Multiplying by an odd constant keeps different seeds apart modulo 2^64, and adding 1 gives
    // seed 0 a usable state of 1. The bytes depend on size and seed alone, so a rebuilt tree has
    // the same contents.
    std::uint64_t state = seed * 0x9e3779b97f4a7c15ull + 1;
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t v = next_random(state);
        // The last block may be short: for size 1029 the final i is 1024 and only 5 of the 8 bytes
        // are copied, so nothing is written past the end.
        std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, size - i));
    }
    return out;
}

std::uint32_t crc32(const std::string& data) {
    // The table is computed on the first call and kept: entry i is the CRC of the single byte i,
    // worked out bit by bit with the reflected polynomial zip uses. The loop below then needs one
    // lookup per byte.
    static const auto table = [] {
        std::vector<std::uint32_t> t(256);
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            }
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xffffffffu;
    for (const char ch : data) {
        c = table[(c ^ static_cast<unsigned char>(ch)) & 0xff] ^ (c >> 8);
    }
    // The final inversion undoes the starting value for empty data: 0xffffffff ^ 0xffffffff gives
    // 0, the right CRC for an empty member.
    return c ^ 0xffffffffu;
}

// Low byte first, as zip requires, whatever the host's byte order. Only the low 16 bits of v are
// written.
void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>((v >> 8) & 0xff));
}
// The low half goes first: 0x04034b50 becomes the bytes 50 4b 03 04, which begin with the letters
// PK.
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

// A zip archive of stored (uncompressed) members.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out;
    std::string central;
    for (const auto& [name, data] : members) {
        // Taken before the local header is appended, since the central directory must point at the
        // start of that header. For the first member it is 0.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const std::uint32_t crc = crc32(data);
        const auto size = static_cast<std::uint32_t>(data.size());
        const auto name_size = static_cast<std::uint32_t>(name.size());
        put32(out, 0x04034b50);
        put16(out, 10);  // version needed
        put16(out, 0);   // flags
        put16(out, 0);   // stored
        put16(out, 0);   // time
        // A DOS date packs the month from bit 5 and the day in the low five bits, so 0x21 is month
        // 1, day 1. A zero field would name no valid day.
        put16(out, 0x21);
        put32(out, crc);
        // Compressed and uncompressed size are the same number because the member is stored as it
        // is.
        put32(out, size);
        put32(out, size);
        put16(out, name_size);
        put16(out, 0);
        out += name;
        out += data;
        // The directory entry repeats the CRC, sizes and name of the local header, so the two must
        // be changed together. Entries gather in a separate string because the directory has to
        // follow the last member.
        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 10);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, name_size);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += name;
    }
    // Read before the directory is appended: the end record needs the directory's starting offset,
    // not its end.
    const auto central_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The count appears twice, for this disk and for the whole archive, which are the same in a
    // one-part file.
    put16(out, static_cast<std::uint32_t>(members.size()));
    put16(out, static_cast<std::uint32_t>(members.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, central_offset);
    put16(out, 0);
    return out;
}

void write_file(const std::string& path, const std::string& data) {
    // The temporary stream is flushed and closed at the end of the statement, so the file can be
    // read by another process as soon as this returns. A failed write is not reported.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Two digits per byte, high half first: 'E' (0x45) becomes "45", the form an .ndb body takes.
std::string hex_of(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        out.push_back(digits[(static_cast<unsigned char>(c) >> 4) & 0xf]);
        out.push_back(digits[static_cast<unsigned char>(c) & 0xf]);
    }
    return out;
}

// Runs a program, its output to `output`; its exit status, -1 when it could not run.
int run(const std::vector<std::string>& args, const std::string& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Standard error is dropped, so warnings from a client never mix with the result lines that
    // count_found() reads.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args) {
        // The pointers lead into the strings of args, which stay alive until the spawn returns.
        // The cast only fits the signature of posix_spawnp, which does not modify the arguments.
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return -1;
    }
    int status = 0;
    // A signal may interrupt the wait. Without the retry the child would be left unreaped and
    // status would still be its initial 0, which reads as success.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit status and gives -1 as well, so client() treats it as
    // failed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::uint64_t count_found(const std::string& output) {
    std::ifstream in(output);
    std::uint64_t found = 0;
    for (std::string line; std::getline(in, line);) {
        // Only lines that end in " FOUND" with something before it count, so a path that merely
        // contains the word is ignored. An output file that cannot be opened counts as 0.
        if (line.size() > 6 && line.compare(line.size() - 6, 6, " FOUND") == 0) {
            ++found;
        }
    }
    return found;
}

struct Tree {
    std::string path;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// Sizes are read back from the disk, because a kept tree is not generated again. This happens
// while Bench is built, outside any timed loop.
Tree tree_sizes(const std::string& path) {
    Tree tree{path};
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
        if (entry.is_regular_file()) {
            ++tree.files;
            tree.bytes += entry.file_size();
        }
    }
    return tree;
}

// Construction does everything in order: trees, their totals, then the daemon, whose signatures
// make_trees() has to have written first. log_ is declared before engine_, so it is destroyed
// after it.
class Bench {
public:
    Bench() {
        const char* dir = std::getenv("TSL_SCAN_BENCH_DIR");
        base_ = dir != nullptr ? dir : "/tmp/tsl-scan-bench";
        make_trees();
        small_ = tree_sizes(base_ + "/small");
        large_ = tree_sizes(base_ + "/large");
        ClamdSettings settings;
        settings.folder = base_ + "/engine";
        settings.bases = base_ + "/bases";
        settings.threads = kThreads;
        settings.options.max_file_mib = kMaxFileMib;
        engine_ = start_clamd_engine(settings, log_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!engine_->status().ready && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // An empty error means the engine is ready. Otherwise its own text is kept, and the
        // benchmarks that need the daemon show it or skip on it.
        error_ = engine_->status().ready ? std::string() : engine_->status().error;
        // The daemon's configuration file is found by its extension. If there is none the path
        // stays empty, and client() then skips the clamdscan runs.
        for (const auto& entry : fs::directory_iterator(settings.folder)) {
            if (entry.path().extension() == ".conf") {
                clamd_config_ = entry.path().string();
            }
        }
    }

    const Tree& small() const { return small_; }
    const Tree& large() const { return large_; }
    Engine& engine() { return *engine_; }
    const std::string& error() const { return error_; }
    const std::string& clamd_config() const { return clamd_config_; }
    const std::string& base() const { return base_; }

private:
    void make_trees() {
        const std::string done = base_ + "/.made";
        // The marker is written last, so a build that was interrupted leaves none and the next run
        // starts over. Starting over removes everything under base_, so the chosen folder must
        // hold nothing worth keeping. After changing how trees are made, delete the marker or the
        // old tree stays in use.
        if (fs::exists(done)) {
            return;
        }
        fs::remove_all(base_);
        fs::create_directories(base_ + "/bases");
        fs::create_directories(base_ + "/large");
        std::uint64_t archives = 0;
        for (std::uint64_t i = 0; i < kSmallFiles; ++i) {
            // Files 0 to 199 go to d0, 200 to 399 to d1, and so on up to d99. The folder is
            // created when its first file comes up.
            const std::string folder = base_ + "/small/d" + std::to_string(i / 200);
            if (i % 200 == 0) {
                fs::create_directories(folder);
            }
            // Multiplication and remainder come before the addition, so sizes run from 1024 to
            // 8191. For i = 1: 7919 % 7168 = 751, giving 1775 bytes.
            const std::size_t size = 1024 + i * 7919 % 7168;
            // This picks 49, 99, 149 and so on, 400 archives in all. Each holds three members of a
            // third of the size, with seeds i * 3 + 1 to i * 3 + 3 so that their contents differ.
            if (i % 50 == 49) {
                std::vector<std::pair<std::string, std::string>> members = {
                    {"a.bin", random_bytes(size / 3, i * 3 + 1)},
                    {"b.txt", random_bytes(size / 3, i * 3 + 2)},
                    {"c.dat", random_bytes(size / 3, i * 3 + 3)}};
                // Every 40th archive, starting with the first, carries the test text in its second
                // member: 10 of the 400, at i = 49, 2049, 4049 and so on.
                if (archives++ % 40 == 0) {
                    members[1].second = kEicar;
                }
                write_file(folder + "/archive" + std::to_string(i) + ".zip", zip_of(members));
            } else if (i % 2000 == 1000) {
                // Reached for i = 1000, 3000, up to 19000: 10 plain files. With the 10 archives
                // and the one file known by digest, 21 files of the small tree match a signature.
                write_file(folder + "/eicar" + std::to_string(i) + ".com", kEicar);
            } else {
                write_file(folder + "/file" + std::to_string(i) + ".bin", random_bytes(size, i));
            }
        }
        // The name must agree with the rules above: 1500 / 200 = 7 gives the folder, and 1500 is
        // neither an archive nor a test-text file, so it exists as a .bin. Changing the folder
        // size or the intervals means choosing this file again.
        const std::string marked = base_ + "/small/d7/file1500.bin";
        for (std::uint64_t i = 0; i < kLargeFiles; ++i) {
            // Seeds from 1000000 up lie beyond the largest one used for small files, 19999 * 3 + 3
            // = 60000, so no large file begins with the bytes of a small one.
            write_file(base_ + "/large/big" + std::to_string(i) + ".bin",
                       random_bytes(kLargeSize, 1000000 + i));
        }
        // The signatures: the EICAR text anywhere, and one file by its digest.
        write_file(base_ + "/bases/bench.ndb",
                   "Tsl.Bench.Eicar:0:*:" + hex_of("EICAR-STANDARD-ANTIVIRUS-TEST-FILE") + "\n");
        const std::string md5_out = base_ + "/md5.txt";
        run({"md5sum", marked}, md5_out);
        std::ifstream md5_in(md5_out);
        std::string md5;
        // md5sum prints the digest, then the file name. Extraction stops at the first blank and so
        // takes the digest alone.
        md5_in >> md5;
        // An .hdb line is digest, size, name. The size must be the file's exact length, here 1024
        // + 1124 = 2148 bytes, or the entry does not match.
        write_file(base_ + "/bases/bench.hdb",
                   md5 + ":" + std::to_string(fs::file_size(marked)) + ":Tsl.Bench.Digest\n");
        write_file(done, "");
    }

    std::string base_;
    Tree small_;
    Tree large_;
    tsl::ccservice::NullLog log_;
    std::unique_ptr<Engine> engine_;
    std::string error_;
    std::string clamd_config_;
};

Bench& bench() {
    static Bench instance;
    return instance;
}

// Turns the callbacks of a scan into a wait for its end. The counts are atomic, so found() may be
// called from several threads at once. They add up over all the runs an observer sees, which is
// why scan_job() divides by the iterations.
class Counting final : public ScanObserver {
public:
    void found(const Finding& finding) override {
        if (finding.kind == Finding::Kind::detected) {
            ++detected;
        } else {
            ++other;
        }
    }
    // The argument is ignored: however the scan ended, the waiter is released. Notifying under the
    // lock means wait() cannot return, and the observer cannot go away, before notify_all is done.
    void finished(bool) override {
        std::lock_guard lock(mutex_);
        ended_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate covers a scan that finished before the wait began as well as spurious
        // wakeups. Clearing the flag afterwards makes the observer ready for the next iteration.
        cv_.wait(lock, [this] { return ended_; });
        ended_ = false;
    }
    std::atomic<std::uint64_t> detected{0};
    std::atomic<std::uint64_t> other{0};

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ended_ = false;
};

// Bytes are given as a total over all iterations, while the file counter takes the number for one
// and the library multiplies it. Three passes over 20,000 files in 6 seconds show as 10,000
// files/s.
void set_rates(benchmark::State& state, const Tree& tree) {
    state.SetBytesProcessed(static_cast<std::int64_t>(tree.bytes) * state.iterations());
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(tree.files),
                                                   benchmark::Counter::kIsIterationInvariantRate);
}

void scan_job(benchmark::State& state, const Tree& tree, bool cached) {
    Bench& b = bench();
    if (!b.error().empty()) {
        state.SkipWithError(b.error().c_str());
        return;
    }
    ScanRequest request;
    request.roots = {tree.path};
    request.low_priority = false;  // as clamd's own clients run
    // Without the variable the request keeps its own default number of workers.
    if (const char* workers = std::getenv("TSL_SCAN_BENCH_WORKERS")) {
        request.workers = static_cast<unsigned>(std::strtoul(workers, nullptr, 10));
    }
    VerdictCache warm;
    // The filling pass runs before the timed loop and has its own observer, so neither its time
    // nor its detections enter the results.
    if (cached) {
        Counting observer;
        auto job = ScanJob::start(b.engine(), warm, request, observer);
        observer.wait();
    }
    Counting observer;
    for (auto _ : state) {
        // A new cache for each iteration keeps one pass from learning from the one before. It is
        // declared before job, so the job is destroyed first, while the cache still exists.
        VerdictCache fresh;
        auto job = ScanJob::start(b.engine(), cached ? warm : fresh, request, observer);
        observer.wait();
    }
    set_rates(state, tree);
    // The average per pass: 63 detections over 3 iterations show as 21, which can be compared
    // directly with the other clients.
    state.counters["detections"] =
        static_cast<double>(observer.detected.load()) / static_cast<double>(state.iterations());
    state.counters["other findings"] =
        static_cast<double>(observer.other.load()) / static_cast<double>(state.iterations());
}

void client(benchmark::State& state, const Tree& tree, bool daemon) {
    Bench& b = bench();
    if (!b.error().empty() || (daemon && b.clamd_config().empty())) {
        state.SkipWithError("the engine's daemon is not running");
        return;
    }
    const std::string output = b.base() + "/client.out";
    std::vector<std::string> args;
    if (daemon) {
        // With --fdpass the client opens the files and hands over descriptors, as our engine does.
        // --infected limits the output to detections, so clean files add no lines to parse.
        args = {"clamdscan",    "--config-file=" + b.clamd_config(),
                "--multiscan",  "--fdpass",
                "--no-summary", "--infected",
                tree.path};
    } else {
        // clamscan does not read the daemon's configuration, so the limits are repeated here: 400M
        // for a file and 1600M for a scan. It also loads the signatures anew in each run, and that
        // time is part of the result.
        const std::string mib = std::to_string(kMaxFileMib) + "M";
        args = {"clamscan",
                "-r",
                "--no-summary",
                "--infected",
                "-d",
                b.base() + "/bases",
                "--max-filesize=" + mib,
                "--max-scansize=" + std::to_string(kMaxFileMib * 4) + "M",
                "--max-recursion=16",
                "--max-files=10000",
                tree.path};
    }
    std::uint64_t found = 0;
    for (auto _ : state) {
        const int status = run(args, output);
        // The clamd clients exit with 0 when nothing was found and 1 when something was. Both are
        // good runs; anything else, including -1 from run(), ends the benchmark.
        if (status != 0 && status != 1) {
            state.SkipWithError((args[0] + " failed, status " + std::to_string(status)).c_str());
            return;
        }
        // run() truncates the output file each time, so this adds the detections of the latest
        // pass only.
        found += count_found(output);
    }
    set_rates(state, tree);
    state.counters["detections"] =
        static_cast<double>(found) / static_cast<double>(state.iterations());
}

// An engine that judges every file clean at once: what the walk, the queue and the workers cost.
class InstantEngine final : public Engine {
public:
    Verdict scan(int, std::stop_token) override { return {}; }
    void configure(const EngineOptions&) override {}
    bool reload(std::string&) override { return true; }
    EngineStatus status() const override {
        EngineStatus status;
        status.ready = true;
        return status;
    }
    // The same number the real daemon is configured with, so the two engines report equal
    // concurrency to the scan.
    unsigned concurrency() const override { return kThreads; }
};

// There is no check of bench().error(), since no daemon takes part in the scan itself, and no
// detection counter, since this engine finds nothing. TSL_SCAN_BENCH_WORKERS is not read here.
void instant(benchmark::State& state, const Tree& tree) {
    InstantEngine engine;
    ScanRequest request;
    request.roots = {tree.path};
    request.low_priority = false;
    Counting observer;
    for (auto _ : state) {
        VerdictCache fresh;
        auto job = ScanJob::start(engine, fresh, request, observer);
        observer.wait();
    }
    set_rates(state, tree);
}

// The first call to bench() makes the trees and starts clamd. It happens while the arguments are
// evaluated, before the timed loop, so no benchmark is charged for it.
void BM_ScanJob_Small_Fresh(benchmark::State& s) {
    scan_job(s, bench().small(), false);
}
void BM_ScanJob_Small_Cached(benchmark::State& s) {
    scan_job(s, bench().small(), true);
}
void BM_ScanJob_Small_Instant(benchmark::State& s) {
    instant(s, bench().small());
}
void BM_Clamdscan_Small(benchmark::State& s) {
    client(s, bench().small(), true);
}
void BM_Clamscan_Small(benchmark::State& s) {
    client(s, bench().small(), false);
}
void BM_ScanJob_Large_Fresh(benchmark::State& s) {
    scan_job(s, bench().large(), false);
}
void BM_ScanJob_Large_Cached(benchmark::State& s) {
    scan_job(s, bench().large(), true);
}
void BM_Clamdscan_Large(benchmark::State& s) {
    client(s, bench().large(), true);
}
void BM_Clamscan_Large(benchmark::State& s) {
    client(s, bench().large(), false);
}

// The count is fixed at three because a pass is long and the library would otherwise choose its
// own number. Wall time is used since the work is done by other threads and processes.
BENCHMARK(BM_ScanJob_Small_Fresh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ScanJob_Small_Cached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ScanJob_Small_Instant)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Clamdscan_Small)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Clamscan_Small)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ScanJob_Large_Fresh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ScanJob_Large_Cached)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Clamdscan_Large)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Clamscan_Large)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
