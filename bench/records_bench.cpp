// Store and Load of large records beside memcpy of the same bytes, all in MB/s of the stored
// record (bytes_per_second):
//
//   Store/Rtp/N, Load/Rtp/N        a real-time protection record with N exclusion paths
//   Store/Objects/N, Load/Objects/N  an object list with N elements
//   Memcpy/Rtp/N, Memcpy/Objects/N   memcpy of a block as large as that record
//
// Marshalling is linear: the MB/s of one kind stay level as N grows.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "tessaline/records/scan_objects.h"
#include "tessaline/records/settings_rtp.h"

namespace {

// A distinct ASCII path for each index, widened char by char. The length varies only with the
// digits: 43 units for 7, 47 for 99999.
std::u16string path(std::size_t i) {
    const std::string text =
        "C:\\Program Files\\Application " + std::to_string(i) + "\\bin\\file.exe";
    return std::u16string(text.begin(), text.end());
}

Private::CUserSettingsRTP_v1 rtp_record(std::size_t paths) {
    Private::CUserSettingsRTP_v1 r;
    r.UseExcludeList = 1;
    r.ExcludeList.reserve(paths);
    for (std::size_t i = 0; i < paths; ++i) {
        r.ExcludeList.push_back(path(i));
    }
    return r;
}

// The first argument cycles through 0 to 6 and the path is unique, so neighbouring elements
// differ.
Private::CCODSScanObjects_v1 object_list(std::size_t objects) {
    Private::CCODSScanObjects_v1 list;
    for (std::size_t i = 0; i < objects; ++i) {
        list.Objects.emplace_back(static_cast<DWORD>(i % 7), path(i));
    }
    return list;
}

// Relies on Store returning the record's size in bytes. With a null pointer no record is handed
// back, so there is nothing to free.
std::size_t stored_size(CBase& record) {
    return static_cast<std::size_t>(record.Store(nullptr));
}

// Each iteration stores into a new record and frees it, so the time covers allocation and release
// as well as marshalling. The size is taken once beforehand, as the object does not change.
template <typename Record>
void store(benchmark::State& state, Record record) {
    const std::size_t size = stored_size(record);
    for (auto _ : state) {
        POLICY* p = nullptr;
        record.Store(&p);
        benchmark::DoNotOptimize(p);
        PolicyFree(p);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The record is stored once, untimed, and must stay allocated until the loop ends, since every
// iteration loads from it. The target is reused: from the second iteration on, Load works on an
// object the previous one has already filled.
template <typename Record>
void load(benchmark::State& state, Record record) {
    POLICY* p = nullptr;
    const std::size_t size = static_cast<std::size_t>(record.Store(&p));
    Record target;
    for (auto _ : state) {
        target.Load(p);
        benchmark::DoNotOptimize(target);
    }
    PolicyFree(p);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Only the record's size matters here, not its contents. Filling both vectors beforehand touches
// their memory, so first-use page faults fall outside the timed loop.
template <typename Record>
void copy(benchmark::State& state, Record record) {
    const std::size_t size = stored_size(record);
    std::vector<char> from(size, 1);
    std::vector<char> to(size);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), size);
        benchmark::DoNotOptimize(to.data());
        // Forces the copied bytes to count as used; otherwise the compiler could drop the repeated
        // copies.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The record is built here, before the timed loop in store() begins; the other five wrappers work
// the same way.
void StoreRtp(benchmark::State& state) {
    store(state, rtp_record(static_cast<std::size_t>(state.range(0))));
}
void LoadRtp(benchmark::State& state) {
    load(state, rtp_record(static_cast<std::size_t>(state.range(0))));
}
void MemcpyRtp(benchmark::State& state) {
    copy(state, rtp_record(static_cast<std::size_t>(state.range(0))));
}
void StoreObjects(benchmark::State& state) {
    store(state, object_list(static_cast<std::size_t>(state.range(0))));
}
void LoadObjects(benchmark::State& state) {
    load(state, object_list(static_cast<std::size_t>(state.range(0))));
}
void MemcpyObjects(benchmark::State& state) {
    copy(state, object_list(static_cast<std::size_t>(state.range(0))));
}

// The two counts are a factor of ten apart, so a cost that is not linear shows as a drop in MB/s
// between them.
BENCHMARK(StoreRtp)->Name("Store/Rtp")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadRtp)->Name("Load/Rtp")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyRtp)->Name("Memcpy/Rtp")->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(StoreObjects)
    ->Name("Store/Objects")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(LoadObjects)->Name("Load/Objects")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyObjects)
    ->Name("Memcpy/Objects")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
