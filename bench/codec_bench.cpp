// The codec and the checksum against zlib (levels 1, 6 and 9, inflate, crc32), LZ4's decoder and
// memcpy, on corpora the benchmark makes itself (stored records of the library's own kinds, text,
// random bytes, random bytes over two symbols, the match finder's and the decoder's hard cases:
// short runs of zeros between random bytes, short-period repeats, all zeros) and on real files of
// the machine (C headers, this program, a shared library it loads). Throughput is in bytes of
// uncompressed input per second. BM_CompressSize and BM_DecompressSize show how the cost grows
// with the input, from 1 KiB to 16 MiB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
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
#ifdef TESSALINE_HAVE_LZ4
#include <lz4.h>
#include <lz4hc.h>
#endif

namespace {

using Bytes = std::vector<std::uint8_t>;
// 1 MiB (1,048,576 bytes). The generated corpora are cut to exactly this length; those read from
// files treat it as a ceiling and may be shorter.
constexpr std::size_t kCorpusSize = 1 << 20;

// Store hands back a newly allocated record, which is copied out by its own size and then released
// with PolicyFree. A failed store appends nothing.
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
    // The seed is fixed so that the draws repeat from run to run. Each generator here has a seed
    // of its own, 1 to 5.
    std::mt19937 rng(1);
    const char* const kPrograms[] = {"explorer.exe", "winword.exe", "setup.exe", "update.exe",
                                     "backup.exe",   "mail.exe",    "player.exe"};
    Bytes out;
    // The size is tested only between rounds, so the last round runs past the target and the
    // resize at the end cuts it, possibly in the middle of a record.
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
                    // Zero-initialised, so the fields not drawn below (seconds, milliseconds, day
                    // of week) stay 0.
                    SYSTEMTIME t{};
                    t.wYear = static_cast<WORD>(2000 + rng() % 10);
                    t.wMonth = static_cast<WORD>(1 + rng() % 12);
                    // Days stop at 28 so that every drawn month and year makes a valid date,
                    // February included.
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
        // Draws 0 to 11 paths. The count is independent of UseExcludeList, so the flag may be set
        // with an empty list and clear with a full one.
        for (unsigned n = rng() % 12; n > 0; --n) {
            const std::string path =
                "C:\\Program Files\\App" + std::to_string(rng() % 50) + "\\" + kPrograms[rng() % 7];
            // The iterator pair widens each char to one element of the entry, which is correct
            // because the paths are pure ASCII.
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
    // Index k comes up with probability 0.08 * 0.92^k, so "the" is about 8% of the draws and later
    // words grow steadily rarer. The standard does not fix this distribution's algorithm, so the
    // text, and with it the ratio, can differ between standard libraries.
    std::geometric_distribution<int> pick(0.08);
    std::string s;
    while (s.size() < kCorpusSize) {
        // Sentences have 5 to 19 words.
        const int words = 5 + static_cast<int>(rng() % 15);
        for (int w = 0; w < words; ++w) {
            // The distribution has no upper limit; the remainder folds the roughly 0.5% of draws
            // at 64 or above back into the table.
            std::string word = kWords[pick(rng) % 64];
            if (w == 0)
                word[0] = static_cast<char>(word[0] - 'a' + 'A');
            s += word;
            // The last word of a sentence gets a full stop; of the others, about one in nine gets
            // a comma.
            s += (w + 1 == words) ? ". " : (rng() % 9 == 0 ? ", " : " ");
        }
        if (rng() % 6 == 0)
            s += "\r\n";
    }
    // The loop ended with at least kCorpusSize characters in s, so the end iterator is within the
    // string.
    return Bytes(s.begin(), s.begin() + kCorpusSize);
}

// With 256 symbols each byte is the low byte of a draw, which leaves nothing to compress. With
// fewer, the bytes are letters from 'a' on: 2 gives only 'a' and 'b', one bit of information a
// byte, so a ratio near 1/8 is about the best a coder can reach.
Bytes random_corpus(unsigned symbols) {
    std::mt19937 rng(3);
    Bytes b(kCorpusSize);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(symbols == 256 ? rng() : 'a' + rng() % symbols);
    return b;
}

// The match finder's hard case: runs of 8 to 60 zeros between one to four random bytes, so
// thousands of earlier positions share long prefixes and none reaches the 256-byte limit.
Bytes zero_runs_corpus() {
    std::mt19937 rng(4);
    Bytes b;
    while (b.size() < kCorpusSize) {
        b.insert(b.end(), 8 + rng() % 53, 0);
        // The separators are drawn from 1 to 255, never 0; a zero among them would lengthen or
        // join the runs and break their stated limits.
        for (unsigned n = 1 + rng() % 4; n > 0; --n)
            b.push_back(static_cast<std::uint8_t>(1 + rng() % 255));
    }
    b.resize(kCorpusSize);
    return b;
}

// One random pattern of `period` bytes repeated; period 1 of a zero byte is all zeros.
Bytes periodic_corpus(std::size_t period) {
    std::mt19937 rng(5);
    Bytes pattern(period);
    for (auto& x : pattern)
        x = period == 1 ? 0 : static_cast<std::uint8_t>(rng());
    Bytes b(kCorpusSize);
    // The last repetition may be partial: with period 200 the corpus holds 5,242 whole patterns
    // and the first 176 bytes of another.
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = pattern[i % period];
    return b;
}

// Returns at most `most` bytes from the start of the file. A file that can't be opened gives an
// empty result, not an error.
Bytes file_bytes(const std::filesystem::path& path, std::size_t most) {
    std::ifstream in(path, std::ios::binary);
    Bytes b;
    char buffer[65536];
    // A short final read sets the stream's fail bit but still delivers bytes, so the loop tests
    // gcount() and not the stream. A file of 100,000 bytes gives 65,536, then 34,464, then 0,
    // which ends it.
    while (b.size() < most && in.read(buffer, sizeof buffer).gcount() > 0)
        b.insert(b.end(), buffer, buffer + in.gcount());
    // Whole buffers are appended, so the result can be up to 65,535 bytes over the limit before
    // this cut.
    b.resize(std::min(b.size(), most));
    return b;
}

// The machine's C headers in name order, up to 1 MiB; empty when there are none.
Bytes headers_corpus() {
    std::vector<std::filesystem::path> names;
    std::error_code ec;
    // With the error code, a missing directory yields an empty range where the other constructor
    // would throw. Subdirectories are not entered.
    for (const auto& e : std::filesystem::directory_iterator("/usr/include", ec))
        if (e.path().extension() == ".h")
            names.push_back(e.path());
    // Directory order is unspecified; sorting keeps the choice of headers and their order the same
    // between runs on one machine.
    std::sort(names.begin(), names.end());
    Bytes b;
    for (const auto& name : names) {
        if (b.size() >= kCorpusSize)
            break;
        // Only the remaining room is requested, so the total can't pass kCorpusSize and the last
        // header may be cut short.
        const Bytes one = file_bytes(name, kCorpusSize - b.size());
        b.insert(b.end(), one.begin(), one.end());
    }
    return b;
}

// The first shared library this program maps (the C++ or C runtime), up to 1 MiB.
Bytes shared_library_corpus() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        // In a maps line the address range, permissions, offset, device and inode come before the
        // path and hold no slash, so the first slash starts the path.
        const std::size_t slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            return file_bytes(line.substr(slash), kCorpusSize);
    }
    // Reached when no mapping names a shared library, as in a static build; usable() then skips
    // the corpus.
    return {};
}

// The position in this table is the benchmark argument and must match the order in corpus(). Some
// benchmarks use the numbers directly: 0 records, 1 text, 2 random, 7 zero_runs.
const char* const kCorpusNames[] = {"records",  "text",      "random",     "two_symbols",
                                    "headers",  "program",   "library",    "zero_runs",
                                    "period_3", "period_13", "period_200", "zeros"};
// Sizes the array in corpus() and bounds the registered ranges. The name table is not tied to it,
// so a new corpus needs this count, a name and an initialiser changed together.
constexpr int kCorpora = 12;

// The first call builds all twelve corpora, whichever is asked for, and later calls return
// references to the same data. Callers fetch their corpus before the timed loop, so the building
// is not measured. The index is not range-checked.
const Bytes& corpus(int which) {
    static const Bytes corpora[kCorpora] = {
        records_corpus(),        text_corpus(),        random_corpus(256),
        random_corpus(2),        headers_corpus(),     file_bytes("/proc/self/exe", kCorpusSize),
        shared_library_corpus(), zero_runs_corpus(),   periodic_corpus(3),
        periodic_corpus(13),     periodic_corpus(200), periodic_corpus(1)};
    return corpora[which];
}

// A corpus of `size` bytes: the text corpus for typical data, zero runs for the hard case,
// repeated as needed.
Bytes sized_corpus(int which, std::size_t size) {
    // The base must not be empty, since its size is the loop's step. The registered indices, 1 and
    // 7, are generated corpora and always full.
    const Bytes& base = corpus(which);
    Bytes b(size);
    // For 16 MiB this lays down 16 copies of the base; for 1 KiB the minimum picks just its first
    // 1,024 bytes.
    for (std::size_t i = 0; i < size; i += base.size())
        std::copy_n(base.begin(), std::min(base.size(), size - i),
                    b.begin() + static_cast<std::ptrdiff_t>(i));
    return b;
}

// Counts the compressed bytes and drops them, so that the timing of compression does not include
// storing the output.
class CountingSink final : public tsl::codec::StreamSink {
public:
    bool write(const BYTE* data, std::size_t size) override {
        benchmark::DoNotOptimize(data);
        bytes += size;
        return true;
    }
    std::size_t bytes = 0;
};

// Gathers the compressed chunks in order into one buffer, as the decoder takes its input in one
// piece.
class MemorySink final : public tsl::codec::StreamSink {
public:
    bool write(const BYTE* data, std::size_t size) override {
        out.insert(out.end(), data, data + size);
        return true;
    }
    Bytes out;
};

// A corpus the machine lacks (no headers, no shared library) is skipped.
bool usable(benchmark::State& state, const Bytes& in) {
    // Call this before the timed loop and return on false. An empty input would also make the
    // ratio a division by zero.
    if (in.empty()) {
        state.SkipWithError("corpus not available on this machine");
        return false;
    }
    return true;
}

void run_compress(benchmark::State& state, const Bytes& in) {
    std::size_t out = 0;
    for (auto _ : state) {
        // A fresh sink each iteration keeps the count to one compression; a shared one would add
        // up over all iterations.
        CountingSink sink;
        tsl::codec::compress(in.data(), in.size(), sink);
        out = sink.bytes;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    // Compressed size over original size, so lower is better: 262,144 bytes from 1 MiB give 0.25.
    state.counters["ratio"] = static_cast<double>(out) / static_cast<double>(in.size());
}

// Compresses once, untimed, then decodes that same stream in every iteration into a buffer of
// exactly the original size.
void run_decompress(benchmark::State& state, const Bytes& in) {
    MemorySink sink;
    tsl::codec::compress(in.data(), in.size(), sink);
    Bytes out(in.size());
    for (auto _ : state) {
        const DWORD n = DecompressBuffer(sink.out.data(), static_cast<DWORD>(sink.out.size()),
                                         out.data(), static_cast<DWORD>(out.size()));
        benchmark::DoNotOptimize(n);
        // Makes the compiler treat the decoded bytes as read, so the writes to out can't be
        // dropped.
        benchmark::ClobberMemory();
    }
    // Compared after the loop to keep the check out of the timing; it sees the output of the last
    // iteration.
    if (out != in)
        state.SkipWithError("round trip differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_Compress(benchmark::State& state) {
    const Bytes& in = corpus(static_cast<int>(state.range(0)));
    // Set before the check, so that a skipped run still shows which corpus it was.
    state.SetLabel(kCorpusNames[state.range(0)]);
    if (usable(state, in))
        run_compress(state, in);
}

void BM_Decompress(benchmark::State& state) {
    const Bytes& in = corpus(static_cast<int>(state.range(0)));
    state.SetLabel(kCorpusNames[state.range(0)]);
    if (usable(state, in))
        run_decompress(state, in);
}

// Cost growth: the text corpus (typical) and zero runs (the hard case) at range(1) bytes.
void BM_CompressSize(benchmark::State& state) {
    // Needs no usable() check: the registered arguments name generated corpora and sizes above
    // zero.
    const Bytes in =
        sized_corpus(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    state.SetLabel(kCorpusNames[state.range(0)]);
    run_compress(state, in);
}

void BM_DecompressSize(benchmark::State& state) {
    const Bytes in =
        sized_corpus(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
    state.SetLabel(kCorpusNames[state.range(0)]);
    run_decompress(state, in);
}

// The ceiling for decoding speed: moving the same number of bytes with no decoding. One corpus is
// enough, since the cost of a copy does not depend on the contents.
void BM_Memcpy(benchmark::State& state) {
    const Bytes& in = corpus(static_cast<int>(state.range(0)));
    Bytes out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_Crc32(benchmark::State& state) {
    const Bytes& in = corpus(2);
    for (auto _ : state) {
        // Crc32 takes the size, the data and then the starting value, while zlib's crc32 takes the
        // starting value first. Both benchmarks start from 0 on the same corpus.
        benchmark::DoNotOptimize(Crc32(static_cast<DWORD>(in.size()), in.data(), 0));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

#ifdef TESSALINE_HAVE_ZLIB
Bytes zlib_compress(const Bytes& in, int level) {
    // compressBound is the worst case for this input length, so the output fits at any level.
    // compress2 reads size as the capacity and overwrites it with the length produced.
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    Bytes out(size);
    compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), level);
    out.resize(size);
    return out;
}

void BM_ZlibCompress(benchmark::State& state) {
    const Bytes& in = corpus(static_cast<int>(state.range(0)));
    const int level = static_cast<int>(state.range(1));
    state.SetLabel(std::string(kCorpusNames[state.range(0)]) + " level " + std::to_string(level));
    if (!usable(state, in))
        return;
    std::size_t out = 0;
    for (auto _ : state) {
        // Each iteration also allocates and zero-fills the output buffer inside zlib_compress, a
        // cost that run_compress with its counting sink does not have.
        out = zlib_compress(in, level).size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.counters["ratio"] = static_cast<double>(out) / static_cast<double>(in.size());
}

void BM_ZlibInflate(benchmark::State& state) {
    const Bytes& in = corpus(static_cast<int>(state.range(0)));
    const int level = static_cast<int>(state.range(1));
    state.SetLabel(std::string(kCorpusNames[state.range(0)]) + " level " + std::to_string(level));
    if (!usable(state, in))
        return;
    const Bytes packed = zlib_compress(in, level);
    Bytes out(in.size());
    for (auto _ : state) {
        // Set anew each time because uncompress takes the capacity in this variable and leaves the
        // decoded length in it.
        uLongf size = static_cast<uLongf>(out.size());
        uncompress(out.data(), &size, packed.data(), static_cast<uLong>(packed.size()));
        benchmark::ClobberMemory();
    }
    if (out != in)
        state.SkipWithError("round trip differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void BM_ZlibCrc32(benchmark::State& state) {
    const Bytes& in = corpus(2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32(0, in.data(), static_cast<uInt>(in.size())));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

// CreateDenseRange includes its upper end, hence kCorpora - 1. Twelve corpora at three levels make
// 36 runs.
BENCHMARK(BM_ZlibCompress)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kCorpora - 1, 1), {1, 6, 9}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)
    ->ArgsProduct({benchmark::CreateDenseRange(0, kCorpora - 1, 1), {6}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMicrosecond);
#endif

#ifdef TESSALINE_HAVE_LZ4
// LZ4's decoder as the reference for decoding speed, on streams of its high-compression mode.
void BM_Lz4Decompress(benchmark::State& state) {
    const Bytes& in = corpus(static_cast<int>(state.range(0)));
    state.SetLabel(kCorpusNames[state.range(0)]);
    if (!usable(state, in))
        return;
    Bytes packed(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
    // packed keeps its worst-case length; size is the part in use, and the decoder must be given
    // that, not packed.size().
    const int size = LZ4_compress_HC(
        reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(packed.data()),
        static_cast<int>(in.size()), static_cast<int>(packed.size()), 9);
    Bytes out(in.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(LZ4_decompress_safe(reinterpret_cast<const char*>(packed.data()),
                                                     reinterpret_cast<char*>(out.data()), size,
                                                     static_cast<int>(out.size())));
        benchmark::ClobberMemory();
    }
    if (out != in)
        state.SkipWithError("round trip differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Lz4Decompress)->DenseRange(0, kCorpora - 1)->Unit(benchmark::kMicrosecond);
#endif

BENCHMARK(BM_Compress)->DenseRange(0, kCorpora - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompress)->DenseRange(0, kCorpora - 1)->Unit(benchmark::kMicrosecond);
// Text and zero_runs, each at 1 KiB, 64 KiB, 1 MiB and 16 MiB. The indices are positions in
// kCorpusNames and must follow any reordering there.
BENCHMARK(BM_CompressSize)
    ->ArgsProduct({{1, 7}, {1 << 10, 1 << 16, 1 << 20, 1 << 24}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecompressSize)
    ->ArgsProduct({{1, 7}, {1 << 10, 1 << 16, 1 << 20, 1 << 24}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Crc32)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
