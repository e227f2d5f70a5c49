// The service's quarantine: files moved out of the way into the quarantine folder, each under a
// name made from its id alone, with an index (tools/common/quarantine_index.h) of where each came
// from and, beside each file, the item's own record. Nothing is scanned.
//
// Every path in a request is data, never a place the service writes to on the client's word:
// - add takes an absolute path (Windows form or host form) of a regular file; its folder is
//   opened (symbolic links in the folder's path are followed once, here, and the folder's real
//   path recorded), the file itself must not be a symbolic link nor have more than one name (a
//   hard link may be another name of anyone's file), it must lie inside the scope the service
//   was given and not inside the quarantine folder. The item's file name in the quarantine is
//   its id. For an ordinary user the opened folder and file must also show, by their fstat
//   results, that the user could have moved the file away itself (rights.h); the item records
//   the uid of the file's owner, and only that user (or the administrator) lists and changes
//   the item afterwards.
// - restore puts an item back only at the location recorded when it was quarantined. Paths given
//   with ids must name exactly those locations (one path per id, in order), else the item stays;
//   paths given without ids pick the items recorded at those locations. The recorded folder must
//   still be there and be reached without any symbolic link (none put in its way since). A plain
//   restore never replaces an existing file (the check and the move are one step); a forced
//   restore replaces a file or link there, never a folder.
// - remove deletes items by id. Scan, checking and marking for analysis, lock, release and cancel
//   change at most the items' flags.
//
// The quarantine folder is the service's own: it lies in the state folder (state_folder.h),
// which no other user can write, so whatever is in it the service put there. An item's file is
// known by its name (its id) and its record, never by its device or inode: a folder copied or
// restored from a backup (cp -a, rsync) keeps every item and where it came from. The folders
// the files come from and go back to are other users' too, and the service may run as root, so
// nothing there is looked up twice: the quarantine folder is opened once (never through a link,
// and only when it belongs to the service's user or root) and locked for the life of the store;
// a file to quarantine and the folder of a restore are opened, checked through their
// descriptors, and acted on relative to them; permission bits are set on the opened file, never
// by name, and only while that descriptor shows one name. A file that was swapped between the
// check and the move is moved back and refused.
//
// Every change is recorded before the file moves, so that a crash at any point leaves something
// load() puts right: an add writes the item's record, moves the file in, then writes the index;
// restore and remove write the index without the item first, then move or delete the file, then
// its record. A failure on the way undoes what was done and is reported as a refusal. load()
// reconciles the folder with the index: items whose file is gone (or is not a regular file) are
// dropped, files the index lacks are taken back in from their records (their origin unknown when
// they have none, and then only when they belong to the service's user or root; never a file of
// more than one name, nor on POSIX systems one whose record has more than one, which stay as they
// are; on POSIX systems, beside an index read whole, a file whose bytes are also whole where its
// record says it belongs is the copy of an add or a restore across file systems that broke off
// before the other file was removed, and it is removed with its record), a damaged index is
// kept aside under a new name and rebuilt, and leftovers of interrupted writes are swept. New ids
// skip every name that exists in the folder. On POSIX systems a listed item whose file has come
// to have a second name stays listed but is neither changed nor restored. The index and the
// records still hold the device and inode of each item's file (entries 8 and 9), for readers of
// earlier versions; they are never compared.
//
// Moves within one file system are renames; across file systems the file is copied (the copy
// flushed before it takes its name) and the original removed (on POSIX systems, by an add, before
// the index lists the copy and with its folder flushed, so that the file is in one place across a
// power cut too). The permission bits travel with
// the item. On POSIX systems the store's own file calls (the renames and links of a move, the
// copy's writes and flush, the folder flushes) go through the fault seam
// (tessaline/platform/fault_seam.h) as the library's do, so that tests fail each in turn; a
// folder flush that fails after a change was made is logged and the request goes on. Not
// locked: the service calls it under its lock.
//
// On Windows (windows/quarantine_store.cpp) the same rules hold in Windows terms: handles stand
// for descriptors, reparse points for symbolic links, and a file moves by the handle it was
// checked through; see there for what differs. What is the same on every system (the requests,
// the index kept in step, reconciling) is in quarantine_store.cpp.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ccservice/client/caller.h"
#include "ccservice/system/service_log.h"
#include "tessaline/service/service_protocol.h"
#include "tools/common/quarantine_index.h"
#include "tools/common/trusted_file.h"

namespace tsl::ccservice {

struct QuarantineRequest {
    DWORD command = 0;
    std::vector<std::string> paths;
    std::vector<int> ids;
    bool option = false;
};

struct QuarantineResult {
    std::size_t done = 0;
    std::size_t refused = 0;
};

class QuarantineStore {
public:
    // `folder`: the quarantine folder; `scope`: the folder tree whose files may be quarantined
    // ("/" for any). Both host paths. Nothing is read until load().
    QuarantineStore(std::string folder, std::string scope, ServiceLog& log);
    QuarantineStore(const QuarantineStore&) = delete;
    QuarantineStore& operator=(const QuarantineStore&) = delete;

    // Opens and locks the folder, reads the index and reconciles it with the folder. When the
    // folder cannot be used (not the service's, or kept by another running service), that is
    // logged and every later request is refused.
    void load();

    // Runs the request for `caller` (rights.h): an ordinary user adds only files it could move
    // away itself, and acts only on the items recorded as its own; it is refused the rest, item
    // by item. Each added item records the uid of the file's owner.
    QuarantineResult run(const QuarantineRequest& request, const Caller& caller = service_caller());

    // Quarantines one file as an add request does: true with the new item's id, or false with
    // why not (the reason that is logged).
    bool add_with_id(const std::string& named, DWORD& id, std::string& why,
                     const Caller& caller = service_caller());

    const tools::QuarantineIndex& index() const { return index_; }
    std::string index_file() const;
    bool locked() const { return locked_; }
    bool available() const { return folder_fd_.valid(); }

    // The path as the service resolves it: host form, its folder resolved, the name kept. Empty
    // when it is not an absolute path or its folder does not exist.
    static std::string resolve(const std::string& client_path);

    // For tests: called with "record", "move" and "index" just before the item's record is
    // written, its file moved, and the index written, so that a test can change the disk at the
    // worst moment (or stop there, as a crash would).
    void set_step_hook(std::function<void(std::string_view step)> hook) {
        step_hook_ = std::move(hook);
    }

private:
    QuarantineResult run_request(const QuarantineRequest& request);
    bool may_act(const tools::QuarantineItem& item) const;  // the caller's, or another user's
    QuarantineResult add(const std::vector<std::string>& paths);
    QuarantineResult restore(const std::vector<int>& ids, const std::vector<std::string>& paths,
                             bool force);
    QuarantineResult remove(const std::vector<int>& ids);
    QuarantineResult flag(const std::vector<int>& ids, DWORD flag, const char* what);
    bool add_one(const std::string& named);
    bool add_and_find(const std::string& named, DWORD& id, std::string& why);
    bool refuse_add(const std::string& named, const std::string& why);
    // Lists an item whose file has come in. When the index cannot be written, `take_out` puts
    // the file back where it came from and the add is refused; when it cannot (false), the item
    // stays, kept by its record. False in both cases.
    bool list_added(const tools::QuarantineItem& item, const std::function<bool()>& take_out);
    // Each system's part of an add: the file checked, held and brought in, then list_added.
    bool add_file(const std::string& named);
    int bring_in(int origin, const std::string& leaf, int file, const struct stat& st,
                 tools::QuarantineItem& item);
    bool drop_item(DWORD id);
    bool restore_one(DWORD id, bool force);
    bool refuse_restore(DWORD id, const std::string& why);
    // Takes the item (at `at` in the index) out of the index, then calls `move`, which puts its
    // file back and returns why not when it cannot; a refusal puts the item back in the index.
    bool move_back(std::size_t at, const tools::QuarantineItem& item,
                   const std::function<std::string()>& move);
    // Each system's part of a restore: the item's file and its folder checked and held, then
    // move_back.
    bool restore_file(std::size_t at, const tools::QuarantineItem& item, bool force);
    void reconcile();
    void finish_reconcile(bool changed);
    void keep_damaged_index_aside();
    bool open_item(const tools::QuarantineItem& item, tools::UniqueFd& fd, struct stat& st) const;
    DWORD free_id() const;
    bool name_free(const std::string& name) const;
    bool save();
    bool store_record(const tools::QuarantineItem& item);
    void restrict_file(const std::string& name) const;
    void unlink_here(const std::string& name) const;
    std::string here(const std::string& name) const;
    void step(std::string_view name) const;
    tools::QuarantineItem* find(int id);
    std::size_t position(DWORD id) const;

    // Each system's own file operations; quarantine_store.cpp holds what is the same everywhere.
    tools::IndexRead read_index(std::size_t* dropped);
    static const char* own_file_kind();  // what the index file must be, for the log
    // Puts the id of an item's file or record found in the folder into `files` or `records`;
    // false for any other name.
    static bool note_name(const char* name, std::set<DWORD>& files, std::set<DWORD>& records);
    void list_folder(std::set<DWORD>& files, std::set<DWORD>& records);
    // The listed item's file is the one the service put there (`changed` when the item was
    // brought up to date).
    bool check_item_file(tools::QuarantineItem& item, bool& changed);
    // A file the index lacks, as the item it is taken back in as; false when it is left alone.
    bool take_back(DWORD id, std::set<DWORD>& records, tools::QuarantineItem& item);
    bool write_index();                                    // the index file, the service's alone
    bool write_record(const tools::QuarantineItem& item);  // the item's record, likewise
    std::string delete_item_file(DWORD id) const;          // empty when gone, else why not
    static bool same_location(const std::string& a, const std::string& b);  // two host paths

    std::string folder_;
    std::string scope_;
    ServiceLog& log_;
    tools::UniqueFd folder_fd_;  // the quarantine folder, locked
    std::string folder_real_;    // its real path, to keep adds out of it
    struct stat folder_stat_ {};
    tools::QuarantineIndex index_;
    bool locked_ = false;
    bool index_whole_ = false;        // load() read the index whole, or found none
    std::string last_refusal_;        // the latest refuse_add's reason, for add_with_id
    const Caller* caller_ = nullptr;  // who the request being run is for
    std::function<void(std::string_view)> step_hook_;
};

}  // namespace tsl::ccservice
