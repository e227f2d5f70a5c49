// The service protocol's words, held here once for the client library, the reference service and
// tslctl: the server's name, the command codes, the entry ids of every request and reply, the
// quarantine operation codes, the task state names and the fixed time-outs of the request
// primitives.
//
// Request (client to service): the command code (4 bytes), then a record frame: the record's size
// (4 bytes), then the record, whose type word (and param 0) is that code. A bare command is sent
// with an empty 28-byte record. Reply (service to client, for queries): one record frame. All
// integers are 32-bit little-endian.
//
//   command                          request entries                 reply entries
//   kManageTask          0xF0000102  task::kCommand .. task::kText   none
//   kGetTaskState        0xF0000106  kValue: task name               kTaskState: stored record
//   kSendUserSettings    0xF0000110  kSettings: stored record        none
//   kGetUserSettings     0xF0000111  kSettings: record type (u32)    kSettings: stored record
//   kGetAvsLoadPercent   0xF0000112  none                            kValue: percentage (u32)
//   kGetTaskReportId     0xF0000113  kValue: task name               kValue: report id (u32)
//   kQuarantine          0xF0000114  kQuarantineCommand: stored record none
//   kDeleteReportManagerRecord       kValue: record id (u32)         none
//   kDeleteAllReportManagerRecords   none                            none
//   kReconnectServicePart, kQuit     none (bare commands)            none
//   the extensions kListQuarantineCommand (0xE0000001) and kAddToQuarantineCommand (0xE0000002):
//   quarantine_extensions.h; the report extensions kListReportsCommand (0xE0000010),
//   kGetReportCommand (0xE0000011) and kQuarantineReportCommand (0xE0000012): report_extensions.h
// Task names travel with their NUL.
#pragma once

#include <string_view>

#include "tessaline/platform/windows_types.h"
#include "tessaline/service/quarantine_extensions.h"
#include "tessaline/service/report_extensions.h"
#include "tessaline/service/task_types.h"

namespace tsl::service {

inline constexpr char kServiceServerName[] = "IPCSERVER_CCSERVICE";

// The revision of this protocol: the command codes, their records and the framing below. No
// message carries it; programs show it (--version) so that a user can tell which peers agree. It
// goes up whenever a command, a record of one, or the framing changes.
constexpr DWORD kProtocolVersion = 1;

// Every record frame goes out with this time-out, whatever the caller asked for.
constexpr DWORD kFrameTimeout = 60000;
// The time-out of task management and report-manager deletions.
constexpr DWORD kManagementTimeout = 20000;

// ReceivePolicyStatus without a place for the record, or without a connection.
constexpr DWORD kStatusInvalidArgument = 0x80070057u;

namespace command {
constexpr DWORD kManageTask = 0xF0000102u;
constexpr DWORD kGetTaskState = 0xF0000106u;
constexpr DWORD kSendUserSettings = 0xF0000110u;
constexpr DWORD kGetUserSettings = 0xF0000111u;
constexpr DWORD kGetAvsLoadPercent = 0xF0000112u;
constexpr DWORD kGetTaskReportId = 0xF0000113u;
constexpr DWORD kQuarantine = 0xF0000114u;
constexpr DWORD kDeleteReportManagerRecord = 0xF0000115u;
constexpr DWORD kDeleteAllReportManagerRecords = 0xF0000116u;
constexpr DWORD kReconnectServicePart = 0xF0000203u;
constexpr DWORD kQuit = 0xF0000205u;

// Every code above, in this order, then the service's extensions (quarantine_extensions.h); the
// fuzz targets pick a code by its place here.
inline constexpr DWORD kAll[] = {kManageTask,
                                 kGetTaskState,
                                 kSendUserSettings,
                                 kGetUserSettings,
                                 kGetAvsLoadPercent,
                                 kGetTaskReportId,
                                 kQuarantine,
                                 kDeleteReportManagerRecord,
                                 kDeleteAllReportManagerRecords,
                                 kReconnectServicePart,
                                 kQuit,
                                 kListQuarantineCommand,
                                 kAddToQuarantineCommand,
                                 kListReportsCommand,
                                 kGetReportCommand,
                                 kQuarantineReportCommand};
}  // namespace command

// The entry ids of requests and replies.
namespace entry {
// A task name or report record id in a request; the value of a load or report-id reply.
constexpr DWORD kValue = 1001;
// A settings request's stored record, a settings query's record type, and its reply's record.
constexpr DWORD kSettings = 2001;
// The stored CCTaskStateInfo_v1 of a task state reply.
constexpr DWORD kTaskState = 1010;
// The stored CQuarantineCommand_v1 of a quarantine request.
constexpr DWORD kQuarantineCommand = 1001;
}  // namespace entry

// The entries of a task management request.
namespace task_entry {
constexpr DWORD kCommand = 1001;  // CCTaskManagementCommand (u32)
constexpr DWORD kName = 1002;     // the task name and its NUL
constexpr DWORD kType = 1003;     // CCTaskType (u32)
constexpr DWORD kParams = 1004;   // the descriptor's parameter buffer, when it made one
constexpr DWORD kText = 1010;     // the extra text and its NUL, when there is one
}  // namespace task_entry

// The Command values of a quarantine request (10 is not used).
namespace quarantine_op {
constexpr DWORD kAddFiles = 1;
constexpr DWORD kRemove = 2;
constexpr DWORD kScan = 3;
constexpr DWORD kRestore = 4;
constexpr DWORD kForcedRestore = 5;
constexpr DWORD kCancel = 6;
constexpr DWORD kCheckForSending = 7;
constexpr DWORD kCheckAndLock = 8;
constexpr DWORD kRelease = 9;
constexpr DWORD kMarkAsSent = 11;
}  // namespace quarantine_op

// The name of a command code, as the client's operation that sends it; none for another code.
constexpr const char* command_name(DWORD code) {
    switch (code) {
        case command::kManageTask:
            return "ManageTask";
        case command::kGetTaskState:
            return "GetTaskState";
        case command::kSendUserSettings:
            return "SendUserSettingsToService";
        case command::kGetUserSettings:
            return "GetUserSettingsFromService";
        case command::kGetAvsLoadPercent:
            return "GetAVSLoadPercent";
        case command::kGetTaskReportId:
            return "GetTaskReportID";
        case command::kQuarantine:
            return "Quarantine";
        case command::kDeleteReportManagerRecord:
            return "DeleteReportManagerRecord";
        case command::kDeleteAllReportManagerRecords:
            return "DeleteAllReportManagerRecords";
        case command::kReconnectServicePart:
            return "ReconnectServicePart";
        case command::kQuit:
            return "Quit";
        case kListQuarantineCommand:
            return "ListQuarantine";
        case kAddToQuarantineCommand:
            return "QuarantineFileWithReply";
        case kListReportsCommand:
            return "ListServiceReports";
        case kGetReportCommand:
            return "GetServiceReport";
        case kQuarantineReportCommand:
            return "QuarantineReportDetections";
        default:
            return nullptr;
    }
}

static_assert([] {
    for (const DWORD code : command::kAll) {
        if (command_name(code) == nullptr) {
            return false;
        }
    }
    return true;
}());

// Whether the service answers the command with a reply frame: the four queries and the two
// extensions do, always (a malformed extension request closes the connection instead).
constexpr bool command_has_reply(DWORD code) {
    return code == command::kGetTaskState || code == command::kGetUserSettings ||
           code == command::kGetAvsLoadPercent || code == command::kGetTaskReportId ||
           code == kListQuarantineCommand || code == kAddToQuarantineCommand ||
           code == kListReportsCommand || code == kGetReportCommand ||
           code == kQuarantineReportCommand;
}

// The report id of a task that has none.
constexpr DWORD kNoReportId = 0xFFFFFFFFu;

// The name of a task state (CCTaskStateCode), one word that scripts can match: "not-run",
// "running", "completed", "failed", "stopped", "paused", "starting", "stopping", "scheduled",
// "resuming"; none for a code outside them.
constexpr const char* task_state_name(DWORD state) {
    constexpr const char* kNames[] = {"not-run", "running",  "completed", "failed",    "stopped",
                                      "paused",  "starting", "stopping",  "scheduled", "resuming"};
    return state < sizeof kNames / sizeof kNames[0] ? kNames[state] : nullptr;
}
static_assert(std::string_view(task_state_name(CCTS_NotRun)) == "not-run" &&
              std::string_view(task_state_name(CCTS_Resuming)) == "resuming");

}  // namespace tsl::service
