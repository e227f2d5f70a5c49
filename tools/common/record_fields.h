// The fields of the records in record_catalog.h, by name, as the tools show, check and edit them:
// the JSON form (one member per field; nested records as objects, record lists as arrays of
// objects), the text form (one "path = value" line per field) and the description of a kind's
// fields (describe_kind), all visitors of field_visitor.h.
//
// Text in JSON is UTF-8; narrow fields are converted from and to the ANSI code page, wide fields
// from and to UTF-16. Flags (byte booleans) show as true/false and, when they hold another value,
// as that number. One rule for booleans everywhere: true, yes, on and 1 set a flag; false, no, off
// and 0 clear it (JSON booleans, the numbers 0 and 1, or those words as strings). Values are
// checked against what the field means (its allowed values, field_visitor.h); forced, any value
// its type can hold is taken. Fields that do not travel to the service (the updater's
// UpdateSources, which every process reads from its own registry) and the CBase part are not
// shown.
//
// One thread at a time per record.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tessaline/core/base.h"
#include "tools/common/field_visitor.h"
#include "tools/common/json.h"
#include "tools/common/record_catalog.h"

namespace tsl::tools {

// Calls the visitor for each field of the record (its kind's fields function). False for a record
// of a class the catalog does not hold.
bool describe_fields(CBase& record, FieldVisitor& visitor);

// The record's fields as a JSON object (null for a record the tools do not describe).
Json record_to_json(CBase& record);

// Sets the fields named in `fields` (an object; fields it does not name keep their values).
// False, with `error` saying which field and why (the allowed values; the nearest name for an
// unknown one), for an unknown field or a value that does not fit its meaning, or with `force`
// its type; the record may then be partly changed.
bool record_from_json(CBase& record, const Json& fields, std::string& error, bool force = false);

// Gives every field that the JSON form shows a value unlike the one it has (a flag flipped, a
// number one more, a text or list one element longer, every list element changed). A record so
// changed and a default one, put through the same operation, show which fields the operation
// sets: those that come out equal (a read of marshalled bytes, a reset to recommended values).
void alter_every_field(CBase& record);

// The paths (as flatten_fields writes them, before " = ") whose lines differ between two records
// of one kind in JSON form.
std::vector<std::string> differing_paths(const Json& a, const Json& b);

// One field of a kind, as describe_kind lists them: nested records' fields follow the record's
// own line with the path "Outer.Inner", list elements' with "List[].Field".
struct FieldDoc {
    std::string path;
    std::string type;     // "u32", "i32", "flag", "narrow text", "record CUserSettingsRTP_v1", ...
    Json default_value;   // as the JSON form shows it; null for a record or list line
    std::string allowed;  // "1 to 3 (1 = ...)", "true or false", "" for any value of the type
    std::string meaning;
    int depth = 0;  // 0 for the kind's own fields
};

// Every field of the kind, in marshalled order; empty when no default record can be made.
std::vector<FieldDoc> describe_kind(const RecordKind& kind);
Json field_docs_json(const std::vector<FieldDoc>& docs);

// The candidate nearest to `name` (same letters but for case, or at most two edits away); empty
// when none is near.
std::string nearest_name(const std::string& name, const std::vector<std::string>& candidates);

// The text form: "path = value" lines, nested fields as Outer.Inner, list elements as
// List[i].Field, lists of plain values and empty lists as compact JSON.
std::vector<std::string> flatten_fields(const Json& fields);

// Sets the field at a text path (as flatten_fields writes them) in a JSON object of fields. The
// value text is taken as JSON when it parses as JSON, and as a plain string otherwise. False, with
// `error` (and the nearest field name), for a path that names no existing field.
bool set_field_path(Json& fields, const std::string& path, const std::string& value_text,
                    std::string& error);

// Conversions between the tools' UTF-8 and the records' text.
std::string ansi_to_utf8(const std::string& text);
bool utf8_to_ansi(const std::string& text, std::string& out);
std::string utf16_to_utf8(const std::u16string& text);
bool utf8_to_utf16(const std::string& text, std::u16string& out);

}  // namespace tsl::tools
