// What the quarantine does on every system: the requests, the index kept in step with the items,
// and the order of record, file and index around each change. The file operations themselves are
// each system's (posix/quarantine_store.cpp, windows/quarantine_store.cpp).
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ccservice/client/rights.h"
#include "ccservice/quarantine/quarantine_store.h"

namespace tsl::ccservice {

using tools::QuarantineItem;

// Does nothing when no hook is set. The hook runs before the write it announces, so that write
// meets whatever the hook did to the disk.
void QuarantineStore::step(std::string_view name) const {
    if (step_hook_) {
        step_hook_(name);
    }
}

// Walks the list from the front and returns items.size() when the id is not listed, so callers
// compare the result with the size before they use it as an index.
std::size_t QuarantineStore::position(DWORD id) const {
    std::size_t at = 0;
    while (at < index_.items.size() && index_.items[at].id != id) {
        ++at;
    }
    return at;
}

// Request ids are signed: zero and negative ones are turned away before the cast, which would make
// -1 a huge DWORD. The pointer points into index_.items, so it must not be used after an insert or
// erase there.
QuarantineItem* QuarantineStore::find(int id) {
    const std::size_t at = id > 0 ? position(static_cast<DWORD>(id)) : index_.items.size();
    return at < index_.items.size() ? &index_.items[at] : nullptr;
}

// Tries ids from next_id upwards and takes the first that is neither listed nor has a file or
// record name in the folder. With next_id 7, item 7 listed and a leftover record of 8, the result
// is 9. Zero means that none was found; it is never an id, as the search starts at 1 and wraps to
// 1.
DWORD QuarantineStore::free_id() const {
    DWORD id = index_.next_id == 0 || index_.next_id > tools::kMaxItemId ? 1 : index_.next_id;
    // The bound keeps a crowded folder from holding up the request: after 4096 taken ids in a row
    // the search gives up, even if a later id is free.
    for (int tries = 0; tries < 4096; ++tries) {
        if (position(id) == index_.items.size() && name_free(tools::item_file_name(id)) &&
            name_free(tools::item_record_name(id))) {
            return id;
        }
        id = id >= tools::kMaxItemId ? 1 : id + 1;
    }
    return 0;
}

// Writes the index as it stands in memory. A failure leaves the memory as the caller changed it,
// so a caller that must not keep the change has to undo it itself.
bool QuarantineStore::save() {
    step("index");
    if (write_index()) {
        return true;
    }
    log_.error("quarantine: the index could not be written to " + index_file());
    return false;
}

bool QuarantineStore::store_record(const QuarantineItem& item) {
    step("record");
    if (write_record(item)) {
        return true;
    }
    log_.error("quarantine: the record of item " + std::to_string(item.id) +
               " could not be written");
    return false;
}

// Takes an item's file and record out of the folder (the index no longer lists it).
bool QuarantineStore::drop_item(DWORD id) {
    // An id that is not listed is accepted, and its file and record are still deleted. The index
    // changes only in memory here; nothing is saved.
    const std::size_t at = position(id);
    if (at < index_.items.size()) {
        index_.items.erase(index_.items.begin() + static_cast<std::ptrdiff_t>(at));
    }
    // The result speaks for the file alone; the record is unlinked whether or not the file could
    // be deleted.
    const bool gone = delete_item_file(id).empty();
    unlink_here(tools::item_record_name(id));
    return gone;
}

bool QuarantineStore::note_name(const char* name, std::set<DWORD>& files,
                                std::set<DWORD>& records) {
    DWORD id = 0;
    switch (tools::parse_quarantine_name(name, id)) {
        case tools::QuarantineName::item_file:
            files.insert(id);
            return true;
        case tools::QuarantineName::item_record:
            records.insert(id);
            return true;
        case tools::QuarantineName::other:
            break;
    }
    return false;
}

// Works by elimination. The folder listing fills two sets of ids, each index item takes its id out
// of both, and take_back() gets the files that remain. Records still in their set at the end
// belong to no file and are unlinked. The loops therefore have to run in this order.
void QuarantineStore::reconcile() {
    std::size_t dropped = 0;
    bool changed = false;
    // A missing index is no damage: changed stays false, so an empty folder does not get an index
    // written just by being loaded.
    switch (read_index(&dropped)) {
        case tools::IndexRead::ok:
        case tools::IndexRead::missing:
            break;
        case tools::IndexRead::not_trusted:
            log_.error("quarantine: the index " + index_file() + " is not " + own_file_kind() +
                       "; it is ignored and the index is rebuilt from the folder");
            changed = true;
            break;
        case tools::IndexRead::damaged:
            // Has to come before finish_reconcile(), whose save() writes a new index.
            keep_damaged_index_aside();
            changed = true;
            break;
    }
    // The file of a dropped entry, if it is there, is treated further down as one the index lacks.
    // Setting changed here also keeps index_whole_ false for that step.
    if (dropped != 0) {
        log_.warning("quarantine: " + std::to_string(dropped) +
                     " entries of the index did not check out and were dropped");
        changed = true;
    }
    // Beside a whole index, a file it does not list is what an operation that broke off left.
    index_whole_ = !changed;

    std::set<DWORD> files;
    std::set<DWORD> records;
    list_folder(files, records);

    // Items of the index: kept while their file is there (known by its name, whatever its inode).
    std::vector<QuarantineItem> kept;
    for (QuarantineItem& item : index_.items) {
        // erase() returns how many ids it removed, 1 or 0. A second entry with the same id would
        // find nothing left and be dropped as having no file.
        const bool has_file = files.erase(item.id) != 0;
        const bool has_record = records.erase(item.id) != 0;
        if (!has_file) {  // the service lists an item only while its file is there
            log_.warning("quarantine: the file of item " + std::to_string(item.id) + " (" +
                         printable(item.host_path) + ") is gone; the item is dropped");
            if (has_record) {
                unlink_here(tools::item_record_name(item.id));
            }
            changed = true;
            continue;
        }
        // The item's id is already out of both sets, so neither the take-back loop nor the final
        // sweep touches its file or its record after this.
        if (!check_item_file(item, changed)) {
            log_.warning("quarantine: " + tools::item_file_name(item.id) +
                         " is not a regular file; item " + std::to_string(item.id) +
                         " is dropped and what is there left alone");
            changed = true;
            continue;
        }
        // Without a record, the item's origin could not be recovered if the index were lost later.
        // A failed write is only logged, since the index still lists the item.
        if (!has_record) {
            store_record(item);
        }
        kept.push_back(std::move(item));
    }
    // Replaces the list as a whole, because the entries that were kept have been moved from.
    index_.items = std::move(kept);

    // Files the index lacks: taken back in from their records, or left alone.
    for (const DWORD id : files) {
        // Records is passed on so that take_back() can remove ids from it: a record whose id is
        // still in the set after this loop is unlinked below.
        QuarantineItem item;
        if (take_back(id, records, item)) {
            index_.items.push_back(std::move(item));
            changed = true;
        }
    }
    // Records without a file: an add that never moved its file, or a restore or remove that
    // finished; the file is where it belongs.
    for (const DWORD id : records) {
        unlink_here(tools::item_record_name(id));
    }
    finish_reconcile(changed);
}

// The end of load(): the items in id order, the next id past them, and the index written when
// anything was put right.
void QuarantineStore::finish_reconcile(bool changed) {
    // Items that were taken back in were appended at the end, so the list may be out of order. The
    // loop below also relies on the order.
    std::sort(index_.items.begin(), index_.items.end(),
              [](const QuarantineItem& a, const QuarantineItem& b) { return a.id < b.id; });
    // With items 3 and 9 and next_id 5, next_id becomes 10. An item at kMaxItemId sets it to 1,
    // and since that item sorts last, no smaller id raises it again. A raised next_id does not by
    // itself cause a write; it is worked out again at the next load.
    for (const QuarantineItem& item : index_.items) {
        if (item.id >= index_.next_id) {
            index_.next_id = item.id >= tools::kMaxItemId ? 1 : item.id + 1;
        }
    }
    if (changed) {
        save();
    }
}

// Sets caller_ for this one request, so that may_act() and the log lines can use it without
// passing it through every method. It points at the argument and is cleared because it must not
// outlive the call.
QuarantineResult QuarantineStore::run(const QuarantineRequest& r, const Caller& caller) {
    caller_ = &caller;
    const QuarantineResult result = run_request(r);
    caller_ = nullptr;
    return result;
}

// With no caller set, the store is acting outside a request and nothing is held back. A false
// result thus implies that caller_ is set, which is why the refusal messages can dereference it.
bool QuarantineStore::may_act(const QuarantineItem& item) const {
    return caller_ == nullptr || may_act_on(*caller_, item.owner);
}

QuarantineResult QuarantineStore::run_request(const QuarantineRequest& r) {
    using namespace service::quarantine_op;
    switch (r.command) {
        case kAddFiles:
            return add(r.paths);
        case kRemove:
            return remove(r.ids);
        case kScan:
            return flag(r.ids, tools::kItemScanned, "scanned (nothing is scanned for malware)");
        case kRestore:
            return restore(r.ids, r.paths, false);
        case kForcedRestore:
            return restore(r.ids, r.paths, true);
        case kCheckForSending: {
            QuarantineResult result;
            // Only counts; no item changes. Another user's item is counted like an id that does
            // not exist, so the caller cannot tell the two apart.
            for (const int id : r.ids) {
                const QuarantineItem* item = find(id);
                ++(item != nullptr && may_act(*item) ? result.done : result.refused);
            }
            log_.info("quarantine: checked " + std::to_string(result.done) +
                      " items for sending, " + std::to_string(result.refused) + " unknown");
            return result;
        }
        case kMarkAsSent:
            return flag(r.ids, tools::kItemSentForAnalysis, "marked as sent for analysis");
        case kCheckAndLock:
            locked_ = true;
            log_.info("quarantine: locked");
            return QuarantineResult{1, 0};
        case kRelease:
            locked_ = false;
            log_.info("quarantine: released");
            return QuarantineResult{1, 0};
        case kCancel:
            log_.info("quarantine: cancel (no operation is ever in progress)");
            return QuarantineResult{1, 0};
        default:
            log_.warning("quarantine: unknown command " + std::to_string(r.command));
            // An unknown command counts as one refusal, however many ids or paths came with it.
            return QuarantineResult{0, 1};
    }
}

// Each path stands alone: a refused one neither stops the rest nor undoes those already added.
QuarantineResult QuarantineStore::add(const std::vector<std::string>& paths) {
    QuarantineResult result;
    for (const std::string& named : paths) {
        ++(add_one(named) ? result.done : result.refused);
    }
    return result;
}

bool QuarantineStore::add_one(const std::string& named) {
    if (!available()) {
        return refuse_add(named, "the quarantine is off");
    }
    return add_file(named);
}

bool QuarantineStore::add_with_id(const std::string& named, DWORD& id, std::string& why,
                                  const Caller& caller) {
    caller_ = &caller;
    const bool added = add_and_find(named, id, why);
    caller_ = nullptr;
    return added;
}

bool QuarantineStore::add_and_find(const std::string& named, DWORD& id, std::string& why) {
    // The new item is the one whose id was not listed before: ids are not guessed from the
    // order, since they wrap after kMaxItemId.
    std::set<DWORD> before;
    for (const QuarantineItem& item : index_.items) {
        before.insert(item.id);
    }
    // Cleared so that a reason left by an earlier request is not reported for this one.
    last_refusal_.clear();
    if (add_one(named)) {
        for (const QuarantineItem& item : index_.items) {
            if (before.count(item.id) == 0) {
                id = item.id;
                return true;
            }
        }
    }
    // The general word covers a failure that recorded no reason, such as list_added() returning
    // false when the file could not be put back.
    why = last_refusal_.empty() ? "refused" : last_refusal_;
    return false;
}

// Keeps the bare reason for add_with_id() and logs it together with the path. It returns false so
// that callers can return its result directly.
bool QuarantineStore::refuse_add(const std::string& named, const std::string& why) {
    last_refusal_ = why;
    log_.warning("quarantine: not adding " + printable(named) + ": " + why);
    return false;
}

bool QuarantineStore::list_added(const QuarantineItem& item,
                                 const std::function<bool()>& take_out) {
    index_.items.push_back(item);
    // Moved on before save(), so that the written index already holds it: adding item 12 stores
    // 13. It is not set back on failure, so the next search starts past the id that failed.
    index_.next_id = item.id >= tools::kMaxItemId ? 1 : item.id + 1;
    if (save()) {
        return true;
    }
    index_.items.pop_back();
    // The file goes back first and the record is unlinked only after that. If take_out fails, the
    // record is the only thing on disk that says where the file came from.
    if (!take_out()) {
        // Its record keeps it: it stays an item and the next index lists it.
        index_.items.push_back(item);
        log_.error("quarantine: item " + std::to_string(item.id) + " (" +
                   printable(item.host_path) +
                   ") stays in the quarantine though the index could not list it");
        // The add counts as refused although the item is listed in memory, where later requests
        // can find it by its id.
        return false;
    }
    unlink_here(tools::item_record_name(item.id));
    return refuse_add(item.named_path, "the index could not be written");
}

bool QuarantineStore::restore_one(DWORD id, bool force) {
    const std::size_t at = position(id);
    if (at >= index_.items.size()) {
        return false;  // named twice and already back
    }
    // A copy, because move_back() erases the entry from the index while it still needs the item's
    // data.
    const QuarantineItem item = index_.items[at];
    // Checked before force is looked at, so a forced restore is refused too: there is no recorded
    // place to put the file.
    if ((item.flags & tools::kItemOriginUnknown) != 0) {
        return refuse_restore(id, "where it came from is not known");
    }
    return restore_file(at, item, force);
}

bool QuarantineStore::refuse_restore(DWORD id, const std::string& why) {
    log_.warning("quarantine: not restoring item " + std::to_string(id) + ": " + why);
    return false;
}

// The item must not be a reference into index_.items, since the erase below would leave it
// pointing at another entry.
bool QuarantineStore::move_back(std::size_t at, const QuarantineItem& item,
                                const std::function<std::string()>& move) {
    // The index first: from here on a crash leaves the item's file and record, which load()
    // takes back in.
    index_.items.erase(index_.items.begin() + static_cast<std::ptrdiff_t>(at));
    if (!save()) {
        // Goes back at its old position, which keeps the order of the list. The index on disk was
        // not replaced, so there is nothing to write again.
        index_.items.insert(index_.items.begin() + static_cast<std::ptrdiff_t>(at), item);
        return refuse_restore(item.id, "the index could not be written");
    }
    step("move");
    // An empty string means the file was moved. On failure the index on disk already lacks the
    // item, so it has to be saved a second time.
    if (const std::string why = move(); !why.empty()) {
        index_.items.insert(index_.items.begin() + static_cast<std::ptrdiff_t>(at), item);
        if (!save()) {
            log_.error("quarantine: item " + std::to_string(item.id) +
                       " stays in the quarantine but the index could not list it again; it is "
                       "taken back in when the service starts");
        }
        return refuse_restore(item.id, why);
    }
    // The record goes last: until the move has succeeded, load() needs it to take the file back in
    // with its origin.
    unlink_here(tools::item_record_name(item.id));
    log_.info("quarantine: item " + std::to_string(item.id) + " restored to " +
              printable(item.host_path));
    return true;
}

// First picks the items, then moves them. The choice is kept as ids, not pointers, because each
// restore erases an entry from the index.
QuarantineResult QuarantineStore::restore(const std::vector<int>& ids,
                                          const std::vector<std::string>& paths, bool force) {
    QuarantineResult result;
    std::vector<DWORD> chosen;
    // Paths are matched to ids by position, so differing counts make every pairing doubtful and
    // the whole request is refused: 3 ids with 2 paths gives 0 done and 3 refused.
    if (!ids.empty() && !paths.empty() && paths.size() != ids.size()) {
        log_.warning("quarantine: not restoring: the request names " + std::to_string(ids.size()) +
                     " items and " + std::to_string(paths.size()) + " paths");
        result.refused = ids.size();
        return result;
    }
    if (!ids.empty()) {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const QuarantineItem* item = find(ids[i]);
            if (item == nullptr) {
                log_.warning("quarantine: no item " + std::to_string(ids[i]));
                ++result.refused;
            } else if (!may_act(*item)) {
                refuse_restore(item->id,
                               "it is another user's (asked by " + caller_->describe() + ")");
                ++result.refused;
            } else if (!paths.empty() && !same_location(resolve(paths[i]), item->host_path)) {
                log_.warning("quarantine: not restoring item " + std::to_string(item->id) + " to " +
                             printable(paths[i]) + ": items go back only to " +
                             printable(item->host_path));
                ++result.refused;
            } else {
                chosen.push_back(item->id);
            }
        }
    } else {
        for (const std::string& path : paths) {
            const std::string wanted = resolve(path);
            DWORD latest = 0;
            // The last match in index order wins: if items 4 and 9 came from the same place, 9 is
            // chosen. Items the caller may not act on are skipped and do not hide an earlier one
            // of its own. Naming that path twice chooses 9 twice; the second attempt is refused
            // and does not fall back to 4.
            for (const QuarantineItem& item : index_.items) {
                if (!wanted.empty() && same_location(item.host_path, wanted) && may_act(item)) {
                    latest = item.id;
                }
            }
            // Zero can stand for no match because ids start at 1. A path that does not resolve
            // ends here too.
            if (latest == 0) {
                log_.warning("quarantine: no item was quarantined from " + printable(path));
                ++result.refused;
            } else {
                chosen.push_back(latest);
            }
        }
    }
    for (const DWORD id : chosen) {
        // Availability is tested first, so with the folder unusable each chosen item is counted as
        // refused and none is touched.
        ++(available() && restore_one(id, force) ? result.done : result.refused);
    }
    return result;
}

// Each item is handled fully, with its own index write, before the next. An id named twice is
// removed once and then refused, as find() no longer knows it.
QuarantineResult QuarantineStore::remove(const std::vector<int>& ids) {
    QuarantineResult result;
    for (const int id : ids) {
        const QuarantineItem* found = available() ? find(id) : nullptr;
        if (found == nullptr) {
            ++result.refused;
            continue;
        }
        if (!may_act(*found)) {
            log_.warning("quarantine: item " + std::to_string(id) + " is not removed: it is " +
                         "another user's (asked by " + caller_->describe() + ")");
            ++result.refused;
            continue;
        }
        // Copied before the erase, which leaves found pointing at another entry or past the end.
        // The copy is also what gets put back on failure.
        const QuarantineItem item = *found;
        const std::size_t at = position(item.id);
        index_.items.erase(index_.items.begin() + static_cast<std::ptrdiff_t>(at));
        if (!save()) {
            index_.items.insert(index_.items.begin() + static_cast<std::ptrdiff_t>(at), item);
            log_.warning("quarantine: item " + std::to_string(id) +
                         " is not removed: the index could not be written");
            ++result.refused;
            continue;
        }
        // The index without the item is already on disk. If the service stops before the deletion,
        // the file and its record remain and load() takes the item back in.
        if (const std::string why = delete_item_file(item.id); !why.empty()) {
            index_.items.insert(index_.items.begin() + static_cast<std::ptrdiff_t>(at), item);
            // The result is not used: save() logs a failure itself, and the item's record is still
            // in the folder for the next load().
            save();
            log_.warning("quarantine: item " + std::to_string(id) +
                         " could not be removed: " + why);
            ++result.refused;
            continue;
        }
        unlink_here(tools::item_record_name(item.id));
        log_.info("quarantine: item " + std::to_string(id) + " removed");
        ++result.done;
    }
    return result;
}

// Sets the flag on all chosen items in memory, then writes the index once. Flags are only added,
// so repeating a request is harmless. Ids {5, 5, 0} with item 5 the caller's own give 2 done and 1
// refused.
QuarantineResult QuarantineStore::flag(const std::vector<int>& ids, DWORD flag, const char* what) {
    QuarantineResult result;
    // A copy of the whole list, so that a failed write can undo all the flags together, including
    // those on items that had the flag before.
    const std::vector<QuarantineItem> before = index_.items;
    std::vector<DWORD> changed;
    for (const int id : ids) {
        if (QuarantineItem* item = available() ? find(id) : nullptr;
            item != nullptr && may_act(*item)) {
            item->flags |= flag;
            changed.push_back(item->id);
            ++result.done;
        } else {
            ++result.refused;
        }
    }
    // Nothing is written when no item was changed. On failure all successes become refusals: 2
    // done and 1 refused turn into 0 and 3.
    if (result.done != 0 && !save()) {
        index_.items = before;
        result.refused += result.done;
        result.done = 0;
        log_.warning(std::string("quarantine: no items ") + what +
                     ": the index could not be written");
        return result;
    }
    // The records follow only once the index is written, so a request that was undone leaves no
    // record with the flag. A record that fails here is logged but does not change the counts.
    for (const DWORD id : changed) {
        const std::size_t at = position(id);
        if (at < index_.items.size()) {
            store_record(index_.items[at]);  // so that a rebuilt index keeps the flag
        }
    }
    log_.info("quarantine: " + std::to_string(result.done) + " items " + what);
    return result;
}

}  // namespace tsl::ccservice
