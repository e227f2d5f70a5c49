// The form of a versioned record a client sent (a settings record, a quarantine command), checked
// before the service loads it: the library's Load takes what it can and reports no envelope
// error, so a record of another type, or of a version the service cannot read, would load as
// defaults without a word. The layout checked is versioned_record.h's:
//   type word  the record's own tag
//   1001       the CBase part: a record that lies wholly inside its entry
//   1002       the marshalled fields, opening with the envelope (word tag, word version)
//
// The record itself must be one whose size field is true to its block (as policy::nested_record
// gives, where the record entered); nothing else about it is assumed. No state; any thread.
#pragma once

#include "tessaline/core/policy.h"

namespace tsl::ccservice {

// True when `record` has the form above with tag `type` and a version from 1 to `max_version`.
bool well_formed_record(POLICY* record, DWORD type, DWORD max_version);

}  // namespace tsl::ccservice
