// Tests of the compression codec: the documented streams, agreement with the plain algorithm on
// crafted and generated inputs, every item form when decoding, and refusal of damaged streams.
#include "tessaline/core/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/literal_codec.h"
#include "support/temp_folder.h"
#include "tessaline/platform/file.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class MemorySink final : public tsl::codec::StreamSink {
public:
    bool write(const BYTE* data, std::size_t size) override {
        out.insert(out.end(), data, data + size);
        ++pieces;
        return true;
    }
    Bytes out;
    int pieces = 0;
};

Bytes compress(const Bytes& input) {
    MemorySink sink;
    const std::uint64_t n = tsl::codec::compress(input.data(), input.size(), sink);
    EXPECT_EQ(n, sink.out.size());
    return sink.out;
}

// Expands into a buffer larger than the capacity and checks nothing beyond it was touched.
Bytes expand(const Bytes& stream, std::size_t capacity) {
    Bytes out(capacity + 64, 0xA5);
    const DWORD n = DecompressBuffer(stream.data(), static_cast<DWORD>(stream.size()), out.data(),
                                     static_cast<DWORD>(capacity));
    for (std::size_t i = capacity; i < out.size(); ++i) {
        EXPECT_EQ(out[i], 0xA5) << "byte " << i << " written past the capacity";
    }
    out.resize(n);
    return out;
}

Bytes text(const char* s) {
    return Bytes(s, s + std::char_traits<char>::length(s));
}

// Inputs of many kinds: the match finder's hard cases are low entropy and long repeats.
struct Kind {
    const char* name;
    Bytes (*make)(std::mt19937& rng, std::size_t length);
};

Bytes uniform(std::mt19937& rng, std::size_t n) {
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rng());
    return b;
}
Bytes alphabet(std::mt19937& rng, std::size_t n, unsigned symbols) {
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<std::uint8_t>('a' + rng() % symbols);
    return b;
}
Bytes words(std::mt19937& rng, std::size_t n) {
    static const char* const kWords[] = {"the ",  "scan ",   "of ",     "files ", "and ",
                                         "a ",    "update ", "report ", "is ",    "quarantine ",
                                         "task ", "\r\n",    "C:\\",    "00",     "settings "};
    std::geometric_distribution<int> pick(0.25);
    std::string s;
    while (s.size() < n)
        s += kWords[std::min(pick(rng), 14)];
    return Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}
Bytes mutated_repeats(std::mt19937& rng, std::size_t n) {
    // A block repeated at varying distances with a few bytes changed each time.
    const Bytes block = uniform(rng, 40 + rng() % 400);
    Bytes b;
    while (b.size() < n) {
        Bytes copy = block;
        for (int k = 0; k < 3; ++k)
            copy[rng() % copy.size()] = static_cast<std::uint8_t>(rng());
        b.insert(b.end(), copy.begin(), copy.end());
        const Bytes gap = uniform(rng, rng() % 64);
        b.insert(b.end(), gap.begin(), gap.end());
    }
    b.resize(n);
    return b;
}
Bytes runs(std::mt19937& rng, std::size_t n) {
    // Runs of zeros and of one byte, of lengths around the 256 limit, between noise.
    Bytes b;
    while (b.size() < n) {
        const std::size_t len = rng() % 600;
        b.insert(b.end(), len, static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() : 0));
        const Bytes noise = uniform(rng, rng() % 8);
        b.insert(b.end(), noise.begin(), noise.end());
    }
    b.resize(n);
    return b;
}
Bytes periodic(std::mt19937& rng, std::size_t n) {
    const std::size_t period = 1 + rng() % 300;
    const Bytes unit = alphabet(rng, period, static_cast<unsigned>(1 + rng() % 255));
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = unit[i % period];
    if (n > 0)
        b[rng() % n] ^= 1;
    return b;
}

Bytes stretches(std::mt19937& rng, std::size_t n) {
    // Repetitions of a few short patterns (periods 1 to 8, one not primitive) at every phase,
    // of lengths around one another and now and then far beyond the 256 limit, between noise
    // bytes from a small set, so that what follows a repetition sometimes matches as well.
    const std::vector<Bytes> patterns = {
        {0}, {'a', 'b'}, {'a', 'a', 'b'}, {'a', 'b', 'a', 'b'}, uniform(rng, 5), uniform(rng, 8)};
    Bytes b;
    while (b.size() < n) {
        const Bytes& pattern = patterns[rng() % patterns.size()];
        const std::size_t length = rng() % 16 == 0 ? 300 + rng() % 4000 : 8 + rng() % 250;
        const std::size_t phase = rng() % pattern.size();
        for (std::size_t i = 0; i < length; ++i)
            b.push_back(pattern[(phase + i) % pattern.size()]);
        for (auto k = 1 + rng() % 3; k > 0; --k)
            b.push_back(static_cast<std::uint8_t>(1 + rng() % 4));
    }
    b.resize(n);
    return b;
}

Bytes short_runs(std::mt19937& rng, std::size_t n) {
    // Runs of 1 to 60 zeros between one to four bytes from a small set, so that runs of equal
    // length are often followed by the same bytes, and now and then by a longer run.
    Bytes b;
    while (b.size() < n) {
        b.insert(b.end(), rng() % 8 == 0 ? 1 + rng() % 7 : 8 + rng() % 53, 0);
        for (auto k = 1 + rng() % 4; k > 0; --k)
            b.push_back(static_cast<std::uint8_t>(1 + rng() % 6));
    }
    b.resize(n);
    return b;
}

Bytes repeated_units(std::mt19937& rng, std::size_t n) {
    // Stretches of a few units of 3 to 40 bytes over three symbols, so that short keys recur
    // inside a unit and long matches land at distances that are multiples of a shorter one.
    std::vector<Bytes> units;
    units.reserve(4);
    for (int u = 0; u < 4; ++u)
        units.push_back(alphabet(rng, 3 + rng() % 38, 3));
    Bytes b;
    while (b.size() < n) {
        const Bytes& unit = units[rng() % units.size()];
        const std::size_t length = 20 + rng() % 1500;
        for (std::size_t i = 0; i < length; ++i)
            b.push_back(unit[i % unit.size()]);
        b.push_back(static_cast<std::uint8_t>('a' + rng() % 4));
    }
    b.resize(n);
    return b;
}

Bytes fields(std::mt19937& rng, std::size_t n) {
    // Entries as stored records hold them: a field id from a small set, a length of 4 and a
    // small value, each in four little-endian bytes, in groups that recur with a value or two
    // changed. Many positions share a field's header; only the values further on tell them apart.
    auto put32 = [](Bytes& b, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    };
    std::vector<std::uint32_t> group(6 + rng() % 20);
    for (std::uint32_t& value : group)
        value = static_cast<std::uint32_t>(rng() % 24);
    Bytes b;
    while (b.size() < n) {
        group[rng() % group.size()] = static_cast<std::uint32_t>(rng() % 24);
        for (std::size_t f = 0; f < group.size(); ++f) {
            put32(b, 1001 + static_cast<std::uint32_t>(f % 5));
            put32(b, 4);
            put32(b, group[f]);
        }
        if (rng() % 4 == 0)
            put32(b, static_cast<std::uint32_t>(rng()));
    }
    b.resize(n);
    return b;
}

const Kind kKinds[] = {
    {"uniform", uniform},
    {"two symbols", [](std::mt19937& r, std::size_t n) { return alphabet(r, n, 2); }},
    {"four symbols", [](std::mt19937& r, std::size_t n) { return alphabet(r, n, 4); }},
    {"words", words},
    {"mutated repeats", mutated_repeats},
    {"runs", runs},
    {"periodic", periodic},
    {"stretches", stretches},
    {"short runs", short_runs},
    {"repeated units", repeated_units},
    {"fields", fields},
};

}  // namespace

TEST(Codec, WritesTheDocumentedStreams) {
    const Bytes ten(10, 0x61);
    struct Case {
        Bytes input;
        Bytes stream;
    } cases[] = {
        {{0x61}, {0x05, 0x00, 0x61, 0xFF, 0x00, 0x00}},
        {ten, {0x15, 0x00, 0x61, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
        {text("abcabcabc"), {0x57, 0x00, 0x61, 0x62, 0x63, 0xFD, 0xFC, 0xFF, 0x00, 0x00}},
        // 14 literals: the end marker's second flag is the 16th bit of the word, so a zero word
        // follows before its data bytes.
        {text("abcdefghijklmn"), {0xFF, 0xBF, 'a', 'b', 'c', 'd',  'e',  'f',  'g',  'h', 'i',
                                  'j',  'k',  'l', 'm', 'n', 0x00, 0x00, 0xFF, 0x00, 0x00}},
        // Empty input: the end marker alone.
        {{}, {0x02, 0x00, 0xFF, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compress(c.input), c.stream);
        if (!c.input.empty()) {
            EXPECT_EQ(oracle::compress(c.input), c.stream);
            EXPECT_EQ(expand(c.stream, c.input.size()), c.input);
        }
    }
}

TEST(Codec, MatchesTheAlgorithmOnCraftedInputs) {
    // Each probes one rule: the pair limit of 255, the triple beyond it, the window edge at
    // 8192, the length cap at 256, ties between equally long candidates, and the slides.
    std::mt19937 rng(7);
    const auto noise = [&](std::size_t n) {  // no byte pair repeats within it
        Bytes b;
        for (std::size_t i = 0; i < n; ++i)
            b.push_back(static_cast<std::uint8_t>(i * 7 % 251));
        return b;
    };
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes& p : parts)
            b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    const auto repeat = [](const Bytes& unit, std::size_t n) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i)
            b[i] = unit[i % unit.size()];
        return b;
    };
    const Bytes xy = text("XY");
    const Bytes xyz = text("XYZ");
    const std::vector<Bytes> inputs = {
        join({xy, noise(253), xy}),  // pair at distance 255: taken
        join({xy, noise(254), xy}),  // pair at distance 256: two literals
        join({xyz, noise(253), xyz}),
        join({xyz, noise(254), xyz}),  // triple at distance 256: long form
        join({xyz, uniform(rng, 8186), xyz}),
        join({xyz, uniform(rng, 8187), xyz}),  // distance 8193: out of the window
        join({xyz, uniform(rng, 8189), xyz, xyz}),
        Bytes(256, 0),
        Bytes(257, 0),
        Bytes(5000, 0x33),
        join({text("abcdQabcdRabcdS"), text("abcd")}),  // three equal candidates: the nearest
        join({uniform(rng, 17663), Bytes(600, 1)}),
        join({Bytes(16380, 2), uniform(rng, 20)}),  // a match ending across the slide point
        uniform(rng, 25857),
        alphabet(rng, 25857, 2),
        // Long matches at distances of 17 and 200 whose links are replayed across the end of
        // the chain ring, in runs of eight and one by one.
        repeat(uniform(rng, 17), 40000),
        repeat(uniform(rng, 200), 40000),
        // The same at distances of nearly and exactly the window, whose links come from the
        // slots the replay writes.
        repeat(uniform(rng, 8190), 30000),
        repeat(uniform(rng, 8192), 30000),
    };
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes stream = compress(inputs[i]);
        EXPECT_EQ(stream, oracle::compress(inputs[i]));
        EXPECT_EQ(expand(stream, inputs[i].size()), inputs[i]);
    }
}

TEST(Codec, MatchesTheAlgorithmOnGeneratedInputs) {
    // Lengths around the limits, and far beyond the 25856 bytes after which the window has
    // slid more than once.
    const std::size_t lengths[] = {1,   2,   3,    5,    9,     17,    64,
                                   255, 257, 1000, 8193, 17665, 30000, 70000};
    std::mt19937 rng(20240601);
    for (const Kind& kind : kKinds) {
        for (std::size_t length : lengths) {
            SCOPED_TRACE(std::string(kind.name) + " " + std::to_string(length));
            const Bytes input = kind.make(rng, length);
            const Bytes stream = compress(input);
            ASSERT_EQ(stream, oracle::compress(input));
            ASSERT_EQ(expand(stream, input.size()), input);
        }
    }
}

TEST(Codec, MatchesTheAlgorithmWherePositionsWrap) {
    // The finder keeps positions modulo 65536: keys last seen just over 65536 bytes back, and
    // inputs several times that long.
    std::mt19937 rng(3);
    const Bytes xyz = text("XYZ");
    for (std::size_t gap : {65533u, 65536u, 65540u, 65536u + 8000u}) {
        Bytes input = xyz;
        const Bytes middle = alphabet(rng, gap - 3, 20);
        input.insert(input.end(), middle.begin(), middle.end());
        input.insert(input.end(), xyz.begin(), xyz.end());
        input.insert(input.end(), xyz.begin(), xyz.end());
        SCOPED_TRACE(gap);
        EXPECT_EQ(compress(input), oracle::compress(input));
    }
    // Every 48 KiB the heads older than the window are moved: keys seen last shortly before
    // that, again exactly at the window's edge and just beyond it.
    for (std::size_t first : {49152u - 8190u, 49152u - 3u, 98304u - 100u}) {
        for (std::size_t distance : {8192u, 8193u}) {
            Bytes input = alphabet(rng, first + distance + 100, 20);
            std::copy(xyz.begin(), xyz.end(), input.begin() + static_cast<std::ptrdiff_t>(first));
            std::copy(xyz.begin(), xyz.end(),
                      input.begin() + static_cast<std::ptrdiff_t>(first + distance));
            SCOPED_TRACE(std::to_string(first) + " " + std::to_string(distance));
            EXPECT_EQ(compress(input), oracle::compress(input));
        }
    }
    for (const Kind& kind : {kKinds[0], kKinds[3], kKinds[5]}) {
        SCOPED_TRACE(kind.name);
        const Bytes input = kind.make(rng, 200000);
        EXPECT_EQ(compress(input), oracle::compress(input));
    }
}

TEST(Codec, StreamGoesOutInPieces) {
    std::mt19937 rng(5);
    const Bytes input = uniform(rng, 300000);
    MemorySink sink;
    tsl::codec::compress(input.data(), input.size(), sink);
    EXPECT_GT(sink.pieces, 8);
}

// Writes items into a stream and applies them to the expected output side by side.
class Script {
public:
    void literal(std::uint8_t b) {
        w.literal(b);
        out.push_back(b);
    }
    void match(unsigned length, unsigned distance, bool short_form) {
        if (short_form) {
            w.short_match(length, distance);
        } else {
            w.long_match(length, distance);
        }
        for (unsigned k = 0; k < length; ++k)
            out.push_back(out[out.size() - distance]);
    }
    oracle::StreamWriter w;
    Bytes out;
};

TEST(Codec, DecodesEveryItemForm) {
    struct Case {
        const char* name;
        void (*write)(Script&);
    } cases[] = {
        {"no-op items are absent",
         [](Script& s) {
             s.literal('a');
             s.w.nop();
             s.literal('b');
             s.w.nop();
         }},
        {"short distance byte 0 is distance 256",
         [](Script& s) {
             for (int i = 0; i < 256; ++i)
                 s.literal(static_cast<std::uint8_t>(i));
             s.match(3, 256, true);
         }},
        {"longest match at the farthest distance",
         [](Script& s) {
             for (int i = 0; i < 8192; ++i)
                 s.literal(static_cast<std::uint8_t>(i % 253));
             s.match(256, 8192, false);
             s.match(9, 8000, false);
         }},
        {"matches back to the first byte and across the whole window, much stream after them",
         [](Script& s) {
             for (int i = 0; i < 8000; ++i)
                 s.literal(static_cast<std::uint8_t>(i % 251));
             s.match(256, 8000, false);
             s.match(3, 8192, false);
             s.match(9, 8192, false);
             for (unsigned i = 0; i < 300; ++i)
                 s.match(2 + i % 4, 200 + i % 57, true);
             for (int i = 0; i < 300; ++i)
                 s.literal(static_cast<std::uint8_t>(i));
         }},
        {"overlapping matches of small distances",
         [](Script& s) {
             for (std::uint8_t c : text("xyzw0123"))
                 s.literal(c);
             for (unsigned d = 1; d <= 9; ++d)
                 s.match(100 + d, d, false);
             for (unsigned d = 1; d <= 5; ++d)
                 s.match(2 + d % 4, d, true);
         }},
        {"every short distance repeats its own pattern, at every length class",
         [](Script& s) {
             const auto fresh = [&](unsigned seed) {
                 for (unsigned i = 0; i < 20; ++i)
                     s.literal(static_cast<std::uint8_t>(seed * 31 + i * 7));
             };
             for (unsigned d = 1; d <= 17; ++d) {
                 for (unsigned length : {3u + d % 7, 16u, 17u + d, 100u + d, 256u}) {
                     fresh(d + length);
                     s.match(length, d, false);
                 }
             }
         }},
        {"items whose flags straddle control words",
         [](Script& s) {
             for (unsigned i = 0; i < 40; ++i) {
                 s.literal(static_cast<std::uint8_t>(i));
                 s.match(2 + i % 4, 1 + i % 3, true);
                 s.match(3 + i % 7, 2, false);
                 s.match(10 + i, 5, false);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script s;
        c.write(s);
        s.w.end();
        const Bytes stream = s.w.finish();
        EXPECT_EQ(expand(stream, s.out.size()), s.out);
        EXPECT_EQ(expand(stream, s.out.size() + 1000), s.out);
    }
}

TEST(Codec, EndMarkerIsAnyLongFormWithEZero) {
    oracle::StreamWriter w;
    w.literal('q');
    w.long_raw(0x00, 0xF8, 0);
    w.literal('r');
    w.end();
    EXPECT_EQ(expand(w.finish(), 10), text("q"));
}

TEST(Codec, RefusesDamagedStreams) {
    std::mt19937 rng(11);
    const Bytes input = words(rng, 3000);
    const Bytes good = compress(input);
    const auto stream_of = [](void (*write)(oracle::StreamWriter&)) {
        oracle::StreamWriter w;
        write(w);
        return w.finish();
    };
    struct Case {
        const char* name;
        Bytes stream;
        std::size_t capacity;
    } cases[] = {
        {"empty", {}, 100},
        {"one byte", {0x01}, 100},
        {"no end marker", stream_of([](oracle::StreamWriter& w) { w.literal('a'); }), 100},
        {"one byte short of capacity", good, input.size() - 1},
        {"no capacity", good, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(c.capacity + 1);
        EXPECT_EQ(DecompressBuffer(c.stream.data(), static_cast<DWORD>(c.stream.size()), out.data(),
                                   static_cast<DWORD>(c.capacity)),
                  0u);
    }
    // A match reaching one byte before the start, at the end of a stream and with more stream
    // and room after it.
    struct Reach {
        unsigned literals;
        unsigned length;
        unsigned distance;
        bool short_form;
    } const reaches[] = {{0, 3, 1, false},
                         {1, 2, 2, true},
                         {2, 50, 3, false},
                         {255, 5, 256, true},
                         {8191, 10, 8192, false}};
    for (const Reach& r : reaches) {
        for (unsigned tail : {0u, 300u}) {
            SCOPED_TRACE(std::to_string(r.distance) + " back, tail " + std::to_string(tail));
            oracle::StreamWriter w;
            for (unsigned i = 0; i < r.literals; ++i) {
                w.literal(static_cast<std::uint8_t>(i));
            }
            r.short_form ? w.short_match(r.length, r.distance) : w.long_match(r.length, r.distance);
            for (unsigned i = 0; i < tail; ++i) {
                w.literal(static_cast<std::uint8_t>(i));
            }
            w.end();
            const Bytes stream = w.finish();
            Bytes out(r.literals + tail + r.length + 1000);
            EXPECT_EQ(DecompressBuffer(stream.data(), static_cast<DWORD>(stream.size()), out.data(),
                                       static_cast<DWORD>(out.size())),
                      0u);
        }
    }
    // Every cut of a good stream loses its end marker.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        Bytes out(input.size());
        ASSERT_EQ(DecompressBuffer(good.data(), static_cast<DWORD>(cut), out.data(),
                                   static_cast<DWORD>(out.size())),
                  0u)
            << cut;
    }
    Bytes out(10);
    EXPECT_EQ(DecompressBuffer(nullptr, 6, out.data(), 10), 0u);
    EXPECT_EQ(DecompressBuffer(good.data(), static_cast<DWORD>(good.size()), nullptr, 10), 0u);
}

TEST(Codec, ExpandsAsThePlainDecoderOnAnyStream) {
    // Streams of every kind, of items of every form in random order, and damaged copies of them,
    // at capacities around what they expand to: the result and the bytes produced are those of
    // the decoder taking one flag at a time.
    std::mt19937 rng(17);
    std::vector<Bytes> streams;
    for (const Kind& kind : kKinds) {
        for (std::size_t length : {300u, 6000u}) {
            streams.push_back(compress(kind.make(rng, length)));
        }
    }
    for (unsigned n = 0; n < 6; ++n) {
        oracle::StreamWriter w;
        std::size_t produced = 0;
        for (int item = 0; item < 3000; ++item) {
            const auto pick = static_cast<unsigned>(rng() % 10);
            const auto reach = [&](std::size_t farthest) {
                return 1 + static_cast<unsigned>(rng() % std::min(produced, farthest));
            };
            if (produced == 0 || pick < 4 + n % 3 * 2) {
                w.literal(static_cast<std::uint8_t>(rng()));
                ++produced;
            } else if (pick == 9) {
                w.nop();
            } else if (pick % 2 == 0) {
                const auto length = static_cast<unsigned>(2 + rng() % 4);
                w.short_match(length, reach(256));
                produced += length;
            } else {
                const auto length =
                    static_cast<unsigned>(rng() % 3 == 0 ? 3 + rng() % 7 : 3 + rng() % 254);
                w.long_match(length, reach(8192));
                produced += length;
            }
        }
        w.end();
        streams.push_back(w.finish());
    }
    std::uniform_int_distribution<std::size_t> any;
    for (const Bytes& good : streams) {
        for (int variant = 0; variant < 40; ++variant) {
            Bytes stream = good;
            if (variant % 4 == 1) {
                for (auto k = 1 + rng() % 4; k > 0; --k) {
                    stream[any(rng) % stream.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
                }
            } else if (variant % 4 == 2) {
                stream.resize(any(rng) % stream.size());
            } else if (variant % 4 == 3) {
                stream = uniform(rng, 2 + any(rng) % 200);
            }
            const auto roomy =
                static_cast<std::size_t>(tsl::codec::max_expanded_size(stream.size()));
            Bytes plain(roomy);
            const std::size_t natural =
                oracle::expand(stream.data(), stream.size(), plain.data(), roomy);
            for (std::size_t capacity : {natural, natural - (natural > 0),
                                         natural + 1 + any(rng) % 300, any(rng) % (natural + 1)}) {
                SCOPED_TRACE(std::to_string(&good - streams.data()) + " variant " +
                             std::to_string(variant) + " capacity " + std::to_string(capacity));
                plain.resize(oracle::expand(stream.data(), stream.size(), plain.data(), capacity));
                ASSERT_EQ(expand(stream, capacity), plain);
                plain.resize(roomy);
            }
        }
    }
}

TEST(Codec, CompressToFileWritesAtTheFilePosition) {
    const std::string folder = tsl::test::make_temp_folder("tsl_codec");
    const std::string path = folder + "/stream";
    std::mt19937 rng(13);
    const Bytes input = mutated_repeats(rng, 100000);

    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(file, "head", 4, &done, nullptr));
    const DWORD written = CompressToFile(input.data(), file, static_cast<DWORD>(input.size()));
    ASSERT_TRUE(WriteFile(file, "tail", 4, &done, nullptr));  // still open, still positioned
    ASSERT_TRUE(CloseHandle(file));

    Bytes expected = text("head");
    const Bytes stream = oracle::compress(input);
    expected.insert(expected.end(), stream.begin(), stream.end());
    for (char c : std::string("tail"))
        expected.push_back(static_cast<std::uint8_t>(c));
    EXPECT_EQ(written, stream.size());
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    Bytes content(expected.size() + 1);
    content.resize(std::fread(content.data(), 1, content.size(), f));
    std::fclose(f);
    EXPECT_EQ(content, expected);

    // A write that fails is reported.
    EXPECT_EQ(CompressToFile(input.data(), INVALID_HANDLE_VALUE, static_cast<DWORD>(input.size())),
              0u);
    std::remove(path.c_str());
    std::filesystem::remove(folder);
}
