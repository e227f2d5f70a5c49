// The compressor against the plain reference compressor (the oracle of the tests), and the round
// trip through DecompressBuffer. Any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tessaline/core/codec.h"
#include "tests/core/literal_codec.h"

namespace {

class MemorySink final : public tsl::codec::StreamSink {
public:
    bool write(const BYTE* data, std::size_t size) override {
        out.insert(out.end(), data, data + size);
        return true;
    }
    std::vector<std::uint8_t> out;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // Low-entropy inputs are where the match finder works hardest: the first byte may fold the
    // rest onto a small alphabet.
    std::vector<std::uint8_t> input(data + 1, data + size);
    if (const unsigned fold = data[0] % 8; fold > 0) {
        for (auto& b : input)
            b = static_cast<std::uint8_t>(b % (fold + 1));
    }
    if (input.empty()) {
        return 0;
    }
    MemorySink sink;
    tsl::codec::compress(input.data(), input.size(), sink);
    if (sink.out != oracle::compress(input)) {
        std::abort();
    }
    std::vector<std::uint8_t> back(input.size());
    if (DecompressBuffer(sink.out.data(), static_cast<DWORD>(sink.out.size()), back.data(),
                         static_cast<DWORD>(back.size())) != input.size() ||
        back != input) {
        std::abort();
    }
    return 0;
}
