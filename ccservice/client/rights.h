// Who may do what, checked for every request against its caller (caller.h).
//
// - Every local user may send every query (task state, settings, load percent, report id), list
//   the quarantine (an ordinary user sees only the items that came from files it owned), manage
//   scan tasks (start, pause, resume, stop), attach, quarantine files it could move away itself
//   (move_refusal), and list and read the reports. A report is what a task run found: any user
//   may start the scans that make reports and see their tasks' states, and a report holds the
//   paths and detection names of what was found, no file's contents (on a desktop of one user,
//   that user's own).
// - Only the administrator may change settings, delete report records, quarantine every
//   detection of a report (files of any user, moved as the service), lock and release the
//   quarantine, and ask the service to quit.
// - Quarantine items: an ordinary user restores, removes, marks or checks only the items recorded
//   as its own (an item of an unknown owner, from an index of an earlier version, is the
//   administrator's alone), and puts one back only where it could itself (restore_refusal).
// A request that is refused changes nothing; the reason is logged, and a request that has a reply
// with room for a refusal (the add with a reply) carries it.
#pragma once

#include <sys/stat.h>

#include <string>

#include "ccservice/client/caller.h"
#include "tessaline/platform/windows_types.h"

namespace tsl::ccservice {

enum class Who {
    anyone,         // any local user
    own_files,      // any local user, for the files it could move away itself
    own_items,      // any local user, for the quarantine items recorded as its own
    administrator,  // the administrator alone
};

struct Right {
    DWORD code;  // the command code
    DWORD op;    // for the quarantine command, its operation; else kAnyOp
    Who who;
    const char* action;  // what is asked, for a refusal: "change settings"
};

inline constexpr DWORD kAnyOp = 0xFFFFFFFFu;

// The row for a request: its code and (for the quarantine command) its operation. A code the
// service does not know may be sent by anyone (it is ignored); an unknown quarantine operation is
// the administrator's.
const Right& right_for(DWORD code, DWORD op = kAnyOp);

// Whether `caller` may send the request at all; when not, `why` says so for the log.
bool allowed(const Caller& caller, const Right& right, std::string& why);

// Whether `caller` may act on a quarantine item whose file `owner` owned (kUnknownOwner: not
// known).
bool may_act_on(const Caller& caller, std::uint32_t owner);

// Why `caller` could not move the file `file` out of the folder `folder` itself (both as fstat
// reports them), empty when it could: it must be able to read the file, write and search the
// folder and, when the folder is sticky, own the file or the folder. The permission bits decide
// (access control lists are not read); the administrator may move any file.
std::string folder_refusal(const Caller& caller, const struct stat& folder);
std::string move_refusal(const Caller& caller, const struct stat& folder, const struct stat& file);

// Why `caller` could not put one of its items back into the folder `folder` itself, empty when it
// could: it must be able to write and search the folder; a forced restore, which replaces what
// is at the item's name, also needs a folder that is not sticky or is the caller's own, as a
// file there may be another user's (checking that file first would leave a moment in which it
// could be swapped). The administrator may restore anywhere.
std::string restore_refusal(const Caller& caller, const struct stat& folder, bool force);

}  // namespace tsl::ccservice
