// An encoder of marshalled byte strings written apart from the library, so that tests compare
// what records write with bytes built field by field; and small helpers to marshal a record to
// bytes and back.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tessaline/records/poli_type.h"

namespace tsl::test {

using Bytes = std::vector<std::uint8_t>;

class Encoder {
public:
    Encoder& byte(std::uint32_t v) {
        out_.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    Encoder& bytes(std::initializer_list<std::uint32_t> values) {
        for (std::uint32_t v : values) {
            byte(v);
        }
        return *this;
    }
    Encoder& half(std::uint32_t v) { return byte(v & 0xFF).byte((v >> 8) & 0xFF); }
    Encoder& word(std::uint32_t v) { return half(v & 0xFFFF).half(v >> 16); }
    Encoder& envelope(std::uint32_t tag, std::uint32_t version) { return word(tag).word(version); }
    Encoder& narrow(const std::string& s) {
        word(static_cast<std::uint32_t>(s.size()));
        for (char c : s) {
            byte(static_cast<std::uint8_t>(c));
        }
        return *this;
    }
    Encoder& wide(const std::u16string& s) {
        word(static_cast<std::uint32_t>(s.size()));
        for (char16_t c : s) {
            half(c);
        }
        return *this;
    }
    Encoder& wide_list(const std::vector<std::u16string>& list) {
        word(static_cast<std::uint32_t>(list.size()));
        for (const auto& s : list) {
            wide(s);
        }
        return *this;
    }
    Encoder& raw(const Bytes& b) {
        out_.insert(out_.end(), b.begin(), b.end());
        return *this;
    }
    Bytes done() const { return out_; }
    operator Bytes() const { return out_; }

private:
    Bytes out_;
};

// The bytes a record's MarshalImpl writes.
template <typename Record>
Bytes marshal(Record& record) {
    PoliMemoryStream stream;
    PoliType writer(stream, false);
    record.MarshalImpl(writer);
    return Bytes(stream.Data(), stream.Data() + stream.Size());
}

// Reads a record from bytes with its MarshalImpl; returns the marshalling error.
template <typename Record>
DWORD unmarshal(Record& record, const Bytes& bytes) {
    PoliMemoryStream stream(bytes.data(), static_cast<DWORD>(bytes.size()));
    PoliType reader(stream, true);
    record.MarshalImpl(reader);
    return reader.error();
}

inline Bytes prefix(const Bytes& bytes, std::size_t length) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

}  // namespace tsl::test
