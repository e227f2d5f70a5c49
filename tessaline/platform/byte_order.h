// Little-endian loads and stores. Every stored and transmitted integer of the library is
// little-endian and may sit at any byte offset, so all of them go through these helpers: a
// memcpy that the compiler turns into a plain load or store, safe for unaligned data, with the
// bytes put in order by hand on a host of another byte order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace tsl {

inline std::uint64_t load_le64(const void* p) {
    unsigned char b[8];
    std::memcpy(b, p, 8);
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t v;
        std::memcpy(&v, b, 8);
        return v;
    } else {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | b[i];
        return v;
    }
}

inline std::uint32_t load_le32(const void* p) {
    unsigned char b[4];
    std::memcpy(b, p, 4);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

inline void store_le32(void* p, std::uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 24)};
    std::memcpy(p, b, 4);
}

inline std::uint16_t load_le16(const void* p) {
    unsigned char b[2];
    std::memcpy(b, p, 2);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

inline void store_le16(void* p, std::uint16_t v) {
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    std::memcpy(p, b, 2);
}

}  // namespace tsl
