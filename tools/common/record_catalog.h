// The records the tools know by type: the settings the service keeps (and tslctl gets and sets)
// and the records it only answers with. Each entry makes a default record of its type with the
// library's own class, so defaults are always the library's.
//
// Type 139 is the schedule; both versions share it, and the tools keep version 2 (the one the
// aggregate settings hold): a version-1 record stored into it is upgraded on the way in.
//
// Type 128, the aggregate, holds one record of eight of the other types; the service keeps those
// members and answers for the aggregate with them (settings_store.h).
//
// The table is constant; any thread may read it. make_record hands the caller the new record.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "tessaline/core/base.h"

namespace tsl::tools {

struct RecordKind {
    DWORD type;              // the record's tag and m_dwRecordType
    DWORD version;           // the version the tools keep
    const char* class_name;  // the library's class
    const char* alias;       // tslctl's short name
    bool setting;            // kept and replaced by the service; otherwise only answered
    std::unique_ptr<CBase> (*make)();
};

std::span<const RecordKind> record_kinds();

const RecordKind* find_record_kind(DWORD type);
// By alias, class name (both without regard to case) or type number (decimal or 0x...).
const RecordKind* find_record_kind(std::string_view name);

// A default record of that type; none for a type not in the table (or when memory is short).
std::unique_ptr<CBase> make_record(DWORD type);

}  // namespace tsl::tools
