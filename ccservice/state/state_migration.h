// Moving an older layout into the state folder, once (state_folder.h). Earlier versions kept the
// settings files in the library's policy folder and the quarantine in its quarantine folder, both
// open to every local user; on the first start with a state folder those files move in.
//
// Taken are only the files the old rules trusted: the old folder itself not a link and owned by
// the service's user or root; in it a regular file, not a link, of one name, owned by the
// service's user or root. A quarantined file kept its owner when it moved in, so an item's file
// of another owner is taken too when the old index or the item's record (both trusted as above)
// lists it with that file's inode, as the old reconciling did. Only the names the service wrote
// are looked at (the settings' "<class name>.dat", QMng.idx, "<id>.qit", "<id>.qmd"); what is not
// taken is logged and stays where it is, and nothing in the state folder is ever replaced.
//
// Order, so that a crash half-way loses no item: each item's file, then its record (which still
// vouches for the file while it has not moved), then the settings files, then the index, and the
// marker file (kMigratedMarker in the state folder) last, flushed. A start that finds no marker
// moves what is left, so a restart finishes an interrupted migration; the quarantine store then
// reconciles the new folder as always.
//
// Call once the service holds its name (no other service of the root is at work), before the
// stores load.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ccservice/state/state_folder.h"
#include "ccservice/system/service_log.h"
#include "tools/common/quarantine_index.h"

namespace tsl::ccservice {

inline constexpr char kMigratedMarker[] = "migrated";

struct OldLayout {
    std::string policy_folder;      // host paths of the library's folders
    std::string quarantine_folder;  // (empty: nothing there)
};

void migrate_state(const OldLayout& old, const StateFolder& state, ServiceLog& log);

namespace migration {

// An old folder, opened once; each system's part (posix/, windows/state_migration.cpp).
class OldFolder {
public:
    OldFolder() = default;
    OldFolder(const OldFolder&) = delete;
    OldFolder& operator=(const OldFolder&) = delete;
    ~OldFolder();

    // Opens `path` when it is a folder, not a link, of the service's user or root. False when
    // not, with why (empty when there is no such folder).
    bool open(const std::string& path, std::string& why);
    const std::string& path() const { return path_; }
    std::vector<std::string> names() const;

    enum class Kind { trusted, other_owner, refused, missing };
    // What `name` is: trusted by itself (above), a plain file of one name of another owner, or
    // refused (a link, not a regular file, more names; `why` says which). `file_id` receives the
    // inode (or the file index on Windows).
    Kind examine(const std::string& name, std::uint64_t& file_id, std::string& why) const;

    tools::IndexRead read_index(tools::QuarantineIndex& index) const;
    tools::IndexRead read_item(const std::string& name, tools::QuarantineItem& item) const;

    // Moves `name` into the folder `to` under the same name, never replacing a file there, and
    // only while it is still the file `file_id` that was examined. Empty, or why not.
    std::string move_to(const std::string& name, std::uint64_t file_id,
                        const std::string& to) const;

private:
    std::string path_;
    std::intptr_t handle_ = -1;  // the opened folder: a descriptor, or a HANDLE on Windows
};

bool has_marker(const std::string& state);
// Writes the marker, flushed with its folder. False when it could not.
bool write_marker(const std::string& state);
// Flushes a folder's names to disk (best effort).
void flush_folder(const std::string& folder);

}  // namespace migration
}  // namespace tsl::ccservice
