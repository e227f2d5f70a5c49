/*
 * Decides requests in two stages. right_for finds the table row for a command, and allowed then
 * turns away ordinary callers from administrator rows only. Rows marked own_files or own_items
 * pass that stage for everyone, so they also need the checks on the single file or item:
 * may_act_on for ownership, move_refusal and restore_refusal for the folder. Those last two share
 * folder_refusal and work on the stat data handed in, with an empty string meaning no objection.
 * Nothing here keeps state between calls.
 */
#include "ccservice/client/rights.h"

#include <algorithm>
#include <iterator>

#include "tessaline/service/quarantine_extensions.h"
#include "tessaline/service/report_extensions.h"
#include "tessaline/service/service_protocol.h"
#include "tools/common/quarantine_index.h"

namespace tsl::ccservice {
namespace {

namespace cmd = service::command;
namespace op = service::quarantine_op;

// Every request the service answers, and who may send it.
constexpr Right kRights[] = {
    {cmd::kGetTaskState, kAnyOp, Who::anyone, "ask for a task's state"},
    {cmd::kGetUserSettings, kAnyOp, Who::anyone, "read settings"},
    {cmd::kGetAvsLoadPercent, kAnyOp, Who::anyone, "ask for the load"},
    {cmd::kGetTaskReportId, kAnyOp, Who::anyone, "ask for a task's report id"},
    {cmd::kManageTask, kAnyOp, Who::anyone, "manage scan tasks"},
    {cmd::kReconnectServicePart, kAnyOp, Who::anyone, "attach"},
    {cmd::kSendUserSettings, kAnyOp, Who::administrator, "change settings"},
    {cmd::kDeleteReportManagerRecord, kAnyOp, Who::administrator, "delete report records"},
    {cmd::kDeleteAllReportManagerRecords, kAnyOp, Who::administrator, "delete report records"},
    {cmd::kQuit, kAnyOp, Who::administrator, "stop the service"},
    {service::kListQuarantineCommand, kAnyOp, Who::own_items, "list the quarantine"},
    {service::kAddToQuarantineCommand, kAnyOp, Who::own_files, "quarantine files"},
    {service::kListReportsCommand, kAnyOp, Who::anyone, "list the reports"},
    {service::kGetReportCommand, kAnyOp, Who::anyone, "read a report"},
    {service::kQuarantineReportCommand, kAnyOp, Who::administrator,
     "quarantine the detections of a report"},
    {cmd::kQuarantine, op::kAddFiles, Who::own_files, "quarantine files"},
    {cmd::kQuarantine, op::kRemove, Who::own_items, "remove quarantine items"},
    {cmd::kQuarantine, op::kScan, Who::own_items, "scan quarantine items"},
    {cmd::kQuarantine, op::kRestore, Who::own_items, "restore quarantine items"},
    {cmd::kQuarantine, op::kForcedRestore, Who::own_items, "restore quarantine items"},
    {cmd::kQuarantine, op::kCheckForSending, Who::own_items, "check quarantine items"},
    {cmd::kQuarantine, op::kMarkAsSent, Who::own_items, "mark quarantine items"},
    {cmd::kQuarantine, op::kCancel, Who::anyone, "cancel a quarantine operation"},
    {cmd::kQuarantine, op::kCheckAndLock, Who::administrator, "lock the quarantine"},
    {cmd::kQuarantine, op::kRelease, Who::administrator, "release the quarantine"},
};

// Fallbacks for requests without a row. They differ on purpose: an unknown command passes allowed,
// an unknown quarantine operation passes only for an administrator.
constexpr Right kUnknownRequest{0, kAnyOp, Who::anyone, "send an unknown request"};
constexpr Right kUnknownQuarantineOp{cmd::kQuarantine, kAnyOp, Who::administrator,
                                     "run an unknown quarantine operation"};

// The classic permission bits, by number: the same on every system.
constexpr unsigned kSticky = 01000;
constexpr unsigned kRead = 4;
constexpr unsigned kWrite = 2;
constexpr unsigned kSearch = 1;

// The permission bits (read 4, write 2, search 1) that apply to the caller: the owner's when it
// owns the file, else the group's when it is in the file's group, else everyone else's.
unsigned bits_for(const Caller& caller, const struct stat& st) {
    // The first class that matches decides alone, and the classes are not added up. With mode 0640
    // the owner gets 6, a group member 4 and others 0; with mode 0077 the owner gets 0 although
    // everyone else gets 7.
    const auto mode = static_cast<unsigned>(st.st_mode);
    if (caller.uid == static_cast<std::uint32_t>(st.st_uid)) {
        return (mode >> 6) & 7;
    }
    if (caller.in_group(static_cast<std::uint32_t>(st.st_gid))) {
        return (mode >> 3) & 7;
    }
    return mode & 7;
}

}  // namespace

// The operation counts only for the quarantine command; for other codes it is ignored and the code
// alone selects the row. The result refers to a constant with static lifetime, so callers may keep
// it.
const Right& right_for(DWORD code, DWORD quarantine_op) {
    const bool quarantine = code == cmd::kQuarantine;
    const auto* found = std::find_if(std::begin(kRights), std::end(kRights), [&](const Right& r) {
        return r.code == code && (!quarantine || r.op == quarantine_op);
    });
    if (found != std::end(kRights)) {
        return *found;
    }
    return quarantine ? kUnknownQuarantineOp : kUnknownRequest;
}

// Leaves `why` untouched when it returns true. The row's action completes the sentence, as in
// "only an administrator may change settings", so actions must be worded to follow "may".
bool allowed(const Caller& caller, const Right& right, std::string& why) {
    if (right.who != Who::administrator || caller.administrator) {
        return true;
    }
    why = "only an administrator may " + std::string(right.action);
    return false;
}

// The unknown owner is ruled out before the comparison, so a caller whose uid happened to equal
// that marker would still not gain the items without a recorded owner.
bool may_act_on(const Caller& caller, std::uint32_t owner) {
    return caller.administrator || (owner != tools::kUnknownOwner && owner == caller.uid);
}

std::string folder_refusal(const Caller& caller, const struct stat& folder) {
    if (caller.administrator) {
        return std::string();
    }
    const unsigned bits = bits_for(caller, folder);
    // Both bits are required, since changing a folder's entries takes search as well as write.
    // Bits 6 (read, write) leave 2 under the mask of 3 and are refused; bits 3 (write, search)
    // pass without read.
    if ((bits & (kWrite | kSearch)) != (kWrite | kSearch)) {
        return "you cannot write to its folder";
    }
    return std::string();
}

std::string move_refusal(const Caller& caller, const struct stat& folder, const struct stat& file) {
    if (caller.administrator) {
        return std::string();
    }
    if (std::string why = folder_refusal(caller, folder); !why.empty()) {
        return why;
    }
    if ((bits_for(caller, file) & kRead) == 0) {
        return "you cannot read it";
    }
    // A sticky folder limits who may take files out even when its write bits are open to all. In a
    // folder of mode 01777 owned by uid 0, uid 1001 passes the folder check but is refused here
    // for a file of uid 1000.
    if ((static_cast<unsigned>(folder.st_mode) & kSticky) != 0 &&
        caller.uid != static_cast<std::uint32_t>(file.st_uid) &&
        caller.uid != static_cast<std::uint32_t>(folder.st_uid)) {
        return "its folder is sticky and neither it nor the folder is yours";
    }
    return std::string();
}

std::string restore_refusal(const Caller& caller, const struct stat& folder, bool force) {
    if (caller.administrator) {
        return std::string();
    }
    if (std::string why = folder_refusal(caller, folder); !why.empty()) {
        return why;
    }
    // Without force, a 01777 folder passes on its write and search bits alone. With force, only
    // the folder's owner gets through, whoever owns the file at that name, because this function
    // is given no stat of that file.
    if (force && (static_cast<unsigned>(folder.st_mode) & kSticky) != 0 &&
        caller.uid != static_cast<std::uint32_t>(folder.st_uid)) {
        return "its folder is sticky and not yours, so a forced restore could replace another "
               "user's file there; restore it without force";
    }
    return std::string();
}

}  // namespace tsl::ccservice
