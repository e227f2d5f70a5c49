// The description of a record's fields: a visitor that a kind's fields function (record_catalog.h)
// calls once per field, in marshalled order, with the field's name, its meaning and the values it
// means, and a reference to the member itself. The JSON form, the text form, describe and the
// checks of values are visitors (record_fields.h).
//
// One thread at a time per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tessaline/core/base.h"
#include "tessaline/platform/windows_types.h"

namespace tsl::tools {

// What a field is. Its allowed values are [low, high] when low <= high; a value outside them is
// stored only when forced. Fields whose meaning does not bound them take any value of their type.
struct FieldInfo {
    const char* name;
    const char* meaning = "";
    std::int64_t low = 1;
    std::int64_t high = 0;
    // What the allowed values stand for, when they have names ("1 = ..., 2 = ...").
    const char* values = "";

    bool bounded() const { return low <= high; }
};

// A field whose meaning bounds it.
constexpr FieldInfo ranged(const char* name, const char* meaning, std::int64_t low,
                           std::int64_t high, const char* values = "") {
    return FieldInfo{name, meaning, low, high, values};
}

// A list of records held by value, seen element by element.
class RecordList {
public:
    virtual ~RecordList() = default;
    virtual std::size_t size() const = 0;
    virtual CBase& at(std::size_t index) = 0;
    // Shortens the list, or appends default elements, to `count` elements.
    virtual void resize(std::size_t count) = 0;
    // The element class's name.
    virtual const char* element_class() const = 0;
};

class FieldVisitor {
public:
    virtual ~FieldVisitor() = default;
    // A byte that holds a boolean (0 or 1, though any byte value loads as it was stored).
    virtual void flag(const FieldInfo& field, BYTE& value) = 0;
    virtual void word(const FieldInfo& field, DWORD& value) = 0;
    virtual void signed_word(const FieldInfo& field, LONG& value) = 0;
    virtual void text(const FieldInfo& field, std::string& value) = 0;
    virtual void wide(const FieldInfo& field, std::u16string& value) = 0;
    virtual void wide_list(const FieldInfo& field, std::vector<std::u16string>& value) = 0;
    virtual void text_list(const FieldInfo& field, std::vector<std::string>& value) = 0;
    virtual void signed_words(const FieldInfo& field, std::vector<LONG>& value) = 0;
    virtual void bytes(const FieldInfo& field, std::vector<BYTE>& value) = 0;
    // A fixed number of flags, shown as a list.
    virtual void flags(const FieldInfo& field, BYTE* values, std::size_t count) = 0;
    // Calendar fields, each bounded by its meaning (month 1 to 12, hour 0 to 23, ...).
    virtual void system_time(const FieldInfo& field, SYSTEMTIME& value) = 0;
    virtual void record(const FieldInfo& field, CBase& member) = 0;
    virtual void records(const FieldInfo& field, RecordList& list) = 0;
};

}  // namespace tsl::tools
