// The service protocol: the command codes of the control-centre service, the server's name and
// the fixed time-outs of the request primitives.
//
// Request (client to service): the command code (4 bytes), then a record frame: the record's size
// (4 bytes), then the record, whose type word (and param 0) is that code. A bare command is sent
// with an empty 28-byte record. Reply (service to client, for queries): one record frame. All
// integers are 32-bit little-endian.
#pragma once

#include "tessaline/platform/windows_types.h"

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
constexpr DWORD kManageTask = 0xF0000102u;                     // SendRequestLocked, 20000
constexpr DWORD kGetTaskState = 0xF0000106u;                   // reply entry 1010
constexpr DWORD kSendUserSettings = 0xF0000110u;               // SendRequestLocked
constexpr DWORD kGetUserSettings = 0xF0000111u;                // reply entry 2001
constexpr DWORD kGetAvsLoadPercent = 0xF0000112u;              // reply entry 1001
constexpr DWORD kGetTaskReportId = 0xF0000113u;                // reply entry 1001
constexpr DWORD kQuarantine = 0xF0000114u;                     // SendRequestLocked
constexpr DWORD kDeleteReportManagerRecord = 0xF0000115u;      // SendRequestLocked, 20000
constexpr DWORD kDeleteAllReportManagerRecords = 0xF0000116u;  // SendRequestLocked, 20000
constexpr DWORD kReconnectServicePart = 0xF0000203u;           // bare command
constexpr DWORD kQuit = 0xF0000205u;                           // bare command
}  // namespace command

}  // namespace tsl::service
