// PoliType: the binary marshalling stream of the versioned records, and the byte source and sink
// under it. One marshal operation per encoding both writes and reads, by the direction of the
// PoliType, so that a record's MarshalImpl is one chain of calls.
//
// Encodings: every multi-byte value little-endian, items packed with no alignment, padding,
// separators or terminators.
//   byte                 1 byte as is (booleans keep whatever byte value was stored)
//   half-word            2 bytes
//   word                 4 bytes (unsigned, or a signed value's 4 bytes)
//   narrow string        word N (bytes), then the N bytes
//   wide string          word N (UTF-16 code units), then 2N bytes, each unit little-endian
//   byte vector          word N, then N bytes
//   wide-string vector   word N, then N wide strings
//   record list          word N, then N nested records
//   nested record        the record's own envelope and fields; nothing stands in front of it
//   envelope             word record tag, then word version; every record's bytes open with it
// Counts are read as signed 32-bit numbers: a count below 1 is an empty container.
//
// Errors: 5 (wrong tag), 6 (stored version newer than the record's), 7 (older schedule version).
// Once the error is set every later operation on the PoliType does nothing.
//
// Short data: a read that finds fewer bytes than it needs copies nothing and ends the data, so
// the field it was for and every field after it keep their values (strings and containers end
// empty, having been cleared before their count was read). A string whose length announces more
// bytes than remain ends empty; a container holds the elements that were wholly there (a record
// list also the element the data ran out in, see record_list). Nothing
// allocates or loops beyond what the remaining bytes can hold.
//
// No operation throws: a failed allocation marks the PoliType failed (and ends the data).
// A PoliType and its stream belong to the one call that made them; not locked.
#pragma once

#include <algorithm>
#include <list>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "tessaline/export.h"
#include "tessaline/platform/windows_types.h"

constexpr DWORD POLI_ERROR_WRONG_TAG = 5;
constexpr DWORD POLI_ERROR_NEWER_VERSION = 6;
constexpr DWORD POLI_ERROR_OLDER_VERSION = 7;

// The byte source or sink under a PoliType.
class TSL_EXPORT PoliStream {
public:
    PoliStream() = default;
    PoliStream(const PoliStream&) = delete;
    PoliStream& operator=(const PoliStream&) = delete;
    virtual ~PoliStream();

    // Copies the next n bytes into dst and returns n. When fewer than n remain it copies
    // nothing, ends the data (later reads find nothing) and returns 0.
    virtual DWORD Read(void* dst, DWORD n) = 0;
    // Appends n bytes and returns n; returns 0 when it appends nothing.
    virtual DWORD Write(const void* src, DWORD n) = 0;
    // A reader: the bytes not yet read. A writer: the bytes written.
    virtual DWORD Size() const = 0;
    // A reader drops the bytes not yet read; a writer does nothing.
    virtual void Drain() = 0;
};

// The one concrete stream: a writer that collects bytes in one growable block, or a reader over
// a byte range it neither copies nor owns (the range must outlive the stream).
class TSL_EXPORT PoliMemoryStream final : public PoliStream {
public:
    PoliMemoryStream();
    PoliMemoryStream(const void* data, DWORD length);
    ~PoliMemoryStream() override;

    DWORD Read(void* dst, DWORD n) override;
    DWORD Write(const void* src, DWORD n) override;
    DWORD Size() const override;
    void Drain() override;

    // A writer's bytes, contiguous, Size() of them; valid until the next Write.
    const BYTE* Data() const { return written_.data(); }

private:
    bool reading_;
    const BYTE* cursor_;
    const BYTE* end_;
    std::vector<BYTE> written_;
};

class TSL_EXPORT PoliType {
public:
    PoliType(PoliStream& stream, bool loading);
    PoliType(const PoliType&) = delete;
    PoliType& operator=(const PoliType&) = delete;

    bool loading() const { return loading_; }
    DWORD error() const { return error_; }
    PoliStream* stream() const { return stream_; }
    // Sets a marshalling error (5, 6 or 7); it never returns to 0.
    void set_error(DWORD code) {
        if (code != 0) {
            error_ = code;
        }
    }
    // True once a read found the data ended, or a write could not append.
    bool ended() const { return ended_; }
    // True once an allocation failed.
    bool failed() const { return failed_; }

    PoliType& byte(BYTE& value) {
        transfer(&value, 1);
        return *this;
    }
    PoliType& half_word(WORD& value);
    PoliType& word(DWORD& value);
    PoliType& word(LONG& value);
    PoliType& narrow_string(std::string& text);
    PoliType& wide_string(std::u16string& text);
    PoliType& byte_vector(std::vector<BYTE>& bytes);
    PoliType& wide_string_vector(std::vector<std::u16string>& texts);
    PoliType& narrow_string_vector(std::vector<std::string>& texts);
    PoliType& word_vector(std::vector<LONG>& values);

    // The envelope: stored_version := own_version, then the tag and the stored version as words;
    // error 5 when the tag read is not own_tag, then error 6 when the version read is newer.
    PoliType& envelope(DWORD own_tag, DWORD own_version, DWORD& stored_version);

    // A record held by value: its own MarshalImpl, envelope first.
    template <typename Record>
    PoliType& record(Record& member) {
        return member.MarshalImpl(*this);
    }

    // A list of records held by value. Loading replaces the elements: each is made by the default
    // constructor, read by its MarshalImpl and kept with stored version 0 and a fresh CBase part,
    // as a copy of it would be. Once the error is set the remaining elements of the count stay as
    // the default constructor made them. An element the data runs out in is kept with the fields
    // read before (the rest as the default constructor made them), and the list ends with it; one
    // whose bytes would start after the end of the data is not made. A count is bounded by the
    // envelopes the remaining bytes can hold.
    template <typename Element>
    PoliType& record_list(std::list<Element>& elements);

    // Any vector: a word count, then each element through marshal(PoliType&, T&). min_bytes is the
    // least number of bytes one element takes, which bounds how many a count may make. When it
    // loads, marshal must set the whole element unless the data ends (the element is then
    // dropped) or the error is set (it then stays T{}).
    template <typename T, typename Marshal>
    PoliType& sequence(std::vector<T>& elements, DWORD min_bytes, Marshal marshal);

private:
    // Reads or writes size bytes of a field as they are; false when nothing moved.
    bool transfer(void* field, DWORD size);
    bool count(DWORD size, LONG& loaded);
    // How many elements of min_bytes each the unread bytes can hold, at most `wanted`.
    DWORD bounded(LONG wanted, DWORD min_bytes) const;
    void out_of_memory();
    void data_ended();
    template <typename Text>
    PoliType& text(Text& value);

    bool loading_;
    DWORD error_;
    PoliStream* stream_;
    bool ended_;
    bool failed_;
};

template <typename T, typename Marshal>
PoliType& PoliType::sequence(std::vector<T>& elements, DWORD min_bytes, Marshal marshal) {
    if (error_ != 0) {
        return *this;
    }
    LONG n = 0;
    if (!loading_) {
        if (!count(static_cast<DWORD>(std::min<std::size_t>(elements.size(), 0xFFFFFFFFu)), n)) {
            return *this;
        }
        for (T& element : elements) {
            if (error_ != 0 || ended_) {
                break;
            }
            marshal(*this, element);
        }
        return *this;
    }
    // The old elements are replaced; their storage is reused, which saves an allocation per
    // element when a record is loaded again.
    std::size_t kept = 0;
    if (count(0, n) && n > 0) {
        try {
            const DWORD limit = bounded(n, min_bytes);
            for (; kept < limit; ++kept) {
                if (kept == elements.size()) {
                    elements.emplace_back();
                } else if (error_ != 0) {
                    elements[kept] = T{};
                }
                marshal(*this, elements[kept]);
                if (ended_) {
                    break;
                }
            }
            if (kept < static_cast<DWORD>(n) && error_ == 0) {
                data_ended();  // the count promised more than the data holds
            }
        } catch (const std::bad_alloc&) {
            out_of_memory();
        }
    }
    elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(kept), elements.end());
    return *this;
}

template <typename Element>
PoliType& PoliType::record_list(std::list<Element>& elements) {
    if (error_ != 0) {
        return *this;
    }
    LONG n = 0;
    if (!loading_) {
        if (count(static_cast<DWORD>(std::min<std::size_t>(elements.size(), 0xFFFFFFFFu)), n)) {
            for (Element& element : elements) {
                element.MarshalImpl(*this);
            }
        }
        return *this;
    }
    try {
        elements.clear();
        if (!count(0, n) || n < 1) {
            return *this;
        }
        // While the data lasts, every element read takes its 8-byte envelope or ends the data;
        // once the error is set nothing is read, and the elements made are bounded by the
        // envelopes the remaining bytes could hold.
        const DWORD limit = bounded(n, 8);
        DWORD made = 0;
        for (; made < static_cast<DWORD>(n); ++made) {
            if (error_ != 0 ? made >= limit : stream_->Size() == 0) {
                break;  // the data ended where an element would start
            }
            Element& element = elements.emplace_back();
            element.MarshalImpl(*this);
            element.m_dwStoredVersion = 0;
            if (ended_) {
                break;  // kept with what was read of it
            }
        }
        if (made < static_cast<DWORD>(n) && error_ == 0) {
            data_ended();
        }
    } catch (const std::bad_alloc&) {
        out_of_memory();
    }
    return *this;
}
