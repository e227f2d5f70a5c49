/*
 * Keeps settings records in a map by type, writes each to its own file and hands them out again as
 * stored records. load() fills the map from the files; put() checks a received record, loads it
 * into a fresh object and passes it to keep(), which writes the file and replaces the map entry.
 * An aggregate goes through put_members() instead, which splits it, and get() puts one together
 * again from the map. Store returns 0 on failure, while Load, LoadFromFile and StoreToFile return
 * 0 on success.
 */
#include "tools/ccservice/settings_store.h"

#include <array>
#include <new>

#include "tessaline/core/byte_order.h"
#include "tessaline/records/user_settings.h"
#include "tools/common/record_catalog.h"

namespace tsl::ccservice {
namespace {

constexpr DWORD kAggregateType = 128;

// The pointers lead into `all` and are valid only while it lives. put_members() and get() both go
// by this list, so a member left out would be neither kept from an aggregate nor filled in from
// the map.
std::array<CBase*, 8> members_of(Private::CUserSettings_v1& all) {
    return {&all.RTPSettings,      &all.UpdaterSettings,   &all.UpdaterGUISettings,
            &all.ODSSettings,      &all.GUISettings,       &all.SelectObjects,
            &all.ScheduleSettings, &all.QuarantineSettings};
}

// One record into another of the same type, through the stored record.
bool copy_record(CBase& from, CBase& to) {
    POLICY* stored = nullptr;
    if (from.Store(&stored) == 0 || stored == nullptr) {
        return false;
    }
    const bool ok = to.Load(stored) == 0;
    // The block Store made belongs to this function, so it is freed whether or not Load succeeded.
    PolicyFree(stored);
    return ok;
}

}  // namespace

const char* describe(PutResult result) {
    switch (result) {
        case PutResult::stored:
            return "stored";
        case PutResult::not_saved:
            return "kept, but the policy file could not be written";
        case PutResult::unknown_type:
            return "refused: a record type the service does not know";
        case PutResult::not_a_setting:
            return "refused: not a settings record";
        case PutResult::malformed:
            return "refused: not a well-formed record of its type";
    }
    return "?";
}

bool well_formed_record(POLICY* record, DWORD type, DWORD max_version) {
    if (record == nullptr || PolicyGetSize(record) < POLICY_MIN_SIZE ||
        PolicyGetType(record) != type) {
        return false;
    }
    POLICY_ENTRY* base = PolicyFindEntry(record, 1001);
    if (base == nullptr || policy::nested_record(base) == nullptr) {
        return false;
    }
    POLICY_ENTRY* data = PolicyFindEntry(record, 1002);
    // Both words read below need these 8 bytes. For type 128 and `max_version` 1, the bytes 80 00
    // 00 00 01 00 00 00 pass, while version 0 or 2 is refused.
    if (data == nullptr || PolicyEntryLength(data) < 8) {
        return false;
    }
    const BYTE* bytes = PolicyEntryData(data);
    const DWORD version = load_le32(bytes + 4);
    return load_le32(bytes) == type && version >= 1 && version <= max_version;
}

SettingsStore::SettingsStore(std::string folder, ServiceLog& log)
    : folder_(std::move(folder)), log_(log) {}

std::string SettingsStore::file_for(DWORD type) const {
    const tools::RecordKind* kind = tools::find_service_kind(type);
    return kind == nullptr ? std::string() : folder_ + "/" + kind->class_name + ".dat";
}

void SettingsStore::load() {
    for (const tools::RecordKind& kind : tools::record_kinds()) {
        // put() splits an aggregate before keep() sees it, so only its members have files to read.
        if (!kind.setting() || kind.type == kAggregateType) {
            continue;
        }
        std::unique_ptr<CBase> record = tools::make_record(kind.type);
        const std::string file = file_for(kind.type);
        if (record == nullptr || record->LoadFromFile(file.c_str()) != 0) {
            continue;  // none stored yet, or a file that does not check out: the defaults
        }
        log_.info(std::string("settings: read ") + kind.class_name + " from " + file);
        kept_[kind.type] = std::move(record);
    }
}

PutResult SettingsStore::put(POLICY* record) {
    if (record == nullptr) {
        return PutResult::malformed;
    }
    const DWORD type = PolicyGetType(record);
    const tools::RecordKind* kind = tools::find_service_kind(type);
    if (kind == nullptr) {
        return PutResult::unknown_type;
    }
    if (!kind->setting()) {
        return PutResult::not_a_setting;
    }
    if (!well_formed_record(record, type, kind->version)) {
        return PutResult::malformed;
    }
    // Loading into a new object leaves the kept record untouched when Load fails.
    std::unique_ptr<CBase> fresh = tools::make_record(type);
    if (fresh == nullptr || fresh->Load(record) != 0) {
        return PutResult::malformed;
    }
    if (type == kAggregateType) {
        return put_members(*fresh);
    }
    return keep(type, std::move(fresh));
}

PutResult SettingsStore::put_members(CBase& aggregate) {
    auto* all = dynamic_cast<Private::CUserSettings_v1*>(&aggregate);
    if (all == nullptr) {
        return PutResult::malformed;
    }
    // One failing member does not end the loop: the others are still taken, and the whole is
    // reported as not_saved.
    PutResult result = PutResult::stored;
    for (CBase* member : members_of(*all)) {
        std::unique_ptr<CBase> fresh = tools::make_record(member->m_dwRecordType);
        if (fresh == nullptr || !copy_record(*member, *fresh) ||
            keep(member->m_dwRecordType, std::move(fresh)) != PutResult::stored) {
            result = PutResult::not_saved;
        }
    }
    return result;
}

PutResult SettingsStore::keep(DWORD type, std::unique_ptr<CBase> fresh) {
    const std::string file = file_for(type);
    // Written before the move below, which leaves `fresh` empty. A failed write still lets the new
    // record replace the kept one.
    const bool saved = fresh->StoreToFile(file.c_str()) == 0;
    try {
        kept_[type] = std::move(fresh);
    } catch (const std::bad_alloc&) {
        return PutResult::not_saved;
    }
    return saved ? PutResult::stored : PutResult::not_saved;
}

POLICY* SettingsStore::get(DWORD type) {
    CBase* record = nullptr;
    // Owns a record made for this call only; `record` points to it, so it has to live until Store
    // has run.
    std::unique_ptr<CBase> defaults;
    if (const auto kept = kept_.find(type); kept != kept_.end()) {
        record = kept->second.get();
    } else {
        if (tools::find_service_kind(type) != nullptr) {
            defaults = tools::make_record(type);
        }
        record = defaults.get();
    }
    // With two members kept, those two are copied over the new aggregate's defaults and the other
    // six stay as made.
    if (auto* all = dynamic_cast<Private::CUserSettings_v1*>(record)) {
        for (CBase* member : members_of(*all)) {
            if (const auto kept = kept_.find(member->m_dwRecordType); kept != kept_.end()) {
                copy_record(*kept->second, *member);
            }
        }
    }
    POLICY* out = nullptr;
    if (record == nullptr || record->Store(&out) == 0) {
        return nullptr;
    }
    return out;
}

}  // namespace tsl::ccservice
