// The service's quarantine: files moved out of the way into the quarantine folder, each under a
// name made from its id alone, with an index (tools/common/quarantine_index.h) of where each came
// from. Nothing is scanned.
//
// Every path in a request is data, never a place the service writes to on the client's word:
// - add takes an absolute path (Windows form or host form) of a regular file; its folder is
//   resolved (symbolic links in the folder are followed once, here, and the result recorded), the
//   file itself must not be a symbolic link, it must lie inside the scope the service was given
//   and not inside the quarantine folder. The item's file name in the quarantine is its id.
// - restore puts an item back only at the location recorded when it was quarantined. Paths given
//   with ids must name exactly those locations (one path per id, in order), else the item stays;
//   paths given without ids pick the items recorded at those locations. The recorded folder must
//   still be there and resolve to itself (no symbolic link put in its way since). A plain restore
//   never replaces an existing file (the check and the move are one step); a forced restore
//   replaces a file or link there, never a folder.
// - remove deletes items by id. Scan, checking and marking for analysis, lock, release and cancel
//   change at most the items' flags.
//
// Moves within one file system are renames; across file systems the file is copied (without
// following links), flushed, and the original removed. The permission bits travel with the item.
// The index is rewritten after every change. Not locked: the service calls it under its lock.
#pragma once

#include <string>
#include <vector>

#include "tools/ccservice/service_log.h"
#include "tools/common/quarantine_index.h"

namespace tsl::ccservice {

// The Command values of a quarantine request.
namespace quarantine_command {
constexpr DWORD kAdd = 1;
constexpr DWORD kRemove = 2;
constexpr DWORD kScan = 3;
constexpr DWORD kRestore = 4;
constexpr DWORD kForcedRestore = 5;
constexpr DWORD kCancel = 6;
constexpr DWORD kCheckForSending = 7;
constexpr DWORD kCheckAndLock = 8;
constexpr DWORD kRelease = 9;
constexpr DWORD kMarkSent = 11;
}  // namespace quarantine_command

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

    // Reads the index; items whose file is missing from the folder are dropped.
    void load();

    QuarantineResult run(const QuarantineRequest& request);

    const tools::QuarantineIndex& index() const { return index_; }
    std::string index_file() const;
    bool locked() const { return locked_; }

    // The path as the service resolves it: host form, its folder resolved, the name kept. Empty
    // when it is not an absolute path or its folder does not exist.
    static std::string resolve(const std::string& client_path);

private:
    QuarantineResult add(const std::vector<std::string>& paths);
    QuarantineResult restore(const std::vector<int>& ids, const std::vector<std::string>& paths,
                             bool force);
    QuarantineResult remove(const std::vector<int>& ids);
    QuarantineResult flag(const std::vector<int>& ids, DWORD flag, const char* what);
    bool restore_one(std::size_t at, bool force);
    bool save();
    tools::QuarantineItem* find(int id);

    std::string folder_;
    std::string scope_;
    ServiceLog& log_;
    tools::QuarantineIndex index_;
    bool locked_ = false;
};

}  // namespace tsl::ccservice
