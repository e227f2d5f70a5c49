// Helpers of the service operations: the reading of a reply's entries (requests and replies are
// held in tsl::PolicyPtr, policy.h). A reply comes from another process, so nothing in it is
// trusted: a stored record is taken from an entry only when it is well formed and lies wholly
// inside that entry (policy.h), and a value only when the entry holds its four bytes. Internal;
// no state, any thread.
#pragma once

#include "tessaline/core/base.h"
#include "tessaline/core/policy.h"

namespace tsl::service {

// The stored record carried by the reply's first entry `id`, read in place; none when the reply
// or the entry is missing or the entry does not hold the whole record.
inline POLICY* reply_record(POLICY* reply, DWORD id) {
    return reply != nullptr ? tsl::policy::nested_record(PolicyFindEntry(reply, id)) : nullptr;
}

// The first four bytes of the reply's first entry `id`; false when there are none.
inline bool reply_dword(POLICY* reply, DWORD id, DWORD& value) {
    POLICY_ENTRY* entry = reply != nullptr ? PolicyFindEntry(reply, id) : nullptr;
    return entry != nullptr && tsl::entry_dword(entry, value);
}

// Loads `object` from the stored record of the reply's entry `id`: true when its Load took it.
inline bool load_from_reply(CBase& object, POLICY* reply, DWORD id) {
    POLICY* stored = reply_record(reply, id);
    return stored != nullptr && object.Load(stored) == 0;
}

}  // namespace tsl::service
