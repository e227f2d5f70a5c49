/*
 * Turns record fields into little-endian bytes and back, one operation serving both directions.
 * Fields pass through transfer, which moves a field whole or not at all and ends the data on a
 * shortfall. Ending drains a reader, so later reads find nothing and their fields keep their
 * values. A set error instead stops transfer before it touches the stream. Counts from the data
 * are checked against the unread bytes before they size any storage.
 */
#include "tessaline/records/poli_type.h"

#include <bit>
#include <cstring>

#include "tessaline/platform/byte_order.h"

PoliStream::~PoliStream() = default;

PoliMemoryStream::PoliMemoryStream() : reading_(false), cursor_(nullptr), end_(nullptr) {}

// Null data makes an empty reader whatever the length says, as both ends are then null.
PoliMemoryStream::PoliMemoryStream(const void* data, DWORD length)
    : reading_(true),
      cursor_(static_cast<const BYTE*>(data)),
      end_(data == nullptr ? nullptr : static_cast<const BYTE*>(data) + length) {}

PoliMemoryStream::~PoliMemoryStream() = default;

DWORD PoliMemoryStream::Read(void* dst, DWORD n) {
    if (!reading_ || n == 0) {
        return 0;
    }
    // Comparing with the bytes left avoids forming a pointer past the end. With 3 bytes left, a
    // read of 4 copies nothing and uses up those 3, so a following read of 1 also fails.
    if (static_cast<std::size_t>(end_ - cursor_) < n) {
        cursor_ = end_;
        return 0;
    }
    std::memcpy(dst, cursor_, n);
    cursor_ += n;
    return n;
}

DWORD PoliMemoryStream::Write(const void* src, DWORD n) {
    // The last test keeps the total within 32 bits, so the cast in Size loses nothing.
    if (reading_ || n == 0 || src == nullptr || written_.size() > 0xFFFFFFFFu - n) {
        return 0;
    }
    try {
        const auto* bytes = static_cast<const BYTE*>(src);
        written_.insert(written_.end(), bytes, bytes + n);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return n;
}

DWORD PoliMemoryStream::Size() const {
    return reading_ ? static_cast<DWORD>(end_ - cursor_) : static_cast<DWORD>(written_.size());
}

void PoliMemoryStream::Drain() {
    if (reading_) {
        cursor_ = end_;
    }
}

PoliType::PoliType(PoliStream& stream, bool loading)
    : loading_(loading), error_(0), stream_(&stream), ended_(false), failed_(false) {}

void PoliType::data_ended() {
    ended_ = true;
    stream_->Drain();
}

void PoliType::out_of_memory() {
    failed_ = true;
    data_ended();
}

bool PoliType::transfer(void* field, DWORD size) {
    if (error_ != 0) {
        return false;
    }
    const DWORD moved = loading_ ? stream_->Read(field, size) : stream_->Write(field, size);
    if (moved != size) {
        data_ended();
        return false;
    }
    return true;
}

PoliType& PoliType::half_word(WORD& value) {
    BYTE bytes[2];
    // Needed for writing; a load overwrites these bytes. The value 0x1234 goes out as 34 12, and
    // value is assigned only after a complete read.
    tsl::store_le16(bytes, value);
    if (transfer(bytes, 2) && loading_) {
        value = tsl::load_le16(bytes);
    }
    return *this;
}

PoliType& PoliType::word(DWORD& value) {
    BYTE bytes[4];
    tsl::store_le32(bytes, value);
    if (transfer(bytes, 4) && loading_) {
        value = tsl::load_le32(bytes);
    }
    return *this;
}

PoliType& PoliType::word(LONG& value) {
    auto bits = static_cast<DWORD>(value);
    word(bits);
    value = static_cast<LONG>(bits);
    return *this;
}

bool PoliType::count(DWORD size, LONG& loaded) {
    // Loading starts from 0, so when the count itself is cut off the caller sees an empty
    // container.
    DWORD value = loading_ ? 0 : size;
    word(value);
    loaded = static_cast<LONG>(value);
    return !ended_;
}

// Caps an announced count: 40 unread bytes at 8 per element allow 5, even if 1000 are wanted. The
// cast needs wanted to be non-negative.
DWORD PoliType::bounded(LONG wanted, DWORD min_bytes) const {
    const DWORD fits = stream_->Size() / (min_bytes == 0 ? 1 : min_bytes);
    return std::min(static_cast<DWORD>(wanted), fits);
}

template <typename Text>
PoliType& PoliType::text(Text& value) {
    using Unit = typename Text::value_type;
    constexpr bool as_is = sizeof(Unit) == 1 || std::endian::native == std::endian::little;
    if (error_ != 0) {
        return *this;
    }
    if (!loading_) {
        // Keeps the byte size computed below within 32 bits.
        if (value.size() > 0xFFFFFFFFu / sizeof(Unit)) {
            data_ended();
            return *this;
        }
        auto n = static_cast<DWORD>(value.size());
        word(n);
        if (n == 0 || ended_) {
            return *this;
        }
        if constexpr (as_is) {
            transfer(value.data(), n * static_cast<DWORD>(sizeof(Unit)));
        } else {
            for (Unit& unit : value) {
                WORD bits = unit;
                half_word(bits);
            }
        }
        return *this;
    }
    value.clear();
    DWORD n = 0;
    word(n);
    if (n == 0) {
        return *this;
    }
    // Computed in 64 bits: 0x80000001 two-byte units need 0x100000002 bytes, which 32 bits would
    // cut to 2 and let past the check.
    const std::uint64_t bytes = std::uint64_t{n} * sizeof(Unit);
    if (bytes > stream_->Size()) {
        data_ended();
        return *this;
    }
    try {
        value.resize(n);
    } catch (const std::bad_alloc&) {
        out_of_memory();
        return *this;
    }
    transfer(value.data(), static_cast<DWORD>(bytes));
    if constexpr (!as_is) {
        // On a big-endian host the units arrive with their bytes swapped, so each is reread from
        // its own storage.
        for (Unit& unit : value) {
            unit = static_cast<Unit>(tsl::load_le16(&unit));
        }
    }
    return *this;
}

PoliType& PoliType::narrow_string(std::string& text_value) {
    return text(text_value);
}

PoliType& PoliType::wide_string(std::u16string& text_value) {
    return text(text_value);
}

PoliType& PoliType::byte_vector(std::vector<BYTE>& bytes) {
    if (error_ != 0) {
        return *this;
    }
    LONG n = 0;
    if (!loading_) {
        if (count(static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 0xFFFFFFFFu)), n) &&
            n != 0) {
            transfer(bytes.data(), static_cast<DWORD>(n));
        }
        return *this;
    }
    bytes.clear();
    if (!count(0, n) || n < 1) {
        return *this;
    }
    // What is really there of the announced bytes.
    const DWORD present = bounded(n, 1);
    try {
        bytes.resize(present);
    } catch (const std::bad_alloc&) {
        out_of_memory();
        return *this;
    }
    transfer(bytes.data(), present);
    if (present < static_cast<DWORD>(n)) {
        data_ended();
    }
    return *this;
}

PoliType& PoliType::wide_string_vector(std::vector<std::u16string>& texts) {
    // Each string takes at least its 4-byte length word, so 20 unread bytes allow at most 5
    // elements.
    return sequence(texts, 4, [](PoliType& p, std::u16string& t) { p.wide_string(t); });
}

PoliType& PoliType::narrow_string_vector(std::vector<std::string>& texts) {
    return sequence(texts, 4, [](PoliType& p, std::string& t) { p.narrow_string(t); });
}

PoliType& PoliType::word_vector(std::vector<LONG>& values) {
    return sequence(values, 4, [](PoliType& p, LONG& v) { p.word(v); });
}

// Both words are read before either test, because a set error would block the second read. If both
// tests fail, the newer version error replaces the wrong tag error. Words cut off by short data
// keep the record's own values and raise no error.
PoliType& PoliType::envelope(DWORD own_tag, DWORD own_version, DWORD& stored_version) {
    stored_version = own_version;
    DWORD tag = own_tag;
    word(tag);
    word(stored_version);
    if (tag != own_tag) {
        error_ = POLI_ERROR_WRONG_TAG;
    }
    if (stored_version > own_version) {
        error_ = POLI_ERROR_NEWER_VERSION;
    }
    return *this;
}
