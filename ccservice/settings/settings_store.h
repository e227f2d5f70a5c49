// The settings the service keeps: one record per settings type of record_catalog.h, persisted as
// an object file "<class name>.dat" in the service's settings folder (in its state folder,
// state_folder.h), so that what a client sent survives a restart. A query for a type nobody sent is
// answered with that type's defaults, made by the library's class.
//
// A received record is taken only when it is one of the settings types, lies wholly inside the
// request entry that carries it, has the entries 1001 and 1002, and its envelope names its own
// type and a version the service can read; anything else is refused and the kept record stays.
//
// Durable before visible. put() returns once the record is on disk (object files are written
// under a temporary name, flushed and renamed); only then do queries see it. When the file
// cannot be written the record kept before stays, and put() says so. One writer thread does the
// writing: puts that arrive while it writes wait for its next round, in which each type is
// written once with the newest record of that type. Queries read the kept records under a short
// lock and never wait for the disk. The writer runs at a nice value five below the service's other
// threads when the service may lower it (as the administrator's may), so that a flood of queries
// does not starve the sets; otherwise at the same priority (logged only when that was refused for
// another reason than the want of the right, which is every normal user's case).
//
// The aggregate (type 128) and its eight members are one set of settings: a received aggregate
// replaces the eight member records it holds, a received member replaces that member, and a
// query for the aggregate is answered with an aggregate made of the member records kept
// (defaults for the others), so a change through either form shows in both. The aggregate's own
// name is not kept. On disk the members live together in the aggregate's file
// ("CUserSettings_v1.dat"), written whole by every round that changes any of them: they change
// all or none, across a crash too. Members' own files, as older runs kept them, are read when
// there is no aggregate file and removed once there is one.
//
// Files the service did not write. The folder is the service's own, and still a file is read only
// when it is a regular file owned by the service's user or the administrator, opened without
// following a link; anything else is logged and left alone (defaults answered). A
// file that is ours but does not check out (cut short, a flipped byte, empty) is logged as an
// error and renamed aside to "<file>.damaged" (".damaged.1" and on when that is taken; never
// overwritten), and the type's defaults are answered. load() also removes the temporary files
// that interrupted stores of the service's own files left ("<file>.<...>.tmp", owned by the
// service's user); call it only once no other service of the same root can be writing them.
//
// Every call may come from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ccservice/client/record_form.h"
#include "ccservice/system/service_log.h"
#include "tessaline/core/base.h"

namespace Private {
class CUserSettings_v1;
}

namespace tsl::ccservice {

enum class PutResult { stored, not_saved, unknown_type, not_a_setting, malformed };

const char* describe(PutResult result);

class SettingsStore {
public:
    // `folder`: the settings folder (host path). Nothing is read until load().
    SettingsStore(std::string folder, ServiceLog& log);
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;
    // Finishes the writes under way.
    ~SettingsStore();

    // Reads the records that earlier runs stored (see above).
    void load();

    // Takes a received stored record (see above) and returns once it is durable and visible, or
    // not_saved when it could not be written (the kept record stays). `record` is one checked
    // where it entered (as policy::nested_record gives it); it is loaded and stored once, here,
    // and from then on only those bytes travel: queries answer them, and a type's own file is
    // written from them.
    PutResult put(POLICY* record);

    // The record of that type as a stored record (the caller frees it with PolicyFree): the one
    // kept, or the defaults. None for a type the service does not know, or without memory.
    POLICY* get(DWORD type);

    // Whether a record of that type was received (or read back from the folder).
    bool has(DWORD type) const;

    // Called after each put() that stored records, on the thread of that put, once they are
    // visible, with the types it changed (for an aggregate: its members'). Set it before the store
    // is shared; it must not call put().
    void set_change_notice(std::function<void(const std::vector<DWORD>& types)> notice);

    // The object file named after the type's class (for a member, the file older runs kept it
    // in: see above).
    std::string file_for(DWORD type) const;

private:
    struct Stored;  // a record as its stored bytes, never changed once made
    using StoredPtr = std::shared_ptr<const Stored>;
    struct Change {
        DWORD type;
        StoredPtr stored;
    };
    struct Ticket {
        std::vector<DWORD> types;
        bool done = false;
        bool ok = false;
    };
    struct Round {
        std::map<DWORD, Change> changes;
        bool as_aggregate = false;
        std::vector<std::shared_ptr<Ticket>> tickets;
    };

    void log_kept_aside(const std::string& file, const std::string& aside);

    // What differs between systems (posix/settings_store.cpp, windows/settings_store.cpp).
    bool read_trusted(const std::string& file, CBase& into, const char* what);
    void keep_aside(const std::string& file);
    void raise_writer_priority();  // or logs why it stays, unless for want of the right
    void sweep_temporaries();
    std::map<DWORD, bool> write_round(const Round& round, const std::map<DWORD, StoredPtr>& before);
    std::vector<bool> store_files(const std::vector<std::pair<CBase*, DWORD>>& files);
    void writer();
    PutResult submit(std::vector<Change> changes, bool as_aggregate);

    const std::string folder_;
    ServiceLog& log_;

    mutable std::mutex mutex_;
    std::condition_variable work_;     // to the writer: a round is waiting, or stop
    std::condition_variable written_;  // from the writer: a round is done
    std::map<DWORD, StoredPtr> kept_;  // what queries see
    Round next_;                       // what the writer's next round writes
    bool stopping_ = false;
    bool members_file_ = false;  // the aggregate's file holds the members (the writer's after load)
    bool reread_ = false;        // load() replaced what is kept: the writer's aggregate is stale
    // The writer's alone: the aggregate its next round writes, and whether it holds the members
    // as kept.
    std::unique_ptr<Private::CUserSettings_v1> members_;
    bool members_current_ = false;
    std::function<void(const std::vector<DWORD>&)> notice_;
    std::thread writer_;
};

}  // namespace tsl::ccservice
