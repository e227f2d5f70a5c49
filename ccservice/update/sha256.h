// SHA-256 (FIPS 180-4), for checking the files of an update against their source's list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tsl::ccservice::update {

using Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    void add(const void* data, std::size_t size);
    Digest finish();  // once; the object is then spent

private:
    void block(const std::uint8_t* p);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pending_size_ = 0;
    std::uint64_t total_ = 0;
};

std::string to_hex(const Digest& digest);
// 64 hexadecimal digits (either case); false for anything else.
bool from_hex(std::string_view text, Digest& out);

}  // namespace tsl::ccservice::update
