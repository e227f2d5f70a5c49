// What migrating the older layout does on every system: which names, in which order, trusted
// by which rule (state_migration.h). The file operations are each system's.
#include "ccservice/state/state_migration.h"

#include <map>
#include <set>

#include "tools/common/record_catalog.h"

namespace tsl::ccservice {
namespace {

using migration::OldFolder;

// Carries out the migration once per state folder: migrate_state stops at an existing marker,
// otherwise moves the quarantine, then the settings, and writes the marker. Each candidate name
// goes through take, which examines it, decides on its owner, and passes the examined inode on to
// the move. For the quarantine, a map from item id to inode is built first, so that take can
// accept item files of other owners. One Counts runs through all of it and feeds the closing log
// line. The marker is written even when files were left behind.
struct Counts {
    std::size_t moved = 0;
    std::size_t left = 0;
};

// Moves one name that `trusted` (or the vouched-for inode `vouched`) lets in; logs what is left.
void take(const OldFolder& from, const std::string& name, const std::string& to, const char* what,
          std::uint64_t vouched, Counts& counts, ServiceLog& log) {
    std::uint64_t file_id = 0;
    std::string why;
    // A missing name is neither logged nor counted, so callers may offer names that need not
    // exist, such as the index or a settings file.
    switch (from.examine(name, file_id, why)) {
        case OldFolder::Kind::missing:
            return;
        case OldFolder::Kind::trusted:
            break;
        case OldFolder::Kind::other_owner:
            // 0 stands for no voucher, so it must not match an inode. Any other value has to equal
            // the inode just examined: a file put under the item's name later has a different one
            // and is left.
            if (vouched != 0 && vouched == file_id) {
                break;  // a quarantined file keeps its owner; the service's index knows it
            }
            why = "it belongs to another user";
            [[fallthrough]];
        case OldFolder::Kind::refused:
            log.warning("migration: " + std::string(what) + " " + printable(from.path()) + "/" +
                        name + " is left where it is, not taken: " + why);
            ++counts.left;
            return;
    }
    if (const std::string failed = from.move_to(name, file_id, to); !failed.empty()) {
        log.warning("migration: " + std::string(what) + " " + printable(from.path()) + "/" + name +
                    " could not be moved to " + printable(to) + ": " + failed);
        ++counts.left;
        return;
    }
    ++counts.moved;
}

void migrate_quarantine(const std::string& old, const std::string& to, Counts& counts,
                        ServiceLog& log) {
    OldFolder folder;
    if (std::string why; !folder.open(old, why)) {
        if (!why.empty()) {
            log.warning("migration: the old quarantine folder " + printable(old) +
                        " is not taken: " + why);
        }
        return;
    }
    // Which inode each item's file had, as the old index and the items' records say: they vouch
    // for item files of other owners (the records win, being written before each file moved).
    std::map<DWORD, std::uint64_t> vouched;
    tools::QuarantineIndex index;
    // An index that cannot be read only means fewer vouchers; the records below can still supply
    // them.
    if (folder.read_index(index) == tools::IndexRead::ok) {
        for (const tools::QuarantineItem& item : index.items) {
            vouched[item.id] = item.inode;
        }
    }
    // Sorting the names into two sets first lets each file be paired with its record, whatever
    // order the folder lists them in.
    std::set<DWORD> files;
    std::set<DWORD> records;
    for (const std::string& name : folder.names()) {
        DWORD id = 0;
        switch (tools::parse_quarantine_name(name.c_str(), id)) {
            case tools::QuarantineName::item_file:
                files.insert(id);
                break;
            case tools::QuarantineName::item_record:
                records.insert(id);
                break;
            case tools::QuarantineName::other:
                break;
        }
    }
    // A record overrides the index: if the index gives item 7 inode 100 and its record 120, only
    // 120 is vouched for. The record must be trusted by itself before it is read, and must carry
    // the id in its name, so a record copied to another id vouches for nothing.
    for (const DWORD id : records) {
        tools::QuarantineItem item;
        std::uint64_t ignored = 0;
        std::string why;
        if (folder.examine(tools::item_record_name(id), ignored, why) == OldFolder::Kind::trusted &&
            folder.read_item(tools::item_record_name(id), item) == tools::IndexRead::ok &&
            item.id == id && item.inode != 0) {
            vouched[id] = item.inode;
        }
    }
    // Each file before its record, which vouches for it until then; the index last.
    for (const DWORD id : files) {
        const auto known = vouched.find(id);
        // With no voucher the file is taken only if its own owner is trusted.
        take(folder, tools::item_file_name(id), to, "the quarantined file",
             known == vouched.end() ? 0 : known->second, counts, log);
        // Erasing the id leaves in `records` only those without a file here. With files {3, 5} and
        // records {3, 8}, this loop takes file 3, record 3 and file 5, and the next takes record
        // 8.
        if (records.erase(id) != 0) {
            take(folder, tools::item_record_name(id), to, "the item record", 0, counts, log);
        }
    }
    for (const DWORD id : records) {
        take(folder, tools::item_record_name(id), to, "the item record", 0, counts, log);
    }
    // Puts the moved names on disk before the index leaves the old folder, where a restart would
    // still need it to vouch for files not yet moved.
    migration::flush_folder(to);
    take(folder, tools::kQuarantineIndexName, to, "the quarantine index", 0, counts, log);
}

void migrate_settings(const std::string& old, const std::string& to, Counts& counts,
                      ServiceLog& log) {
    OldFolder folder;
    if (std::string why; !folder.open(old, why)) {
        if (!why.empty()) {
            log.warning("migration: the old policy folder " + printable(old) +
                        " is not taken: " + why);
        }
        return;
    }
    // The names come from the catalog and not from a listing, so other files in the policy folder
    // are neither moved nor logged.
    for (const tools::RecordKind& kind : tools::record_kinds()) {
        if (kind.setting()) {
            // The 0 means that a settings file of another owner has nothing to vouch for it and
            // stays.
            take(folder, std::string(kind.class_name) + ".dat", to, "the settings file", 0, counts,
                 log);
        }
    }
}

}  // namespace

void migrate_state(const OldLayout& old, const StateFolder& state, ServiceLog& log) {
    if (migration::has_marker(state.path)) {
        return;
    }
    Counts counts;
    if (!old.quarantine_folder.empty()) {
        migrate_quarantine(old.quarantine_folder, state.quarantine, counts, log);
    }
    if (!old.policy_folder.empty()) {
        migrate_settings(old.policy_folder, state.settings, counts, log);
    }
    // Both folders are flushed before the marker is written; otherwise a crash could keep the
    // marker but lose the moves it stands for.
    migration::flush_folder(state.quarantine);
    migration::flush_folder(state.settings);
    if (counts.moved != 0 || counts.left != 0) {
        log.info("migration: " + std::to_string(counts.moved) + " files moved into " +
                 printable(state.path) + ", " + std::to_string(counts.left) +
                 " left where they were");
    }
    // Not fatal: on the next start the names already moved are missing from the old folders, and
    // take passes over them.
    if (!migration::write_marker(state.path)) {
        log.error("migration: the marker " + printable(state.path) + "/" + kMigratedMarker +
                  " could not be written; the next start looks at the old folders again");
    }
}

}  // namespace tsl::ccservice
