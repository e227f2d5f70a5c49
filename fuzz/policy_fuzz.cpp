// Arbitrary bytes as a record: every reader and editor of the record container, and the loads of
// the persistent objects, must stay inside the bytes whatever the size field and entries claim.
#include <cstdlib>
#include <cstring>

#include "tessaline/core/container.h"
#include "tessaline/core/policy.h"
#include "tessaline/core/value_objects.h"

namespace {

POLICY* copy_of(const std::uint8_t* data, std::size_t size) {
    // The record's own size field may claim more than the bytes: keep it within them, as a
    // caller that received the bytes would (a record is never read past its size field).
    auto* record = static_cast<POLICY*>(std::malloc(size));
    std::memcpy(record, data, size);
    if (PolicyGetSize(record) > size) {
        const auto clamped = static_cast<DWORD>(size);
        std::memcpy(reinterpret_cast<BYTE*>(record) + 8, &clamped, 4);
    }
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 16) {
        return 0;
    }
    POLICY* record = copy_of(data, size);
    for (POLICY_ENTRY* e = PolicyFindEntry(record, 1002); e != nullptr;
         e = PolicyNextEntryWithId(record, e, 1002)) {
    }
    // The walks without the record, on what the check lets through.
    if (tsl::policy::well_formed(record, size)) {
        for (POLICY_ENTRY* e = PolicyFindEntry(record, 1002); e != nullptr;
             e = PolicyNextEntryWithId(e, 1002)) {
        }
        for (POLICY_ENTRY* e = PolicyFirstEntry(record); e != nullptr; e = PolicyNextEntry(e)) {
        }
    }
    // A nested record handed out is walked to its end the same way.
    for (POLICY_ENTRY* e = PolicyFindEntry(record, 1001); e != nullptr;
         e = PolicyNextEntryWithId(record, e, 1001)) {
        if (POLICY* nested = tsl::policy::nested_record(e)) {
            for (POLICY_ENTRY* n = PolicyFirstEntry(nested); n != nullptr; n = PolicyNextEntry(n)) {
            }
        }
    }
    CContainer container;
    container.Load(record);
    CAddress address;
    address.Load(record);
    COSVersion os;
    os.Load(record);
    CTimeStore time;
    time.Load(record);

    POLICY* edited = copy_of(data, size);
    PolicyInsertEntry(&edited, PolicyMakeEntry(7, "x", 1, 0), 1);
    POLICY* other = copy_of(data, size);
    edited = PolicyMerge(&edited, other, 1);
    if (edited != nullptr) {
        PolicyRemoveEntries(edited, 1002, 1);
        PolicyFree(edited);
    }
    PolicyFree(record);
    return 0;
}
