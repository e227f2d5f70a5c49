// The quarantine operations: each fills one CQuarantineCommand_v1 and sends it as entry 1001 of a
// request 0xF0000114, with SendRequestLocked and the caller's time-out. The service sends no
// reply; an operation reports only whether its request went.
//
//   operation                           Command  Paths  ItemIds  Option
//   AddFilesToQuarantine                1        given  -        given
//   RemoveFromQuarantine                2        -      given    given
//   ScanQuarantine                      3        -      given    given
//   RestoreFromQuarantine               4        given  given    0
//   ForcedRestoreFromQuarantine         5        given  given    0
//   CancelQuarantineOperation           6        -      -        0
//   CheckQuarantineItemsForSendingToQV  7        -      given    given
//   CheckAndLockQuarantineState         8        -      -        0
//   ReleaseQuarantine                   9        -      -        0
//   MarkQuarantineItemsAsSentToQV       11       -      given    0
#include <new>

#include "tessaline/records/quarantine_command.h"
#include "tessaline/service/cc_service_ipc_server.h"
#include "tessaline/service/service_protocol.h"
#include "tessaline/service/service_requests.h"

namespace {

namespace op = tsl::service::quarantine_op;
constexpr DWORD kCommandEntry = tsl::service::entry::kQuarantineCommand;

// Empty lists for the operations that take no paths or no ids. fill only reads them, so the
// operations can share the pair.
const std::vector<std::string> kNoPaths;
const std::vector<int> kNoIds;

// Fills a fresh command record; false when memory is short.
bool fill(Private::CQuarantineCommand_v1& record, DWORD command,
          const std::vector<std::string>& paths, const std::vector<int>& ids, bool option) {
    // A failed copy may leave the record half filled. The false result keeps it from being sent,
    // since each operation joins fill and the send with &&.
    try {
        record.Command = command;
        // The lists are copied unchecked: empty lists, duplicates and unknown ids go to the
        // service as the caller gave them.
        record.Paths.assign(paths.begin(), paths.end());
        record.ItemIds.assign(ids.begin(), ids.end());
        record.Option = option ? 1 : 0;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

// The common last step of the operations below. The request is held by a PolicyPtr, so it is
// released on return whether or not it went; when it could not be built, nothing is sent and the
// result is false.
bool CInterfaceCCServiceIPCServer::SendQuarantineCommand(Private::CQuarantineCommand_v1& command,
                                                         DWORD timeout) {
    const tsl::PolicyPtr request = tsl::service::stored_record_request(
        tsl::service::command::kQuarantine, kCommandEntry, command);
    return request != nullptr && SendRequestLocked(request.get(), timeout) != 0;
}

// True means only that the request went, not that a file was quarantined. QuarantineFileWithReply,
// which handles one file per call, waits for the service's answer.
bool CInterfaceCCServiceIPCServer::AddFilesToQuarantine(const std::vector<std::string>& paths,
                                                        bool option, DWORD timeout) {
    Private::CQuarantineCommand_v1 record;
    return fill(record, op::kAddFiles, paths, kNoIds, option) &&
           SendQuarantineCommand(record, timeout);
}

// An empty id list is not caught here; it is sent as an empty list, and its effect is up to the
// service.
bool CInterfaceCCServiceIPCServer::RemoveFromQuarantine(const std::vector<int>& ids, bool option,
                                                        DWORD timeout) {
    Private::CQuarantineCommand_v1 record;
    return fill(record, op::kRemove, kNoPaths, ids, option) &&
           SendQuarantineCommand(record, timeout);
}

// Differs from RemoveFromQuarantine only in the command code, so a wrong constant here would send
// a valid request for another operation.
bool CInterfaceCCServiceIPCServer::ScanQuarantine(const std::vector<int>& ids, bool option,
                                                  DWORD timeout) {
    Private::CQuarantineCommand_v1 record;
    return fill(record, op::kScan, kNoPaths, ids, option) && SendQuarantineCommand(record, timeout);
}

// The signature takes ids before paths while fill takes paths before ids; their types differ, so a
// swap does not compile. The lengths of the two lists are not compared.
bool CInterfaceCCServiceIPCServer::RestoreFromQuarantine(const std::vector<int>& ids,
                                                         const std::vector<std::string>& paths,
                                                         DWORD timeout) {
    Private::CQuarantineCommand_v1 record;
    return fill(record, op::kRestore, paths, ids, false) && SendQuarantineCommand(record, timeout);
}

// The record matches RestoreFromQuarantine's except for the command code. The forcing is carried
// by that code and not by Option, which is 0 in both.
bool CInterfaceCCServiceIPCServer::ForcedRestoreFromQuarantine(
    const std::vector<int>& ids, const std::vector<std::string>& paths, DWORD timeout) {
    Private::CQuarantineCommand_v1 record;
    return fill(record, op::kForcedRestore, paths, ids, false) &&
           SendQuarantineCommand(record, timeout);
}

// The record names no item and no earlier request, so a caller cannot choose here what is to be
// cancelled.
bool CInterfaceCCServiceIPCServer::CancelQuarantineOperation(DWORD timeout) {
    Private::CQuarantineCommand_v1 record;
    return fill(record, op::kCancel, kNoPaths, kNoIds, false) &&
           SendQuarantineCommand(record, timeout);
}

// The outcome of the check does not come back through this call; true says only that the question
// was sent.
bool CInterfaceCCServiceIPCServer::CheckQuarantineItemsForSendingToQV(const std::vector<int>& ids,
                                                                      bool option, DWORD timeout) {
    Private::CQuarantineCommand_v1 record;
    return fill(record, op::kCheckForSending, kNoPaths, ids, option) &&
           SendQuarantineCommand(record, timeout);
}

// True must not be read as "the lock is held": no reply arrives that could say so.
bool CInterfaceCCServiceIPCServer::CheckAndLockQuarantineState(DWORD timeout) {
    Private::CQuarantineCommand_v1 record;
    return fill(record, op::kCheckAndLock, kNoPaths, kNoIds, false) &&
           SendQuarantineCommand(record, timeout);
}

// Nothing here records whether CheckAndLockQuarantineState was called before, and the request
// carries nothing that ties it to such a call. Pairing the two is the caller's task.
bool CInterfaceCCServiceIPCServer::ReleaseQuarantine(DWORD timeout) {
    Private::CQuarantineCommand_v1 record;
    return fill(record, op::kRelease, kNoPaths, kNoIds, false) &&
           SendQuarantineCommand(record, timeout);
}

// Carries ids only, and unlike CheckQuarantineItemsForSendingToQV it offers no option: Option goes
// as 0.
bool CInterfaceCCServiceIPCServer::MarkQuarantineItemsAsSentToQV(const std::vector<int>& ids,
                                                                 DWORD timeout) {
    Private::CQuarantineCommand_v1 record;
    return fill(record, op::kMarkAsSent, kNoPaths, ids, false) &&
           SendQuarantineCommand(record, timeout);
}
