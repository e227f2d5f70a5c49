// The compressor (layout and output rules in codec.h). Sections: bit writer, match finder,
// compressor.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "tessaline/core/codec.h"
#include "tessaline/platform/byte_order.h"
#include "tessaline/platform/file.h"

namespace tsl::codec {
namespace {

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
// the next K bytes, for a few K; every candidate sharing K bytes with the current position (a
// member of level K) is on the level-K chain for its hash, nearest first. The search climbs:
// at each level it looks for the nearest member only, and a member of length n shows every
// level up to n to hold members, so the climb jumps there. It stops at the first level without
// a member; the best length is then below that level's K, and only the highest level with
// members is walked whole, until a candidate reaches that bound. Levels without members cost a
// short walk over hash collisions. As the best grows, the walk may go on along the chain of a
// key further on, which every better candidate shares as well (see walk). Where the key bytes of
// the walked level repeat with a short period, the walk passes over the positions that provably
// cannot be the answer, and ends in the chain of the bytes after the repetition (see Period).
//
// Pairs are found apart from the ladder: one is taken only when nothing of three bytes exists,
// and then the nearest occurrence of the two bytes within 255 is the answer. A table indexed by
// the two bytes themselves holds the low byte of the last position where they occurred. Reading
// it before storing the current position gives a distance d of 0 to 255 that is right whenever
// the last occurrence lies within 255 bytes; so if the two bytes d back do not equal the current
// ones (or d is 0), the last occurrence, hence every one, lies farther. If they do, that
// occurrence is at most the last one, which is then exactly d back. No entry needs a start
// value beyond zero: an entry never written gives a d whose check fails, the two bytes having
// never occurred.
//
// Heads hold positions modulo 2^16 and chains the distance to the previous position of the same
// hash, so a head's distance from any position is the position minus the head, modulo 2^16. That
// is exact while no head is 2^16 or more positions old: every 48 KiB (see rebase) the heads
// older than the window are moved to just beyond it, where they stay older than the window, yet
// younger than 2^16, until the next time. So no link is 0, a link beyond the window ends every
// walk, and a walk never strays into another hash's chain (which on runs of one byte would be
// the long chain of the run).

// The levels, and the size of each head table (log2). Every level costs a table update at every
// position, covered ones included, and that is most of the work on compressible data; few levels
// keep it cheap, at the price of longer walks at the top level. Two levels of 3 and 6 bytes
// against three of 3, 5 and 8 make stored records, headers and text 3 to 7% faster and runs and
// repeats 10 to 30%; only data of two symbols, whose six bytes make 64 keys, walks long chains
// and runs at less than half the speed (still twice zlib's level 6). The level of three bytes is
// consulted at every position, and its false hits within the window cost a mispredicted walk
// each: 2^16 heads against 2^15 make random bytes 17% faster. The level of six bytes is walked
// only past a member of three, where re-keying (see walk) keeps its walks short: 2^14 heads keep
// its updates in the first-level cache and cost the rest 1 to 2% against 2^15.
constexpr std::array<unsigned, 2> kKeys = {3, 6};
constexpr std::array<unsigned, kKeys.size()> kHeadBits = {16, 14};
constexpr std::size_t kLevels = kKeys.size();
// A ring of the window's size: the slot of the position a full window back is the current one's,
// which is read only to step past it, and every step past the window's start ends a walk. Small
// enough that a walk's steps mostly hit the first-level cache.
constexpr std::size_t kChainSize = kMaxDistance;
constexpr std::uint32_t kChainMask = kChainSize - 1;

// The eight words from a position on (64 bytes, the longest key). Each level's hash is made of
// its own key bytes only, so a position near the end, read from a zero-padded copy, hashes as it
// would anywhere else.
constexpr std::size_t kWordCount = (kKeys.back() + 7) / 8;
struct Words {
    std::array<std::uint64_t, kWordCount> w;
};
constexpr std::array<std::uint64_t, 8> kMuls = {
    0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0xD6E8FEB86659FD93ull,
    0xFF51AFD7ED558CCDull, 0xC4CEB9FE1A85EC53ull, 0x94D049BB133111EBull, 0xBF58476D1CE4E5B9ull};

// The hash of level L: the top kHeadBits[L] bits of a product, of which a smaller table keeps
// the low ones (`mask`). A shift by a constant and a mask in a register keep the loops over
// many positions free of the shift count's register.
template <std::size_t L>
inline std::uint32_t key_hash(const Words& words, std::uint64_t mask) {
    constexpr unsigned K = kKeys[L];
    std::uint64_t v = 0;
    if constexpr (K < 8) {
        v = (words.w[0] & ((std::uint64_t{1} << (8 * K)) - 1)) * kMuls[0];
    } else if constexpr (K % 8 == 0) {
        for (unsigned j = 0; j < K / 8; ++j)
            v += words.w[j] * kMuls[j];
    } else {
        static_assert(K == 12);
        v = words.w[0] * kMuls[0] + (words.w[1] & 0xFFFFFFFFu) * kMuls[1];
    }
    return static_cast<std::uint32_t>((v >> (64 - kHeadBits[L])) & mask);
}

// The number of equal leading bytes of a and b, at most `cap`; b + cap must be readable and a < b.
inline std::size_t common_length(const BYTE* a, const BYTE* b, std::size_t cap) {
    std::size_t k = 0;
    while (k + 8 <= cap) {
        const std::uint64_t x = tsl::load_le64(a + k) ^ tsl::load_le64(b + k);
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

// Periodic stretches. Where the key bytes of the walked level at the current position repeat with
// period P (and no shorter period), that level's chain holds, for every earlier stretch of the
// same pattern, one member per period, thousands in all on long stretches such as runs of one
// byte, and the walk would visit them all. Within one stretch they need not be
// visited one by one. For a position c that starts the same P bytes as the current one, let
// runs_on(c) be how far its bytes go on repeating with period P (the common length of c and
// c + P). Then c matches the current position for P + min(runs_on(c), runs_on(current)) bytes
// when the two differ, and at least P + runs_on(current) when they are equal. One period further
// back in the same stretch, runs_on grows by P; any position of the stretch that does not start a
// whole period matches fewer than P bytes, since the pattern equals none of its rotations. So of
// all positions of a stretch beyond a member c, the only one that may beat every other is the
// nearest whose runs_on reaches the current one's, or the stretch's farthest whole period when
// none does; the walk evaluates that one and goes on from the stretch's end, and the search
// still finds exactly the longest, nearest candidate.
struct Period {
    std::size_t length = 0;   // P; 0 for none
    std::size_t runs_on = 0;  // runs_on(current position)
};
// Longer periods leave few members per stretch, and on structured data (fields of 5 to 8 bytes
// that recur by chance) the walk over stretches and the chain after the repetition cost more
// than the plain walk: 4 against 8 makes stored records about 6% faster, two symbols 18%.
constexpr std::size_t kLongestPeriod = 4;
constexpr std::size_t kStretchSpan = 2048;  // bytes of a stretch skipped at once
// A key that is its own period (P equal to its length, no byte of repetition beyond it) has no
// stretches worth passing over.
constexpr std::size_t kShortestRepetition = 1;

// The shortest period P, up to kLongestPeriod and `key`, of the `key` bytes at `cur`, with how far
// the repetition runs on within `limit` bytes; none when there is none or it runs on too little.
inline Period find_period(const BYTE* cur, std::size_t limit, std::size_t key) {
    for (std::size_t p = 1; p <= std::min(kLongestPeriod, key) && p + 8 <= limit; ++p) {
        const std::size_t runs_on = common_length(cur, cur + p, limit - p);
        if (p + runs_on >= key) {
            return runs_on >= kShortestRepetition ? Period{p, runs_on} : Period{};
        }
    }
    return Period{};
}

// The number of bytes before c, at most `span`, that equal the byte `step` places after them;
// c - span must be readable.
inline std::size_t periodic_before(const BYTE* c, std::size_t step, std::size_t span) {
    std::size_t k = 0;
    while (k + 8 <= span) {
        const std::uint64_t x = tsl::load_le64(c - k - 8) ^ tsl::load_le64(c - k - 8 + step);
        if (x != 0) {
            return k + static_cast<std::size_t>(std::countl_zero(x) >> 3);
        }
        k += 8;
    }
    while (k < span &&
           c[-1 - static_cast<std::ptrdiff_t>(k)] ==
               c[-1 - static_cast<std::ptrdiff_t>(k) + static_cast<std::ptrdiff_t>(step)]) {
        ++k;
    }
    return k;
}

// The test a candidate c must pass to match more than `need` bytes: it shares every byte up to
// the one at `need`, and the eight that end there (or all of them, masked) are compared at once,
// which on data of few symbols turns away most candidates that share that one byte by chance.
// The eight bytes from the current position on and the one at `need` must lie in the input.
class LongerThan {
public:
    LongerThan(const BYTE* cur, std::size_t need)
        : at_(need >= 7 ? need - 7 : 0),
          mask_(need >= 7 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * (need + 1))) - 1),
          tail_(tsl::load_le64(cur + at_) & mask_) {}
    bool may_be(const BYTE* c) const { return (tsl::load_le64(c + at_) & mask_) == tail_; }

private:
    std::size_t at_;
    std::uint64_t mask_;
    std::uint64_t tail_;
};

class MatchFinder {
public:
    struct Match {
        std::size_t length = 0;
        std::size_t distance = 0;
    };

    static std::unique_ptr<MatchFinder> create(const BYTE* input, std::size_t length) {
        std::unique_ptr<MatchFinder> finder(new (std::nothrow) MatchFinder(input, length));
        if (finder && !finder->memory_) {
            finder.reset();
        }
        return finder;
    }

    // Registers position i on every level its bytes reach, noting where each chain went on.
    void insert(std::size_t i) {
        if (i >= rebase_at_) {
            rebase(i);
        }
        const std::size_t left = length_ - i;
        Words words;
        if (left >= 8 * kWordCount) {
            for (std::size_t j = 0; j < kWordCount; ++j)
                words.w[j] = tsl::load_le64(input_ + i + 8 * j);
            insert_all(i, words, std::make_index_sequence<kLevels>{});
        } else {
            BYTE tail[8 * kWordCount] = {};
            std::memcpy(tail, input_ + i, left);
            for (std::size_t j = 0; j < kWordCount; ++j)
                words.w[j] = tsl::load_le64(tail + 8 * j);
            insert_some(i, left, words, std::make_index_sequence<kLevels>{});
        }
        // Last, as a store of a byte may alias every member the levels read.
        if (left >= 2) {
            BYTE& last = pairs_[tsl::load_le16(input_ + i)];
            pair_back_ = static_cast<BYTE>(i - last);
            last = static_cast<BYTE>(i);
        }
    }

    // The match for position i, which must have been inserted last.
    Match find(std::size_t i) const {
        const std::size_t limit = std::min(length_ - i, kMaxLength);
        // Where the walk of the first level starts. On data with few repeats that level mostly
        // has no member: its first link lies beyond the window, or is a false hit with nothing
        // after it. The first link and the one after it tell that at once, and the pair is then
        // all there is to look for. (A mask in place of the branch on the first link's reach
        // makes the loads wait for the head's and measures slower.)
        std::size_t first = distance_[0];
        if (length_ - i >= 8) {
            const std::size_t reach = std::min(kMaxDistance, i);
            const bool within = first <= reach;
            const std::size_t d = within ? first : 0;  // 0: a readable slot, its value unused
            const BYTE* cur = input_ + i;
            const bool member = ((tsl::load_le32(cur - d) ^ tsl::load_le32(cur)) & 0xFFFFFFu) == 0;
            const std::size_t after = d + chains_[(i - d) & kChainMask];
            if (!(within & (member | (after <= reach)))) {
                return pair_at(i);
            }
            if (!member) {
                first = after;
            }
        }
        return search(i, limit, first);
    }

    MatchFinder(const MatchFinder&) = delete;
    MatchFinder& operator=(const MatchFinder&) = delete;

private:
    // The search past the first link: the climb and the walk, with the first level's walk
    // starting at the distance `first`. Out of line, so that the path of a literal through
    // insert and find keeps its values in registers: on random bytes that path is all there is,
    // and inlining the search into it costs a fifth of its speed.
    [[gnu::noinline]] Match search(std::size_t i, std::size_t limit, std::size_t first) const {
        // Climb: find the highest level that holds a real member (a candidate sharing its key
        // bytes). A member found at one level shows every level up to its length to be real.
        std::size_t top = kNone;
        // The last member found: as the nearest of its level it is the nearest of the top one,
        // which it belongs to.
        Match nearest;
        for (std::size_t next = 0; next < kLevels && kKeys[next] <= limit;) {
            const Match m = nearest_member(next, i, limit, next == 0 ? first : distance_[next]);
            if (m.length == 0) {
                break;
            }
            if (m.length >= limit) {
                return m;  // the nearest of all that reach the limit
            }
            nearest = m;
            top = next;
            while (top + 1 < kLevels && kKeys[top + 1] <= m.length) {
                ++top;
            }
            next = top + 1;
        }
        if (top == kNone) {
            return limit >= 2 ? pair_at(i) : Match{};
        }
        // The best length lies below the next level's key: walk the top level for the longest
        // and, of equally long ones, the nearest (found first, and kept by the strict test).
        const std::size_t cap =
            top + 1 < kLevels ? std::min<std::size_t>(limit, kKeys[top + 1] - 1) : limit;
        const BYTE* cur = input_ + i;
        const std::uint16_t* chain = chains_.get() + top * kChainSize;
        const std::size_t reach = std::min(kMaxDistance, i);
        // Only a longer candidate can beat the nearest member, and none is longer than the cap.
        if (nearest.length >= cap) {
            return nearest;
        }
        if (limit >= 16) {
            const Period period = find_period(cur, limit, kKeys[top]);
            if (period.length != 0) {
                return walk_stretches(i, top, cap, period);
            }
        }
        Match best = nearest;
        const std::size_t distance = nearest.distance;
        if (length_ - i < 8) {
            std::size_t need = nearest.length;
            for (std::size_t d = distance; d <= reach; d += chain[(i - d) & kChainMask]) {
                const BYTE* c = cur - d;
                if (c[need] == cur[need]) {
                    const std::size_t n = common_length(c, cur, cap);
                    if (n > need) {
                        best = Match{n, d};
                        need = n;
                        if (n >= cap) {
                            break;  // and no byte at `need` to read
                        }
                    }
                }
            }
            return best;
        }
        // Every candidate longer than the nearest member shares the top level's key, so it lies
        // on that level's chain beyond the nearest member.
        return walk(i, cap, best, top, 0, distance + chain[(i - distance) & kChainMask]);
    }

    // The walk of level `top` where its key bytes at the current position repeat (see Period):
    // as the plain walk, passing over what cannot be the answer.
    Match walk_stretches(std::size_t i, std::size_t top, std::size_t cap,
                         const Period& period) const {
        const BYTE* cur = input_ + i;
        const std::uint16_t* chain = chains_.get() + top * kChainSize;
        const std::size_t reach = std::min(kMaxDistance, i);
        Match best;
        std::size_t need = kKeys[top] - 1;
        // Takes a candidate that is strictly longer; true once one reaches the cap (which is
        // above `need`), the end of the walk.
        const auto take = [&](std::size_t n, std::size_t d) {
            if (n > need) {
                best = Match{n, d};
                need = n;
            }
            return n >= cap;
        };
        // Members share the level's key bytes; at least 16 bytes from `cur` on are readable, and
        // every candidate lies before it.
        const std::uint64_t mask =
            kKeys[top] >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * kKeys[top])) - 1;
        const std::uint64_t key = tsl::load_le64(cur) & mask;
        for (std::size_t d = distance_[top]; d <= reach; d += chain[(i - d) & kChainMask]) {
            const BYTE* c = cur - d;
            if ((tsl::load_le64(c) & mask) != key) {
                if (c[need] == cur[need] && take(common_length(c, cur, cap), d)) {
                    break;
                }
                continue;
            }
            // A member starts a whole period (P is at most the key's length). Skip the rest of
            // its stretch, evaluating the one position there that may be the answer.
            const std::size_t n = common_length(c, cur, cap);
            if (take(n, d)) {
                break;
            }
            const std::size_t step = period.length;
            const std::size_t runs_on = n - step;
            const std::size_t k_target =
                runs_on >= period.runs_on ? 0 : (period.runs_on - runs_on + step - 1) / step;
            const std::size_t k_last =
                periodic_before(c, step, std::min(reach - d, kStretchSpan)) / step;
            const std::size_t k = std::min(k_target, k_last);
            if (k != 0) {
                // Its length follows from how far its period runs on; only where that equals
                // the current position's do the bytes after the repetition decide.
                const std::size_t far_runs_on = runs_on + k * step;
                std::size_t length = std::min(step + std::min(far_runs_on, period.runs_on), cap);
                if (far_runs_on == period.runs_on && length < cap) {
                    length += common_length(c - k * step + length, cur + length, cap - length);
                }
                if (take(length, d + k * step)) {
                    break;
                }
            }
            d += k_last * step;
            if (need >= step + period.runs_on) {
                return longer_than_repetition(i, cap, period, best);
            }
        }
        return best;
    }

    // Once a candidate matches as far as the current position's repetition runs (P + runs_on
    // bytes), only one that goes on with the byte after the repetition can beat it. Such a
    // candidate c shares the bytes up to that one with the current position, so the K bytes that
    // end there (K the largest key that fits, at least P) put c + off on the level-K chain of
    // cur + off, off = P + runs_on + 1 - K. Its distance exceeds runs_on (a nearer one would
    // make the byte after the repetition repeat as well), so c + off is at most the current
    // position and already on the chain. The chain's walk, nearest first, replaces the walk over
    // every earlier stretch.
    Match longer_than_repetition(std::size_t i, std::size_t cap, const Period& period,
                                 Match best) const {
        const std::size_t through = period.length + period.runs_on + 1;  // bytes to share
        std::size_t level = kLevels - 1;
        while (kKeys[level] > through) {
            --level;
        }
        const std::size_t off = through - kKeys[level];
        const std::uint16_t* chain = chains_.get() + level * kChainSize;
        std::size_t d = latest(level, i + off);
        while (d <= period.runs_on) {
            d += chain[(i + off - d) & kChainMask];
        }
        return walk(i, cap, best, level, off, d);
    }

    // Walks the chain of level `level` at cur + off from the distance d on, nearest first, for
    // the candidates longer than `best` (and of equally long ones the nearest) up to `cap`. Every
    // candidate that can beat the best must lie on that chain at distance d or more.
    //
    // The walk may move to the chain of another key of its level. A candidate c that beats a
    // best of n bytes shares the n + 1 bytes from the current position on, hence the level's K
    // key bytes at every offset off' with off' + K <= n + 1, and c + off' is on the chain of
    // cur + off' at the same distance as c from the current position, once inserted: when that
    // distance is off' or more, which holds for every candidate still to come when off' <= d.
    // So the walk may go on along that chain from its latest position instead. It does so when
    // off' lies further on than the current key and that position lies at d or beyond (nothing
    // is visited twice): each time the best grows, it looks at the key of the last bytes the
    // best now covers. On structured data, where the first key (a field's header, say) is held
    // by many positions, a key further on is mostly held by far fewer, and where it is not, its
    // latest position mostly lies nearer than d and the walk stays.
    Match walk(std::size_t i, std::size_t cap, Match best, std::size_t level, std::size_t off,
               std::size_t d) const {
        const std::size_t reach = std::min(kMaxDistance, i);
        const BYTE* cur = input_ + i;
        const std::uint16_t* chain = chains_.get() + level * kChainSize;
        LongerThan longer(cur, best.length);
        for (;;) {
            // The chain of the last key the best covers, when it is worth moving to (see above).
            const std::size_t next = std::min(best.length + 1 - kKeys[level], d);
            if (next > off && d <= reach) {
                const std::size_t first = latest(level, i + next);
                if (first >= d) {
                    off = next;
                    d = first;
                }
            }
            const std::size_t at = i + off;
            for (;;) {
                while (d <= reach && !longer.may_be(cur - d)) {
                    d += chain[(at - d) & kChainMask];
                }
                if (d > reach) {
                    return best;
                }
                const std::size_t n = common_length(cur - d, cur, cap);
                const std::size_t here = d;
                d += chain[(at - d) & kChainMask];
                if (n > best.length) {
                    best = Match{n, here};
                    break;
                }
            }
            if (best.length >= cap) {
                return best;
            }
            longer = LongerThan(cur, best.length);
        }
    }

    // The distance from position `at`, at most kMaxLength past the last inserted one, to the
    // latest inserted position with the same level-`level` hash.
    std::size_t latest(std::size_t level, std::size_t at) const {
        static_assert(kWordCount == 1, "the keys' words are read from `at` on: one word here");
        Words words;
        if (length_ - at >= 8) {
            words.w[0] = tsl::load_le64(input_ + at);
        } else {
            BYTE padded[8] = {};
            std::memcpy(padded, input_ + at, length_ - at);
            words.w[0] = tsl::load_le64(padded);
        }
        const std::uint16_t head = tables_.heads[level][hash_at(level, words)];
        return static_cast<std::uint16_t>(at - head);
    }

    std::uint32_t hash_at(std::size_t level, const Words& words) const {
        static_assert(kLevels == 2);
        return level == 0 ? key_hash<0>(words, tables_.masks[0])
                          : key_hash<1>(words, tables_.masks[1]);
    }

    // Nothing of three bytes or more: a pair, only when near enough (see above).
    Match pair_at(std::size_t i) const {
        const std::size_t d = pair_back_;
        if (d != 0 && d <= i && tsl::load_le16(input_ + i - d) == tsl::load_le16(input_ + i)) {
            return Match{2, d};
        }
        return Match{};
    }

    // The nearest candidate that shares the level's key bytes with position i, and its length
    // up to `cap`, walking the level's chain from the distance `from`, which no nearer member
    // may precede; none when there is none within the window.
    Match nearest_member(std::size_t level, std::size_t i, std::size_t cap,
                         std::size_t from) const {
        const std::size_t key = kKeys[level];
        const BYTE* cur = input_ + i;
        const std::uint16_t* chain = chains_.get() + level * kChainSize;
        const std::size_t reach = std::min(kMaxDistance, i);
        for (std::size_t d = from; d <= reach; d += chain[(i - d) & kChainMask]) {
            const BYTE* c = cur - d;
            if (c[key - 1] == cur[key - 1]) {
                const std::size_t n = common_length(c, cur, cap);
                if (n >= key) {
                    return Match{n, d};
                }
            }
        }
        return Match{};
    }

    MatchFinder(const BYTE* input, std::size_t length) : input_(input), length_(length) {
        // Small inputs get small tables: a head table much larger than the input buys nothing.
        unsigned input_bits = 8;
        while (input_bits < 16 && (std::size_t{1} << input_bits) < length) {
            ++input_bits;
        }
        std::size_t heads = 0;
        for (std::size_t l = 0; l < kLevels; ++l) {
            const unsigned bits = std::min(kHeadBits[l], input_bits);
            tables_.masks[l] = (std::uint64_t{1} << bits) - 1;
            head_offset_[l] = heads;
            heads += std::size_t{1} << bits;
        }
        head_count_ = heads;
        heads_.reset(new (std::nothrow) std::uint16_t[heads]);
        chains_.reset(new (std::nothrow) std::uint16_t[kLevels * kChainSize]);
        pairs_.reset(new (std::nothrow) BYTE[kPairCount]());
        if (!heads_ || !chains_ || !pairs_) {
            return;
        }
        memory_ = true;
        tables_.chains = chains_.get();
        for (std::size_t l = 0; l < kLevels; ++l) {
            tables_.heads[l] = heads_.get() + head_offset_[l];
        }
        // Heads start just beyond the window of position 0. Chains need nothing: only linked
        // slots are read.
        std::fill(heads_.get(), heads_.get() + heads, kFarHead);
    }

    // Moves every head older than the window of position `now` to just beyond it (see above).
    // Called at least every kRebaseSpan positions, at most 256 late, so that no head grows 2^16
    // positions old: kept ones were within the window, moved ones just beyond it.
    void rebase(std::size_t now) {
        const auto t = static_cast<std::uint16_t>(now);
        const auto beyond = static_cast<std::uint16_t>(t + kFarHead);
        std::uint16_t* heads = heads_.get();
        for (std::size_t k = 0; k < head_count_; ++k) {  // without a branch, so it vectorizes
            const std::uint16_t head = heads[k];
            heads[k] = static_cast<std::uint16_t>(t - head) > kMaxDistance ? beyond : head;
        }
        rebase_at_ = now + kRebaseSpan;
    }

    static constexpr auto kFarHead = static_cast<std::uint16_t>(0 - kMaxDistance - 1);
    static constexpr std::size_t kRebaseSpan = 49152;
    static_assert(kMaxDistance + 1 + kRebaseSpan + kMaxLength < 65536);
    static constexpr std::size_t kShortCopy = 16;  // distances whose links skip_match replays
    static constexpr std::uint16_t kFar = 0xFFFF;  // beyond every reach
    static constexpr std::size_t kNone = kLevels;  // no level holds a member
    static constexpr std::size_t kPairCount = 65536;

public:
    // As insert, for the positions [from, to), which will not be searched; the pair table too
    // when `Pairs` (else the caller sees to it).
    template <bool Pairs = false>
    void skip(std::size_t from, std::size_t to) {
        const std::size_t whole =
            length_ >= 8 * kWordCount ? std::min(to, length_ - 8 * kWordCount + 1) : from;
        // Locals, which the stores into the tables cannot touch, so the loop keeps them in
        // registers.
        const Tables tables = tables_;
        const BYTE* const input = input_;
        BYTE* const pairs = pairs_.get();
        std::size_t j = from;
        for (; j < whole; ++j) {
            Words words;
            for (std::size_t k = 0; k < kWordCount; ++k)
                words.w[k] = tsl::load_le64(input + j + 8 * k);
            tables.link_all(j, words, std::make_index_sequence<kLevels>{});
            if constexpr (Pairs) {
                pairs[words.w[0] & 0xFFFFu] = static_cast<BYTE>(j);
            }
        }
        for (; j < to; ++j) {
            insert(j);
        }
    }

    // Skips the positions after i that a match of `length` bytes at `distance` covers. Where
    // the key bytes of a position q and of the d positions before it lie inside the match's
    // copy (or in bytes before it that equal those one distance back as well), they equal
    // those one distance back, and so do their hashes: q's link on every level
    // is then min(link of q - d, d), with neither a hash nor a head touched. Only the last d
    // such positions can be the last of their hash, so they alone set the heads afterwards.
    void skip_match(std::size_t i, std::size_t length, std::size_t distance) {
        const std::size_t end = i + length;
        // Where both bytes of a pair lie in the copy they equal those one distance back, so of
        // these positions only the last `distance` can be the last of their two bytes; the
        // match's last position has its second byte beyond it. When that is all of them, the
        // loop over the levels stores them as well. (Locals, as a store of a byte may alias
        // every member.)
        const BYTE* const input = input_;
        BYTE* const pairs = pairs_.get();
        const std::size_t to = std::min(end, length_ - 1);  // the last position has no pair
        const std::size_t pairs_from = std::max(i + 1, end - 1 - std::min(end - 1, distance));
        const auto store_pairs = [&] {
            for (std::size_t j = pairs_from; j < to; ++j) {
                pairs[tsl::load_le16(input + j)] = static_cast<BYTE>(j);
            }
        };
        // The copy's bytes equal those one distance back; so may some bytes before it (on
        // periodic data, all of them), which lets the replay start earlier.
        const std::size_t before = i > distance
                                       ? periodic_before(input_ + i - distance, distance,
                                                         std::min(distance - 1, i - distance))
                                       : 0;
        const std::size_t first_fast = std::max(i + distance - 1 - before, i + 1);
        // The last position whose key bytes lie inside the copy; ignored unless well past
        // first_fast.
        const std::size_t last_fast = end - std::min(end, 8 * kWordCount);
        if (last_fast < first_fast + 16) {
            if (pairs_from == i + 1) {
                skip<true>(i + 1, end);
            } else {
                store_pairs();
                skip(i + 1, end);
            }
            return;
        }
        store_pairs();
        skip(i + 1, first_fast);
        const auto d = static_cast<std::uint16_t>(distance);
        std::array<std::uint16_t, kMaxLength + 16> replay;
        for (std::size_t l = 0; l < kLevels; ++l) {
            std::uint16_t* chain = chains_.get() + l * kChainSize;
            if (distance > kShortCopy) {
                replay_links(chain, first_fast, last_fast + 1, distance);
                continue;
            }
            // One distance on, the links repeat (min with d twice is min once): the first d
            // come from before first_fast, and 16 of them, repeated, are stored at every
            // multiple of d (rather than each reloaded from the store just made), into a
            // buffer that goes into the ring in at most two pieces.
            std::array<std::uint16_t, 16> pattern{};
            for (std::size_t t = 0; t < pattern.size(); ++t) {
                pattern[t] =
                    std::min(chain[(first_fast + t % distance - distance) & kChainMask], d);
            }
            const std::size_t count = last_fast + 1 - first_fast;
            const std::size_t step = distance * (16 / distance);
            for (std::size_t k = 0; k < count; k += step) {
                std::memcpy(replay.data() + k, pattern.data(), sizeof pattern);
            }
            const std::size_t start = first_fast & kChainMask;
            const std::size_t first_piece = std::min(count, kChainSize - start);
            std::memcpy(chain + start, replay.data(), first_piece * 2);
            std::memcpy(chain, replay.data() + first_piece, (count - first_piece) * 2);
        }
        // Positions before first_fast set their heads already.
        for (std::size_t j = std::max(first_fast, last_fast + 1 - distance); j <= last_fast; ++j) {
            Words words;
            for (std::size_t k = 0; k < kWordCount; ++k)
                words.w[k] = tsl::load_le64(input_ + j + 8 * k);
            set_heads(j, words, std::make_index_sequence<kLevels>{});
        }
        skip(last_fast + 1, end);
    }

private:
    // Sets the links of positions [from, to) to min(link one distance back, distance), for a
    // distance above kShortCopy: eight at a time where neither run of eight slots wraps, since
    // the eight read lie more than eight places back and were all set before.
    static void replay_links(std::uint16_t* chain, std::size_t from, std::size_t to,
                             std::size_t distance) {
        const auto d = static_cast<std::uint16_t>(distance);
        std::size_t j = from;
        while (j < to) {
            const std::size_t at = j & kChainMask;
            const std::size_t back = (j - distance) & kChainMask;
            if (to - j >= 8 && at + 8 <= kChainSize && back + 8 <= kChainSize) {
                std::array<std::uint16_t, 8> links;
                std::memcpy(links.data(), chain + back, sizeof links);
                for (std::uint16_t& link : links) {
                    link = std::min(link, d);
                }
                std::memcpy(chain + at, links.data(), sizeof links);
                j += 8;
            } else {
                chain[at] = std::min(chain[back], d);
                ++j;
            }
        }
    }

    template <std::size_t... L>
    void set_heads(std::size_t i, const Words& words, std::index_sequence<L...>) {
        ((tables_.heads[L][key_hash<L>(words, tables_.masks[L])] = static_cast<std::uint16_t>(i)),
         ...);
    }
    template <std::size_t L>
    void insert_level(std::size_t i, const Words& words) {
        distance_[L] = tables_.link<L>(i, words);
    }
    template <std::size_t... L>
    void insert_all(std::size_t i, const Words& words, std::index_sequence<L...>) {
        (insert_level<L>(i, words), ...);
    }
    template <std::size_t... L>
    void insert_some(std::size_t i, std::size_t left, const Words& words,
                     std::index_sequence<L...>) {
        ((left >= kKeys[L] ? insert_level<L>(i, words) : void(distance_[L] = kFar)), ...);
    }

    const BYTE* input_;
    std::size_t length_;
    // What a level's update touches: its heads (with the mask of its hash), and the chains.
    struct Tables {
        std::array<std::uint16_t*, kLevels> heads{};
        std::array<std::uint64_t, kLevels> masks{};
        std::uint16_t* chains = nullptr;

        // Puts position i at the head of its hash on level L; returns its link.
        template <std::size_t L>
        std::uint16_t link(std::size_t i, const Words& words) const {
            std::uint16_t& head = heads[L][key_hash<L>(words, masks[L])];
            const auto now = static_cast<std::uint16_t>(i);
            const auto d = static_cast<std::uint16_t>(now - head);
            head = now;
            chains[L * kChainSize + (i & kChainMask)] = d;
            return d;
        }
        template <std::size_t... L>
        void link_all(std::size_t i, const Words& words, std::index_sequence<L...>) const {
            (link<L>(i, words), ...);
        }
    };
    Tables tables_;
    std::array<std::size_t, kLevels> head_offset_{};
    bool memory_ = false;
    std::unique_ptr<std::uint16_t[]> heads_;
    std::size_t head_count_ = 0;
    std::size_t rebase_at_ = kRebaseSpan;
    std::unique_ptr<std::uint16_t[]> chains_;
    std::unique_ptr<BYTE[]> pairs_;  // see above
    std::array<std::uint16_t, kLevels> distance_{};
    std::size_t pair_back_ = 0;
};

}  // namespace

// ------------------------------------------------------------------------------------------------
// Compressor.

std::uint64_t compress(const BYTE* input, std::size_t length, StreamSink& sink) {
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
            finder->insert(i);
            const MatchFinder::Match m = finder->find(i);
            if (m.length >= 2) {
                put_match(w, m.length, m.distance);
                finder->skip_match(i, m.length, m.distance);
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