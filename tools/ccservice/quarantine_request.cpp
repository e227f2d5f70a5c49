/*
 * Turns the stored record of a quarantine request into a QuarantineRequest. The record's form is
 * checked first, then its data entry is read field by field in the order the stream holds them.
 */
#include "tessaline/records/poli_type.h"
#include "tools/ccservice/service_core.h"
#include "tools/ccservice/settings_store.h"

namespace tsl::ccservice {

bool decode_quarantine_request(POLICY* stored, QuarantineRequest& out) {
    constexpr DWORD kTag = 9063;
    if (!well_formed_record(stored, kTag, 1)) {
        return false;
    }
    POLICY_ENTRY* data = PolicyFindEntry(stored, 1002);
    PoliMemoryStream in(PolicyEntryData(data), PolicyEntryLength(data));
    PoliType stream(in, true);
    DWORD version = 0;
    std::vector<LONG> ids;
    BYTE option = 0;
    stream.envelope(kTag, 1, version)
        .word(out.command)
        .narrow_string_vector(out.paths)
        .word_vector(ids)
        .byte(option);
    // On failure the command and paths may already be filled in, so out counts only when true is
    // returned.
    if (stream.error() != 0) {
        return false;
    }
    out.ids.assign(ids.begin(), ids.end());
    out.option = option != 0;
    return true;
}

}  // namespace tsl::ccservice
