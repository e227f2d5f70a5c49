// The codec and the checksum against zlib (levels 1, 6 and 9, inflate, crc32) and memcpy, on
// corpora the benchmark makes itself: stored records of the library's own kinds, text, random
// bytes, the low-entropy worst case of random bytes over two symbols, and runs of zeros. Throughput
// is in bytes of uncompressed input per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tessaline/core/codec.h"
#include "tessaline/core/container.h"
#include "tessaline/core/crc32.h"
#include "tessaline/core/policy.h"
#include "tessaline/core/value_objects.h"
#include "tessaline/records/settings_rtp.h"

#ifdef TESSALINE_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kCorpusSize = 1 << 20;

void append_stored(Bytes& out, CBase& object) {
    POLICY* record = nullptr;
    if (object.Store(&record) != 0 && record != nullptr) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(record);
        out.insert(out.end(), p, p + PolicyGetSize(record));
        PolicyFree(record);
    }
}

// Collections of value objects and named items, and real-time protection settings with their
// exclusion lists, as a settings store would hold them.
Bytes records_corpus() {
    std::mt19937 rng(1);
    const char* const kPrograms[] = {"explorer.exe", "winword.exe", "setup.exe", "update.exe",
                                     "backup.exe",   "mail.exe",    "player.exe"};
    Bytes out;
    while (out.size() < kCorpusSize) {
        CContainer folder;
        folder.ParseFullName(("Folder " + std::to_string(rng() % 1000)).c_str());
        for (int i = 0; i < 40; ++i) {
            switch (rng() % 4) {
                case 0: {
                    const std::string address = std::to_string(rng() % 256) + "." +
                                                std::to_string(rng() % 256) + ".0." +
                                                std::to_string(rng() % 256);
                    folder.Add(new CAddress(address.c_str(), static_cast<int>(rng() % 65536),
                                            static_cast<int>(rng() % 4)));
                    break;
                }
                case 1:
                    folder.Add(new COSVersion());
                    break;
                case 2: {
                    SYSTEMTIME t{};
                    t.wYear = static_cast<WORD>(2000 + rng() % 10);
                    t.wMonth = static_cast<WORD>(1 + rng() % 12);
                    t.wDay = static_cast<WORD>(1 + rng() % 28);
                    t.wHour = static_cast<WORD>(rng() % 24);
                    t.wMinute = static_cast<WORD>(rng() % 60);
                    folder.Add(new CTimeStore(&t));
                    break;
                }
                default:
                    folder.Add(new CBase(("Task_" + std::to_string(rng() % 100000)).c_str(),
                                         static_cast<DWORD>(rng() % 16)));
            }
        }
        append_stored(out, folder);
        Private::CUserSettingsRTP_v1 rtp;
        rtp.Mode = static_cast<DWORD>(rng() % 3);
        rtp.Level = static_cast<DWORD>(rng() % 4);
        rtp.UseExcludeList = static_cast<BYTE>(rng() % 2);
        for (unsigned n = rng() % 12; n > 0; --n) {
            const std::string path =
                "C:\\Program Files\\App" + std::to_string(rng() % 50) + "\\" + kPrograms[rng() % 7];
            rtp.ExcludeList.emplace_back(path.begin(), path.end());
        }
        append_stored(out, rtp);
    }
    out.resize(kCorpusSize);
    return out;
}

// Sentences of words drawn with a skewed frequency, in lines and paragraphs.
Bytes text_corpus() {
    std::mt19937 rng(2);
    const char* const kWords[] = {
        "the",     "of",      "and",     "to",     "in",       "a",        "is",      "that",
        "for",     "it",      "as",      "was",    "with",     "be",       "by",      "on",
        "not",     "he",      "this",    "are",    "or",       "his",      "from",    "at",
        "which",   "but",     "have",    "an",     "had",      "they",     "you",     "were",
        "their",   "one",     "all",     "we",     "can",      "her",      "has",     "there",
        "been",    "if",      "more",    "when",   "will",     "would",    "who",     "so",
        "scan",    "file",    "update",  "virus",  "settings", "report",   "service", "folder",
        "protect", "network", "message", "window", "computer", "database", "program", "system"};
    std::geometric_distribution<int> pick(0.08);
    std::string s;
    while (s.size() < kCorpusSize) {
        const int words = 5 + static_cast<int>(rng() % 15);
        for (int w = 0; w < words; ++w) {
            std::string word = kWords[pick(rng) % 64];
            if (w == 0)
                word[0] = static_cast<char>(word[0] - 'a' + 'A');
            s += word;
            s += (w + 1 == words) ? ". " : (rng() % 9 == 0 ? ", " : " ");
        }
        if (rng() % 6 == 0)
            s += "\r\n";
    }
    return Bytes(s.begin(), s.begin() + kCorpusSize);
}

Bytes random_corpus(unsigned symbols) {
    std::mt19937 rng(3);
    Bytes b(kCorpusSize);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(symbols == 256 ? rng() : 'a' + rng() % symbols);
    return b;
}

// The match finder's hard case: runs of zeros shorter than the 256-byte limit, one noise byte
// between them, so thousands of earlier positions share long prefixes and none reaches the limit.
Bytes zero_runs_corpus() {
    std::mt19937 rng(4);
    Bytes b;
    while (b.size() < kCorpusSize) {
        b.insert(b.end(), 20 + rng() % 231, 0);
        b.push_back(static_cast<std::uint8_t>(1 + rng() % 255));
    }
    b.resize(kCorpusSize);
    return b;
}

const Bytes& corpus(int which) {
    static const Bytes corpora[] = {records_corpus(), text_corpus(), random_corpus(256),
                                    random_corpus(2), zero_runs_corpus()};
    return corpora[which];
}
const char* const kCorpusNames[] = {"records", "text", "random", "two_symbols", "zero_runs"};

class CountingSink final : public tsl::codec::StreamSink {
public:
    bool write(const BYTE* data, std::size_t size) override {
        benchmark::DoNotOptimize(data);
        bytes += size;
        return true;
    }
    std::size_t bytes = 0;
};

class MemorySink final : public tsl::codec::StreamSink {
public:
    bool write(const BYTE* data, std::size_t size) override {
        out.insert(out.end(), data, data + size);
        return true;
    }
    Bytes out;
};

void BM_Compress(benchmark::State& state) {
    const Bytes& in = corpus(static_cast<int>(state.range(0)));
    std::size_t out = 0;
    for (auto _ : state) {
        CountingSink sink;
        tsl::codec::compress(in.data(), in.size(), sink);
        out = sink.bytes;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.counters["ratio"] = static_cast<double>(out) / static_cast<double>(in.size());
    state.SetLabel(kCorpusNames[state.range(0)]);
}

void BM_Decompress(benchmark::State& state) {
    const Bytes& in = corpus(static_cast<int>(state.range(0)));
    MemorySink sink;
    tsl::codec::compress(in.data(), in.size(), sink);
    Bytes out(in.size());
    for (auto _ : state) {
        const DWORD n = DecompressBuffer(sink.out.data(), static_cast<DWORD>(sink.out.size()),
                                         out.data(), static_cast<DWORD>(out.size()));
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    if (out != in)
        state.SkipWithError("round trip differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.SetLabel(kCorpusNames[state.range(0)]);
}

void BM_Memcpy(benchmark::State& state) {
    const Bytes& in = corpus(static_cast<int>(state.range(0)));
    Bytes out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.SetLabel(kCorpusNames[state.range(0)]);
}

void BM_Crc32(benchmark::State& state) {
    const Bytes& in = corpus(2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Crc32(static_cast<DWORD>(in.size()), in.data(), 0));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

#ifdef TESSALINE_HAVE_ZLIB
Bytes zlib_compress(const Bytes& in, int level) {
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    Bytes out(size);
    compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), level);
    out.resize(size);
    return out;
}

void BM_ZlibCompress(benchmark::State& state) {
    const Bytes& in = corpus(static_cast<int>(state.range(0)));
    const int level = static_cast<int>(state.range(1));
    std::size_t out = 0;
    for (auto _ : state) {
        out = zlib_compress(in, level).size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.counters["ratio"] = static_cast<double>(out) / static_cast<double>(in.size());
    state.SetLabel(std::string(kCorpusNames[state.range(0)]) + " level " + std::to_string(level));
}

void BM_ZlibInflate(benchmark::State& state) {
    const Bytes& in = corpus(static_cast<int>(state.range(0)));
    const int level = static_cast<int>(state.range(1));
    const Bytes packed = zlib_compress(in, level);
    Bytes out(in.size());
    for (auto _ : state) {
        uLongf size = static_cast<uLongf>(out.size());
        uncompress(out.data(), &size, packed.data(), static_cast<uLong>(packed.size()));
        benchmark::ClobberMemory();
    }
    if (out != in)
        state.SkipWithError("round trip differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.SetLabel(std::string(kCorpusNames[state.range(0)]) + " level " + std::to_string(level));
}

void BM_ZlibCrc32(benchmark::State& state) {
    const Bytes& in = corpus(2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32(0, in.data(), static_cast<uInt>(in.size())));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

BENCHMARK(BM_ZlibCompress)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1, 6, 9}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->ArgsProduct({{0, 1, 2, 3, 4}, {1, 6, 9}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMicrosecond);
#endif

BENCHMARK(BM_Compress)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompress)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Crc32)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
