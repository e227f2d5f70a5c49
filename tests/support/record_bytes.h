// Builds record bytes by hand, independently of the library's builder, so tests can compare what
// the library writes with the layout itself and feed it damaged records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tsl::test {

class RecordBytes {
public:
    explicit RecordBytes(std::uint32_t type, std::uint32_t param = 0) {
        word(type);
        word(param);
        word(0);  // size, set by finish()
        word(0);  // count
    }
    RecordBytes& entry(std::uint32_t id, const std::vector<std::uint8_t>& data) {
        word(id);
        word(static_cast<std::uint32_t>(data.size()));
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        ++count_;
        return *this;
    }
    RecordBytes& text(std::uint32_t id, const std::string& s) {
        std::vector<std::uint8_t> data(s.begin(), s.end());
        data.push_back(0);
        return entry(id, data);
    }
    RecordBytes& dword(std::uint32_t id, std::uint32_t v) { return entry(id, le32(v)); }
    RecordBytes& record(std::uint32_t id, const std::vector<std::uint8_t>& nested) {
        return entry(id, nested);
    }
    // Appends the terminator and writes size and count.
    std::vector<std::uint8_t> finish() {
        entry(0, le32(0));
        std::vector<std::uint8_t> out = bytes_;
        put(out, 8, static_cast<std::uint32_t>(out.size()));
        put(out, 12, count_);
        return out;
    }
    static std::vector<std::uint8_t> le32(std::uint32_t v) {
        return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    }
    static void put(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    }

private:
    void word(std::uint32_t v) {
        const auto b = le32(v);
        bytes_.insert(bytes_.end(), b.begin(), b.end());
    }
    std::vector<std::uint8_t> bytes_;
    std::uint32_t count_ = 0;
};

// A record's bytes as the library produced them.
inline std::vector<std::uint8_t> bytes_of(const void* record) {
    const auto* p = static_cast<const std::uint8_t*>(record);
    const std::uint32_t size =
        static_cast<std::uint32_t>(p[8]) | (static_cast<std::uint32_t>(p[9]) << 8) |
        (static_cast<std::uint32_t>(p[10]) << 16) | (static_cast<std::uint32_t>(p[11]) << 24);
    return std::vector<std::uint8_t>(p, p + size);
}

}  // namespace tsl::test
