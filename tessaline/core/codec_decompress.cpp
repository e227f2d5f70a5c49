// The decompressor (layout in codec.h): a fast loop while every step surely fits in both
// buffers, then a checked tail for the last stretch, both over one decoder state.
#include <algorithm>
#include <bit>
#include <cstring>

#include "tessaline/core/codec.h"
#include "tessaline/platform/byte_order.h"

namespace tsl::codec {
namespace {

// Copies: exact copies for the careful loop (nothing is written past the bytes
// produced), whole-piece copies for the fast loop.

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

// The largest multiple of each distance below 16 that is at most 16.
struct RepeatSteps {
    BYTE step[16];
};
constexpr RepeatSteps make_repeat_steps() {
    RepeatSteps t{};
    for (std::size_t d = 1; d < 16; ++d) {
        t.step[d] = static_cast<BYTE>(d * (16 / d));
    }
    return t;
}
constexpr RepeatSteps kRepeat = make_repeat_steps();

// A match of a distance below 16 and at most 256 bytes, in pieces of 16 bytes stored at
// multiples of the distance, so up to 15 scratch bytes may land past its end. Out of line: such
// matches are rare on typical data, and the loops that copy them would crowd the fast loop.
[[gnu::noinline]] void copy_repeating(BYTE* out, std::size_t distance, std::size_t length) {
    const BYTE* src = out - distance;
    if (distance == 1) {
        const std::uint64_t repeated = std::uint64_t{*src} * 0x0101010101010101u;
        for (std::size_t k = 0; k < length; k += 16) {
            std::memcpy(out + k, &repeated, 8);
            std::memcpy(out + k + 8, &repeated, 8);
        }
        return;
    }
    // The first 16 bytes of the match hold the repeating pattern from every offset that is a
    // multiple of the distance; storing them at each multiple up to 16 bytes apart writes every
    // byte right, and no store waits for the one before (copying from a short distance back
    // would read each piece across two stores just made).
    if (distance >= 8) {
        std::memcpy(out, src, 8);
        std::memcpy(out + 8, src + 8, 8);  // reads only bytes already written
    } else {
        for (std::size_t k = 0; k < 16; ++k) {
            out[k] = src[k];
        }
    }
    BYTE pattern[16];
    std::memcpy(pattern, out, 16);
    const std::size_t step = kRepeat.step[distance];
    for (std::size_t k = step; k < length; k += step) {
        std::memcpy(out + k, pattern, 16);
    }
}

// Copies a match of at most 256 bytes in whole pieces: blocks of 64 bytes, or for distances
// below 16 a 16-byte pattern stored again and again, so up to 63 scratch bytes may land past
// its end (later items overwrite them; the caller leaves room for them).
inline void copy_match_fast(BYTE* out, std::size_t distance, std::size_t length) {
    const BYTE* src = out - distance;
    if (distance >= 16) {
        for (std::size_t k = 0; k < length; k += 64) {
            std::memcpy(out + k, src + k, 16);
            std::memcpy(out + k + 16, src + k + 16, 16);
            std::memcpy(out + k + 32, src + k + 32, 16);
            std::memcpy(out + k + 48, src + k + 48, 16);
        }
    } else {
        copy_repeating(out, distance, length);
    }
}

// As copy_match_fast, for a match of at most 16 bytes: one piece of 16 bytes where it can.
inline void copy_match_upto16(BYTE* out, std::size_t distance, std::size_t length) {
    const BYTE* src = out - distance;
    if (distance >= 16) {
        std::memcpy(out, src, 16);
    } else if (distance >= 8) {
        std::memcpy(out, src, 8);
        std::memcpy(out + 8, src + 8, 8);
    } else {
        copy_repeating(out, distance, length);
    }
}

// ------------------------------------------------------------------------------------------------
// The decoder state, shared by both loops.

struct DecoderState {
    const BYTE* in;
    const BYTE* in_end;
    BYTE* out;
    BYTE* out_begin;
    BYTE* out_end;
    std::uint32_t word;  // the `count` flags not yet taken, next one in bit 0, zeros above
    unsigned count;

    std::size_t written() const { return static_cast<std::size_t>(out - out_begin); }

    // Takes one flag; the word is refilled the moment its last flag is taken, as a writer puts
    // the next word at once. False when the stream ends there.
    bool take(std::uint32_t& flag) {
        flag = word & 1u;
        if (--count == 0) {
            if (in_end - in < 2) {
                return false;
            }
            word = load_le16(in);
            in += 2;
            count = 16;
        } else {
            word >>= 1;
        }
        return true;
    }
};

enum class Outcome {
    more,     // the fast loop stopped at its margins; the checked tail goes on
    end,      // the end marker
    damaged,  // a match before the output's start, past the capacity, or the stream cut short
};

// The long form by its byte B: the farthest its distance reaches (A counts back from it) and its
// length, 0 when the length is in E.
struct LongFormTable {
    std::uint16_t reach[256];
    BYTE length[256];
};
constexpr LongFormTable make_long_form_table() {
    LongFormTable t{};
    for (std::size_t b = 0; b < 256; ++b) {
        t.reach[b] = static_cast<std::uint16_t>(kMaxDistance - ((b >> 3) << 8));
        t.length[b] = static_cast<BYTE>((b & 7u) == 0 ? 0 : (b & 7u) + 2);
    }
    return t;
}
constexpr LongFormTable kLongForm = make_long_form_table();

// The fast loop's margins: how far one step may reach past the positions it starts at.
//   Input: four words of sixteen literals with their control words (4 * 18 bytes); any other
//   step reads a 16-byte piece of literals, or at most 15 literals, a control word met inside the
//   match flags and three data bytes (20).
constexpr std::ptrdiff_t kWholeWordsRead = std::ptrdiff_t{4} * 18;
constexpr std::ptrdiff_t kItemRead = 15 + 2 + 3;
constexpr std::ptrdiff_t kInMargin = 80;
static_assert(kInMargin >= kWholeWordsRead && kInMargin >= kItemRead);
//   Output: four words of literals (64 bytes); or up to 15 literals copied as a 16-byte piece,
//   then a match of at most 256 bytes whose whole pieces overrun its end by at most 15 bytes (a
//   16-byte pattern stored at a multiple of the distance below its end; 64-byte blocks stop at
//   256). Bytes past the end of a step are scratch that later steps overwrite.
constexpr std::ptrdiff_t kWholeWordsWritten = 64;
constexpr std::ptrdiff_t kItemWritten = 15 + static_cast<std::ptrdiff_t>(kMaxLength) + 15;
constexpr std::ptrdiff_t kOutMargin = 288;
static_assert(kOutMargin >= kWholeWordsWritten && kOutMargin >= kItemWritten);

// Decodes while at least kInMargin stream bytes and kOutMargin output bytes remain, copying in
// whole pieces without bounds checks. What it costs is mostly the instructions of each item (the
// typical item is a match of a few bytes, so the loop runs at several instructions a cycle),
// then mispredicted branches, since which item comes next is data, and the chain of dependent
// operations from one item to the next; the steps are shaped for all three. The state is kept in
// locals, so it stays in registers.
//
// kNearStart: the first kMaxDistance bytes of output, where a match may reach before the start
// and every distance is checked. Once that many bytes are written no distance can, so the loop
// that runs from there on has no such check.
template <bool kNearStart>
Outcome decode_fast(DecoderState& s) {
    if (s.in_end - s.in < kInMargin || s.out_end - s.out < kOutMargin) {
        return Outcome::more;
    }
    const auto written = static_cast<std::size_t>(s.out - s.out_begin);
    if (!kNearStart && written < kMaxDistance) {
        return Outcome::more;
    }
    const BYTE* in = s.in;
    BYTE* out = s.out;
    std::uint32_t word = s.word;
    std::uint32_t count = s.count;
    BYTE* const out_begin = s.out_begin;
    const BYTE* const in_last = s.in_end - kInMargin;
    // The near-start loop hands over to the other at kMaxDistance bytes of output.
    const auto room = static_cast<std::size_t>(s.out_end - s.out_begin) - kOutMargin;
    BYTE* const out_last = out_begin + (kNearStart ? std::min(room, kMaxDistance - 1) : room);
    const auto reaches_before_start = [&](std::size_t distance) {
        return kNearStart && distance > static_cast<std::size_t>(out - out_begin);
    };
    while (in <= in_last && out <= out_last) {
        // The literals before the next match, none or up to the end of the word, copied
        // without a branch on whether there are any.
        const auto run = static_cast<std::uint32_t>(std::countr_zero(~word));
        std::memcpy(out, in, 16);
        if (run == count) [[unlikely]] {
            if (count == 16) {
                // Words of sixteen literals (incompressible data), up to four at once: 15
                // bytes, the next word, 1 byte; from then on each word's sixteenth byte and the
                // next word's first fifteen are contiguous. All four are copied, whatever their
                // number; bytes past those of whole words are scratch.
                const std::uint32_t w1 = load_le16(in + 15);
                const std::uint32_t w2 = load_le16(in + 33);
                const std::uint32_t w3 = load_le16(in + 51);
                std::memcpy(out + 15, in + 17, 16);
                std::memcpy(out + 31, in + 35, 16);
                std::memcpy(out + 47, in + 53, 16);
                out[63] = in[71];
                if ((w1 & w2 & w3) == 0xFFFFu) {
                    word = load_le16(in + 69);
                    in += 72;
                    out += 64;
                    continue;
                }
                const std::size_t full1 = w1 == 0xFFFFu ? 1 : 0;
                const std::size_t full2 = full1 & (w2 == 0xFFFFu ? 1 : 0);
                const std::size_t words = 1 + full1 + full2;
                word = load_le16(in + 18 * words - 3);
                in += 18 * words;
                out += 16 * words;
                continue;
            }
            // The last flag empties the word: its byte follows the next control word.
            word = load_le16(in + run - 1);
            out[run - 1] = in[run + 1];
            in += run + 2;
            out += run;
            count = 16;
            continue;
        }
        in += run;
        out += run;
        word >>= run;
        count -= run;
        // Flag 0: a match, the end or a no-op, read from the word at once.
        std::uint32_t is_long = 0;
        std::size_t match_length = 0;
        if (count > 4) {
            // Shifts by constants keep the chain from one item to the next short. The long form
            // is marked likely only for the layout it gives: with the short form as the straight
            // path, the loop ran a fifth slower on inputs dense in items.
            if ((word & 2u) != 0) [[likely]] {
                is_long = 1;
                word >>= 2;
                count -= 2;
            } else {
                match_length = 2 + ((word >> 1) & 2u) + ((word >> 3) & 1u);
                word >>= 4;
                count -= 4;
            }
        } else {
            // The flags may reach the end of the word; the next word is then the one at
            // `in`, since the item's data bytes follow it.
            const std::uint32_t wide = word | (std::uint32_t{load_le16(in)} << count);
            if ((wide & 2u) != 0) {
                is_long = 1;
                if (count <= 2) {
                    in += 2;
                    word = wide >> 2;
                    count += 14;
                } else {
                    word >>= 2;
                    count -= 2;
                }
            } else {
                match_length = 2 + ((wide >> 1) & 2u) + ((wide >> 3) & 1u);
                in += 2;
                word = wide >> 4;
                count += 12;
            }
        }
        // Lengths up to 9 (short forms, long forms without E) take a single piece, longer
        // ones blocks of 64 bytes.
        std::size_t distance = 0;
        if (is_long == 0) {
            distance = std::size_t{static_cast<BYTE>(~*in)} + 1;  // D = 0 is 256
            ++in;
        } else {
            const std::size_t a = in[0];
            const std::size_t b = in[1];
            in += 2;
            distance = kLongForm.reach[b] - a;
            match_length = kLongForm.length[b];
            // Tested on B itself rather than on the length looked up: the branch then resolves
            // sooner, which matters where E forms and the others mix.
            if ((b & 7u) == 0) [[unlikely]] {
                const std::size_t e = *in++;
                if (e < 2) {
                    if (e == 0) {
                        s.out = out;
                        return Outcome::end;
                    }
                    continue;  // E = 1: no operation
                }
                match_length = e + 1;
                if (reaches_before_start(distance)) {
                    return Outcome::damaged;
                }
                copy_match_fast(out, distance, match_length);
                out += match_length;
                continue;
            }
        }
        if (reaches_before_start(distance)) {
            return Outcome::damaged;
        }
        copy_match_upto16(out, distance, match_length);
        out += match_length;
    }
    s.in = in;
    s.out = out;
    s.word = word;
    s.count = count;
    return Outcome::more;
}

// Decodes to the end marker with every read and write checked and exact copies, so nothing is
// written past the bytes produced.
Outcome decode_checked(DecoderState& s) {
    for (;;) {
        if ((s.word & 1u) != 0) {
            // A run of literals: all but possibly the last have their bytes right here.
            const auto run = static_cast<unsigned>(std::countr_zero(~s.word));
            const auto have_in = static_cast<std::size_t>(s.in_end - s.in);
            const auto have_out = static_cast<std::size_t>(s.out_end - s.out);
            if (run < s.count) {
                if (have_in < run || have_out < run) {
                    return Outcome::damaged;
                }
                copy_short(s.out, s.in, run);
                s.in += run;
                s.out += run;
                s.word >>= run;
                s.count -= run;
            } else {
                // The last flag empties the word: its byte follows the next control word.
                if (have_in < std::size_t{run} + 2 || have_out < run) {
                    return Outcome::damaged;
                }
                copy_short(s.out, s.in, run - 1);
                s.word = load_le16(s.in + run - 1);
                s.out[run - 1] = s.in[run + 1];
                s.in += run + 2;
                s.out += run;
                s.count = 16;
                continue;
            }
        }
        // Flag 0: a match, the end or a no-op.
        std::uint32_t kind = 0;
        std::size_t match_length = 0;
        if (s.count > 4) {
            kind = (s.word >> 1) & 1u;
            if (kind == 0) {
                match_length = 2 + ((s.word >> 1) & 2u) + ((s.word >> 3) & 1u);
                s.word >>= 4;
                s.count -= 4;
            } else {
                s.word >>= 2;
                s.count -= 2;
            }
        } else {
            std::uint32_t flag = 0;
            if (!s.take(flag) || !s.take(kind)) {
                return Outcome::damaged;
            }
            if (kind == 0) {
                std::uint32_t a = 0;
                std::uint32_t b = 0;
                if (!s.take(a) || !s.take(b)) {
                    return Outcome::damaged;
                }
                match_length = 2 + 2 * a + b;
            }
        }
        std::size_t distance = 0;
        if (kind == 0) {
            if (s.in == s.in_end) {
                return Outcome::damaged;
            }
            const BYTE d = *s.in++;
            distance = d == 0 ? 256 : 256 - std::size_t{d};
        } else {
            if (s.in_end - s.in < 2) {
                return Outcome::damaged;
            }
            const std::size_t a = s.in[0];
            const std::size_t b = s.in[1];
            s.in += 2;
            if ((b & 7u) != 0) {
                match_length = (b & 7u) + 2;
            } else {
                if (s.in == s.in_end) {
                    return Outcome::damaged;
                }
                const std::size_t e = *s.in++;
                if (e == 0) {
                    return Outcome::end;
                }
                if (e == 1) {
                    continue;
                }
                match_length = e + 1;
            }
            distance = kMaxDistance - (a + ((b >> 3) << 8));
        }
        if (distance > s.written() || match_length > static_cast<std::size_t>(s.out_end - s.out)) {
            return Outcome::damaged;
        }
        copy_match(s.out, distance, match_length);
        s.out += match_length;
    }
}

}  // namespace
}  // namespace tsl::codec

DWORD DecompressBuffer(const void* stream, DWORD length, void* output, DWORD capacity) {
    if (stream == nullptr || length < 2 || (output == nullptr && capacity != 0)) {
        return 0;
    }
    const auto* in = static_cast<const BYTE*>(stream);
    auto* out = static_cast<BYTE*>(output);
    tsl::codec::DecoderState state{in + 2,         in + length,        out, out,
                                   out + capacity, tsl::load_le16(in), 16};
    tsl::codec::Outcome outcome = tsl::codec::decode_fast<true>(state);
    if (outcome == tsl::codec::Outcome::more) {
        outcome = tsl::codec::decode_fast<false>(state);
    }
    if (outcome == tsl::codec::Outcome::more) {
        outcome = tsl::codec::decode_checked(state);
    }
    return outcome == tsl::codec::Outcome::end ? static_cast<DWORD>(state.written()) : 0;
}
