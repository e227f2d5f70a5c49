// DecompressBuffer on arbitrary streams: it must stay inside both buffers (the sanitizers watch)
// and never report more bytes than the capacity. The first two bytes choose the capacity.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tessaline/core/codec.h"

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
    if (n > capacity) {
        std::abort();
    }
    return 0;
}
