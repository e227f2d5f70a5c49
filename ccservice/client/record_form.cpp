/*
 * Tests a record from the outside in and stops at the first failure, so each read rests on checks
 * already passed.
 */
#include "ccservice/client/record_form.h"

#include "tessaline/platform/byte_order.h"
#include "tessaline/records/versioned_record.h"

namespace tsl::ccservice {

bool well_formed_record(POLICY* record, DWORD type, DWORD max_version) {
    if (record == nullptr || PolicyGetSize(record) < POLICY_MIN_SIZE ||
        PolicyGetType(record) != type) {
        return false;
    }
    POLICY_ENTRY* base = PolicyFindEntry(record, kRecordBaseEntry);
    if (base == nullptr || policy::nested_record(base) == nullptr) {
        return false;
    }
    POLICY_ENTRY* data = PolicyFindEntry(record, kRecordDataEntry);
    // Both envelope words take 8 bytes, tag at 0 and version at 4; a 7-byte entry would let the
    // second read run past its end.
    if (data == nullptr || PolicyEntryLength(data) < 8) {
        return false;
    }
    const BYTE* bytes = PolicyEntryData(data);
    const DWORD version = load_le32(bytes + 4);
    return load_le32(bytes) == type && version >= 1 && version <= max_version;
}

}  // namespace tsl::ccservice
