// The catalog of record kinds: every versioned record class of the library, with the tag and
// version the class itself declares, the name tslctl knows it by, what it is for, and the
// description of its fields (field_visitor.h). Everything the tools do with records comes from
// here: the settings the service keeps, describe, the checks of values, the JSON form and the
// inspector. A new record kind is one line of the table in record_catalog.cpp and its fields
// function beside it.
//
// Type 139 is the schedule; both versions share it, and the tools keep version 2 (the one the
// aggregate settings hold): find_record_kind(139) and make_record(139) give version 2, and a
// version-1 record stored into it is upgraded on the way in.
//
// Type 128, the aggregate, holds one record of eight of the other types; the service keeps those
// members and answers for the aggregate with them (settings_store.h).
//
// Iterating: record_kinds() is the whole table in tag order (schedule version 1 before 2);
// describe_kind (record_fields.h) lists a kind's fields in marshalled order with their type,
// default, allowed values and meaning.
//
// The table is constant; any thread may read it. make_record hands the caller the new record.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "tessaline/core/base.h"

namespace tsl::tools {

class FieldVisitor;

enum class RecordRole {
    setting,  // kept and replaced by the service
    answer,   // the service answers with it; it cannot be set
    status,   // a status record of the running product
    element,  // an element of a list, or a part of a request or reply
};

struct RecordKind {
    DWORD type;              // the record's tag and m_dwRecordType
    DWORD version;           // the class's own version
    const char* class_name;  // the library's class
    const char* alias;       // tslctl's short name
    RecordRole role;
    const char* meaning;
    std::unique_ptr<CBase> (*make)();
    // Whether the record is of exactly this class (the type word alone does not tell the
    // schedule versions apart).
    bool (*is)(const CBase& record);
    // Calls the visitor for each field of a record of exactly this class, in marshalled order.
    // False for a record of another class.
    bool (*fields)(CBase& record, FieldVisitor& visitor);

    bool setting() const { return role == RecordRole::setting; }
    // Whether the service answers a settings query for it.
    bool answered() const { return role == RecordRole::setting || role == RecordRole::answer; }
};

std::span<const RecordKind> record_kinds();

// The kind the tools keep for a type (version 2 for the schedule); none for an unknown type.
const RecordKind* find_record_kind(DWORD type);
// find_record_kind(type) when the service answers a settings query for it, else none.
const RecordKind* find_service_kind(DWORD type);
// The kind of exactly that tag and version.
const RecordKind* find_record_kind(DWORD type, DWORD version);
// By alias, class name (both without regard to case) or type number (decimal or 0x...).
const RecordKind* find_record_kind(std::string_view name);
// The kind of the record's own class; none for a class the catalog does not hold.
const RecordKind* kind_of(const CBase& record);

// A default record of that type (as find_record_kind(type) chooses); none for a type not in the
// table (or when memory is short).
std::unique_ptr<CBase> make_record(DWORD type);
std::unique_ptr<CBase> make_record(const RecordKind& kind);

}  // namespace tsl::tools
