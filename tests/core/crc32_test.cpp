// Tests of CRC-32: known values, and agreement with the bitwise definition at every length,
// alignment and split.
#include "tessaline/core/crc32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/literal_codec.h"

TEST(Crc32, KnownValues) {
    const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(Crc32(9, digits, 0), 0xCBF43926u);
    // With no bytes the inversions on entry and exit cancel, so the previous value must come back
    // unchanged.
    EXPECT_EQ(Crc32(0, digits, 0), 0u);
    EXPECT_EQ(Crc32(0, digits, 0x12345678u), 0x12345678u);
    const std::uint8_t zeros[32] = {};
    EXPECT_EQ(Crc32(32, zeros, 0), 0x190A55ADu);
}

TEST(Crc32, EqualsTheBitwiseDefinition) {
    // Every length up to a few table strides, at every alignment, from several previous values,
    // and split anywhere: chaining must give the checksum of the whole.
    std::mt19937 rng(1);
    std::vector<std::uint8_t> data(300);
    for (auto& b : data)
        b = static_cast<std::uint8_t>(rng());
    // 0 starts a fresh checksum; 0xFFFFFFFF inverts to a zero register, which leading zero bytes
    // leave at zero.
    const std::uint32_t previous[] = {0, 1, 0xFFFFFFFFu, 0xDEADBEEFu};
    for (std::uint32_t prev : previous) {
        for (std::size_t offset = 0; offset < 8; ++offset) {
            for (std::size_t length = 0; offset + length <= 80; ++length) {
                ASSERT_EQ(Crc32(static_cast<DWORD>(length), data.data() + offset, prev),
                          oracle::crc32_bitwise(data.data() + offset, length, prev))
                    << prev << " " << offset << " " << length;
            }
        }
    }
    const std::uint32_t whole = Crc32(300, data.data(), 0);
    // Splits run from 0, where the inner call covers no bytes and hands on 0, to 294, which leaves
    // 6 bytes for the outer call.
    for (std::size_t split = 0; split <= 300; split += 7) {
        EXPECT_EQ(Crc32(static_cast<DWORD>(300 - split), data.data() + split,
                        Crc32(static_cast<DWORD>(split), data.data(), 0)),
                  whole);
    }
}
