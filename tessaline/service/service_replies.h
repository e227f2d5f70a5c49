// Helpers of the service operations: the reading of a reply's entries (requests and replies are
// held in tsl::PolicyPtr, policy.h). A reply comes from another process, so nothing in it is
// trusted: a stored record is taken from an entry only when it is well formed, lies wholly inside
// that entry (policy.h) and is of the kind asked for, and a value only when the entry holds its
// four bytes. Internal; no state, any thread.
#pragma once

#include "tessaline/core/base.h"
#include "tessaline/core/policy.h"
#include "tessaline/records/versioned_record.h"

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

// True when the stored record is of the object's kind: its type word is the object's
// m_dwRecordType and, for a versioned record, the envelope that opens its fields carries that tag
// too (a record whose envelope words are missing loads as its own kind, as Load has it). The
// version is not looked at: a newer record of the right kind loads as Load has it.
inline bool of_kind(const CBase& object, POLICY* stored) {
    if (PolicyGetType(stored) != object.m_dwRecordType) {
        return false;
    }
    DWORD tag = 0;
    return dynamic_cast<const CVersionedRecord*>(&object) == nullptr ||
           !tsl::records::stored_tag(stored, tag) || tag == object.m_dwRecordType;
}

// Loads `object` from the stored record of the reply's entry `id`: true when the record is of the
// object's kind and its Load took it. A record of another kind is refused before anything is
// loaded, so the object stays as it was (a peer's record cannot lend it a foreign name).
inline bool load_from_reply(CBase& object, POLICY* reply, DWORD id) {
    POLICY* stored = reply_record(reply, id);
    return stored != nullptr && of_kind(object, stored) && object.Load(stored) == 0;
}

}  // namespace tsl::service
