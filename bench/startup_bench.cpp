// The cost of starting a process that loads the client library, against a plain process (C, and
// C++ with its runtime, which every program of the product loads anyway): each iteration spawns
// the probe and waits for it. All run on a machine root of their own, whose
// store already holds the messages (as on every start but a machine's first); FreshRoot starts
// the library on an empty root each time. Compare the counters: cpu_us is the child's user and
// system time per start, and wall time per iteration includes spawning and waiting.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

double children_cpu_us() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

bool run(const char* program) {
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(program), nullptr};
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::filesystem::path make_root(const std::string& name) {
    std::filesystem::path root =
        std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    setenv("TESSALINE_ROOT", root.c_str(), 1);
    return root;
}

void measure(benchmark::State& state, const char* program, bool fresh_root) {
    const std::filesystem::path root = make_root("tsl-startup-bench");
    if (!run(program)) {
        state.SkipWithError("the probe failed");
        return;
    }
    const double cpu_before = children_cpu_us();
    for (auto _ : state) {
        if (fresh_root) {
            state.PauseTiming();
            std::filesystem::remove_all(root / "registry");
            state.ResumeTiming();
        }
        if (!run(program)) {
            state.SkipWithError("the probe failed");
            break;
        }
    }
    state.counters["cpu_us"] = benchmark::Counter((children_cpu_us() - cpu_before) /
                                                  static_cast<double>(state.iterations()));
    std::filesystem::remove_all(root);
}

void BM_PlainProcess(benchmark::State& state) {
    measure(state, TSL_PLAIN_PROBE, false);
}
void BM_PlainCxxProcess(benchmark::State& state) {
    measure(state, TSL_CXX_PROBE, false);
}
void BM_LibraryProcess(benchmark::State& state) {
    measure(state, TSL_LIBRARY_PROBE, false);
}
void BM_LibraryProcessFreshRoot(benchmark::State& state) {
    measure(state, TSL_LIBRARY_PROBE, true);
}

BENCHMARK(BM_PlainProcess)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_PlainCxxProcess)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_LibraryProcess)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_LibraryProcessFreshRoot)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
