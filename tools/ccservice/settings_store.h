// The settings the service keeps: one record per settings type of record_catalog.h, held as the
// library's own record object and persisted as an object file "<class name>.dat" in the policy
// folder, so that what a client sent survives a restart. A query for a type nobody sent is
// answered with that type's defaults, made by the library's class.
//
// A received record is taken only when it is one of the settings types, lies wholly inside the
// request entry that carries it, has the entries 1001 and 1002, and its envelope names its own
// type and a version the service can read; anything else is refused and the kept record stays.
//
// The aggregate (type 128) is not kept as such: a received aggregate replaces the eight member
// records it holds, and a query for it is answered with an aggregate made of the member records
// kept (defaults for the others). So a change through either form shows in both. The aggregate's
// own name is not kept.
//
// Not locked: the service calls it under its own lock.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "tessaline/core/base.h"
#include "tools/ccservice/service_log.h"

namespace tsl::ccservice {

enum class PutResult { stored, not_saved, unknown_type, not_a_setting, malformed };

const char* describe(PutResult result);

class SettingsStore {
public:
    // `folder`: the policy folder (host path). Nothing is read until load().
    SettingsStore(std::string folder, ServiceLog& log);

    // Reads the records that earlier runs stored; a file that does not check out is skipped.
    void load();

    // Takes a received stored record (see above). not_saved: kept, but the file could not be
    // written.
    PutResult put(POLICY* record);

    // The record of that type as a stored record (the caller frees it with PolicyFree): the one
    // kept, or the defaults. None for a type the service does not know.
    POLICY* get(DWORD type);

    // Whether a record of that type was received (or read back from the policy folder).
    bool has(DWORD type) const { return kept_.count(type) != 0; }

    std::string file_for(DWORD type) const;

private:
    PutResult put_members(CBase& aggregate);
    PutResult keep(DWORD type, std::unique_ptr<CBase> fresh);

    std::string folder_;
    ServiceLog& log_;
    std::map<DWORD, std::unique_ptr<CBase>> kept_;
};

// The checks on a received record's form, without loading it: its type word is `type`, it has
// entries 1001 (a record inside its entry) and 1002, and entry 1002 opens with the envelope
// (`type`, a version from 1 to `max_version`).
bool well_formed_record(POLICY* record, DWORD type, DWORD max_version);

}  // namespace tsl::ccservice
