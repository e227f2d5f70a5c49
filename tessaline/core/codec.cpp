// The codec (layout and output rules in codec.h). Sections: bit writer, match finder,
// compressor, decompressor.
#include "tessaline/core/codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "tessaline/core/byte_order.h"
#include "tessaline/platform/file.h"

namespace tsl::codec {
namespace {

constexpr std::size_t kMaxDistance = 8192;
constexpr std::size_t kShortDistance = 255;  // farthest reach of the short form and of length 2
constexpr std::size_t kMaxLength = 256;

// ------------------------------------------------------------------------------------------------
// Bit writer. The control word being filled has its two bytes reserved in the buffer (`slot_`);
// data bytes go straight after it. When the word is complete it is stored in its slot and the
// next slot is reserved at the end, so the data bytes of an item whose flags completed the word
// land after the next word, exactly as a reader expects them.

class BitWriter {
public:
    explicit BitWriter(StreamSink& sink) : sink_(sink) {}

    void put_flags(std::uint32_t flags, unsigned count) {
        acc_ |= flags << count_;
        count_ += count;
        if (count_ >= 16) {
            store_le16(buffer_.data() + slot_, static_cast<std::uint16_t>(acc_));
            acc_ >>= 16;
            count_ -= 16;
            slot_ = end_;
            end_ += 2;
        }
    }
    void put_byte(BYTE b) { buffer_[end_++] = b; }

    // Hands the finished part of the buffer on when it is nearly full. Call after each item.
    bool item_done() { return end_ < kDrainAt || drain(); }

    // Stores the last word (its flags from bit 0, the rest zero) and hands everything on.
    bool finish() {
        store_le16(buffer_.data() + slot_, static_cast<std::uint16_t>(acc_));
        return hand_on(end_);
    }

    std::uint64_t total() const { return total_; }

private:
    static constexpr std::size_t kDrainAt = 32768;
    static constexpr std::size_t kSize = kDrainAt + 16;  // an item adds at most 5 bytes

    bool drain() {
        const std::size_t keep = end_ - slot_;
        if (!hand_on(slot_)) {
            return false;
        }
        std::memmove(buffer_.data(), buffer_.data() + slot_, keep);
        slot_ = 0;
        end_ = keep;
        return true;
    }
    bool hand_on(std::size_t size) {
        total_ += size;
        return size == 0 || sink_.write(buffer_.data(), size);
    }

    StreamSink& sink_;
    std::array<BYTE, kSize> buffer_{};
    std::size_t slot_ = 0;
    std::size_t end_ = 2;
    std::uint32_t acc_ = 0;
    unsigned count_ = 0;
    std::uint64_t total_ = 0;
};

void put_literal(BitWriter& w, BYTE b) {
    w.put_flags(1, 1);
    w.put_byte(b);
}

void put_match(BitWriter& w, std::size_t length, std::size_t distance) {
    if (length <= 5 && distance <= kShortDistance) {
        const auto code = static_cast<std::uint32_t>(length - 2);  // flags 0 0 a b, a = high bit
        w.put_flags(((code >> 1) << 2) | ((code & 1u) << 3), 4);
        w.put_byte(static_cast<BYTE>(256 - distance));
        return;
    }
    const auto n = static_cast<std::uint32_t>(kMaxDistance - distance);
    w.put_flags(2, 2);  // flags 0 1
    w.put_byte(static_cast<BYTE>(n & 0xFFu));
    if (length <= 9) {
        w.put_byte(static_cast<BYTE>(((n >> 8) << 3) | static_cast<std::uint32_t>(length - 2)));
    } else {
        w.put_byte(static_cast<BYTE>((n >> 8) << 3));
        w.put_byte(static_cast<BYTE>(length - 1));
    }
}

void put_end(BitWriter& w) {
    w.put_flags(2, 2);
    w.put_byte(0xFF);
    w.put_byte(0x00);
    w.put_byte(0x00);
}

// ------------------------------------------------------------------------------------------------
// Match finder. The output rule asks, at each position, for the longest earlier match within the
// window and the nearest of equally long ones. The finder keeps a ladder of hash chains keyed on
// the next K bytes, for several K. Every candidate sharing K bytes with the current position is
// on the level-K chain for its hash, nearest first. The search starts at the top level; when a
// level yields a match of at least its K, no lower level can beat it. Otherwise every match is
// shorter than that K, so the next level down need only be walked until one candidate reaches
// K - 1. Levels above the best length thus cost a short walk over hash collisions, and the one
// level that holds the best length is walked among candidates that share its K bytes. Length 2
// has an exact table of its own: it only matters whether the nearest position with the same two
// bytes lies within 255 bytes.
//
// Positions are kept biased (`kBias` above the index), so 0 in a head means "none" and is always
// beyond the window. Chains hold the distance to the previous position of the same hash (0xFFFF
// for none), so only the heads need lowering when positions are rebased.

constexpr std::array<unsigned, 9> kKeys = {3, 4, 5, 6, 8, 12, 16, 32, 64};
constexpr std::size_t kLevels = kKeys.size();
constexpr std::size_t kChainSize = 16384;  // > kMaxDistance, so a slot outlives its position
constexpr std::uint32_t kChainMask = kChainSize - 1;
constexpr std::uint32_t kBias = 16384;
constexpr unsigned kMaxHashBits = 14;
constexpr std::size_t kPairHeads = 65536;

constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;

inline std::uint64_t load64(const BYTE* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// A hash of p[0..K), reading no byte outside it.
template <unsigned K>
inline std::uint32_t key_hash(const BYTE* p, unsigned shift) {
    std::uint64_t v = 0;
    if constexpr (K <= 8) {
        std::memcpy(&v, p, K);
    } else {
        static_assert(K % 4 == 0);
        for (unsigned i = 0; i + 8 <= K; i += 8) {
            v = (v ^ load64(p + i)) * kMul;
            v ^= v >> 29;
        }
        if constexpr (K % 8 != 0) {
            std::uint32_t t;
            std::memcpy(&t, p + K - 4, 4);
            v ^= t;
        }
    }
    return static_cast<std::uint32_t>((v * kMul) >> shift);
}

// The number of equal leading bytes of a and b, at most `cap`; b + cap must be readable and a < b.
inline std::size_t common_length(const BYTE* a, const BYTE* b, std::size_t cap) {
    std::size_t k = 0;
    while (k + 8 <= cap) {
        const std::uint64_t x = load64(a + k) ^ load64(b + k);
        if (x != 0) {
            return k + static_cast<std::size_t>(std::countr_zero(x) >> 3);
        }
        k += 8;
    }
    while (k < cap && a[k] == b[k]) {
        ++k;
    }
    return k;
}

class MatchFinder {
public:
    struct Match {
        std::size_t length = 0;
        std::size_t distance = 0;
    };

    static std::unique_ptr<MatchFinder> create(const BYTE* input, std::size_t length) {
        unsigned bits = 8;
        while (bits < kMaxHashBits && (std::size_t{1} << bits) < length) {
            ++bits;
        }
        std::unique_ptr<MatchFinder> finder(new (std::nothrow) MatchFinder(input, length, bits));
        if (finder && !finder->memory_) {
            finder.reset();
        }
        return finder;
    }

    // Registers position i on every table its bytes reach, noting where each chain went on.
    void insert(std::size_t i) {
        const std::uint32_t b = biased(i);
        const std::size_t left = length_ - i;
        if (left >= kKeys.back()) {
            insert_all(i, b, std::make_index_sequence<kLevels>{});
        } else {
            insert_some(i, b, left, std::make_index_sequence<kLevels>{});
        }
        if (left >= 2) {
            std::uint32_t& head = pairs_[load_le16(input_ + i)];
            pair_distance_ = b - head;
            head = b;
        }
    }

    // The match for position i, which must have been inserted last.
    Match find(std::size_t i) const {
        const std::size_t limit = std::min(length_ - i, kMaxLength);
        const BYTE* cur = input_ + i;
        const std::uint32_t b = biased(i);
        // No match reaches `cap`+1 at the level being walked: the levels above found none.
        std::size_t cap = limit;
        for (std::size_t level = kLevels; level-- > 0;) {
            const std::size_t key = kKeys[level];
            if (key > limit) {
                continue;
            }
            // Only candidates of at least `key` bytes count here: shorter ones (hash collisions)
            // may be farther than an equally long candidate that only a lower level holds.
            const std::uint16_t* chain = chains_ + level * kChainSize;
            Match best;
            std::size_t need = key - 1;
            for (std::uint32_t d = distance_[level]; d <= kMaxDistance;
                 d += chain[(b - d) & kChainMask]) {
                const BYTE* c = cur - d;
                if (c[need] == cur[need]) {
                    const std::size_t n = common_length(c, cur, cap);
                    if (n > need) {
                        best = Match{n, d};
                        need = n;
                        if (n >= cap) {
                            break;
                        }
                    }
                }
            }
            if (best.length != 0) {
                return best;
            }
            cap = key - 1;
        }
        // Nothing of three bytes or more: a pair, only when near enough.
        if (limit >= 2 && pair_distance_ <= kShortDistance) {
            return Match{2, pair_distance_};
        }
        return Match{};
    }

    // Keeps biased positions small: called between items, it lowers them once they have run
    // `interval` past the origin.
    void maybe_rebase(std::size_t i, std::size_t interval) {
        if (i - origin_ < interval) {
            return;
        }
        const std::size_t delta = ((i - origin_) / kChainSize - 1) * kChainSize;
        if (delta == 0) {
            return;
        }
        const auto lower = [delta](std::uint32_t& v) {
            v = v > delta ? static_cast<std::uint32_t>(v - delta) : 0;
        };
        std::for_each(heads_, heads_ + kLevels * head_count_, lower);
        std::for_each(pairs_, pairs_ + kPairHeads, lower);
        origin_ += delta;
    }

    MatchFinder(const MatchFinder&) = delete;
    MatchFinder& operator=(const MatchFinder&) = delete;

private:
    MatchFinder(const BYTE* input, std::size_t length, unsigned bits)
        : input_(input), length_(length), head_count_(std::size_t{1} << bits), shift_(64 - bits) {
        const std::size_t words = kLevels * head_count_ + kPairHeads;
        const std::size_t bytes = words * 4 + kLevels * kChainSize * 2;
        memory_.reset(new (std::nothrow) std::uint64_t[(bytes + 7) / 8]);
        if (!memory_) {
            return;
        }
        heads_ = reinterpret_cast<std::uint32_t*>(memory_.get());
        pairs_ = heads_ + kLevels * head_count_;
        chains_ = reinterpret_cast<std::uint16_t*>(pairs_ + kPairHeads);
        std::fill(heads_, heads_ + words, 0u);  // chains need none: only linked slots are read
    }

    std::uint32_t biased(std::size_t i) const {
        return static_cast<std::uint32_t>(i - origin_ + kBias);
    }

    template <std::size_t L>
    void insert_level(std::size_t i, std::uint32_t b) {
        std::uint32_t& head = heads_[L * head_count_ + key_hash<kKeys[L]>(input_ + i, shift_)];
        const std::uint32_t d = b - head;
        head = b;
        chains_[L * kChainSize + (b & kChainMask)] =
            static_cast<std::uint16_t>(std::min(d, 0xFFFFu));
        distance_[L] = d;
    }
    template <std::size_t... L>
    void insert_all(std::size_t i, std::uint32_t b, std::index_sequence<L...>) {
        (insert_level<L>(i, b), ...);
    }
    template <std::size_t... L>
    void insert_some(std::size_t i, std::uint32_t b, std::size_t left, std::index_sequence<L...>) {
        ((left >= kKeys[L] ? insert_level<L>(i, b) : void(distance_[L] = 0xFFFFFFFFu)), ...);
    }

    const BYTE* input_;
    std::size_t length_;
    std::size_t head_count_;
    unsigned shift_;
    std::size_t origin_ = 0;
    std::unique_ptr<std::uint64_t[]> memory_;
    std::uint32_t* heads_ = nullptr;
    std::uint32_t* pairs_ = nullptr;
    std::uint16_t* chains_ = nullptr;
    std::array<std::uint32_t, kLevels> distance_{};
    std::uint32_t pair_distance_ = 0xFFFFFFFFu;
};

// ------------------------------------------------------------------------------------------------
// Decompressor helpers: exact copies (nothing is written past the bytes produced).

inline void copy_short(BYTE* out, const BYTE* src, std::size_t n) {
    // n bytes, out and src not overlapping.
    if (n >= 8) {
        std::size_t k = 0;
        for (; k + 8 <= n; k += 8) {
            std::memcpy(out + k, src + k, 8);
        }
        if (k < n) {
            std::memcpy(out + n - 8, src + n - 8, 8);
        }
    } else if (n >= 4) {
        std::memcpy(out, src, 4);
        std::memcpy(out + n - 4, src + n - 4, 4);
    } else {
        for (std::size_t k = 0; k < n; ++k) {
            out[k] = src[k];
        }
    }
}

inline void copy_match(BYTE* out, std::size_t distance, std::size_t length) {
    const BYTE* src = out - distance;
    if (distance >= length) {
        copy_short(out, src, length);
    } else if (distance >= 8) {
        // Each 8-byte piece reads only bytes already written.
        std::size_t k = 0;
        for (; k + 8 <= length; k += 8) {
            std::memcpy(out + k, src + k, 8);
        }
        if (k < length) {
            std::memcpy(out + length - 8, src + length - 8, 8);
        }
    } else if (distance == 1) {
        std::memset(out, *src, length);
    } else {
        for (std::size_t k = 0; k < length; ++k) {
            out[k] = src[k];
        }
    }
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Compressor.

std::uint64_t compress(const BYTE* input, std::size_t length, StreamSink& sink,
                       std::size_t rebase_interval) {
    std::unique_ptr<BitWriter> writer(new (std::nothrow) BitWriter(sink));
    if (!writer) {
        return 0;
    }
    BitWriter& w = *writer;
    if (length > 0) {
        const std::unique_ptr<MatchFinder> finder = MatchFinder::create(input, length);
        if (!finder) {
            return 0;
        }
        finder->insert(0);
        put_literal(w, input[0]);
        for (std::size_t i = 1; i < length;) {
            finder->maybe_rebase(i, rebase_interval);
            finder->insert(i);
            const MatchFinder::Match m = finder->find(i);
            if (m.length >= 2) {
                put_match(w, m.length, m.distance);
                for (std::size_t j = i + 1; j < i + m.length; ++j) {
                    finder->insert(j);
                }
                i += m.length;
            } else {
                put_literal(w, input[i]);
                ++i;
            }
            if (!w.item_done()) {
                return 0;
            }
        }
    }
    put_end(w);
    if (!w.finish()) {
        return 0;
    }
    return w.total();
}

}  // namespace tsl::codec

namespace {

class FileSink final : public tsl::codec::StreamSink {
public:
    explicit FileSink(HANDLE file) : file_(file) {}
    bool write(const BYTE* data, std::size_t size) override {
        DWORD done = 0;
        return WriteFile(file_, data, static_cast<DWORD>(size), &done, nullptr) != FALSE &&
               done == size;
    }

private:
    HANDLE file_;
};

}  // namespace

DWORD CompressToFile(const void* input, HANDLE file, DWORD length) {
    if (input == nullptr && length != 0) {
        return 0;
    }
    FileSink sink(file);
    const std::uint64_t written =
        tsl::codec::compress(static_cast<const BYTE*>(input), length, sink);
    return static_cast<DWORD>(std::min<std::uint64_t>(written, 0xFFFFFFFFu));
}

// ------------------------------------------------------------------------------------------------
// Decompressor.

DWORD DecompressBuffer(const void* stream, DWORD length, void* output, DWORD capacity) {
    if (stream == nullptr || length < 2 || (output == nullptr && capacity != 0)) {
        return 0;
    }
    const auto* in = static_cast<const BYTE*>(stream);
    const BYTE* const in_end = in + length;
    auto* out = static_cast<BYTE*>(output);
    BYTE* const out_begin = out;
    BYTE* const out_end = out + capacity;

    // `word` holds the `count` flags not yet taken, next one in bit 0, zeros above.
    std::uint32_t word = tsl::load_le16(in);
    in += 2;
    unsigned count = 16;
    // Takes one flag; the word is refilled the moment its last flag is taken.
    const auto take = [&](std::uint32_t& flag) {
        flag = word & 1u;
        if (--count == 0) {
            if (in_end - in < 2) {
                return false;
            }
            word = tsl::load_le16(in);
            in += 2;
            count = 16;
        } else {
            word >>= 1;
        }
        return true;
    };

    for (;;) {
        if ((word & 1u) != 0) {
            // A run of literals: all but possibly the last have their bytes right here.
            const auto run = static_cast<unsigned>(std::countr_zero(~word));
            const auto have_in = static_cast<std::size_t>(in_end - in);
            const auto have_out = static_cast<std::size_t>(out_end - out);
            if (run < count) {
                if (have_in < run || have_out < run) {
                    return 0;
                }
                tsl::codec::copy_short(out, in, run);
                in += run;
                out += run;
                word >>= run;
                count -= run;
            } else {
                // The last flag empties the word: its byte follows the next control word.
                if (have_in < std::size_t{run} + 2 || have_out < run) {
                    return 0;
                }
                tsl::codec::copy_short(out, in, run - 1);
                word = tsl::load_le16(in + run - 1);
                out[run - 1] = in[run + 1];
                in += run + 2;
                out += run;
                count = 16;
                continue;
            }
        }
        // Flag 0: a match, the end or a no-op.
        std::uint32_t kind = 0;
        std::size_t match_length = 0;
        std::size_t distance = 0;
        if (count > 4) {
            kind = (word >> 1) & 1u;
            if (kind == 0) {
                match_length = 2 + ((word >> 1) & 2u) + ((word >> 3) & 1u);
                word >>= 4;
                count -= 4;
            } else {
                word >>= 2;
                count -= 2;
            }
        } else {
            std::uint32_t flag = 0;
            if (!take(flag) || !take(kind)) {
                return 0;
            }
            if (kind == 0) {
                std::uint32_t a = 0;
                std::uint32_t b = 0;
                if (!take(a) || !take(b)) {
                    return 0;
                }
                match_length = 2 + 2 * a + b;
            }
        }
        if (kind == 0) {
            if (in == in_end) {
                return 0;
            }
            const BYTE d = *in++;
            distance = d == 0 ? 256 : 256 - std::size_t{d};
        } else {
            if (in_end - in < 2) {
                return 0;
            }
            const std::size_t a = in[0];
            const std::size_t b = in[1];
            in += 2;
            if ((b & 7u) != 0) {
                match_length = (b & 7u) + 2;
            } else {
                if (in == in_end) {
                    return 0;
                }
                const std::size_t e = *in++;
                if (e == 0) {
                    return static_cast<DWORD>(out - out_begin);
                }
                if (e == 1) {
                    continue;
                }
                match_length = e + 1;
            }
            distance = tsl::codec::kMaxDistance - (a + ((b >> 3) << 8));
        }
        if (distance > static_cast<std::size_t>(out - out_begin) ||
            match_length > static_cast<std::size_t>(out_end - out)) {
            return 0;
        }
        tsl::codec::copy_match(out, distance, match_length);
        out += match_length;
    }
}
