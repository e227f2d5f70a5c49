// Test oracle: the compressor in its plainest form, with its three small tables,
// its 17664-byte window, the slide and the exhaustive walk over per-byte chains; a stream writer
// that puts any item, including forms the compressor never writes; and the decompressor taking
// one flag at a time. Slow on purpose: it is the reference the library's codec must match byte
// for byte.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace oracle {

// Control words and queued data bytes, as the algorithm's bit writer keeps them.
class StreamWriter {
public:
    void literal(std::uint8_t b) {
        bit(1);
        pending_.push_back(b);
    }
    void short_match(unsigned length, unsigned distance) {  // length 2..5, distance 1..256
        const unsigned code = length - 2;
        bit(0);
        bit(0);
        bit((code >> 1) & 1u);
        bit(code & 1u);
        pending_.push_back(static_cast<std::uint8_t>(256 - distance));  // 256 wraps to 0
    }
    // The long form with its raw data bytes: two when (b & 7) != 0, else three.
    void long_raw(std::uint8_t a, std::uint8_t b, std::uint8_t e = 0) {
        bit(0);
        bit(1);
        pending_.push_back(a);
        pending_.push_back(b);
        if ((b & 7u) == 0) {
            pending_.push_back(e);
        }
    }
    void long_match(unsigned length, unsigned distance) {  // length 3..256, distance 1..8192
        const unsigned n = 8192 - distance;
        const auto a = static_cast<std::uint8_t>(n & 0xFFu);
        const auto high = static_cast<std::uint8_t>((n >> 8) << 3);
        if (length <= 9) {
            long_raw(a, static_cast<std::uint8_t>(high | (length - 2)));
        } else {
            long_raw(a, high, static_cast<std::uint8_t>(length - 1));
        }
    }
    void nop() { long_raw(0x12, 0x30, 1); }
    void end() { long_raw(0xFF, 0x00, 0x00); }

    // Flushes the last word and returns the stream.
    std::vector<std::uint8_t> finish() {
        word_ = static_cast<std::uint16_t>(word_ >> (16 - count_));
        emit_word();
        return out_;
    }

private:
    void bit(unsigned b) {
        word_ = static_cast<std::uint16_t>((b * 0x8000u) | (word_ >> 1));
        if (++count_ == 16) {
            emit_word();
        }
    }
    // The word is written when its 16th bit goes in, with the data queued so far; an item queues
    // its data bytes only after all its bits, so they follow the word that is current then.
    void emit_word() {
        out_.push_back(static_cast<std::uint8_t>(word_ & 0xFFu));
        out_.push_back(static_cast<std::uint8_t>(word_ >> 8));
        out_.insert(out_.end(), pending_.begin(), pending_.end());
        pending_.clear();
        count_ = 0;
    }

    std::uint16_t word_ = 0;
    unsigned count_ = 0;
    std::vector<std::uint8_t> pending_;
    std::vector<std::uint8_t> out_;
};

inline std::vector<std::uint8_t> compress(const std::uint8_t* input, std::size_t length) {
    constexpr int kWindow = 17664;
    std::vector<std::uint16_t> head(256, 0xFFFF);
    std::vector<std::uint16_t> chain(kWindow, 0);
    std::vector<std::uint8_t> window(kWindow, 0);
    const auto pos = [](std::uint16_t v) { return static_cast<int>(static_cast<std::int16_t>(v)); };
    StreamWriter out;
    std::size_t read = 0;
    int fill = static_cast<int>(length < kWindow ? length : kWindow);
    std::memcpy(window.data(), input, static_cast<std::size_t>(fill));
    read = static_cast<std::size_t>(fill);
    chain[0] = 0xFFFF;
    head[window[0]] = 0;
    out.literal(window[0]);
    const auto enter = [&](int q) {
        chain[static_cast<std::size_t>(q)] = head[window[static_cast<std::size_t>(q)]];
        head[window[static_cast<std::size_t>(q)]] = static_cast<std::uint16_t>(q);
    };
    for (int p = 1; p < fill; ++p) {
        enter(p);
        const int limit = fill - p < 256 ? fill - p : 256;
        const int lowest = p > 8192 ? p - 8192 : 0;
        int best = 0;
        int best_c = 0;
        for (int c = pos(chain[static_cast<std::size_t>(p)]); c >= lowest;
             c = pos(chain[static_cast<std::size_t>(c)])) {
            int k = 1;
            while (k < limit &&
                   window[static_cast<std::size_t>(p) + static_cast<std::size_t>(k)] ==
                       window[static_cast<std::size_t>(c) + static_cast<std::size_t>(k)]) {
                ++k;
            }
            if (k > best) {
                best = k;
                best_c = c;
            }
            if (k == limit) {
                break;
            }
        }
        const int distance = p - best_c;
        if ((best >= 2 && distance <= 255) || (best >= 3 && distance >= 256)) {
            for (int q = p + 1; q <= p + best - 1; ++q) {
                enter(q);
            }
            if (best <= 5 && distance <= 255) {
                out.short_match(static_cast<unsigned>(best), static_cast<unsigned>(distance));
            } else {
                out.long_match(static_cast<unsigned>(best), static_cast<unsigned>(distance));
            }
            p += best - 1;
        } else {
            out.literal(window[static_cast<std::size_t>(p)]);
        }
        if (p > 16384) {
            for (auto& h : head) {
                h = pos(h) >= 8192 ? static_cast<std::uint16_t>(h - 8192) : 0xFFFF;
            }
            for (int i = 8192; i < fill; ++i) {
                window[static_cast<std::size_t>(i - 8192)] = window[static_cast<std::size_t>(i)];
                const int c = pos(chain[static_cast<std::size_t>(i)]);
                chain[static_cast<std::size_t>(i - 8192)] =
                    c < 8192 ? 0xFFFF : static_cast<std::uint16_t>(c - 8192);
            }
            fill -= 8192;
            p -= 8192;
            const std::size_t more =
                std::min<std::size_t>(static_cast<std::size_t>(kWindow - fill), length - read);
            std::memcpy(window.data() + fill, input + read, more);
            fill += static_cast<int>(more);
            read += more;
        }
    }
    out.end();
    return out.finish();
}

inline std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& input) {
    return compress(input.data(), input.size());
}

// The plain decompressor: one flag at a time, the next control word read the moment the
// 16th flag of the current one is taken, a match appended byte by byte. Returns the number of
// bytes produced into out[0..capacity), or 0 for a damaged stream: one that runs past `length`
// before its end marker, a match reaching before the start of the output, or output beyond
// `capacity`.
inline std::size_t expand(const std::uint8_t* stream, std::size_t length, std::uint8_t* out,
                          std::size_t capacity) {
    if (length < 2) {
        return 0;
    }
    std::size_t pos = 2;
    unsigned word = stream[0] | (unsigned{stream[1]} << 8);
    unsigned count = 16;
    bool short_stream = false;
    const auto bit = [&]() -> unsigned {
        const unsigned b = word & 1u;
        word >>= 1;
        if (--count == 0) {
            if (length - pos < 2) {
                short_stream = true;
                return 0;
            }
            word = stream[pos] | (unsigned{stream[pos + 1]} << 8);
            pos += 2;
            count = 16;
        }
        return b;
    };
    const auto byte = [&]() -> unsigned {
        if (pos == length) {
            short_stream = true;
            return 0;
        }
        return stream[pos++];
    };
    std::size_t produced = 0;
    for (;;) {
        const unsigned flag = bit();
        if (short_stream) {
            return 0;
        }
        if (flag == 1) {
            const unsigned literal = byte();
            if (short_stream || produced == capacity) {
                return 0;
            }
            out[produced++] = static_cast<std::uint8_t>(literal);
            continue;
        }
        const unsigned kind = bit();
        std::size_t match_length = 0;
        std::size_t distance = 0;
        if (short_stream) {
            return 0;
        }
        if (kind == 0) {
            const unsigned a = short_stream ? 0 : bit();
            const unsigned b = short_stream ? 0 : bit();
            const unsigned d = short_stream ? 0 : byte();
            if (short_stream) {
                return 0;
            }
            match_length = 2 + 2 * a + b;
            distance = d == 0 ? 256 : 256 - d;
        } else {
            const unsigned a = byte();
            const unsigned b = short_stream ? 0 : byte();
            if (short_stream) {
                return 0;
            }
            if (b % 8 != 0) {
                match_length = b % 8 + 2;
            } else {
                const unsigned e = byte();
                if (short_stream) {
                    return 0;
                }
                if (e == 0) {
                    return produced;
                }
                if (e == 1) {
                    continue;
                }
                match_length = e + 1;
            }
            const auto minus_distance = static_cast<std::int16_t>(a + 256 * (b / 8) + 0xE000);
            distance = static_cast<std::size_t>(-minus_distance);
        }
        if (distance > produced || match_length > capacity - produced) {
            return 0;
        }
        for (std::size_t k = 0; k < match_length; ++k, ++produced) {
            out[produced] = out[produced - distance];
        }
    }
}

// The checksum bit by bit, eight steps per byte.
inline std::uint32_t crc32_bitwise(const std::uint8_t* data, std::size_t length,
                                   std::uint32_t previous) {
    std::uint32_t r = ~previous;
    for (std::size_t i = 0; i < length; ++i) {
        r ^= data[i];
        for (int k = 0; k < 8; ++k) {
            r = (r & 1u) != 0 ? (r >> 1) ^ 0xEDB88320u : r >> 1;
        }
    }
    return ~r;
}

}  // namespace oracle
