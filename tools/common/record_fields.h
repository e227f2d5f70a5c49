// The fields of the records in record_catalog.h, by name, as tslctl shows and edits them: a
// visitor walks a record's own fields in marshalled order (names as the library's members), and on
// it sit the JSON form (one member per field; nested records as objects, record lists as arrays of
// objects) and the text form (one "path = value" line per field).
//
// Text in JSON is UTF-8; narrow fields are converted from and to the ANSI code page, wide fields
// from and to UTF-16. Flags (byte booleans) read as true/false and, when they hold another value,
// as that number. Fields that do not travel to the service (the updater's UpdateSources, which
// every process reads from its own registry) and the CBase part are not shown.
//
// One thread at a time per record.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tessaline/core/base.h"
#include "tools/common/json.h"

namespace tsl::tools {

// A list of records held by value, seen element by element.
class RecordList {
public:
    virtual ~RecordList() = default;
    virtual std::size_t size() const = 0;
    virtual CBase& at(std::size_t index) = 0;
    // Shortens the list, or appends default elements, to `count` elements.
    virtual void resize(std::size_t count) = 0;
};

class FieldVisitor {
public:
    virtual ~FieldVisitor() = default;
    virtual void flag(const char* name, BYTE& value) = 0;
    virtual void word(const char* name, DWORD& value) = 0;
    virtual void signed_word(const char* name, LONG& value) = 0;
    virtual void half(const char* name, WORD& value) = 0;
    virtual void text(const char* name, std::string& value) = 0;
    virtual void wide(const char* name, std::u16string& value) = 0;
    virtual void wide_list(const char* name, std::vector<std::u16string>& value) = 0;
    virtual void bytes(const char* name, std::vector<BYTE>& value) = 0;
    // A fixed number of flags, shown as a list.
    virtual void flags(const char* name, BYTE* values, std::size_t count) = 0;
    virtual void system_time(const char* name, SYSTEMTIME& value) = 0;
    virtual void record(const char* name, CBase& member) = 0;
    virtual void records(const char* name, RecordList& list) = 0;
};

// Calls the visitor for each field of the record. False for a record the tools do not describe.
bool describe_fields(CBase& record, FieldVisitor& visitor);

// The record's fields as a JSON object (null for a record the tools do not describe).
Json record_to_json(CBase& record);

// Sets the fields named in `fields` (an object; fields it does not name keep their values).
// False, with `error` saying which field and why, for an unknown field or a value that does not
// fit; the record may then be partly changed.
bool record_from_json(CBase& record, const Json& fields, std::string& error);

// The text form: "path = value" lines, nested fields as Outer.Inner, list elements as
// List[i].Field, lists of plain values and empty lists as compact JSON.
std::vector<std::string> flatten_fields(const Json& fields);

// Sets the field at a text path (as flatten_fields writes them) in a JSON object of fields. The
// value text is taken as JSON when it parses as JSON, and as a plain string otherwise. False, with
// `error`, for a path that names no existing field.
bool set_field_path(Json& fields, const std::string& path, const std::string& value_text,
                    std::string& error);

// Conversions between the tools' UTF-8 and the records' text.
std::string ansi_to_utf8(const std::string& text);
bool utf8_to_ansi(const std::string& text, std::string& out);
std::string utf16_to_utf8(const std::u16string& text);
bool utf8_to_utf16(const std::string& text, std::u16string& out);

}  // namespace tsl::tools
