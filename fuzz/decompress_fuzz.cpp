// DecompressBuffer on arbitrary streams against the decoder of the tests that takes one flag at a
// time: the same result and the same bytes produced, and never an access outside either buffer
// (the sanitizers watch). The first two bytes choose the capacity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tessaline/core/codec.h"
#include "tests/core/literal_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t capacity = data[0] | (std::size_t{data[1]} << 8);
    // Exact-size heap blocks, so any access past either end is caught.
    std::vector<std::uint8_t> stream(data + 2, data + size);
    std::vector<std::uint8_t> out(capacity);
    const DWORD n =
        DecompressBuffer(stream.data(), static_cast<DWORD>(stream.size()),
                         out.empty() ? nullptr : out.data(), static_cast<DWORD>(capacity));
    std::vector<std::uint8_t> plain(capacity);
    if (n != oracle::expand(stream.data(), stream.size(), plain.data(), capacity) ||
        (n != 0 && std::memcmp(out.data(), plain.data(), n) != 0)) {
        std::abort();
    }
    return 0;
}
